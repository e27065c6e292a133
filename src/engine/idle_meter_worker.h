#pragma once

#include "audio/meter_input.h"
#include "common/later_level.h"
#include "engine/run_state.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

enum class IdleMeterState {
    NoStream,  // holding no stream: resolving the device (every 3 s while there is none)
    Reading,   // holding a stream and reading it
    Released,  // a run is on: the device is left to it, polling every 0.4 s
    Unwatched, // nobody can see the meter (window minimised or not yet shown): no stream held
};

// The application object's state the idle meter worker reads and writes. The worker touches
// it only while no stop has been requested (see IdleMeterWorker::request_stop).
struct IdleMeterShared {
    const RunState& run;                 // is_running: a run holds the device
    const std::atomic<double>& mic_gain; // applied to the level as to a run's audio
    std::atomic<double>& audio_level;    // what the level meter shows: a block's first half
    LaterLevel& later_level;             // and its second half, for the redraw after
};

// Keeps the level meter moving while no run is on, so the operator can check the microphone
// before going live. One detached thread for the life of the process; it lets go of the device
// within one chunk of a run's start and takes it back after the run. It reads only while the
// meter can be seen: unwatched, it holds no stream and sleeps until watched again.
class IdleMeterWorker {
  public:
    static constexpr std::chrono::milliseconds RELEASED_POLL{400};
    static constexpr std::chrono::milliseconds NO_DEVICE_RETRY{3000};
    static constexpr std::chrono::milliseconds READ_FAILURE_RETRY{1000};
    // Unwatched, the loop sleeps this long at most; set_watched(true) wakes it at once.
    static constexpr std::chrono::milliseconds UNWATCHED_POLL{10000};

    IdleMeterWorker(IdleMeterShared shared, std::unique_ptr<MeterInput> input, bool watched = true);
    ~IdleMeterWorker();
    IdleMeterWorker(const IdleMeterWorker&) = delete;
    IdleMeterWorker& operator=(const IdleMeterWorker&) = delete;

    // One pass of the loop; returns how long to pause before the next (zero: go straight on).
    std::chrono::milliseconds step();

    IdleMeterState state() const { return state_.load(); }
    // The device of the stream held, if any.
    std::optional<int> device() const;

    // The endless loop: step, pause, repeat, until request_stop().
    void _idle_meter_worker();

    // Starts the loop on a detached thread; the thread keeps the worker alive.
    static std::shared_ptr<IdleMeterWorker> start(IdleMeterShared shared, std::unique_ptr<MeterInput> input,
                                                  bool watched = true);

    // Whether the meter is in view. Unwatched, the next pass closes the stream; watched again,
    // a pause in progress is cut short and the device is resolved and opened anew.
    void set_watched(bool watched);
    bool watched() const { return watched_.load(); }

    // After this returns the shared state and the input's find_device are touched no more (a
    // call in progress is waited for), the pause is cut short and the loop closes its stream
    // and ends. Never joins the thread.
    void request_stop();
    bool stop_requested() const { return stop_.load(); }

  private:
    void release_stream();
    // Runs `f` (which reads the shared state or resolves the device) under shared_mutex_
    // unless a stop has been requested; `fallback` when stopped or when `f` throws.
    template <typename F> auto guarded(F&& f, decltype(f()) fallback) -> decltype(f());

    IdleMeterShared shared_;
    std::unique_ptr<MeterInput> input_;
    std::mutex shared_mutex_;
    std::unique_ptr<ChunkSource> stream_; // touched only by the loop's thread (or step()'s caller)
    std::atomic<IdleMeterState> state_{IdleMeterState::NoStream};
    std::atomic<int> device_{-1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> watched_{true};
    std::atomic<unsigned> wakes_{0}; // bumped to cut a pause short
    std::mutex pause_mutex_;
    std::condition_variable pause_cv_;
};
