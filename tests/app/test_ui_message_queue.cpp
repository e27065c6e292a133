// The UI message queue's bound: consecutive caption fragments merge once a backlog builds,
// the oldest caption text goes past the bound and is counted, status lines are never merged,
// never make way for captions and keep their order, and what comes out reads as what went in.
#include "common/queue_item.h"
#include "common/ui_message_queue.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

QStringList take_all(UiMessageQueue& queue) {
    QStringList out;
    while (auto item = queue.try_take()) {
        out << *item;
    }
    return out;
}

// The backlog after which fragments merge, ending in a status line (which nothing joins).
QStringList backlog() {
    QStringList items;
    for (std::size_t i = 0; i + 1 < UiMessageQueue::MERGE_AFTER; ++i) {
        items << QStringLiteral("w%1 ").arg(i);
    }
    return items << QStringLiteral("[STATUS]backlog");
}

} // namespace

class TestUiMessageQueue : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // What goes in and what comes out, item by item.
    void items_data() {
        QTest::addColumn<QStringList>("put");
        QTest::addColumn<QStringList>("taken");
        const QStringList b = backlog();
        QTest::newRow("a few fragments keep their boundaries")
            << QStringList{"Good ", "morning ", "[STATUS]Reconnecting", "all"}
            << QStringList{"Good ", "morning ", "[STATUS]Reconnecting", "all"};
        QTest::newRow("past the backlog fragments join the caption before them")
            << b + QStringList{"one ", "two ", "three"} << b + QStringList{"one two three"};
        QTest::newRow("status lines are never joined, captions resume after them")
            << b + QStringList{"one ", "[ERROR]Receive: gone", "[OK]", "[OK]", "two ", "three"}
            << b + QStringList{"one ", "[ERROR]Receive: gone", "[OK]", "[OK]", "two three"};
        QTest::newRow("a joined caption never comes to read as a status line")
            << b + QStringList{"[OK", "]", "[STATUS]s", "[ERRO", "R]x", "y"}
            << b + QStringList{"[OK", "]", "[STATUS]s", "[ERRO", "R]xy"};
        QTest::newRow("text that starts with a bracket may join one before it")
            << b + QStringList{"a ", "[music] ", "b"} << b + QStringList{"a [music] b"};
        QTest::newRow("nothing to show is no item") << QStringList{"", "a", ""} << QStringList{"a"};
    }
    void items() {
        QFETCH(QStringList, put);
        QFETCH(QStringList, taken);
        UiMessageQueue queue;
        for (const QString& item : put) {
            queue.put(item);
        }
        const QStringList out = take_all(queue);
        QCOMPARE(out, taken);
        // Each comes out as the kind it went in as.
        for (const QString& item : out) {
            QCOMPARE(classify_queue_item(item).kind == QueueItemKind::Caption, !is_ui_status_item(item));
        }
        QVERIFY(!queue.take_dropped().any());
        QCOMPARE(queue.caption_units(), 0);
    }

    // Only an item into the empty queue wakes the drain.
    void arrived_only_into_the_empty_queue() {
        UiMessageQueue queue;
        QSignalSpy arrived(&queue, &UiMessageQueue::arrived);
        queue.put(QStringLiteral("a"));
        queue.put(QStringLiteral("[OK]"));
        QCOMPARE(arrived.count(), 1);
        take_all(queue);
        queue.put(QStringLiteral("b"));
        QCOMPARE(arrived.count(), 2);
    }

    // A flood from another thread while nobody drains: the waiting caption text stays within
    // its bound, the newest text is what waits, every status line waits in its order, and what
    // went is counted.
    void flood_keeps_the_newest_text_and_every_status_line() {
        UiMessageQueue queue;
        constexpr int fragments = 200000;
        constexpr int status_every = 5000;
        std::atomic<qsizetype> most_units{0};
        std::atomic<std::size_t> most_items{0};
        std::thread flood([&] {
            for (int i = 1; i <= fragments; ++i) {
                queue.put(QStringLiteral("s%1 ").arg(i, 6, 10, QLatin1Char('0')));
                if (i % status_every == 0) {
                    queue.put(QStringLiteral("[STATUS]line %1").arg(i / status_every));
                }
                most_units = std::max(most_units.load(), queue.caption_units());
                most_items = std::max(most_items.load(), queue.size());
            }
        });
        flood.join();
        const qsizetype fragment_units = QStringLiteral("s000001 ").size();
        QVERIFY2(most_units <= UiMessageQueue::CAPTION_UNITS + fragment_units,
                 qPrintable(QString::number(most_units)));
        QVERIFY2(most_items <= UiMessageQueue::MERGE_AFTER + 2 * std::size_t(fragments / status_every) + 1,
                 qPrintable(QString::number(most_items)));

        const QStringList out = take_all(queue);
        QStringList status;
        QString captions;
        for (const QString& item : out) {
            if (is_ui_status_item(item)) {
                status << item;
            } else {
                captions += item;
            }
        }
        QStringList every_line;
        for (int n = 1; n <= fragments / status_every; ++n) {
            every_line << QStringLiteral("[STATUS]line %1").arg(n);
        }
        QCOMPARE(status, every_line);
        QVERIFY(captions.endsWith(QStringLiteral("s199999 s200000 ")));
        // Whole fragments went, the oldest first: what is left is one unbroken run of them.
        const qsizetype kept = captions.size() / fragment_units;
        QCOMPARE(captions.size() % fragment_units, 0);
        QVERIFY(
            captions.startsWith(QStringLiteral("s%1 ").arg(fragments - kept + 1, 6, 10, QLatin1Char('0'))));
        const UiMessageQueue::Dropped dropped = queue.take_dropped();
        QCOMPARE(dropped.fragments, fragments - kept);
        QCOMPARE(dropped.status_lines, 0);
        QVERIFY(!queue.take_dropped().any());
    }

    // Only past STATUS_LINES waiting (captions dressed as status lines) does the oldest go.
    void status_lines_past_their_bound() {
        UiMessageQueue queue;
        const int lines = int(UiMessageQueue::STATUS_LINES) + 10;
        for (int n = 1; n <= lines; ++n) {
            queue.put(QStringLiteral("[STATUS]%1").arg(n));
        }
        const QStringList out = take_all(queue);
        QCOMPARE(out.size(), int(UiMessageQueue::STATUS_LINES));
        QCOMPARE(out.first(), QStringLiteral("[STATUS]11"));
        QCOMPARE(out.last(), QStringLiteral("[STATUS]%1").arg(lines));
        QCOMPARE(queue.take_dropped().status_lines, 10);
    }

    // One fragment larger than the whole bound still reaches the window.
    void one_oversized_fragment_is_kept() {
        UiMessageQueue queue;
        const QString big(UiMessageQueue::CAPTION_UNITS * 2, QLatin1Char('a'));
        queue.put(QStringLiteral("before "));
        queue.put(big);
        QCOMPARE(take_all(queue), QStringList{big});
        QCOMPARE(queue.take_dropped().fragments, 1);
    }
};

QTEST_GUILESS_MAIN(TestUiMessageQueue)
#include "test_ui_message_queue.moc"
