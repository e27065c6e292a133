/*
 * Reads the input device on one thread and passes the gated chunks to the queues of the subscribed
 * sessions. ensure_started() opens the source and starts run(), which reads a chunk, lets the gate
 * decide on it and pushes it when it is to be sent. A failed read or open goes through report(),
 * and the loop then opens the device again. queues_mutex_ covers the subscribers and the start,
 * source_mutex_ the source; stop() closes the source to end a read, then joins the thread before
 * freeing it.
 */
#include "engine/audio_capture.h"

#include "settings/settings_record.h"

#include <algorithm>
#include <exception>

namespace {
constexpr std::chrono::seconds REOPEN_WAIT{1};
} // namespace

AudioCapture::AudioCapture(CaptureControls controls, MeterInput& input, int device_index, QObject* parent)
    : QObject(parent), controls_(controls), input_(input), device_index_(device_index) {}

AudioCapture::~AudioCapture() {
    stop();
}

// The RunState is kept as a plain pointer and asked again before each read, so it must outlive the
// subscription.
std::shared_ptr<CaptureQueue> AudioCapture::subscribe(const RunState& run, int gen) {
    std::lock_guard lock(queues_mutex_);
    if (over_ || stopping_.load()) {
        return nullptr;
    }
    auto queue = std::make_shared<CaptureQueue>();
    subscribers_.push_back(Subscriber{queue, &run, gen});
    return queue;
}

void AudioCapture::unsubscribe(const std::shared_ptr<CaptureQueue>& queue) {
    std::lock_guard lock(queues_mutex_);
    subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                      [&](const Subscriber& s) { return s.queue == queue; }),
                       subscribers_.end());
}

// Nothing sets over_ back. At least one session has to subscribe before ensure_started(), or the
// first pass of run() may find nobody and end the capture.
bool AudioCapture::keep_current_subscribers() {
    subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                      [](const Subscriber& s) { return !s.run->current(s.gen); }),
                       subscribers_.end());
    if (subscribers_.empty()) {
        over_ = true;
    }
    return !over_;
}

