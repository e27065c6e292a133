/*
 * Runs the idle meter's worker against a scripted input and checks when it resolves a device,
 * opens, reads, lets go, and how long it asks to wait. A test sets fields in a fake world, the
 * worker reaches them through the shared references and the fake input, and the counters there
 * tell what it did. Most tests call step() by hand on the test's own thread, so a pause is a
 * returned value and costs no time. The last two run the real loop with start() and poll the world
 * from outside, which is why its own fields are atomic.
 */
#include "audio/audio_format.h"
#include "audio/audio_signal.h"
#include "engine/idle_meter_worker.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>

#include <thread>

namespace {

// The buffer starts uninitialized and the loop writes two bytes a sample, so it is filled
// completely only while CHUNK_BYTES is twice CHUNK_SIZE. The value has to fit a signed 16-bit
// sample.
QByteArray constant_chunk(int value) {
    QByteArray out(CHUNK_BYTES, Qt::Uninitialized);
    for (int i = 0; i < CHUNK_SIZE; ++i) {
        qToLittleEndian<qint16>(static_cast<qint16>(value), out.data() + 2 * i);
    }
    return out;
}

// The world the worker sees, with a scripted input stream.
struct FakeWorld {
    // The test raises is_running to play a run that wants the device.
    RunState run;
    std::atomic<double> gain{1.0};
    // -1 can't come from a block, so it marks that nothing has been published.
    std::atomic<double> level{-1.0};
    LaterLevel later;
    std::atomic<int> second_half{-1}; // the value of the chunk's second half; -1: as the first
    std::atomic<int> device{-1};      // -1: no input device
    std::atomic<bool> open_ok{true};
    std::atomic<bool> read_ok{true};
    std::atomic<bool> start_run_on_open{false};
    // The counters from here to closes only go up; open_streams below goes up and down and shows
    // whether a stream is held right now.
    std::atomic<int> finds{0};
    std::atomic<int> opens{0};
    std::atomic<int> reads{0};
    std::atomic<int> closes{0};
    std::atomic<int> open_streams{0};
    std::atomic<int> last_opened{-1};
    // Plays the time a real device takes to fill a block. Without it the thread loop would spin,
    // as the pause after a good read is 0.
    std::atomic<int> read_delay_ms{0};

    class Source : public ChunkSource {
      public:
        explicit Source(FakeWorld& world) : world_(world) { ++world_.open_streams; }
        // Dropping the stream without calling close() counts as a close too.
        ~Source() override { close(); }
        bool read_chunk(QByteArray* out, QString* error) override {
            // Counted before the outcome is known, so a failed read is in the total as well.
            ++world_.reads;
            if (world_.read_delay_ms.load() > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(world_.read_delay_ms.load()));
            }
            if (!world_.read_ok.load()) {
                *error = QStringLiteral("device unplugged");
                return false;
            }
            *out = constant_chunk(2000);
            if (const int second = world_.second_half.load(); second >= 0) {
                // Swaps in the same number of bytes, so the chunk keeps its size: with 2,048
                // bytes, the last 1,024 get the second value.
                out->replace(out->size() / 2, out->size() / 2, constant_chunk(second).left(out->size() / 2));
            }
            return true;
        }
        void close() override {
            // An explicit close() is followed by the destructor's; the flag keeps that one stream
            // from being counted twice.
            if (!closed_) {
                closed_ = true;
                ++world_.closes;
                --world_.open_streams;
            }
        }

      private:
        FakeWorld& world_;
        bool closed_ = false;
    };

    // The scripted input: the device the world says, opened as the world says.
    class Input : public MeterInput {
      public:
        explicit Input(FakeWorld& world) : world_(world) {}
        std::optional<int> find_device() override {
            ++world_.finds;
            const int d = world_.device.load();
            return d < 0 ? std::nullopt : std::optional<int>(d);
        }
        std::unique_ptr<ChunkSource> open(int index, ReadBlock, QString* error) override {
            // A refused open counts too, which is how the rows below tell a retry from no attempt.
            ++world_.opens;
            world_.last_opened = index;
            // The run begins after the worker has decided to open but before it has its stream, a
            // moment that setting is_running between two passes can't reach.
            if (world_.start_run_on_open.load()) {
                world_.run.is_running = true;
            }
            if (!world_.open_ok.load()) {
                *error = QStringLiteral("Device unavailable");
                return nullptr;
            }
            return std::make_unique<Source>(world_);
        }

      private:
        FakeWorld& world_;
    };

