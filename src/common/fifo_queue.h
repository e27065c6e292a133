#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// Unbounded thread-safe first-in first-out queue. Puts never block and never fail; the UI
// message queue and the speech queue are both made of it.
template <typename T> class FifoQueue {
  public:
    // Returns whether the queue was empty before (the item is the first waiting).
    bool put(T item) {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            first = items_.empty();
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return first;
    }

    // Takes the next item without waiting.
    std::optional<T> try_take() {
        std::lock_guard lock(mutex_);
        return take_locked();
    }

    // Waits up to `timeout` for an item.
    template <typename Rep, typename Period>
    std::optional<T> take_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [this] { return !items_.empty(); });
        return take_locked();
    }

    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    bool empty() const { return size() == 0; }

  private:
    std::optional<T> take_locked() {
        if (items_.empty()) {
            return std::nullopt;
        }
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};
