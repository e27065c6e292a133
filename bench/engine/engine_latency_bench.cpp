// Latency from the fake service sending a transcription fragment to the text being in
// current_segment, over 1,000 fragments; p50 and p99. The fake runs on a thread of its own,
// the engine on its session thread, and this thread watches the caption record.
#include "bench_engine.h"
#include "fakes/fake_live_server.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
// A silent microphone read at the device's pace.
struct SilentSource : ChunkSource {
    // 2048 bytes are 1024 samples of 16 bits, which at 16 kHz last the 64 ms slept here.
    bool read_chunk(QByteArray* out, QString*) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(64));
        *out = QByteArray(2048, '\0');
        return true;
    }
    void close() override {}
};

// The device is always there and silent.
struct SilentInput final : MeterInput {
    std::optional<int> find_device() override { return 0; }
    std::unique_ptr<ChunkSource> open(int, ReadBlock, QString*) override {
        return std::make_unique<SilentSource>();
    }
};

// Blocks until f has run on the thread that owns context, so f may capture locals by reference.
// That thread must be another one with a running event loop; called from context's own thread, it
// would deadlock.
template <typename F> void run_on(QObject* context, F f) {
    QMetaObject::invokeMethod(context, std::move(f), Qt::BlockingQueuedConnection);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int fragments = argc > 1 ? std::atoi(argv[1]) : 1000;

    QThread fake_thread;
    fake_thread.start();
    FakeLiveServer* fake = nullptr;
    QObject anchor;
    anchor.moveToThread(&fake_thread);
    run_on(&anchor, [&] {
        // Created inside the call so that the server belongs to fake_thread and its events are
        // handled there.
        fake = new FakeLiveServer;
        fake->listen();
    });

    BenchEngine engine;
    engine.config.set("live_api_url", fake->ws_base().toStdString());
    SilentInput silent;
    const LiveCaption& caption = engine.caption;
    const std::atomic<bool>& ready = engine.run.session_ready;
    SessionSupervisor supervisor(engine.run, engine.services(silent));
    engine.host.watch(supervisor);
    supervisor.start_translation(0, "Swedish", "English");
    // Events are pumped here because this thread has no running loop of its own until the session
    // is ready.
    while (!ready.load()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::vector<double> micros;
    micros.reserve(fragments);
    for (int i = 0; i < fragments; ++i) {
        // Ends the turn before every 50th fragment, the first included, so the segment never holds
        // more than 50. The wait for it to empty comes before t0 and is not timed.
        if (i % 50 == 0) {
            QMetaObject::invokeMethod(
                fake, [fake] { fake->send_turn_complete(); }, Qt::QueuedConnection);
            while (!caption.current_segment().isEmpty()) {
                std::this_thread::yield();
            }
        }
        // The number makes each fragment differ from the ones before it, so endsWith cannot be met
        // by older text.
        const QString text = QStringLiteral(" w%1.").arg(i);
        const auto t0 = std::chrono::steady_clock::now();
        // The clock is already running, so the figure includes the queued hand-over to the fake's
        // thread.
        QMetaObject::invokeMethod(
            fake, [fake, text] { fake->send_transcription(text); }, Qt::QueuedConnection);
        while (!caption.current_segment().endsWith(text)) {
            std::this_thread::yield();
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    supervisor.stop_translation();
    std::sort(micros.begin(), micros.end());
    // Takes the value at index p * size of the sorted list, capped at the last one: with 1,000
    // fragments p99 is index 990.
    auto pct = [&](double p) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
    };
    std::printf("fragments %d  p50 %.0f us  p99 %.0f us  max %.0f us\n", fragments, pct(0.50), pct(0.99),
                micros.back());
    // Must come before quit(): once the loop has ended, a blocking call to that thread would never
    // return.
    run_on(&anchor, [&] { delete fake; });
    fake_thread.quit();
    fake_thread.wait();
    return 0;
}
