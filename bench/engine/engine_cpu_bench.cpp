// CPU time of the application's engine while it streams the rig's microphone to a Live API
// endpoint: a run started with quick_start on the saved input room_mic, for SECONDS seconds.
// Prints "cpu_s <user+system seconds> chunks_read <n>". Needs the audio rig (PULSE_SERVER and
// an .asoundrc naming room_mic in HOME).
//   engine_cpu_bench WS_BASE SECONDS
#include "audio/audio_devices.h"
#include "bench_engine.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: engine_cpu_bench WS_BASE SECONDS\n");
        return 2;
    }
    BenchEngine engine;
    engine.host.print_status = true;
    SettingsRecord& config = engine.config;
    config.set("live_api_url", argv[1]);
    config.set("audio_in_name", "room_mic");
    config.set("source_language", "Swedish");
    config.set("target_language", "English");
    UiMessageQueue& text_queue = engine.text_queue;
    SessionSupervisor supervisor(engine.run, engine.services());
    engine.host.watch(supervisor);

    const double seconds = QString::fromLocal8Bit(argv[2]).toDouble();
    double cpu_at_ready = 0;
    int messages = 0;
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] {
        while (auto item = text_queue.try_take()) {
            ++messages;
            if (*item == "[OK]" && cpu_at_ready == 0) {
                // Count from the moment streaming starts, like the SDK side, which starts at connect.
                cpu_at_ready = cpu_seconds();
                QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
                    const double cpu = cpu_seconds() - cpu_at_ready;
                    supervisor.stop_translation();
                    std::printf("cpu_s %.3f seconds %.1f\n", cpu, seconds);
                    std::fflush(stdout);
                    app.quit();
                });
            } else if (item->startsWith("[ERROR]")) {
                std::fprintf(stderr, "%s\n", qPrintable(*item));
            }
        }
    });
    drain.start(50);
    supervisor.quick_start();
    return app.exec();
}
