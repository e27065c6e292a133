// When the microphone read looks at its stream again: a simulated sound server that delivers
// blocks of frames on a steady beat, read in 1024-frame chunks as MicInput reads them.

#include "audio/frame_arrival.h"

#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

using namespace std::chrono;
using Clock = FrameArrival::clock;

namespace {

constexpr int RATE = 16000;
constexpr long CHUNK = 1024;

struct Outcome {
    double looks_per_chunk = 0; // sleeps (wake-ups) per chunk read, after the first second
    microseconds worst_lag{0};  // chunk complete -> chunk read, after the first second
    long chunks = 0;
};

// Blocks of `block` frames every block/RATE seconds, the first `phase_us` after t0, each up to
// `jitter_us` late (a fixed pseudo-random pattern); of each, `stray` frames come 600 us ahead of
// the rest, as a sound server's monitor source sometimes hands them over. The reader looks,
// sleeps as told, and reads a chunk whenever one is ready.
Outcome simulate(long block, long phase_us, long jitter_us, seconds length, long stray = 0) {
    const Clock::time_point t0{};
    const auto period = microseconds(block * 1'000'000LL / RATE);
    std::uint32_t seed = 12345;
    auto arrival = [&](long k) {
        seed = seed * 1103515245u + 12345u;
        const long late = jitter_us > 0 ? long((seed >> 8) % std::uint32_t(jitter_us)) : 0;
        return t0 + microseconds(phase_us) + k * period + microseconds(late);
    };
    std::vector<Clock::time_point> arrivals;
    for (long k = 0; t0 + k * period < t0 + length + seconds(1); ++k) {
        arrivals.push_back(arrival(k));
    }
    // Jitter never reorders blocks.
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        arrivals[i] = std::max(arrivals[i], arrivals[i - 1]);
    }
    auto delivered = [&](Clock::time_point now) {
        const long whole = long(std::upper_bound(arrivals.begin(), arrivals.end(), now) - arrivals.begin());
        const long ahead = long(std::upper_bound(arrivals.begin(), arrivals.end(), now + microseconds(600)) -
                                arrivals.begin());
        return whole * block + (ahead - whole) * stray;
    };

    FrameArrival pacing(RATE);
    Outcome out;
    long taken = 0;
    long looks = 0;
    Clock::time_point now = t0;
    while (now < t0 + length) {
        const long ready = delivered(now) - taken;
        const microseconds pause = pacing.next_look(ready, CHUNK, now);
        if (pause.count() > 0) {
            if (now > t0 + seconds(1)) {
                ++looks;
            }
            now += pause;
            continue;
        }
        // The moment the chunk was complete: the arrival of the block that completed it.
        const long needed = taken + CHUNK;
        const auto completing = arrivals.at(std::size_t((needed + block - 1) / block - 1));
        if (now > t0 + seconds(1)) {
            ++out.chunks;
            out.worst_lag = std::max(out.worst_lag, duration_cast<microseconds>(now - completing));
        }
        taken += CHUNK;
        pacing.took(CHUNK);
        now += microseconds(50); // the read itself
    }
    out.looks_per_chunk = out.chunks > 0 ? double(looks) / double(out.chunks) : 0;
    return out;
}

} // namespace

class TestFrameArrival : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void steady_source_data() {
        QTest::addColumn<long>("block");
        QTest::addColumn<long>("phase_us");
        QTest::addColumn<long>("jitter_us");
        QTest::addColumn<double>("max_looks");
        QTest::addColumn<long>("max_lag_us");
        QTest::addColumn<long>("stray");
        // A look each chunk (and now and then one more to keep the phase true); a chunk is read
        // within a few milliseconds of its last frame.
        QTest::newRow("a chunk a block") << 1024L << 17000L << 0L << 1.25 << 6000L << 0L;
        QTest::newRow("a chunk a block, another phase") << 1024L << 61000L << 0L << 1.25 << 6000L << 0L;
        QTest::newRow("a chunk a block, jittered") << 1024L << 5000L << 2000L << 1.6 << 8000L << 0L;
        QTest::newRow("four blocks a chunk") << 256L << 3000L << 0L << 1.25 << 6000L << 0L;
        QTest::newRow("odd blocks") << 700L << 9000L << 0L << 2.4 << 6000L << 0L;
        QTest::newRow("two chunks a block") << 2048L << 11000L << 0L << 1.25 << 6000L << 0L;
        // A few frames of each block ahead of the rest: still about a look a chunk.
        QTest::newRow("a chunk a block, a few frames ahead") << 1024L << 17000L << 0L << 2.1 << 6000L << 4L;
        QTest::newRow("a chunk a block, a few frames ahead, jittered")
            << 1024L << 5000L << 2000L << 2.4 << 8000L << 6L;
    }

    void steady_source() {
        QFETCH(long, block);
        QFETCH(long, phase_us);
        QFETCH(long, jitter_us);
        QFETCH(double, max_looks);
        QFETCH(long, max_lag_us);
        QFETCH(long, stray);
        const Outcome out = simulate(block, phase_us, jitter_us, seconds(30), stray);
        QVERIFY2(out.chunks >= 29 * RATE / CHUNK - 2, qPrintable(QString::number(out.chunks)));
        QVERIFY2(out.looks_per_chunk <= max_looks, qPrintable(QString::number(out.looks_per_chunk)));
        QVERIFY2(out.worst_lag <= microseconds(max_lag_us),
                 qPrintable(QString::number(out.worst_lag.count())));
    }

    void no_block_yet_waits_for_the_missing_frames() {
        FrameArrival pacing(RATE);
        const Clock::time_point t{};
        // 1024 frames missing take 64 ms; the first look sleeps that long and a little more.
        const auto pause = pacing.next_look(0, CHUNK, t);
        QVERIFY(pause >= milliseconds(64) && pause <= milliseconds(70));
        QCOMPARE(pacing.next_look(CHUNK, CHUNK, t + pause).count(), 0);
    }

    void a_stalled_source_is_not_polled_fast() {
        // Blocks came on a beat, then none: after a block's time of quick looks, the looks come
        // no more often than the missing frames take.
        FrameArrival pacing(RATE);
        Clock::time_point now{};
        long ready = 0;
        for (int i = 0; i < 5; ++i) {
            ready += CHUNK;
            QCOMPARE(pacing.next_look(ready, CHUNK, now).count(), 0);
            ready -= CHUNK;
            pacing.took(CHUNK);
            now += milliseconds(64);
        }
        int looks = 0;
        const auto until = now + seconds(3);
        while (now < until) {
            const auto pause = pacing.next_look(ready, CHUNK, now);
            QVERIFY(pause.count() > 0);
            now += pause;
            ++looks;
        }
        // A block and a bit of quick looks (every 2 ms), then one a chunk.
        QVERIFY2(looks <= 36 + 3000 / 64, qPrintable(QString::number(looks)));
    }

    void an_error_is_handed_on_at_once() {
        FrameArrival pacing(RATE);
        QCOMPARE(pacing.next_look(-9981, CHUNK, Clock::time_point{}).count(), 0);
    }
};

QTEST_APPLESS_MAIN(TestFrameArrival)
#include "test_frame_arrival.moc"
