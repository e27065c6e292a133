// The fake Live API server as a process of its own, so that a benchmark charges its CPU to
// nobody. Prints its port, then counts the audio it receives; prints the count on SIGTERM.
#include "fakes/fake_live_server.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
int signal_pipe[2];
void on_signal(int) {
    const char c = 1;
    (void)!write(signal_pipe[1], &c, 1);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    FakeLiveServer fake;
    if (!fake.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("%u\n", fake.port());
    std::fflush(stdout);
    (void)!pipe(signal_pipe);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    QSocketNotifier notifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        std::printf("chunks %zu connections %d faults %lld\n", fake.audio().size(), fake.connection_count(),
                    static_cast<long long>(fake.faults().size()));
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
