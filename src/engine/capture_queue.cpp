/*
 * Holds a bounded first-in, first-out line of audio chunks behind one mutex. Both ways in add
 * under the lock, trim to the capacity, and emit the wake-up after the lock is released, so a
 * directly connected slot can call take() without deadlock.
 */
#include "engine/capture_queue.h"

CaptureQueue::CaptureQueue(int capacity, QObject* parent) : QObject(parent), capacity_(capacity > 0 ? capacity : 1) {}

void CaptureQueue::trim() {
    while (static_cast<int>(chunks_.size()) > capacity_) {
        chunks_.pop_front();
        ++dropped_;
    }
}

void CaptureQueue::push(QByteArray chunk) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        was_empty = chunks_.empty();
        chunks_.push_back(std::move(chunk));
        trim();
    }
    if (was_empty) {
        Q_EMIT available();
    }
}

void CaptureQueue::push_front(std::vector<QByteArray> chunks) {
    if (chunks.empty()) {
        return;
    }
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        was_empty = chunks_.empty();
        chunks_.insert(chunks_.begin(), std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
        // Returned chunks are the oldest, so they go first: at capacity 3, putting x, y before a,
        // b, c drops x, y and counts 2.
        trim();
    }
    if (was_empty) {
        Q_EMIT available();
    }
}

std::optional<QByteArray> CaptureQueue::take() {
    std::lock_guard lock(mutex_);
    if (chunks_.empty()) {
        return std::nullopt;
    }
    QByteArray chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
}

int CaptureQueue::size() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(chunks_.size());
}

std::uint64_t CaptureQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}
