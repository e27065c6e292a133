// The outage queue between the capture and a session: bounded in audio time whatever the
// chunks' size, the oldest audio dropped and counted, and what is taken comes in capture order.

#include "engine/capture_queue.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
// When chunk `number` was captured: 64 ms after the one before it.
WallTime captured_at(int number) {
    return WallTime(std::chrono::seconds(1'800'000'000)) + number * 64ms;
}
// A chunk of `bytes` whose first sample is its number, captured at captured_at(number).
CapturedChunk numbered(int number, int bytes) {
    QByteArray pcm(bytes, '\0');
    reinterpret_cast<qint16*>(pcm.data())[0] = static_cast<qint16>(number);
    return CapturedChunk{pcm, captured_at(number), number % 2 == 1};
}
// The chunk's number; -1 when its capture time or its speech mark is not the one it was made with.
int number_of(const CapturedChunk& chunk) {
    const int number = reinterpret_cast<const qint16*>(chunk.pcm.constData())[0];
    return chunk.captured == captured_at(number) && chunk.speech == (number % 2 == 1) ? number : -1;
}
} // namespace

class TestCaptureQueue : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void bound_is_audio_time_data() {
        QTest::addColumn<int>("chunk_bytes");
        QTest::addColumn<int>("pushed");
        QTest::addColumn<int>("kept");
        QTest::addColumn<qint64>("dropped_ms");
        // 15 s is 234 run chunks of 64 ms (the last one partly: 234 x 64 = 14,976 ms).
        QTest::newRow("run chunks, 20 s outage") << CHUNK_BYTES << 312 << 234 << qint64(78 * 64);
        QTest::newRow("run chunks, under the bound") << CHUNK_BYTES << 200 << 200 << qint64(0);
        // 200 ms blocks: 75 of them are 15 s, not 234 of them (46.8 s).
        QTest::newRow("200 ms blocks, 20 s outage") << 6400 << 100 << 75 << qint64(25 * 200);
    }
    void bound_is_audio_time() {
        QFETCH(int, chunk_bytes);
        QFETCH(int, pushed);
        QFETCH(int, kept);
        QFETCH(qint64, dropped_ms);
        CaptureQueue queue;
        for (int i = 0; i < pushed; ++i) {
            queue.push(numbered(i, chunk_bytes));
        }
        QCOMPARE(queue.size(), kept);
        QCOMPARE(queue.backlog(), audio_duration(qsizetype(kept) * chunk_bytes));
        QVERIFY(queue.backlog() <= MAX_QUEUED_AUDIO);
        QCOMPARE(queue.dropped().count(), dropped_ms);
        // The newest audio stays, the oldest went: what comes out is the last `kept`, in order.
        for (int i = pushed - kept; i < pushed; ++i) {
            const std::optional<CapturedChunk> chunk = queue.take();
            QVERIFY(chunk);
            QCOMPARE(number_of(*chunk), i);
        }
        QVERIFY(!queue.take());
        QCOMPARE(queue.backlog(), 0ms);
        QCOMPARE(queue.dropped().count(), dropped_ms); // counted since the queue was made
    }

    void unconfirmed_audio_goes_back_in_front() {
        // A lost connection's unconfirmed chunks 0..9, the outage's 10..19 queued meanwhile: the
        // next connection gets 0..19 in order, each with the time it was captured at (not when
        // it went back), and the bound still holds over both.
        CaptureQueue queue(20 * audio_duration(CHUNK_BYTES));
        QSignalSpy available(&queue, &CaptureQueue::available);
        for (int i = 10; i < 25; ++i) {
            queue.push(numbered(i, CHUNK_BYTES));
        }
        QCOMPARE(available.count(), 1); // only the push into the empty queue wakes the session
        std::vector<CapturedChunk> unconfirmed;
        for (int i = 0; i < 10; ++i) {
            unconfirmed.push_back(numbered(i, CHUNK_BYTES));
        }
        queue.push_front(std::move(unconfirmed));
        QCOMPARE(queue.size(), 20);
        QCOMPARE(queue.dropped(), 5 * audio_duration(CHUNK_BYTES));
        for (int i = 5; i < 25; ++i) {
            QCOMPARE(number_of(*queue.take()), i);
        }
        QCOMPARE(available.count(), 1);
        queue.push(numbered(25, CHUNK_BYTES));
        QCOMPARE(available.count(), 2);
    }

    void the_newest_chunk_always_stays() {
        // A bound shorter than one chunk keeps the newest one rather than nothing.
        CaptureQueue queue(1ms);
        queue.push(numbered(1, CHUNK_BYTES));
        queue.push(numbered(2, CHUNK_BYTES));
        QCOMPARE(queue.size(), 1);
        QCOMPARE(number_of(*queue.take()), 2);
        QCOMPARE(queue.dropped(), audio_duration(CHUNK_BYTES));
    }
};

QTEST_GUILESS_MAIN(TestCaptureQueue)
#include "test_capture_queue.moc"
