/*
 * Buffers captured audio for one session, bounded by bytes rather than by number of chunks. Both
 * ways in add to the byte count and trim from the front under the mutex, then signal if the queue
 * had been empty. A consumer therefore has to keep taking until it gets nullopt, since later
 * chunks raise no signal.
 */
#include "engine/capture_queue.h"

#include <algorithm>

CaptureQueue::CaptureQueue(std::chrono::milliseconds capacity, QObject* parent)
    : QObject(parent), capacity_bytes_(std::max<qsizetype>(1, capacity.count() * SAMPLE_RATE * CHANNELS *
                                                                  BYTES_PER_SAMPLE / 1000)) {}

void CaptureQueue::trim() {
    // The newest chunk always stays, however short the bound.
    while (bytes_ > capacity_bytes_ && chunks_.size() > 1) {
        const qsizetype size = chunks_.front().pcm.size();
        chunks_.pop_front();
        bytes_ -= size;
        dropped_bytes_ += size;
    }
}

void CaptureQueue::push(CapturedChunk chunk) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        was_empty = chunks_.empty();
        bytes_ += chunk.pcm.size();
        chunks_.push_back(std::move(chunk));
        trim();
    }
    // Emitted with the lock released, because a directly connected slot that calls take() would
    // otherwise deadlock.
    if (was_empty) {
        Q_EMIT available();
    }
}

void CaptureQueue::push_front(std::vector<CapturedChunk> chunks) {
    if (chunks.empty()) {
        return;
    }
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        was_empty = chunks_.empty();
        // Sizes are summed before the move below empties the chunks.
        for (const CapturedChunk& chunk : chunks) {
            bytes_ += chunk.pcm.size();
        }
        chunks_.insert(chunks_.begin(), std::make_move_iterator(chunks.begin()),
                       std::make_move_iterator(chunks.end()));
        // Returned chunks are the oldest, so they go first: with room for 100 bytes and 80
        // waiting, putting back two of 30 drops both.
        trim();
    }
    if (was_empty) {
        Q_EMIT available();
    }
}

std::optional<CapturedChunk> CaptureQueue::take() {
    std::lock_guard lock(mutex_);
    if (chunks_.empty()) {
        return std::nullopt;
    }
    CapturedChunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    bytes_ -= chunk.pcm.size();
    return chunk;
}

int CaptureQueue::size() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(chunks_.size());
}

std::chrono::milliseconds CaptureQueue::backlog() const {
    std::lock_guard lock(mutex_);
    return audio_duration(bytes_);
}

std::chrono::milliseconds CaptureQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return audio_duration(dropped_bytes_);
}
