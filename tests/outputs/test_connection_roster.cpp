// The caption server's rule for making room at its connection cap, on its own: which connection
// goes when a new one arrives, for a small cap and a script of what the connections do.

#include "outputs/connection_roster.h"

#include <QtTest>

class TestConnectionRoster : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Each step: "open N" (a new connection; the result is the one shed, "-" for none, "refused"
    // when the newcomer is turned away), "request N" (its request is complete), "answered N"
    // (answered, kept open), "close N" (it ended), "arrived N" (a whole request is in its socket,
    // not yet read: what the roster finds when it asks), "incomplete N" (read, and it was not a
    // whole request after all).
    void sheds_the_longest_waiting_data() {
        QTest::addColumn<int>("cap");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shed");
        QTest::addColumn<int>("open_after");

        QTest::newRow("below the cap nothing goes")
            << 3 << QStringList{"open 1", "open 2", "open 3"} << QStringList{"-", "-", "-"} << 3;
        QTest::newRow("at the cap the oldest idle goes")
            << 3 << QStringList{"open 1", "open 2", "open 3", "open 4", "open 5"}
            << QStringList{"-", "-", "-", "1", "2"} << 3;
        QTest::newRow("one being answered is never shed")
            << 2 << QStringList{"open 1", "open 2", "request 1", "open 3"} << QStringList{"-", "-", "-", "2"}
            << 2;
        QTest::newRow("answered and kept: waits again, as the newest")
            << 3 << QStringList{"open 1",     "open 2", "open 3", "request 1",
                                "answered 1", "open 4", "open 5", "open 6"}
            << QStringList{"-", "-", "-", "-", "-", "2", "3", "1"} << 3;
        QTest::newRow("all busy: the newcomer is turned away")
            << 2 << QStringList{"open 1", "open 2", "request 1", "request 2", "open 3"}
            << QStringList{"-", "-", "-", "-", "refused"} << 2;
        QTest::newRow("a closed one makes room")
            << 2 << QStringList{"open 1", "open 2", "close 1", "open 3", "open 4"}
            << QStringList{"-", "-", "-", "-", "2"} << 2;
        QTest::newRow("a poll among a flood of idle ones is served")
            << 2 << QStringList{"open 1", "open 2", "open 3", "request 3", "open 4", "open 5"}
            << QStringList{"-", "-", "1", "-", "2", "4"} << 2;
        QTest::newRow("a request arrived but not yet read is passed over")
            << 3 << QStringList{"open 1", "open 2", "open 3", "arrived 1", "open 4", "open 5"}
            << QStringList{"-", "-", "-", "-", "2", "3"} << 3;
        QTest::newRow("passed over, then read and answered: waits again, as the newest")
            << 2 << QStringList{"open 1",    "open 2",     "arrived 1", "open 3",
                                "request 1", "answered 1", "open 4",    "open 5"}
            << QStringList{"-", "-", "-", "2", "-", "-", "3", "1"} << 2;
        QTest::newRow("passed over, then found incomplete: shed from its old place")
            << 2 << QStringList{"open 1", "open 2", "arrived 1", "open 3", "incomplete 1", "open 4"}
            << QStringList{"-", "-", "-", "2", "-", "1"} << 2;
        QTest::newRow("every waiting one has a request arrived: the newcomer is turned away")
            << 2 << QStringList{"open 1", "open 2", "arrived 1", "arrived 2", "open 3"}
            << QStringList{"-", "-", "-", "-", "refused"} << 2;
    }
    void sheds_the_longest_waiting() {
        QFETCH(int, cap);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shed);
        QFETCH(int, open_after);
        ConnectionRoster<int> roster(static_cast<std::size_t>(cap));
        QSet<int> arrived; // cleared once the roster has asked: it must not need to ask again
        QStringList got;
        for (const QString& step : steps) {
            const QStringList parts = step.split(' ');
            const int id = parts[1].toInt();
            if (parts[0] == "open") {
                const auto admission = roster.admit(static_cast<std::uint64_t>(id), id,
                                                    [&](int asked) { return arrived.remove(asked); });
                got << (!admission.admitted ? QStringLiteral("refused")
                        : admission.shed    ? QString::number(*admission.shed)
                                            : QStringLiteral("-"));
                continue;
            }
            if (parts[0] == "request") {
                roster.request_complete(static_cast<std::uint64_t>(id));
            } else if (parts[0] == "answered") {
                roster.waiting_again(static_cast<std::uint64_t>(id));
            } else if (parts[0] == "arrived") {
                arrived.insert(id);
            } else if (parts[0] == "incomplete") {
                roster.request_incomplete(static_cast<std::uint64_t>(id));
            } else {
                QVERIFY(roster.remove(static_cast<std::uint64_t>(id)));
            }
            got << QStringLiteral("-");
        }
        QCOMPARE(got, shed);
        QCOMPARE(roster.open(), std::size_t(open_after));
        QVERIFY(roster.open() <= roster.cap());
    }
};

QTEST_GUILESS_MAIN(TestConnectionRoster)
#include "test_connection_roster.moc"
