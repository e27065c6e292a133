// The sleeping wait in front of PortAudio's blocking reads and writes: it ends on enough
// frames, on an error, on stop and at its limit, and never returns a count it did not see.
#include "settings/stream_pacing.h"

#include <QTest>

#include <vector>

using namespace std::chrono_literals;

class TestStreamPacing : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void ends_on_the_first_answer_that_settles_it_data() {
        QTest::addColumn<std::vector<long>>("answers"); // successive available() results; the last repeats
        QTest::addColumn<long>("frames");
        QTest::addColumn<long>("expected");
        QTest::addColumn<int>("calls");
        QTest::newRow("enough at once") << std::vector<long>{1500} << 1024L << 1500L << 1;
        QTest::newRow("exactly enough") << std::vector<long>{1024} << 1024L << 1024L << 1;
        QTest::newRow("fills over several wake-ups") << std::vector<long>{0, 300, 900, 1100} << 1024L << 1100L << 4;
        QTest::newRow("an error ends it") << std::vector<long>{0, -9981} << 1024L << -9981L << 2;
        QTest::newRow("nothing asked") << std::vector<long>{0} << 0L << 0L << 1;
    }
    void ends_on_the_first_answer_that_settles_it() {
        QFETCH(std::vector<long>, answers);
        QFETCH(long, frames);
        QFETCH(long, expected);
        QFETCH(int, calls);
        int made = 0;
        auto available = [&] { return answers[std::min<size_t>(made++, answers.size() - 1)]; };
        std::atomic<bool> stop{false};
        // A fast clock rate keeps each sleep to about the fixed margin.
        QCOMPARE(wait_for_frames(available, frames, 1'000'000, stop, 10s), expected);
        QCOMPARE(made, calls);
    }

    void stop_ends_a_wait_that_would_go_on() {
        std::atomic<bool> stop{false};
        int made = 0;
        auto available = [&] {
            if (++made == 3) {
                stop.store(true);
            }
            return 10L;
        };
        QCOMPARE(wait_for_frames(available, 1024, 16000, stop, 10s), 10L);
        QCOMPARE(made, 3);
    }

    void the_limit_ends_a_stalled_device() {
        std::atomic<bool> stop{false};
        const auto start = std::chrono::steady_clock::now();
        // 16 kHz: the missing chunk is 64 ms per sleep, so only the limit can end this early.
        QCOMPARE(wait_for_frames([] { return 0L; }, 1024, 16000, stop, 30ms), 0L);
        const auto took = std::chrono::steady_clock::now() - start;
        QVERIFY(took >= 30ms);
        QVERIFY2(took < 5s, "the wait outlived its limit by far");
    }
};

QTEST_GUILESS_MAIN(TestStreamPacing)
#include "test_stream_pacing.moc"
