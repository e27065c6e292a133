#pragma once

#include "engine/capture_queue.h"
#include "engine/mic_input.h"
#include "engine/microphone_sender.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SettingsRecord;

// Opens the run's input on a device index; null, with the reason, when it cannot. The real
// one opens the microphone (MicInput); tests hand in scripted sources to play a bad device.
using ChunkSourceFactory = std::function<std::unique_ptr<ChunkSource>(int device_index, QString* error)>;

// What the capture reads beside the device: the operator's live controls and the settings.
struct CaptureControls {
    SettingsRecord& config;         // noise_gate, gate_threshold: read again only when changed
    std::atomic<double>& mic_gain;
    std::atomic<bool>& muted;
    std::atomic<double>& audio_level; // written for every chunk
    MicrophoneSender& gate;          // gain, level, mute and the gate; holds _gate_open_until
    // The run's current test: the capture lets go of the device as soon as its run is over.
    const std::atomic<bool>& is_running;
    const std::atomic<int>& run_gen;
    int gen = 0;
};

// The microphone of one run: one input stream, opened once and read on a thread of its own
// for the whole run, whatever the connections do. Every chunk is decided at capture time
// (gain, level, mute, noise gate: muted audio is never queued) and what is to be sent goes into
// each subscriber's queue at once; a session sends from its queue whenever it has a
// connection. Built for several subscribers (one session per target language) on one device.
//
// A failed read closes the stream; the capture reports it once, waits a second, and opens the
// device again on its own thread, reporting again only when the reason changes.
class AudioCapture : public QObject {
    Q_OBJECT
  public:
    AudioCapture(CaptureControls controls, ChunkSourceFactory factory, int device_index, QObject* parent = nullptr);
    ~AudioCapture() override; // stops

    // A queue that gets every chunk to be sent from now on. Before start().
    std::shared_ptr<CaptureQueue> subscribe();
    // Starts the capture thread on an input already open (the run opens it once connected, so
    // that the idle meter has let go of the device).
    void start(std::unique_ptr<ChunkSource> source);
    bool started() const { return thread_.joinable(); }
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
    ChunkSourceFactory factory_;
    const int device_index_;
    std::vector<std::shared_ptr<CaptureQueue>> queues_;
    std::unique_ptr<ChunkSource> source_;
    std::mutex source_mutex_; // guards source_ between the thread and stop()
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex pause_mutex_;
    std::condition_variable pause_wake_;

    // Capture thread only.
    std::uint64_t gate_revision_ = ~std::uint64_t(0);
    bool noise_gate_ = false;
    double gate_threshold_ = DEFAULT_GATE_THRESHOLD;
    QString gate_error_;
    QString reported_;
};
