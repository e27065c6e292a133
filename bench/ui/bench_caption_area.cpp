// The operator window's caption area as a live run drives it: fragments of a few words, each
// appended and then drawn and sent to the display (the loop run until nothing is pending), as
// the UI thread does between two fragments. Prints the UI thread's CPU per fragment, split into
// the append and the drawing, and what that costs in a minute at 5 fragments a second; with
// --xvfb-pid also the X server's share (run it under Xvfb: tests/tools/xvfb-session.sh).
//   bench_caption_area [FRAGMENTS] [--xvfb-pid PID]   (default 3,000 fragments)
#include "ui/caption_text_area.h"
#include "ui/operator_window.h"

#include <QApplication>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double thread_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double process_cpu_s(long pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Everything the append asked for: layout, paint, the flush to the display.
void draw() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int fragments = 3000;
    long xvfb_pid = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--xvfb-pid") == 0 && i + 1 < argc) {
            xvfb_pid = std::atol(argv[++i]);
        } else {
            fragments = std::max(1, std::atoi(argv[i]));
        }
    }
    OperatorWindow window;
    window.resize(1200, 600);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "bench_caption_area: the window was never shown\n");
        return 1;
    }
    CaptionTextArea* area = window.text_display;
    // Words as a service sends them: a few at a time, a sentence end now and then.
    const QStringList words =
        QStringLiteral("good evening and welcome everyone to tonight's concert in the town "
                       "hall we are very glad that you could join us the choir sings first")
            .split(QLatin1Char(' '));
    // Warm-up: the glyph cache and the first layouts are not what a minute costs.
    for (int i = 0; i < 200; ++i) {
        area->append_caption(words.at(i % words.size()) + QLatin1Char(' '));
        draw();
    }
    double append_s = 0;
    double draw_s = 0;
    const double x0 = process_cpu_s(xvfb_pid);
    for (int i = 0; i < fragments; ++i) {
        QString fragment;
        for (int w = 0; w < 3; ++w) {
            fragment += words.at((i * 3 + w) % words.size());
            fragment += (i * 3 + w) % 11 == 10 ? QStringLiteral(". ") : QStringLiteral(" ");
        }
        const double t0 = thread_cpu_s();
        area->append_caption(fragment);
        const double t1 = thread_cpu_s();
        draw();
        append_s += t1 - t0;
        draw_s += thread_cpu_s() - t1;
    }
    // What the X server still has to do for the last frames.
    QTest::qWait(200);
    const double xvfb_s = process_cpu_s(xvfb_pid) - x0;
    const double per_minute = 5 * 60.0 / fragments;
    std::printf("%d fragments: append %.1f us, draw %.1f us each (UI thread CPU)\n", fragments,
                append_s / fragments * 1e6, draw_s / fragments * 1e6);
    std::printf("at 5 fragments a second: %.3f s CPU per minute on the UI thread",
                (append_s + draw_s) * per_minute);
    if (xvfb_pid > 0) {
        std::printf(", %.3f s in the X server", xvfb_s * per_minute);
    }
    std::printf("\n");
    return 0;
}
