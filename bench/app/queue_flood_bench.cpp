// The real window under a flood of caption fragments through its UI message queue: for each
// rate, fragments for a set time from a worker thread (with a status line every 500 ms), and
// a SIGTERM halfway through. Prints the UI thread's lateness (a 10 ms probe timer), the RSS,
// how long the SIGTERM took to reach the quit, and how long the backlog took to clear after
// the flood.
//   queue_flood_bench [SECONDS [RATE...]]   (default: 10 s at 5000 and 30000 a second)
#include "app/quit_signals.h"
#include "app/translation_display.h"
#include "ui/operator_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long rss_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs the loop until `done` or `limit` has passed.
void run_until(const std::function<bool()>& done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

void flood(TranslationDisplay& display, int per_second, std::chrono::seconds length) {
    QuitSignals quit_signals;
    std::atomic<bool> quit_seen{false};
    Clock::time_point quit_at{};
    QObject::connect(&quit_signals, &QuitSignals::quit_requested, [&] {
        quit_at = Clock::now();
        quit_seen = true;
    });
    // The probe: a 10 ms timer on the UI thread; how late each tick comes is the lateness.
    std::vector<double> late;
    long long rss_peak = rss_kib();
    const long long rss_start = rss_peak;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    auto last = Clock::now();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        late.push_back(std::max(0.0, ms(now - last) - 10.0));
        last = now;
        rss_peak = std::max(rss_peak, rss_kib());
    });
    std::atomic<bool> flood_over{false};
    std::atomic<Clock::rep> signalled_at{0};
    Clock::time_point over_at{};
    std::thread worker([&] {
        const auto start = Clock::now();
        const auto end = start + length;
        auto next_status = start + std::chrono::milliseconds(500);
        long long sent = 0;
        int lines = 0;
        bool signalled = false;
        for (auto now = start; now < end; now = Clock::now()) {
            const long long due = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() *
                                  per_second / 1000000;
            for (; sent < due; ++sent) {
                display.text_queue().put(QStringLiteral("f%1 ").arg(sent));
            }
            if (now >= next_status) {
                display.text_queue().put(QStringLiteral("[STATUS]Still here %1").arg(++lines));
                next_status += std::chrono::milliseconds(500);
            }
            if (!signalled && now - start >= length / 2) {
                signalled = true;
                signalled_at = now.time_since_epoch().count();
                ::kill(::getpid(), SIGTERM);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        over_at = Clock::now();
        flood_over = true;
    });
    probe.start(10);
    last = Clock::now();
    run_until([&] { return flood_over.load() && display.text_queue().empty(); },
              length + std::chrono::minutes(5));
    const auto cleared_at = Clock::now();
    // Something at the end that the drain has to reach, and one more probe tick past it.
    run_until([] { return false; }, std::chrono::milliseconds(200));
    probe.stop();
    worker.join();
    run_until([&] { return quit_seen.load(); }, std::chrono::minutes(2));

    std::sort(late.begin(), late.end());
    const auto pct = [&](double p) {
        return late.empty() ? 0.0
                            : late[std::min(late.size() - 1, static_cast<std::size_t>(p * late.size()))];
    };
    const Clock::time_point signalled{Clock::duration(signalled_at.load())};
    std::printf(
        "%6d/s for %llds: UI lateness p50 %7.1f ms  p99 %8.1f ms  max %8.1f ms; RSS %lld -> peak %lld KiB; "
        "SIGTERM to quit %s; backlog cleared %.1f s after the flood\n",
        per_second, static_cast<long long>(length.count()), pct(0.50), pct(0.99),
        late.empty() ? 0.0 : late.back(), rss_start, rss_peak,
        quit_seen ? qPrintable(QStringLiteral("%1 ms").arg(ms(quit_at - signalled), 0, 'f', 0))
                  : "not within 2 min",
        std::chrono::duration<double>(cleared_at - over_at).count());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Never the real home folder: the window reads and writes its settings there.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    // Nor the tester's keychain: no session bus.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    {
        QFile settings(home.filePath(QStringLiteral(".live-translator-config.json")));
        if (settings.open(QIODevice::WriteOnly)) {
            settings.write("{\"ai_notice_shown\": true, \"server_url\": \"http://127.0.0.1:9/\"}");
        }
    }
    QApplication app(argc, argv);
    const std::chrono::seconds length(argc > 1 ? std::max(1, std::atoi(argv[1])) : 10);
    std::vector<int> rates;
    for (int i = 2; i < argc; ++i) {
        rates.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (rates.empty()) {
        rates = {5000, 30000};
    }
    TranslationDisplay display;
    display.window().show();
    run_until([] { return false; }, std::chrono::milliseconds(300));
    for (const int rate : rates) {
        flood(display, rate, length);
    }
    return 0;
}
