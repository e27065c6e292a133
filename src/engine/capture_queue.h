#pragma once

#include "audio/audio_format.h"
#include "engine/spoken_times.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// Up to 15 s of microphone audio waits while no connection can take it (a handshake, a
// back-off, a drop); past that the oldest chunks go, and are counted. The bound is audio time,
// whatever the chunks' size.
inline constexpr std::chrono::milliseconds MAX_QUEUED_AUDIO{15000};

// How long `bytes` of microphone audio play (16-bit mono at SAMPLE_RATE).
constexpr std::chrono::milliseconds audio_duration(qsizetype bytes) {
    return std::chrono::milliseconds(bytes * 1000 / (SAMPLE_RATE * CHANNELS * BYTES_PER_SAMPLE));
}

// One chunk of microphone audio as captured: what is sent, when its first frame was captured
// (wall clock), and whether it holds speech. The time goes with the chunk through the queue and
// the resend after a lost connection, so the captions' times stay when the words were spoken.
struct CapturedChunk {
    QByteArray pcm;
    WallTime captured{};
    bool speech = false;
};

// The captured chunks waiting for one session, oldest first. The capture thread pushes; the
// session's thread takes. `available` is emitted when a chunk arrives in an empty queue, so a
// session that keeps up wakes once per chunk, and one that cannot send yet is not woken at all.
class CaptureQueue : public QObject {
    Q_OBJECT
  public:
    explicit CaptureQueue(std::chrono::milliseconds capacity = MAX_QUEUED_AUDIO, QObject* parent = nullptr);

    // Capture thread.
    void push(CapturedChunk chunk);
    // Session thread: chunks a lost connection had not confirmed go back in front, in order.
    void push_front(std::vector<CapturedChunk> chunks);
    std::optional<CapturedChunk> take();

    int size() const;
    // The audio waiting, in time.
    std::chrono::milliseconds backlog() const;
    // Audio dropped because the queue was full, since it was made, in time.
    std::chrono::milliseconds dropped() const;

  Q_SIGNALS:
    void available();

  private:
    void trim(); // holds mutex_

    const qsizetype capacity_bytes_;
    mutable std::mutex mutex_;
    std::deque<CapturedChunk> chunks_;
    qsizetype bytes_ = 0; // in chunks_
    qsizetype dropped_bytes_ = 0;
};
