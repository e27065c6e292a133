// The real window under a flood of caption fragments through its UI message queue (5,000 and
// 30,000 a second for 10 s, as a replaying gateway or a hostile endpoint can send): the queue
// stays within its bound, the run's status lines still reach the status row, the window keeps
// answering (a SIGTERM mid-flood reaches the quit within 2 s) and memory does not grow with
// the flood. The UI's lateness in figures: bench/app/queue_flood_bench.
#include "app/quit_signals.h"
#include "app/transient_status.h"
#include "app/translation_display.h"
#include "common/ui_message_queue.h"
#include "settings/settings_store.h"
#include "ui/caption_text_area.h"
#include "ui/operator_window.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

qint64 rss_kib() {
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

} // namespace

class TestQueueFlood : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase() {
        QFile settings(config_file_path());
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // No AI notice over the window; the update check to a closed port.
        settings.write("{\"ai_notice_shown\": true, \"server_url\": \"http://127.0.0.1:9/\"}");
    }

    void flood_data() {
        QTest::addColumn<int>("per_second");
        QTest::newRow("5,000 fragments a second") << 5000;
        QTest::newRow("30,000 fragments a second") << 30000;
    }
    void flood() {
        QFETCH(int, per_second);
        constexpr auto LENGTH = std::chrono::seconds(10);
        constexpr auto STATUS_EVERY = std::chrono::milliseconds(500);
        TranslationDisplay display;
        display.window().show();
        QuitSignals quit_signals;
        QSignalSpy quit(&quit_signals, &QuitSignals::quit_requested);
        // Let the start-up settle (first drain, idle meter) before the flood and the first RSS.
        QTest::qWait(300);
        const qint64 rss_before = rss_kib();

        std::atomic<bool> done{false};
        std::atomic<qsizetype> most_units{0};
        std::atomic<std::size_t> most_items{0};
        std::atomic<qint64> signalled_at{0};
        std::atomic<long long> last_fragment{-1};
        QElapsedTimer clock;
        clock.start();
        // The UI's lateness, for the record (the figures belong to bench/app/queue_flood_bench):
        // how late a 10 ms timer's ticks come while the flood lasts.
        qint64 latest_tick = clock.elapsed();
        qint64 most_late = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        connect(&probe, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            most_late = std::max(most_late, now - latest_tick - 10);
            latest_tick = now;
        });
        probe.start(10);
        int status_lines = 0;
        std::thread flood([&] {
            const auto start = std::chrono::steady_clock::now();
            const auto end = start + LENGTH;
            auto next_status = start + STATUS_EVERY;
            long long sent = 0;
            bool signalled = false;
            // In steps of 1 ms: as many fragments as are due by then.
            for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
                const auto due = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count() *
                                 per_second / 1000000;
                for (; sent < due; ++sent) {
                    display.text_queue().put(QStringLiteral("f%1 ").arg(sent));
                }
                if (now >= next_status) {
                    display.text_queue().put(QStringLiteral("[STATUS]Still here %1").arg(++status_lines));
                    next_status += STATUS_EVERY;
                }
                most_units = std::max(most_units.load(), display.text_queue().caption_units());
                most_items = std::max(most_items.load(), display.text_queue().size());
                if (!signalled && now - start >= LENGTH / 2) {
                    // A log-out in the middle of it.
                    signalled = true;
                    signalled_at = clock.elapsed();
                    ::kill(::getpid(), SIGTERM);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            last_fragment = sent - 1;
            display.text_queue().put(QStringLiteral("[STATUS]Flood over"));
            done = true;
        });
        const auto join = qScopeGuard([&] { flood.join(); });

        QVERIFY(quit.wait(20000));
        const qint64 quit_after = clock.elapsed() - signalled_at.load();
        QVERIFY2(quit_after <= 2000,
                 qPrintable(QStringLiteral("SIGTERM reached the quit after %1 ms").arg(quit_after)));
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
        // Everything is drained soon after, and the last status line is the one the row holds.
        QTRY_VERIFY_WITH_TIMEOUT(display.text_queue().empty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(display.status_rule().lasting(), QStringLiteral("🟡 Flood over"), 5000);
        // The newest text is what the window shows.
        QVERIFY(display.window().text_display->toPlainText().endsWith(
            QStringLiteral(" f%1 ").arg(last_fragment.load())));
        const qint64 rss_after = rss_kib();
        probe.stop();
        qInfo("%d/s: most waiting %lld units in %zu items; UI at most %lld ms late; RSS %lld -> %lld KiB; "
              "SIGTERM to quit %lld ms",
              per_second, static_cast<long long>(most_units.load()), most_items.load(),
              static_cast<long long>(most_late), static_cast<long long>(rss_before),
              static_cast<long long>(rss_after), static_cast<long long>(quit_after));
        // The bound: the merged caption items and the status lines of the flood, no more.
        QVERIFY(most_units <= UiMessageQueue::CAPTION_UNITS + 16);
        QVERIFY(most_items <= UiMessageQueue::MERGE_AFTER + UiMessageQueue::STATUS_LINES +
                                  UiMessageQueue::CAPTION_UNITS / UiMessageQueue::MERGED_UNITS * 2);
        // 50,000 or 300,000 fragments kept would be tens of megabytes; the bound is a few
        // kilobytes. (A sanitizer's quarantine and shadow memory grow the RSS by themselves.)
        if (!SANITIZED) {
            QVERIFY2(rss_after - rss_before < 20 * 1024,
                     qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(rss_after - rss_before)));
        }
        // No status line of the run made way for captions.
        QCOMPARE(display.dropped_shown().status_lines + display.dropped_pending().status_lines, 0);
    }

    // More than the bound arrives between two drains: the oldest fragments go, the status row
    // says how many as a passing note over the run's status, and the newest text and every
    // status line still arrive.
    void what_goes_is_said() {
        TranslationDisplay display;
        QTRY_VERIFY(display.text_queue().empty());
        const int fragments = 3000;
        display.text_queue().put(QStringLiteral("[STATUS]Before"));
        for (int i = 0; i < fragments; ++i) {
            display.text_queue().put(QStringLiteral("f%1 ").arg(i, 4, 10, QLatin1Char('0')));
        }
        display.text_queue().put(QStringLiteral("[STATUS]After"));
        QTRY_VERIFY(display.text_queue().empty());
        QCOMPARE(display.status_rule().lasting(), QStringLiteral("🟡 After"));
        QVERIFY(display.status().startsWith(QUEUE_DROPPED_PREFIX));
        const QRegularExpressionMatch count =
            QRegularExpression(QStringLiteral(": (\\d+) caption fragments left out$"))
                .match(display.status());
        QVERIFY2(count.hasMatch(), qPrintable(display.status()));
        const int left_out = count.captured(1).toInt();
        // Fragments of six units each go a joined item at a time, the oldest first: what stays
        // is the newest CAPTION_UNITS' worth, less at most one joined item.
        const qsizetype kept_units = qsizetype(fragments - left_out) * 6;
        QVERIFY2(kept_units <= UiMessageQueue::CAPTION_UNITS &&
                     kept_units > UiMessageQueue::CAPTION_UNITS - UiMessageQueue::MERGED_UNITS,
                 qPrintable(QString::number(left_out)));
        QVERIFY(display.window().text_display->toPlainText().endsWith(QStringLiteral(" f2999 ")));
    }
};

QTEST_MAIN(TestQueueFlood)
#include "test_queue_flood.moc"