bool AudioCapture::ensure_started(QString* error) {
    std::lock_guard lock(queues_mutex_);
    // The thread stays joinable after run() has returned, so over_ tells a running capture from an
    // ended one.
    if (thread_.joinable()) {
        return !over_;
    }
    if (over_ || stopping_.load()) {
        *error = QStringLiteral("the run has ended");
        return false;
    }
    std::unique_ptr<ChunkSource> input;
    // A throw counts as a device that did not open: no thread is started and a later call may try
    // again.
    try {
        input = input_.open(device_index_, ReadBlock::RunChunk, error);
    } catch (...) {
        input.reset();
    }
    if (!input) {
        return false;
    }
    {
        std::lock_guard source_lock(source_mutex_);
        source_ = std::move(input);
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void AudioCapture::stop() {
    // The flag is set first, then pause_mutex_ is taken once: pause() may have tested the flag and
    // not yet be waiting, and a wake-up sent in that gap would be lost, making the stop last the
    // whole wait.
    stopping_.store(true);
    { std::lock_guard lock(pause_mutex_); }
    pause_wake_.notify_all();
    {
        // Ends a read in progress within about a chunk (MicInput waits for it).
        std::lock_guard lock(source_mutex_);
        if (source_) {
            source_->close();
        }
    }
    std::thread thread;
    {
        std::lock_guard lock(queues_mutex_);
        // Moved out under the lock but joined without it: run() takes queues_mutex_ in its loop,
        // so joining while holding it could wait forever. A second stop() finds nothing to join.
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard lock(source_mutex_);
    // Freed after the join, because run() reads through a plain pointer without holding
    // source_mutex_.
    source_.reset();
}

bool AudioCapture::pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(pause_mutex_);
    pause_wake_.wait_for(lock, wait, [this] { return stopping_.load(); });
    return !stopping_.load();
}

QString AudioCapture::cause() const {
    std::lock_guard lock(reported_mutex_);
    return reported_;
}

std::optional<SteadyTime> AudioCapture::last_read() const {
    const SteadyClock::rep ticks = last_read_.load();
    if (ticks == 0) {
        return std::nullopt;
    }
    return SteadyTime(SteadyClock::duration(ticks));
}

void AudioCapture::report(const QString& reason) {
    {
        std::lock_guard lock(reported_mutex_);
        if (reason == reported_) {
            return;
        }
        reported_ = reason;
    }
    // Signalled after the lock is released, so a directly connected slot may call cause().
    if (reason.isEmpty()) {
        Q_EMIT recovered();
    } else {
        Q_EMIT failed(reason);
    }
}

// The gate settings, read again only when the settings record changed.
void AudioCapture::refresh_gate() {
    const std::uint64_t revision = controls_.config.revision();
    if (revision == gate_revision_) {
        return;
    }
    // The number was taken before the settings are read: a change made in between leaves the older
    // number here, and the next chunk reads them again.
    gate_revision_ = revision;
    gate_ = read_gate_settings(controls_.config);
}

void AudioCapture::run() {
    ChunkSource* source = nullptr;
    {
        std::lock_guard lock(source_mutex_);
        source = source_.get();
    }
    while (!stopping_.load()) {
        {
            // The device is let go of within a chunk once no run uses the capture.
            std::lock_guard lock(queues_mutex_);
            if (!keep_current_subscribers()) {
                break;
            }
        }
        if (source == nullptr) {
            // The stream failed: open the device again, a second after the last try.
            if (!pause(REOPEN_WAIT)) {
                break;
            }
            QString error;
            std::unique_ptr<ChunkSource> fresh;
            try {
                fresh = input_.open(device_index_, ReadBlock::RunChunk, &error);
            } catch (const std::exception& e) {
                error = QString::fromLocal8Bit(e.what());
            } catch (...) {
                error = QStringLiteral("the input could not be opened");
            }
            if (!fresh) {
                report(error.isEmpty() ? QStringLiteral("the input could not be opened") : error);
                continue;
            }
            std::lock_guard lock(source_mutex_);
            // stop() sets the flag before it takes source_mutex_, so either it finds the fresh
            // source and closes it, or this test sees the flag. Without the test a read could
            // start that nobody ends.
            if (stopping_.load()) {
                fresh->close();
                break;
            }
            source_ = std::move(fresh);
            source = source_.get();
        }
        QByteArray raw;
        QString error;
        bool ok = false;
        try {
            ok = source->read_chunk(&raw, &error);
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            error = QStringLiteral("the input read failed");
        }
        // Tested before the result is looked at: a read that ended because stop() closed the
        // source is not reported as a failure.
        if (stopping_.load()) {
            break;
        }
        if (!ok) {
            report(error.isEmpty() ? QStringLiteral("the input read failed") : error);
            std::lock_guard lock(source_mutex_);
            source_->close();
            source_.reset();
            source = nullptr;
            continue;
        }
        // A dead input is seen by what is not read: a read that never returns reports nothing.
        last_read_.store(SteadyClock::now().time_since_epoch().count());
        // The chunk's first frame was captured its length, and whatever was captured after it,
        // before now.
        const auto frames = raw.size() / (CHANNELS * BYTES_PER_SAMPLE);
        // Frames become microseconds: a chunk of SAMPLE_RATE / 2 frames puts the capture time
        // 500000 µs back, and what the source still holds puts it back further.
        const WallTime captured = WallClock::now() -
                                  std::chrono::microseconds(frames * 1000000LL / SAMPLE_RATE) -
                                  source->waiting_after_read();
        refresh_gate();
        const SenderDecision d = controls_.gate.process(raw, SteadyClock::now(), controls_.muted.load(),
                                                        controls_.mic_gain.load(), gate_);
        controls_.audio_level.store(d.level);
        // An empty error clears an earlier cause and signals the recovery, also for a chunk that
        // is not sent.
        report(d.error);
        if (d.send) {
            // Every language's session gets the same chunk; QByteArray shares its bytes.
            std::lock_guard lock(queues_mutex_);
            const CapturedChunk chunk{d.chunk, captured, d.level >= SPEECH_LEVEL};
            for (const Subscriber& subscriber : subscribers_) {
                subscriber.queue->push(chunk);
            }
        }
    }
    std::lock_guard lock(source_mutex_);
    if (source_) {
        source_->close();
    }
}
