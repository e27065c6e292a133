#include "common/look.h"
#include "app/transient_status.h"
#include "ui/caption_screen.h"
#include "ui/operator_controls.h"
#include "ui/window_modes.h"
#include "outputs/transcript_writer.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {
const QString RUNNING = QStringLiteral("🟢 Speech → English | F1 settings | ESC quit");
const QString CONNECTING = QStringLiteral("🟡 Starting… speak when the status turns green");
const QString TRANSCRIPT_NOTE =
    TRANSCRIPT_NOTE_PREFIX + QStringLiteral(" not written: No space left on device — /home/op/Documents/Vannor Live — captions go on");
} // namespace

class TestTransientStatus : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void kinds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("transient");
        QTest::newRow("caption window opened") << CAPTION_WINDOW_OPENED_STATUS << true;
        QTest::newRow("caption window beside") << CAPTION_WINDOW_OPENED_STATUS_BESIDE << true;
        QTest::newRow("captions on a display") << captions_on_display_status(1, 2) << true;
        QTest::newRow("captions hidden") << CAPTIONS_HIDDEN_STATUS << true;
        QTest::newRow("no overlay here") << OVERLAY_UNAVAILABLE_STATUS << true;
        QTest::newRow("transcript not written") << TRANSCRIPT_NOTE << true;
        QTest::newRow("running") << RUNNING << false;
        QTest::newRow("muted") << MUTED_STATUS << false;
        QTest::newRow("error") << QStringLiteral("🔴 Connection failed: 1007") << false;
        QTest::newRow("ready") << READY_STATUS << false;
    }
    void kinds() {
        QFETCH(QString, text);
        QFETCH(bool, transient);
        QCOMPARE(is_transient_status(text), transient);
    }

    // The dot tells the state of the run whatever note shows over it.
    void look_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("transient");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("dot");
        QTest::addColumn<QString>("text_colour");
        QTest::addColumn<QString>("shown");
        const QString dim = GREY_DIM, green = STATE_GREEN, amber = STATE_AMBER, red = STATE_RED;
        QTest::newRow("caption screen, ready run") << CAPTION_WINDOW_OPENED_STATUS << true << true << green << dim
                                                   << CAPTION_WINDOW_OPENED_STATUS;
        QTest::newRow("caption screen, no run") << CAPTION_WINDOW_OPENED_STATUS << true << false << dim << dim
                                                << CAPTION_WINDOW_OPENED_STATUS;
        QTest::newRow("hidden, ready run") << CAPTIONS_HIDDEN_STATUS << true << true << green << dim
                                           << CAPTIONS_HIDDEN_STATUS;
        QTest::newRow("no overlay, ready run") << OVERLAY_UNAVAILABLE_STATUS << true << true << green << amber
                                               << "Overlay mode is not available on this system";
        QTest::newRow("no overlay, no run") << OVERLAY_UNAVAILABLE_STATUS << true << false << amber << amber
                                            << "Overlay mode is not available on this system";
        // A transcript that cannot be written is a passing amber note: the run is still on air.
        QTest::newRow("transcript note, ready run") << TRANSCRIPT_NOTE << true << true << green << amber
                                                    << TRANSCRIPT_NOTE.mid(3);
        QTest::newRow("lasting error during a run") << "🔴 Connection failed" << false << true << red << dim
                                                    << "Connection failed";
        QTest::newRow("connecting") << CONNECTING << false << false << amber << dim << CONNECTING.mid(3);
    }
    void look() {
        QFETCH(QString, text);
        QFETCH(bool, transient);
        QFETCH(bool, ready);
        QFETCH(QString, dot);
        QFETCH(QString, text_colour);
        QFETCH(QString, shown);
        const StatusShown look = status_shown(text, transient, ready);
        QCOMPARE(look.dot_colour, dot);
        QCOMPARE(look.text_colour, text_colour);
        QCOMPARE(look.text, shown);
    }

    // A note shows for 4 s and the line goes back to the lasting status; a lasting status
    // that arrives meanwhile ends the note at once.
    void hold() {
        const TransientStatus::Clock::time_point t0{};
        TransientStatus line;
        line.set(RUNNING, t0);
        QVERIFY(!line.transient_shown());
        line.set(CAPTION_WINDOW_OPENED_STATUS, t0 + 1s);
        QCOMPARE(line.shown(), CAPTION_WINDOW_OPENED_STATUS);
        QCOMPARE(line.lasting(), RUNNING);
        QCOMPARE(*line.expires_at(), t0 + 5s);
        QVERIFY(!line.expire(t0 + 4999ms));
        QCOMPARE(line.shown(), CAPTION_WINDOW_OPENED_STATUS);
        QVERIFY(line.expire(t0 + 5s));
        QCOMPARE(line.shown(), RUNNING);
        QVERIFY(!line.expire(t0 + 6s));

        line.set(CAPTIONS_HIDDEN_STATUS, t0 + 10s);
        // A second note restarts the 4 s.
        line.set(OVERLAY_UNAVAILABLE_STATUS, t0 + 12s);
        QVERIFY(!line.expire(t0 + 15s));
        QCOMPARE(line.shown(), OVERLAY_UNAVAILABLE_STATUS);
        line.set(CONNECTING, t0 + 15s);
        QVERIFY(!line.transient_shown());
        QCOMPARE(line.shown(), CONNECTING);
        QVERIFY(!line.expire(t0 + 20s));
    }
};

QTEST_GUILESS_MAIN(TestTransientStatus)
#include "test_transient_status.moc"
