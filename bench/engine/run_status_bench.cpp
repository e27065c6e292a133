// What the run's status says, and what reaches the audience, when the run is in trouble: the
// engine against the fake service (on a thread of its own) with a scripted microphone.
//   start       speech while the first connection is made (the fake takes 1.5 s to accept)
//   outage      the caption of a half sentence when the service drops and refuses reconnects
//   no input    a microphone that cannot be opened, for 20 s
//   dead input  a microphone that delivers nothing, for 10 s after the connection is set up
//   handover    goAway, the next connection refused once (1011)
//   broken gate a gate setting that cannot be used, then a drop and the reconnect
// usage: build the default preset, then build/default/bench/engine/run_status_bench (about 80 s)
#include "bench_engine.h"
#include "fakes/fake_live_server.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <functional>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs f on the thread that owns context and returns only when it is done, so callers can capture
// locals by reference and read results at once. Calling it from that same thread would deadlock.
template <typename F> void run_on(QObject* context, F f) {
    QMetaObject::invokeMethod(context, std::move(f), Qt::BlockingQueuedConnection);
}

struct ScriptedMicrophone;

// One read every 64 ms; a stalled one returns only when closed or let go.
struct ScriptedStream : ChunkSource {
    ScriptedMicrophone& mic;
    // Atomic because close() can come from another thread while read_chunk is still waiting.
    std::atomic<bool> closed{false};
    explicit ScriptedStream(ScriptedMicrophone& m) : mic(m) {}
    bool read_chunk(QByteArray* out, QString* error) override;
    void close() override { closed = true; }
};

struct ScriptedMicrophone final : MeterInput {
    std::atomic<bool> fail_open{false};
    std::atomic<bool> stall{false};
    std::atomic<int> reads{0};
    std::atomic<int> opens{0};
    std::optional<int> find_device() override { return 0; }
    std::unique_ptr<ChunkSource> open(int, ReadBlock, QString* error) override {
        opens.fetch_add(1);
        if (fail_open.load()) {
            *error = QStringLiteral("Invalid device");
            return nullptr;
        }
        return std::make_unique<ScriptedStream>(*this);
    }
};

