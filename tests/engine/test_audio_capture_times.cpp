// The capture stamps each chunk with when its first frame was captured: the read's time less
// the chunk's own length and the audio already waiting behind it in the stream's buffer; and
// marks whether it holds speech.

#include "engine/audio_capture.h"
#include "settings/settings_record.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// When each read returned, as the source saw it.
struct ReadTimes {
    std::mutex mutex;
    std::vector<WallTime> at;
    std::optional<WallTime> of(std::size_t n) {
        std::lock_guard lock(mutex);
        return n < at.size() ? std::optional(at[n]) : std::nullopt;
    }
};

// Chunks on the run's beat, each `behind` of audio already waiting after it; loud (a tone well
// above the speech level) from chunk `loud_from` on.
class TimedSource final : public ChunkSource {
  public:
    TimedSource(std::chrono::microseconds behind, int loud_from, ReadTimes& times)
        : behind_(behind), loud_from_(loud_from), times_(times) {}
    bool read_chunk(QByteArray* out, QString* error) override {
        if (closed_.load()) {
            *error = QStringLiteral("Stream closed");
            return false;
        }
        std::this_thread::sleep_for(64ms);
        QByteArray pcm(CHUNK_BYTES, '\0');
        if (reads_++ >= loud_from_) {
            auto* s = reinterpret_cast<qint16*>(pcm.data());
            for (int i = 0; i < CHUNK_SIZE; ++i) {
                s[i] = static_cast<qint16>(8000 * std::sin(i * 0.17));
            }
        }
        *out = pcm;
        std::lock_guard lock(times_.mutex);
        times_.at.push_back(WallClock::now());
        return true;
    }
    std::chrono::microseconds waiting_after_read() const override { return behind_; }
    void close() override { closed_ = true; }

  private:
    std::chrono::microseconds behind_;
    int loud_from_;
    int reads_ = 0;
    ReadTimes& times_;
    std::atomic<bool> closed_{false};
};

struct TimedInput final : MeterInput {
    std::chrono::microseconds behind;
    int loud_from;
    std::optional<int> find_device() override { return 0; }
    ReadTimes times;
    std::unique_ptr<ChunkSource> open(int, ReadBlock, QString*) override {
        return std::make_unique<TimedSource>(behind, loud_from, times);
    }
};

} // namespace

class TestAudioCaptureTimes : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void chunks_carry_their_capture_time_data() {
        QTest::addColumn<int>("behind_ms");
        QTest::newRow("nothing waiting") << 0;
        QTest::newRow("300 ms waiting behind each chunk") << 300;
    }
    void chunks_carry_their_capture_time() {
        QFETCH(int, behind_ms);
        SettingsRecord config;
        std::atomic<double> gain{1.0};
        std::atomic<bool> muted{false};
        std::atomic<double> level{0.0};
        MicrophoneSender gate;
        TimedInput input;
        input.behind = std::chrono::milliseconds(behind_ms);
        input.loud_from = 3;
        RunState run;
        run.is_running = true;
        run.run_gen = 1;
        AudioCapture capture(CaptureControls{config, gain, muted, level, gate}, input, 0);
        const std::shared_ptr<CaptureQueue> queue = capture.subscribe(run, 1);
        QVERIFY(queue);
        QSignalSpy available(queue.get(), &CaptureQueue::available);
        QString error;
        QVERIFY2(capture.ensure_started(&error), qPrintable(error));
        // How much later than the read's return the capture took its time: never earlier, and
        // for the quickest of the chunks (the others may have waited for the machine) at most
        // a moment, well under a chunk's 64 ms.
        std::chrono::milliseconds quickest = 1h;
        for (int n = 0; n < 6; ++n) {
            if (queue->size() == 0) {
                QVERIFY(available.wait(2000));
            }
            const std::optional<CapturedChunk> chunk = queue->take();
            QVERIFY(chunk);
            const std::optional<WallTime> returned = input.times.of(n);
            QVERIFY(returned);
            // The chunk's first frame: 64 ms of it and the waiting audio before the read's end.
            const WallTime first_frame = *returned - 64ms - std::chrono::milliseconds(behind_ms);
            const auto late =
                std::chrono::duration_cast<std::chrono::milliseconds>(chunk->captured - first_frame);
            QVERIFY2(chunk->captured >= first_frame,
                     qPrintable(QStringLiteral("chunk %1 stamped %2 ms early").arg(n).arg(-late.count())));
            quickest = std::min(quickest, late);
            QCOMPARE(chunk->speech, n >= 3);
        }
        QVERIFY2(quickest < 20ms, qPrintable(QStringLiteral("stamped %1 ms late").arg(quickest.count())));
        capture.stop();
    }
};

QTEST_GUILESS_MAIN(TestAudioCaptureTimes)
#include "test_audio_capture_times.moc"