    // Hands out this world's own gain and level, not copies: later changes to them are seen on
    // both sides. The world therefore has to outlive the worker and is declared before it.
    IdleMeterShared shared() { return {run, gain, level, later}; }
    std::unique_ptr<MeterInput> input() { return std::make_unique<Input>(*this); }
};

using ms = std::chrono::milliseconds;

// One pass: the world before it and what must hold after it.
struct IdleStep {
    bool running;
    int device; // -1: none
    bool open_ok;
    bool read_ok;
    IdleMeterState state;
    int pause_ms;
    // Running totals since the row began, not counts for this pass alone.
    int finds, opens, reads, closes; // totals after the pass
    double level;                    // -1: none published yet
};

} // namespace

// QTest keeps column values in a QVariant, which needs the type declared; the macro has to stand
// outside a namespace, hence its place after the closing brace.
Q_DECLARE_METATYPE(IdleStep)
Q_DECLARE_METATYPE(QList<IdleStep>)

class TestIdleMeterWorker : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void states_data() {
        using S = IdleMeterState;
        // Holds for the rows below because the gain stays 1.0 and both halves of the chunk carry
        // 2000.
        const double L = chunk_level(constant_chunk(2000)); // 0.5
        QTest::addColumn<QList<IdleStep>>("steps");
        // finds climbs 1, 2, 3 as the device is looked up again on each retry, then stays at 3
        // once a stream is open and only reads goes on.
        QTest::newRow("no device retries every 3 s, then opens and reads") << QList<IdleStep>{
            {false, -1, true, true, S::NoStream, 3000, 1, 0, 0, 0, -1},
            {false, -1, true, true, S::NoStream, 3000, 2, 0, 0, 0, -1},
            {false, 4, true, true, S::Reading, 0, 3, 1, 1, 0, L},
            {false, 4, true, true, S::Reading, 0, 3, 1, 2, 0, L},
        };
        // The second pass has finds at 2: the device is looked up again, not remembered from the
        // failed open.
        QTest::newRow("open failure is retried after 3 s") << QList<IdleStep>{
            {false, 2, false, true, S::NoStream, 3000, 1, 1, 0, 0, -1},
            {false, 2, true, true, S::Reading, 0, 2, 2, 1, 0, L},
        };
        // The failing pass brings reads to 2 and closes to 1 together, and the last good level
        // stays published.
        QTest::newRow("read failure closes, waits 1 s, resolves anew") << QList<IdleStep>{
            {false, 2, true, true, S::Reading, 0, 1, 1, 1, 0, L},
            {false, 2, true, false, S::NoStream, 1000, 1, 1, 2, 1, L},
            {false, 3, true, true, S::Reading, 0, 2, 2, 3, 1, L},
        };
        // The second pass under the run leaves closes at 1, since there is nothing left to let go.
        // The level isn't cleared while released.
        QTest::newRow("a run takes the device, the worker takes it back after") << QList<IdleStep>{
            {false, 2, true, true, S::Reading, 0, 1, 1, 1, 0, L},
            {true, 2, true, true, S::Released, 400, 1, 1, 1, 1, L},
            {true, 2, true, true, S::Released, 400, 1, 1, 1, 1, L},
            {false, 2, true, true, S::Reading, 0, 2, 2, 2, 1, L},
        };
        QTest::newRow("run on from the start: nothing resolved") << QList<IdleStep>{
            {true, 2, true, true, S::Released, 400, 0, 0, 0, 0, -1},
            {false, -1, true, true, S::NoStream, 3000, 1, 0, 0, 0, -1},
        };
        // The wanted device changes from 2 to 7, yet finds and opens stay at 1: a new choice is
        // taken up only after the stream has been let go.
        QTest::newRow("an open stream stays on its device") << QList<IdleStep>{
            {false, 2, true, true, S::Reading, 0, 1, 1, 1, 0, L},
            {false, 7, true, true, S::Reading, 0, 1, 1, 2, 0, L},
        };
    }
    void states() {
        QFETCH(QList<IdleStep>, steps);
        FakeWorld world;
        // One worker goes through the whole row, so state and totals carry over from pass to pass.
        IdleMeterWorker worker(world.shared(), world.input());
        QCOMPARE(worker.state(), IdleMeterState::NoStream);
        int index = 0;
        for (const IdleStep& s : steps) {
            world.run.is_running = s.running;
            world.device = s.device;
            world.open_ok = s.open_ok;
            world.read_ok = s.read_ok;
            const ms pause = worker.step();
            const QByteArray where = "pass " + QByteArray::number(index++);
            QVERIFY2(worker.state() == s.state, where.constData());
            QVERIFY2(pause == ms(s.pause_ms), where + " pause " + QByteArray::number(pause.count()));
            QVERIFY2(world.finds == s.finds, where + " finds " + QByteArray::number(world.finds));
            QVERIFY2(world.opens == s.opens, where + " opens " + QByteArray::number(world.opens));
            QVERIFY2(world.reads == s.reads, where + " reads " + QByteArray::number(world.reads));
            QVERIFY2(world.closes == s.closes, where + " closes " + QByteArray::number(world.closes));
            QVERIFY2(qAbs(world.level - s.level) < 1e-9, where + " level");
            // The invariant behind the table: exactly one stream is held and a device is named
            // while Reading, and neither in another state.
            QCOMPARE(world.open_streams.load(), s.state == IdleMeterState::Reading ? 1 : 0);
            QCOMPARE(worker.device().has_value(), s.state == IdleMeterState::Reading);
        }
    }

    // The gain acts on the amplitude, not on the finished level: 0.5 x 0.25 would be 0.125, but
    // 500 gives 0.25. A quarter of the amplitude halves the level. The second pass also shows that
    // a new gain takes effect on a stream already open.
    void gain_applied_to_the_level() {
        FakeWorld world;
        world.device = 1;
        world.gain = 4.0; // 2000 → 8000: level 1.0
        IdleMeterWorker worker(world.shared(), world.input());
        worker.step();
        QCOMPARE(world.level.load(), 1.0);
        world.gain = 0.25; // 2000 → 500: level 0.25
        worker.step();
        QCOMPARE(world.level.load(), 0.25);
    }

    // A block's halves: the first half's level where the meter reads it now, the second's given
    // for the redraw after (a loud end of a block is not lost to a quiet start).
    void a_block_gives_the_levels_of_its_halves() {
        FakeWorld world;
        world.device = 1;
        world.second_half = 8000; // 2000 → 0.5, then 8000 → 1.0
        IdleMeterWorker worker(world.shared(), world.input());
        worker.step();
        QCOMPARE(world.level.load(), 0.5);
        QCOMPARE(world.later.level(), 1.0);
        // One count per block lets a reader tell a new block from an old one even when the level
        // is the same.
        QCOMPARE(world.later.blocks(), 1u);
        // Zero is a real sample value here; only a negative one means "as the first half".
        world.second_half = 0;
        worker.step();
        QCOMPARE(world.level.load(), 0.5);
        QCOMPARE(world.later.level(), 0.0);
        QCOMPARE(world.later.blocks(), 2u);
    }

    void run_starting_while_opening_skips_the_read() {
        FakeWorld world;
        world.device = 1;
        world.start_run_on_open = true;
        IdleMeterWorker worker(world.shared(), world.input());
        // The pass sees the run after opening and returns at once with no pause, so the next pass
        // can give the device back without delay.
        QCOMPARE(worker.step(), ms(0));
        QCOMPARE(world.reads.load(), 0);
        QCOMPARE(worker.step(), IdleMeterWorker::RELEASED_POLL);
        QCOMPARE(world.open_streams.load(), 0);
        QCOMPARE(worker.state(), IdleMeterState::Released);
    }

    void failing_device_listing_counts_as_no_device() {
        struct Unlistable : MeterInput {
            // The exception must not leave step(): on the worker's own thread an uncaught one
            // would end the process.
            std::optional<int> find_device() override { throw std::runtime_error("enumeration failed"); }
            std::unique_ptr<ChunkSource> open(int, ReadBlock, QString*) override { return nullptr; }
        };
        FakeWorld world;
        IdleMeterWorker worker(world.shared(), std::make_unique<Unlistable>());
        QCOMPARE(worker.step(), IdleMeterWorker::NO_DEVICE_RETRY);
        QCOMPARE(worker.state(), IdleMeterState::NoStream);
    }

    void stop_releases_and_touches_nothing_more() {
        FakeWorld world;
        world.device = 1;
        IdleMeterWorker worker(world.shared(), world.input());
        worker.step();
        QCOMPARE(world.open_streams.load(), 1);
        worker.request_stop();
        const int finds = world.finds;
        // A marker: a block read after the stop would overwrite it with 0.5.
        world.level = -1.0;
        // request_stop() only asks; this pass is what has let the stream go by the time it
        // returns.
        QCOMPARE(worker.step(), ms(0));
        QCOMPARE(world.open_streams.load(), 0);
        QCOMPARE(world.finds.load(), finds);
        QCOMPARE(world.level.load(), -1.0);
    }

    // Unwatched (the meter minimised or not yet on screen) the worker holds no stream and
    // resolves nothing; watched again it resolves and opens anew. A run still comes first.
    void unwatched_holds_no_stream() {
        FakeWorld world;
        world.device = 2;
        IdleMeterWorker worker(world.shared(), world.input(), /*watched=*/false);
        QCOMPARE(worker.step(), IdleMeterWorker::UNWATCHED_POLL);
        QCOMPARE(worker.state(), IdleMeterState::Unwatched);
        QCOMPARE(world.finds.load(), 0);
        worker.set_watched(true);
        // Lookup, open and first read happen in this one pass.
        QCOMPARE(worker.step(), ms(0));
        QCOMPARE(worker.state(), IdleMeterState::Reading);
        QCOMPARE(world.open_streams.load(), 1);
        worker.set_watched(false);
        QCOMPARE(worker.step(), IdleMeterWorker::UNWATCHED_POLL);
        QCOMPARE(world.open_streams.load(), 0);
        QCOMPARE(world.closes.load(), 1);
        QCOMPARE(worker.device(), std::nullopt);
        world.run.is_running = true;
        // Being unwatched doesn't hide the run: Released wins, and with it the shorter poll.
        QCOMPARE(worker.step(), IdleMeterWorker::RELEASED_POLL);
        QCOMPARE(worker.state(), IdleMeterState::Released);
        world.run.is_running = false;
        worker.set_watched(true);
        QCOMPARE(worker.step(), ms(0));
        // Two lookups for two spells of being watched; the unwatched and released passes between
        // them added none.
        QCOMPARE(world.finds.load(), 2);
        QCOMPARE(world.opens.load(), 2);
    }

    void watching_cuts_the_unwatched_pause_short() {
        FakeWorld world;
        world.device = 1;
        world.read_delay_ms = 5;
        std::shared_ptr<IdleMeterWorker> worker =
            IdleMeterWorker::start(world.shared(), world.input(), /*watched=*/false);
        // Waits until a pass has found the meter unwatched. Otherwise set_watched(true) could come
        // before the first pass and there would be no pause to cut short.
        QTRY_VERIFY_WITH_TIMEOUT(worker->state() == IdleMeterState::Unwatched, 10000);
        QCOMPARE(world.opens.load(), 0);
        QElapsedTimer since;
        since.start();
        worker->set_watched(true);
        // The level starts at -1 and a block of 2000 gives 0.5, so passing 0.4 proves that a block
        // was read.
        QTRY_VERIFY_WITH_TIMEOUT(world.level.load() > 0.4, 10000);
        // Far sooner than the 10 s the unwatched pause would last by itself.
        QVERIFY2(since.elapsed() < IdleMeterWorker::UNWATCHED_POLL.count() / 2,
                 qPrintable(QString::number(since.elapsed())));
        worker->request_stop();
        QTRY_VERIFY_WITH_TIMEOUT(world.open_streams.load() == 0, 10000);
        worker.reset();
    }

    void thread_loop_meters_then_yields_to_a_run() {
        // The real loop on its own thread: a level arrives, a run makes it let go, the end of the
        // run brings it back, and a stop ends it. Pauses are 0.4 s at most here.
        FakeWorld world;
        world.device = 3;
        world.read_delay_ms = 5;
        std::shared_ptr<IdleMeterWorker> worker = IdleMeterWorker::start(world.shared(), world.input());
        QTRY_VERIFY_WITH_TIMEOUT(world.level.load() > 0.4, 10000);
        QCOMPARE(world.last_opened.load(), 3);
        world.run.is_running = true;
        QTRY_VERIFY_WITH_TIMEOUT(worker->state() == IdleMeterState::Released, 10000);
        // Checked without waiting, so the worker has to close the stream before it publishes
        // Released; whoever sees that state may count on the device being free.
        QCOMPARE(world.open_streams.load(), 0);
        const int opens = world.opens;
        world.run.is_running = false;
        // Both conditions are needed: opens goes up as soon as the open is tried, while Reading
        // tells that it succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(world.opens.load() > opens && worker->state() == IdleMeterState::Reading,
                                 10000);
        worker->request_stop();
        QTRY_VERIFY_WITH_TIMEOUT(world.open_streams.load() == 0, 10000);
        // The thread still holds the worker until it has ended; our copy goes now.
        worker.reset();
    }
};

// Runs with a QCoreApplication, so the QTRY waits have an event loop but no display is needed.
QTEST_GUILESS_MAIN(TestIdleMeterWorker)
#include "test_idle_meter_worker.moc"