bool ScriptedStream::read_chunk(QByteArray* out, QString* error) {
    std::this_thread::sleep_for(64ms);
    // A stall is polled every 10 ms, so close() or the end of the stall is noticed about that
    // soon.
    while (mic.stall.load() && !closed.load()) {
        std::this_thread::sleep_for(10ms);
    }
    // Tested after the waits, so a stream closed during the sleep or the stall gives an error and
    // not a last chunk.
    if (closed.load()) {
        *error = QStringLiteral("Stream closed");
        return false;
    }
    // Speech-like: loud enough for any gate.
    *out = QByteArray(2048, char(0x40));
    // Counts only chunks really delivered. The rows turn this into captured time at 64 ms a chunk,
    // so failed and stalled reads must stay out of it.
    mic.reads.fetch_add(1);
    return true;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One run against a fresh fake.
struct Run {
    QObject& anchor;
    FakeLiveServer* fake = nullptr;
    BenchEngine engine;
    ScriptedMicrophone mic;
    // Declared after engine and mic, which it uses by reference, so it is destroyed before them.
    std::unique_ptr<SessionSupervisor> supervisor;
    QString last_status;

    explicit Run(QObject& a) : anchor(a) {
        // The fake is built on the anchor's thread so its sockets are served there. The call
        // blocks, so the address read below belongs to a server that has already been told to
        // listen.
        run_on(&anchor, [this] {
            fake = new FakeLiveServer;
            fake->listen();
        });
        engine.config.set("live_api_url", fake->ws_base().toStdString());
    }
    ~Run() {
        // The supervisor is null if start() was never called. Otherwise the loop keeps turning for
        // up to 20 s while the session threads end, and only then is the fake they talk to
        // deleted, on its own thread.
        if (supervisor) {
            supervisor->stop_translation();
            wait([this] { return supervisor->live_session_threads() == 0; }, 20s);
        }
        run_on(&anchor, [this] { delete fake; });
    }
    void start() {
        supervisor = std::make_unique<SessionSupervisor>(engine.run, engine.services(mic));
        supervisor->start_translation(0, "Swedish", "English");
    }
    // Gives f's result back to this thread. The result is default-constructed first, so f has to
    // return a value; callbacks that only act return 0 for that reason.
    template <typename F> auto on_fake(F f) {
        decltype(f(*fake)) result{};
        run_on(&anchor, [&] { result = f(*fake); });
        return result;
    }
    bool green() const { return engine.run.session_ready.load(); }
    // Runs the loop until `done` or `limit`; false on the limit.
    bool wait(const std::function<bool()>& done, Clock::duration limit) {
        const auto until = Clock::now() + limit;
        // The condition is tested before the limit, so one that already holds succeeds even with
        // no time left. A condition that is always false makes this a plain pause that still
        // serves events and the queue.
        while (!done()) {
            if (Clock::now() >= until) {
                return false;
            }
            QCoreApplication::processEvents();
            // Empties the queue on every pass and keeps the newest item that starts with a
            // bracket; other text is dropped. last_status therefore moves only while wait() runs,
            // and a condition that reads it sees a new status on the next pass.
            while (auto item = engine.text_queue.try_take()) {
                if (item->startsWith(QLatin1Char('['))) {
                    last_status = *item;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Seconds green within `span`.
    double green_for(Clock::duration span) {
        // Samples the state on each pass of wait() and credits the time since the previous pass if
        // the run is green now. A change of state is thus placed to within about one pass. The
        // condition itself becomes true at the end of the span, and the extra second given to
        // wait() is only a margin.
        double total = 0;
        auto at = Clock::now();
        const auto until = at + span;
        wait(
            [&] {
                const auto now = Clock::now();
                if (green()) {
                    total += seconds(now - at);
                }
                at = now;
                return now >= until;
            },
            span + 1s);
        return total;
    }
};

void row(const char* name, const QString& figures) {
    std::printf("%-12s %s\n", name, qPrintable(figures));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QThread fake_thread;
    fake_thread.start();
    QObject anchor;
    anchor.moveToThread(&fake_thread);

    {
        // Each scenario has its own block, so the destructor has stopped this run and removed its
        // fake before the next one starts.
        Run run(anchor);
        // Set before start() so that it already holds for the first connection.
        run.on_fake([](FakeLiveServer& f) {
            f.pause_accepting(1500ms);
            return 0;
        });
        const auto started = Clock::now();
        run.start();
        run.wait(
            [&] {
                return run.on_fake([](FakeLiveServer& f) {
                    // Connections are numbered from 1. The count is tested first so that the first
                    // one is looked up only when a connection is open.
                    return f.open_connections() > 0 && f.connection(1)->setup_complete_sent;
                });
            },
            20s);
        const double handshake = seconds(Clock::now() - started);
        // Chunks read before the setup was complete: 23 reads, for example, print as 23 * 64 =
        // 1472 ms.
        const int before = run.mic.reads.load();
        run.wait([&] { return run.green(); }, 20s);
        // Two more seconds of streaming give speech held back during the handshake time to arrive
        // before the counts are compared.
        run.wait([] { return false; }, 2s);
        const int captured = run.mic.reads.load();
        const int received = run.on_fake([](FakeLiveServer& f) { return int(f.audio().size()); });
        row("start", QStringLiteral("setupComplete %1 s after Start, %2 ms of it captured; of %3 ms "
                                    "captured, %4 ms reached the service")
                         .arg(handshake, 0, 'f', 2)
                         .arg(before * 64)
                         .arg(captured * 64)
                         .arg(received * 64));
    }
    {
        Run run(anchor);
        run.start();
        run.wait([&] { return run.green(); }, 20s);
        run.on_fake([](FakeLiveServer& f) {
            f.send_transcription(QStringLiteral("and then we "));
            return 0;
        });
        // The timing below starts when the text is seen in the caption, not when the fake sent it.
        run.wait([&] { return !run.engine.caption.output_text().isEmpty(); }, 10s);
        const auto last_text = Clock::now();
        run.on_fake([](FakeLiveServer& f) {
            // Refusing comes before dropping, and both happen in one call on the fake's thread, so
            // no reconnect can get in between.
            f.refuse_connections(-1);
            f.drop(1);
            return 0;
        });
        const bool blank = run.wait([&] { return run.engine.caption.output_text().isEmpty(); }, 20s);
        row("outage", blank ? QStringLiteral("caption blank %1 s after its last text, no connection open")
                                  .arg(seconds(Clock::now() - last_text), 0, 'f', 2)
                            : QStringLiteral("caption still shown 20 s after its last text"));
    }
    {
        Run run(anchor);
        // Set before start() so that the very first open fails too.
        run.mic.fail_open = true;
        run.start();
        run.wait([] { return false; }, 20s);
        const int attempts = run.on_fake([](FakeLiveServer& f) { return int(f.attempts().size()); });
        row("no input", QStringLiteral("in 20 s: %1 opens tried, %2 service connections, status \"%3\"")
                            .arg(run.mic.opens.load())
                            .arg(attempts)
                            .arg(run.last_status));
    }
    {
        Run run(anchor);
        // The device opens normally, but no read returns until the stream is closed, so reads
        // stays at 0.
        run.mic.stall = true;
        run.start();
        run.wait(
            [&] {
                return run.on_fake([](FakeLiveServer& f) {
                    return f.open_connections() > 0 && f.connection(1)->setup_complete_sent;
                });
            },
            20s);
        const double green = run.green_for(10s);
        row("dead input", QStringLiteral("green %1 s of 10 s with nothing read; status \"%2\"")
                              .arg(green, 0, 'f', 1)
                              .arg(run.last_status));
    }
    {
        Run run(anchor);
        run.start();
        run.wait([&] { return run.green(); }, 20s);
        run.on_fake([](FakeLiveServer& f) {
            // Connection 1 gets the goAway, the next attempt is refused and still counted, and so
            // the one that should succeed is number 3, which is awaited below.
            f.refuse_connections(1);
            f.send_go_away(QStringLiteral("3s"), 1);
            return 0;
        });
        const auto go_away = Clock::now();
        // Lets the error replace the "[OK]" left from the start; otherwise the test for being
        // green again could pass on that old status. The result is not checked, so without an
        // error the scenario goes on after 5 s.
        run.wait([&] { return run.last_status.startsWith(QLatin1String("[ERROR]")); }, 5s);
        run.wait(
            [&] {
                return run.on_fake([](FakeLiveServer& f) {
                    return f.connection_count() >= 3 && f.connection(3)->setup_complete_sent;
                });
            },
            20s);
        // Green is the dot and the line: session_ready and the last status posted.
        const bool back =
            run.wait([&] { return run.green() && run.last_status == QLatin1String("[OK]"); }, 15s);
        const double green_after = seconds(Clock::now() - go_away);
        // Stop only once the old connection has gone (Stop inside a handover is another fault).
        run.wait([&] { return run.on_fake([](FakeLiveServer& f) { return f.open_connections() <= 1; }); },
                 10s);
        const int open = run.on_fake([](FakeLiveServer& f) { return f.open_connections(); });
        row("handover",
            back ? QStringLiteral("green again %1 s after goAway; then %2 connection(s) open")
                       .arg(green_after, 0, 'f', 2)
                       .arg(open)
                 : QStringLiteral(
                       "not green 15 s after the retry was set up; then %1 connection(s) open; status \"%2\"")
                       .arg(open)
                       .arg(run.last_status));
    }
    {
        Run run(anchor);
        run.start();
        run.wait([&] { return run.green(); }, 20s);
        run.engine.config.set("noise_gate", true);
        // A word where a threshold is expected, set while the run is live. The wait below gives
        // the engine up to 5 s to leave green before the connection is dropped.
        run.engine.config.set("gate_threshold", "loud");
        run.wait([&] { return !run.green(); }, 5s);
        run.on_fake([](FakeLiveServer& f) {
            f.drop(1);
            return 0;
        });
        run.wait(
            [&] {
                return run.on_fake([](FakeLiveServer& f) {
                    return f.connection_count() >= 2 && f.connection(2)->setup_complete_sent;
                });
            },
            20s);
        // Chunks that connection 2 had before the measured window; they are subtracted below so
        // that only those of the 5 s count. At one chunk every 64 ms, an unbroken stream gives
        // about 78.
        const int sent_before =
            run.on_fake([](FakeLiveServer& f) { return int(f.connection(2)->audio_at.size()); });
        const double green = run.green_for(5s);
        const int sent = run.on_fake([](FakeLiveServer& f) {
            return int(f.connection(2)->audio_at.size());
        }) - sent_before;
        row("broken gate",
            QStringLiteral("after the reconnect: green %1 s of 5 s while %2 chunks were sent; status \"%3\"")
                .arg(green, 0, 'f', 1)
                .arg(sent)
                .arg(run.last_status));
    }
    // Only now may the thread's loop end: each Run above needed it to delete its fake.
    fake_thread.quit();
    fake_thread.wait();
    return 0;
}
