// On the audio rig: the real PortAudio input on `room_mic`, fed through the `room` sink.

#include "audio/audio_format.h"
#include "audio/audio_signal.h"
#include "audio/mic_input.h"
#include "audio/portaudio_lock.h"
#include "engine/idle_meter_worker.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <portaudio.h>

namespace {

// Finds the lowest index of an input device with exactly this name, or nothing if PortAudio fails
// to start or has no such input. The lock is held from initialise to terminate, so other code that
// takes the same mutex can't start or stop the library in between.
std::optional<int> device_index_by_name(const char* name) {
    std::lock_guard lock(portaudio_mutex());
    // After a failed Pa_Initialize there is nothing to balance, so this return skips Pa_Terminate.
    if (Pa_Initialize() != paNoError) {
        return std::nullopt;
    }
    std::optional<int> found;
    for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        // The input-channel test passes over output-only devices of the same name. The name is
        // compared here, before Pa_Terminate, because info belongs to PortAudio.
        if (info != nullptr && info->maxInputChannels > 0 && qstrcmp(info->name, name) == 0) {
            found = i;
            break;
        }
    }
    Pa_Terminate();
    return found;
}

// A 440 Hz tone at amplitude 10000 (rms about 7071, level about 0.94).
QByteArray tone(double seconds) {
    const int frames = int(seconds * SAMPLE_RATE);
    QByteArray out(frames * 2, Qt::Uninitialized);
    for (int i = 0; i < frames; ++i) {
        const double v = 10000.0 * std::sin(2.0 * M_PI * 440.0 * i / SAMPLE_RATE);
        qToLittleEndian<qint16>(static_cast<qint16>(v), out.data() + 2 * i);
    }
    return out;
}

} // namespace

class TestMicInputRig : public QObject {
    Q_OBJECT
  private:
    int room_mic_ = -1;
    QTemporaryDir dir_;

