// A network that goes silent under a live run: the engine against the fake service through a
// StallRelay that, once the run is live, keeps both sockets open and moves no byte. Per trial:
//   detection  seconds from the stall until the run says the connection is lost (amber);
//   audio lost seconds of captured speech that never reached the service (every chunk is
//              different, so a chunk sent twice is counted once);
//   caption gap seconds from the stall until a fragment the service sent after it is in the
//              caption;
// and the seconds of audio the service got twice (what was sent again after the loss).
// Usage: silent_stall_bench [--trials N] [--consumed-index] [--live-s S]
// Prints one line per trial and the medians.
#include "bench_engine.h"

#include "engine/shared_microphone.h"
#include "fakes/fake_live_server.h"
#include "fakes/stall_relay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A microphone that gives a different 64 ms chunk every 64 ms.
struct PacedSource final : ChunkSource {
    std::atomic<int>& reads;
    explicit PacedSource(std::atomic<int>& r) : reads(r) {}
    bool read_chunk(QByteArray* out, QString*) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(64));
        out->resize(2048);
        auto* s = reinterpret_cast<qint16*>(out->data());
        const int n = reads.fetch_add(1);
        for (int i = 0; i < 1024; ++i) {
            s[i] = static_cast<qint16>(3000 * std::sin((n * 1024 + i) * 0.2) + (n % 97));
        }
        return true;
    }
    void close() override {}
};

struct PacedInput final : MeterInput {
    std::atomic<int> reads{0};
    std::optional<int> find_device() override { return 7; }
    std::unique_ptr<ChunkSource> open(int, ReadBlock, QString*) override {
        return std::make_unique<PacedSource>(reads);
    }
};

// Runs the loop until `done` or `timeout_ms`; false on time-out.
template <typename F> bool run_until(F done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Trial {
    double detection = -1;
    double audio_lost = -1;
    double caption_gap = -1;
    double repeated = -1;
};

Trial run_trial(bool consumed_index, int live_s) {
    BenchEngine engine;
    PacedInput input;
    FakeLiveServer fake;
    fake.listen();
    fake.set_consumed_index(consumed_index);
    StallRelay relay;
    relay.listen(fake.port());
    engine.config.set("live_api_url", QStringLiteral("ws://127.0.0.1:%1").arg(relay.port()).toStdString());
    auto microphone =
        std::make_shared<SharedMicrophone>(engine.config, engine.gain, engine.muted, engine.level, input);
    SessionSupervisor supervisor(engine.run, engine.services(input), microphone);
    QStringList posted;
    auto drain = [&] {
        while (auto item = engine.text_queue.try_take()) {
            posted << *item;
        }
    };
    auto lost_posted = [&] {
        drain();
        return posted.contains(RECONNECTING_MESSAGE);
    };
    int said = 0;
    QTimer speaker;
    speaker.setInterval(250);
    QObject::connect(&speaker, &QTimer::timeout, &fake,
                     [&] { fake.send_transcription(QStringLiteral("w%1 ").arg(++said)); });
    supervisor.start_translation(7, "Auto-detect", "Icelandic");
    Trial trial;
    if (!run_until([&] { return engine.run.session_ready.load(); }, 20000)) {
        std::fprintf(stderr, "the run never went live\n");
        supervisor.stop_translation();
        return trial;
    }
    speaker.start();
    run_until([] { return false; }, live_s * 1000);
    relay.stall();
    QElapsedTimer since;
    since.start();
    const int said_at_stall = said;
    if (run_until(lost_posted, 120000)) {
        trial.detection = since.elapsed() / 1000.0;
    }
    const bool captions_back = run_until(
        [&] {
            return engine.caption.with_state([&](LiveCaptionState& st) {
                for (int n = said_at_stall + 1; n <= said; ++n) {
                    if (st.current_segment.contains(QStringLiteral("w%1 ").arg(n))) {
                        return true;
                    }
                }
                return false;
            });
        },
        120000);
    if (captions_back) {
        trial.caption_gap = since.elapsed() / 1000.0;
    }
    // Settle: what is on its way arrives, then the count of distinct chunks against the captured.
    run_until([] { return false; }, 3000);
    const int captured = input.reads.load();
    QSet<QByteArray> seen;
    for (const auto& chunk : fake.audio()) {
        seen.insert(chunk.pcm);
    }
    // The last two chunks may still be on their way: not counted as lost.
    trial.audio_lost = std::max(0, captured - 2 - static_cast<int>(seen.size())) * 0.064;
    trial.repeated = (static_cast<int>(fake.audio().size()) - static_cast<int>(seen.size())) * 0.064;
    speaker.stop();
    supervisor.stop_translation();
    run_until([&] { return supervisor.live_session_threads() == 0; }, 10000);
    return trial;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int trials = 3;
    int live_s = 3;
    bool consumed_index = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--trials") && i + 1 < argc) {
            trials = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--live-s") && i + 1 < argc) {
            live_s = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--consumed-index")) {
            consumed_index = true;
        } else {
            std::fprintf(stderr, "usage: silent_stall_bench [--trials N] [--consumed-index] [--live-s S]\n");
            return 2;
        }
    }
    std::vector<double> detection, lost, gap;
    for (int t = 0; t < trials; ++t) {
        const Trial r = run_trial(consumed_index, live_s);
        std::printf(
            "trial %d: detection %.2f s, audio lost %.2f s, caption gap %.2f s (audio sent twice %.2f s)\n",
            t + 1, r.detection, r.audio_lost, r.caption_gap, r.repeated);
        std::fflush(stdout);
        detection.push_back(r.detection);
        lost.push_back(r.audio_lost);
        gap.push_back(r.caption_gap);
    }
    std::printf("median (%s): detection %.2f s, audio lost %.2f s, caption gap %.2f s\n",
                consumed_index ? "consumed index" : "no consumed index", median(detection), median(lost),
                median(gap));
    return 0;
}
