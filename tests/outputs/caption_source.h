#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Stands in for the live caption state: a guarded segment and the Clear/Show flag, read from
// server and worker threads. The segment is handed out untrimmed so that the outputs' own
// trimming is what the tests see.
struct CaptionSource {
    void set(const QString& text) {
        std::lock_guard lock(mutex);
        segment = text;
    }
    QString read() {
        reads.fetch_add(1);
        if (hidden.load()) {
            return {};
        }
        std::lock_guard lock(mutex);
        return segment;
    }

    std::mutex mutex;
    QString segment;
    std::atomic<bool> hidden{false};
    std::atomic<int> reads{0};
};

// Shared ownership, so a worker that outlives a test function still reads valid memory.
inline std::function<QString()> caption_reader(const std::shared_ptr<CaptionSource>& source) {
    return [source] { return source->read(); };
}
