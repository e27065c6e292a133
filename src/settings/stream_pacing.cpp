/*
 * Waits, asleep rather than polling, for enough audio frames, recomputing each sleep from the
 * latest count.
 */
#include "settings/stream_pacing.h"

#include <thread>

long wait_for_frames(const std::function<long()>& available, long frames, int sample_rate,
                     const std::atomic<bool>& stop, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    for (;;) {
        const long count = available();
        if (count < 0 || count >= frames || stop.load() || clock::now() >= deadline || sample_rate <= 0) {
            return count;
        }
        // With 480 of 1,440 frames there at 48,000 Hz, 960 are missing: 20,000 µs, slept as 22 ms
        // unless the deadline is nearer.
        const auto missing = std::chrono::microseconds((frames - count) * 1'000'000LL / sample_rate);
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
        std::this_thread::sleep_for(std::min(missing + std::chrono::milliseconds(2), left));
    }
}
