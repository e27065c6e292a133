#pragma once

#include "engine/audio_format.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// Up to 15 s of microphone audio waits while no connection can take it (a handshake, a
// back-off, a drop); past that the oldest chunks go, and are counted.
inline constexpr std::chrono::milliseconds CHUNK_DURATION{CHUNK_SIZE * 1000 / SAMPLE_RATE};
inline constexpr int MAX_QUEUED_CHUNKS = 15000 / (CHUNK_SIZE * 1000 / SAMPLE_RATE);

// The captured chunks waiting for one session, oldest first. The capture thread pushes; the
// session's thread takes. `available` is emitted when a chunk arrives in an empty queue, so a
// session that keeps up wakes once per chunk, and one that cannot send yet is not woken at all.
class CaptureQueue : public QObject {
    Q_OBJECT
  public:
    explicit CaptureQueue(int capacity = MAX_QUEUED_CHUNKS, QObject* parent = nullptr);

    // Capture thread.
    void push(QByteArray chunk);
    // Session thread: chunks a lost connection had not confirmed go back in front, in order.
    void push_front(std::vector<QByteArray> chunks);
    std::optional<QByteArray> take();

    int size() const;
    std::chrono::milliseconds backlog() const { return CHUNK_DURATION * size(); }
    // Chunks dropped because the queue was full, since it was made.
    std::uint64_t dropped() const;

  Q_SIGNALS:
    void available();

  private:
    void trim(); // holds mutex_

    const int capacity_;
    mutable std::mutex mutex_;
    std::deque<QByteArray> chunks_;
    std::uint64_t dropped_ = 0;
};
