/*
 * Feeds the level meter from the microphone while no run holds the device. The loop repeats step()
 * on a detached thread, and step() decides in a fixed order: stop, run in progress, unwatched,
 * then open a stream if none is held and read one chunk. The stream belongs to that thread, and
 * other threads steer it through atomics. shared_mutex_ lets request_stop wait out a use of the
 * shared state, while pause_mutex_ and wakes_ keep a wake-up from being lost.
 */
#include "engine/idle_meter_worker.h"

#include "audio/audio_devices.h"
#include "audio/audio_signal.h"

#include <thread>

IdleMeterWorker::IdleMeterWorker(IdleMeterShared shared, std::unique_ptr<MeterInput> input, bool watched)
    : shared_(shared), input_(std::move(input)), watched_(watched) {}

IdleMeterWorker::~IdleMeterWorker() {
    release_stream();
}

// Testing stop_ under the mutex that request_stop takes last makes the stop final: by the time
// that call returns, f has either finished or will never begin. A caller can't tell the fallback
// from a real answer, so each passes the value that suits its own next step.
template <typename F> auto IdleMeterWorker::guarded(F&& f, decltype(f()) fallback) -> decltype(f()) {
    std::lock_guard lock(shared_mutex_);
    if (stop_.load()) {
        return fallback;
    }
    try {
        return f();
    } catch (...) {
        // A failing resolve counts like finding no device: retried on the next pass.
        return fallback;
    }
}

std::optional<int> IdleMeterWorker::device() const {
    const int d = device_.load();
    return d < 0 ? std::nullopt : std::optional<int>(d);
}

void IdleMeterWorker::release_stream() {
    if (stream_) {
        stream_->close();
        stream_.reset();
    }
    device_.store(-1);
}

std::chrono::milliseconds IdleMeterWorker::step() {
    using std::chrono::milliseconds;
    if (stop_.load()) {
        release_stream();
        return milliseconds(0);
    }
    const bool running = guarded([&] { return shared_.run.is_running.load(); }, false);
    if (running) {
        release_stream();
        state_.store(IdleMeterState::Released);
        return RELEASED_POLL;
    }
    if (!watched_.load()) {
        release_stream();
        state_.store(IdleMeterState::Unwatched);
        return UNWATCHED_POLL;
    }
    if (!stream_) {
        state_.store(IdleMeterState::NoStream);
        // Resolving and opening under one PortAudio instance probes the devices once.
        std::optional<PortAudioInstance> instance;
        if (input_->uses_audio_library()) {
            instance.emplace();
        }
        const std::optional<int> found = guarded([&] { return input_->find_device(); }, std::optional<int>());
        if (!found) {
            return NO_DEVICE_RETRY;
        }
        QString error;
        std::unique_ptr<ChunkSource> opened;
        // Opening runs outside shared_mutex_, so request_stop does not have to wait for it.
        try {
            opened = input_->open(*found, ReadBlock::MeterBlock, &error);
        } catch (...) {
            opened.reset();
        }
        if (!opened) {
            return NO_DEVICE_RETRY;
        }
        stream_ = std::move(opened);
        device_.store(*found);
        state_.store(IdleMeterState::Reading);
        // A run may have started while the device was opening: test again before the read.
        if (guarded([&] { return shared_.run.is_running.load(); }, true)) {
            return milliseconds(0);
        }
    }
    QByteArray chunk;
    QString error;
    if (!stream_->read_chunk(&chunk, &error)) {
        release_stream();
        state_.store(IdleMeterState::NoStream);
        return READ_FAILURE_RETRY;
    }
    const double gain = guarded([&] { return shared_.mic_gain.load(); }, 1.0);
    const QByteArray gained = apply_gain(chunk, gain);
    // Halves of whole samples: the first half's level now, the second's for the next redraw.
    const qsizetype half = gained.size() / 4 * 2;
    const double first = chunk_level(gained.left(half));
    const double second = chunk_level(gained.mid(half));
    std::lock_guard lock(shared_mutex_);
    if (!stop_.load()) {
        shared_.audio_level.store(first);
        shared_.later_level.give(second);
    }
    return milliseconds(0);
}

void IdleMeterWorker::_idle_meter_worker() {
    while (!stop_.load()) {
        // Taken before step(), so a set_watched that changes the flag during the pass leaves the
        // counts different and the wait below ends at once.
        const unsigned wakes = wakes_.load();
        const std::chrono::milliseconds pause = step();
        if (pause.count() > 0) {
            std::unique_lock lock(pause_mutex_);
            pause_cv_.wait_for(lock, pause, [&] { return stop_.load() || wakes_.load() != wakes; });
        }
    }
    release_stream();
}

std::shared_ptr<IdleMeterWorker> IdleMeterWorker::start(IdleMeterShared shared,
                                                        std::unique_ptr<MeterInput> input, bool watched) {
    auto worker = std::make_shared<IdleMeterWorker>(shared, std::move(input), watched);
    std::thread([worker] { worker->_idle_meter_worker(); }).detach();
    return worker;
}

void IdleMeterWorker::set_watched(bool watched) {
    if (watched_.exchange(watched) == watched) {
        return;
    }
    {
        // Raising the count under pause_mutex_ keeps it from falling between the loop's test and
        // its sleep, where the notify would be missed.
        std::lock_guard lock(pause_mutex_);
        ++wakes_;
    }
    pause_cv_.notify_all();
}

void IdleMeterWorker::request_stop() {
    {
        std::lock_guard lock(pause_mutex_);
        stop_.store(true);
    }
    pause_cv_.notify_all();
    // Wait out a read of the shared state in progress; after this none starts.
    std::lock_guard lock(shared_mutex_);
}
