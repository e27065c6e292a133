#pragma once

#include "audio/meter_input.h"
#include "audio/mic_input.h"
#include "engine/capture_queue.h"
#include "engine/microphone_sender.h"
#include "engine/run_state.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class SettingsRecord;

// What the capture reads beside the device: the operator's live controls and the settings.
struct CaptureControls {
    SettingsRecord& config; // noise_gate, gate_threshold: read again only when changed
    std::atomic<double>& mic_gain;
    std::atomic<bool>& muted;
    std::atomic<double>& audio_level; // written for every chunk
    MicrophoneSender& gate;           // gain, level, mute and the gate; holds _gate_open_until
};

// The microphone of a run: one input stream, opened once and read on a thread of its own for
// as long as a run uses it, whatever the connections do. Every chunk is decided at capture time
// (gain, level, mute, noise gate: muted audio is never queued) and what is to be sent goes into
// each subscriber's queue at once; a session sends from its queue whenever it has a
// connection. Each target language's session is one subscriber, all on the one device.
//
// A subscriber belongs to a run (a RunState and its generation): once that run is no longer
// current the capture drops it, and once none is left the capture lets go of the device within
// a chunk and is over (subscribe() then answers nothing; the owner makes a new one).
//
// A failed read closes the stream; the capture reports it once, waits a second, and opens the
// device again on its own thread, reporting again only when the reason changes.
class AudioCapture : public QObject {
    Q_OBJECT
  public:
    // `input` opens the device (the microphone; tests script a bad one) and outlives the capture.
    AudioCapture(CaptureControls controls, MeterInput& input, int device_index, QObject* parent = nullptr);
    ~AudioCapture() override; // stops

    // A queue that gets every chunk to be sent from now on while run `gen` of `run` is current;
    // null once the capture is over. Any thread, before or after the start.
    std::shared_ptr<CaptureQueue> subscribe(const RunState& run, int gen);
    // The queue gets no more chunks (its session has ended). Any thread.
    void unsubscribe(const std::shared_ptr<CaptureQueue>& queue);
    // Opens the device through the input and starts, unless already started: the first of
    // the sessions to be connected does it (the idle meter has let go of the device by then),
    // the others find it running. False, with the reason, when the device cannot be opened or
    // the capture is over. Any thread.
    bool ensure_started(QString* error);
    int device_index() const { return device_index_; }
    // The cause reported last and not yet recovered from ("" while chunks are decided normally),
    // for a session that joins a capture already failing. Any thread.
    QString cause() const;
    // When a chunk was last read from the device; absent before the first. Any thread.
    std::optional<SteadyTime> last_read() const;
    // Ends the thread and closes the stream; waits for the read in progress (about a chunk).
    void stop();

  Q_SIGNALS:
    // From the capture thread. `failed` with the reason when the input stops delivering or
    // the gate settings cannot be used; `recovered` once chunks are decided normally again.
    void failed(const QString& reason);
    void recovered();

  private:
    void run();
    void refresh_gate();
    void report(const QString& reason);
    bool pause(std::chrono::milliseconds wait); // false when stopped meanwhile

    CaptureControls controls_;
    MeterInput& input_;
    const int device_index_;
    struct Subscriber {
        std::shared_ptr<CaptureQueue> queue;
        const RunState* run;
        int gen;
    };
    // Drops the subscribers whose run is over; false when none is left. Holds queues_mutex_.
    bool keep_current_subscribers();

    mutable std::mutex queues_mutex_; // guards subscribers_, over_ and the start
    std::vector<Subscriber> subscribers_;
    bool over_ = false;
    std::unique_ptr<ChunkSource> source_;
    std::mutex source_mutex_; // guards source_ between the thread and stop()
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex pause_mutex_;
    std::condition_variable pause_wake_;

    // Capture thread only.
    std::uint64_t gate_revision_ = ~std::uint64_t(0);
    GateSettings gate_;
    mutable std::mutex reported_mutex_; // guards reported_ between the thread and cause()
    QString reported_;
    std::atomic<SteadyClock::rep> last_read_{0}; // 0: never
};