    void start_tone(QProcess& player, double seconds) {
        const QString path = dir_.filePath(QStringLiteral("tone.raw"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(tone(seconds));
        // Closing flushes the buffered samples to the file before the player opens it.
        file.close();
        // A raw file has no header, so the rate, channel count and sample format have to be spelt
        // out and must match what tone() writes.
        player.start(QStringLiteral("paplay"),
                     {QStringLiteral("--device=room"), QStringLiteral("--raw"),
                      QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                      QStringLiteral("--format=s16le"), path});
        QVERIFY2(player.waitForStarted(10000), qPrintable(player.errorString()));
    }

  private Q_SLOTS:
    void initTestCase() {
        // A failed check in initTestCase keeps the test functions from running, so they can rely
        // on room_mic_ being an index that was found.
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the audio rig");
        QVERIFY(dir_.isValid());
        const std::optional<int> index = device_index_by_name("room_mic");
        QVERIFY2(index.has_value(), "room_mic not among the PortAudio input devices");
        room_mic_ = *index;
    }

    // A run reads 64 ms chunks; the idle meter reads larger blocks of its own.
    void tone_raises_the_level_data() {
        QTest::addColumn<int>("frames");
        QTest::newRow("a run's chunks") << CHUNK_SIZE;
        QTest::newRow("the idle meter's blocks") << METER_BLOCK_FRAMES;
    }
    void tone_raises_the_level() {
        QFETCH(int, frames);
        // For a run's chunk this is 1024 * 1 * 2 = 2048 bytes; a successful read_chunk must
        // deliver the whole block, not a short one.
        const int bytes = frames * CHANNELS * BYTES_PER_SAMPLE;
        QString error;
        std::unique_ptr<MicInput> mic = MicInput::open(room_mic_, &error, frames);
        QVERIFY2(mic, qPrintable(error));
        QCOMPARE(mic->device_index(), room_mic_);

        // Nothing plays yet: the monitor of the idle sink is silent.
        double quiet_max = 0.0;
        for (int i = 0; i < 5; ++i) {
            QByteArray chunk;
            QVERIFY2(mic->read_chunk(&chunk, &error), qPrintable(error));
            QCOMPARE(chunk.size(), bytes);
            quiet_max = std::max(quiet_max, chunk_level(chunk));
        }
        QVERIFY2(quiet_max < 0.05, qPrintable(QString::number(quiet_max)));

        QProcess player;
        start_tone(player, 4.0);
        // Reads are paced in real time; the rig has about 1.8 s of latency. Give it plenty.
        double loud_max = 0.0;
        int chunks = 0;
        QElapsedTimer clock;
        clock.start();
        // The tone's steady level is sqrt(7071 / 8000) = 0.94, so 0.8 is reached once a little
        // over half of a block is tone. The 30 s limit ends the loop if reads succeed but the tone
        // doesn't arrive; it isn't checked while a read is blocked.
        while (loud_max < 0.8 && clock.elapsed() < 30000) {
            QByteArray chunk;
            QVERIFY2(mic->read_chunk(&chunk, &error), qPrintable(error));
            QCOMPARE(chunk.size(), bytes);
            loud_max = std::max(loud_max, chunk_level(chunk));
            ++chunks;
        }
        QVERIFY2(loud_max >= 0.8,
                 qPrintable(QStringLiteral("level %1 after %2 chunks").arg(loud_max).arg(chunks)));
        player.kill();
        player.waitForFinished(5000);

        mic->close();
        mic->close(); // idempotent
        QByteArray chunk;
        QVERIFY(!mic->read_chunk(&chunk, &error));
        QVERIFY(!error.isEmpty());
    }

    void read_on_a_pool_thread_keeps_the_loop_running() {
        // The session thread's loop goes on while a blocking read waits on a pool thread.
        QString error;
        std::unique_ptr<MicInput> mic = MicInput::open(room_mic_, &error);
        QVERIFY2(mic, qPrintable(error));
        int ticks = 0;
        QTimer timer;
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start();
        int reads = 0;
        for (int i = 0; i < 10; ++i) {
            // The chunk and error text are local to the task, so the pool thread shares just mic
            // with the test thread, which makes no call on it while waiting for the read.
            QFuture<bool> read = QtConcurrent::run([&mic] {
                QByteArray chunk;
                QString e;
                return mic->read_chunk(&chunk, &e) && chunk.size() == CHUNK_BYTES;
            });
            // This wait runs the event loop, which is what lets the timer tick; going straight to
            // read.result() would block this thread and leave ticks at 0.
            QTRY_VERIFY_WITH_TIMEOUT(read.isFinished(), 10000);
            reads += read.result() ? 1 : 0;
        }
        QCOMPARE(reads, 10);
        QVERIFY2(ticks > 0, "the event loop did not run during the reads");
        // Destruction closes the stream.
        mic.reset();
        // The device is free again for the next one.
        QVERIFY2(MicInput::open(room_mic_, &error), qPrintable(error));
    }

    void bad_device_index_data() {
        QTest::addColumn<int>("index");
        QTest::newRow("far past the last device") << 9999;
        QTest::newRow("negative") << -1;
        QTest::newRow("int max") << std::numeric_limits<int>::max();
    }
    void bad_device_index() {
        QFETCH(int, index);
        QString error;
        std::unique_ptr<MicInput> mic = MicInput::open(index, &error);
        QVERIFY(!mic);
        QVERIFY(error.contains(QLatin1String("Invalid input device")));
        // A failed open leaves PortAudio usable.
        QVERIFY2(MicInput::open(room_mic_, &error), qPrintable(error));
    }

    void bad_block_size_data() {
        QTest::addColumn<int>("frames");
        QTest::newRow("none") << 0;
        QTest::newRow("negative") << -1024;
    }
    void bad_block_size() {
        QFETCH(int, frames);
        QString error;
        // The device index is valid here, so the refusal comes from the block size alone.
        QVERIFY(!MicInput::open(room_mic_, &error, frames));
        QVERIFY(error.contains(QLatin1String("Invalid block")));
        QVERIFY2(MicInput::open(room_mic_, &error), qPrintable(error));
    }

    void idle_meter_worker_on_the_real_device() {
        // The worker's passes on room_mic: reading publishes a level; a run makes it let go so
        // the run can open the device.
        // room_mic, opened as the application opens its input.
        struct RoomMic : MeterInput {
            int device;
            explicit RoomMic(int d) : device(d) {}
            // Gives the rig's fixed index, so choosing among devices plays no part in this test.
            std::optional<int> find_device() override { return device; }
            std::unique_ptr<ChunkSource> open(int index, ReadBlock block, QString* error) override {
                return MicInput::open(index, error, frames_per_read(block));
            }
            bool uses_audio_library() const override { return true; }
        };
        RunState run;
        const std::atomic<double> gain{1.0};
        // Starts below zero so that the later check for 0.0 or more proves the step published a
        // level.
        std::atomic<double> level{-1.0};
        LaterLevel later;
        // gain and level are atomics, which can't be copied, so the worker has to refer to these
        // locals; they are declared before it and so outlive it.
        IdleMeterWorker worker(IdleMeterShared{run, gain, level, later},
                               std::make_unique<RoomMic>(room_mic_));
        // This single step gets as far as opening the device and publishing a level; the zero it
        // returns asks for no pause before the next step.
        QCOMPARE(worker.step(), std::chrono::milliseconds(0));
        QCOMPARE(worker.state(), IdleMeterState::Reading);
        QVERIFY(level.load() >= 0.0);
        run.is_running = true;
        QCOMPARE(worker.step(), IdleMeterWorker::RELEASED_POLL);
        QCOMPARE(worker.state(), IdleMeterState::Released);
        QString error;
        // The worker still exists here, so the device has to be free through its release in the
        // step above, not through its destruction.
        QVERIFY2(MicInput::open(room_mic_, &error), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestMicInputRig)
#include "test_mic_input_rig.moc"
