/*
 * Checks how a status text becomes what the operator sees: whether it passes or lasts, the colours
 * of its dot and text, the words shown, and how long a note may cover the lasting status. Most
 * tests are tables: a slot ending in _data fills the rows and the slot of the same name runs once
 * per row. The functions under test get their inputs as arguments, and the timed test passes its
 * own time points, so nothing here waits on a real clock.
 */
#include "app/status_line.h"
#include "app/transient_status.h"
#include "common/look.h"
#include "engine/run_state.h"
#include "outputs/transcript_writer.h"
#include "ui/caption_screen.h"
#include "ui/on_air_light.h"
#include "ui/operator_controls.h"
#include "ui/window_modes.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {
// The coloured circle takes two UTF-16 units and the space after it one, which is why the expected
// texts below cut these strings with mid(3).
const QString RUNNING = QStringLiteral("🟢 Speech → English | F1 settings | ESC quit");
const QString CONNECTING = QStringLiteral("🟡 Starting… speak when the status turns green");
// Built on the shared prefix, so the row keeps matching if the wording of the prefix changes; its
// mid(3) below still relies on the prefix opening with a two-unit mark and a space.
const QString TRANSCRIPT_NOTE =
    TRANSCRIPT_NOTE_PREFIX +
    QStringLiteral(" not written: No space left on device — /home/op/Documents/Vannor Live — captions go on");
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
        QTest::newRow("text left out in a flood") << queue_dropped_status(1200, 0) << true;
        QTest::newRow("transcript not written") << TRANSCRIPT_NOTE << true;
        QTest::newRow("running") << RUNNING << false;
        QTest::newRow("muted") << MUTED_STATUS << false;
        QTest::newRow("error") << QStringLiteral("🔴 Connection failed: 1007") << false;
        QTest::newRow("ready") << READY_STATUS << false;
    }
    void kinds() {
        QFETCH(QString, text);
        QFETCH(bool, transient);
        // Only the text decides the kind here, so a reworded note must still be recognised by
        // is_transient_status.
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
        // This row and the next differ only in the ready flag: the same note leaves the dot green
        // over a ready run and dim without one.
        QTest::newRow("caption screen, ready run")
            << CAPTION_WINDOW_OPENED_STATUS << true << true << green << dim << CAPTION_WINDOW_OPENED_STATUS;
        QTest::newRow("caption screen, no run")
            << CAPTION_WINDOW_OPENED_STATUS << true << false << dim << dim << CAPTION_WINDOW_OPENED_STATUS;
        QTest::newRow("hidden, ready run")
            << CAPTIONS_HIDDEN_STATUS << true << true << green << dim << CAPTIONS_HIDDEN_STATUS;
        QTest::newRow("no overlay, ready run") << OVERLAY_UNAVAILABLE_STATUS << true << true << green << amber
                                               << "Overlay mode is not available on this system";
        // With no ready run the dot takes the note's own colour, amber here and dim for the
        // caption window note above.
        QTest::newRow("no overlay, no run") << OVERLAY_UNAVAILABLE_STATUS << true << false << amber << amber
                                            << "Overlay mode is not available on this system";
        // A transcript that cannot be written is a passing amber note: the run is still on air.
        QTest::newRow("transcript note, ready run")
            << TRANSCRIPT_NOTE << true << true << green << amber << TRANSCRIPT_NOTE.mid(3);
        // Readiness counts only under a passing note: a lasting red status turns the dot red even
        // though ready is true.
        QTest::newRow("lasting error during a run")
            << "🔴 Connection failed" << false << true << red << red << "Connection failed";
        QTest::newRow("connecting") << CONNECTING << false << false << amber << amber << CONNECTING.mid(3);
        // The cut is one unit shorter than for the coloured circles, because the text starts at
        // the third UTF-16 unit here.
        QTest::newRow("ready") << IDLE_STATUS << false << false << dim << dim << IDLE_STATUS.mid(2);
        QTest::newRow("live") << RUNNING << false << true << green << green << RUNNING.mid(3);
        // The second argument counts status lines, and they are named in the text when there are
        // some, here 3.
        QTest::newRow("text left out in a flood, ready run")
            << queue_dropped_status(1200, 3) << true << true << green << amber
            << "Text came faster than the window can show it: 1200 caption fragments left out, 3 status "
               "lines";
    }
    void look() {
        QFETCH(QString, text);
        QFETCH(bool, transient);
        QFETCH(bool, ready);
        QFETCH(QString, dot);
        QFETCH(QString, text_colour);
        QFETCH(QString, shown);
        // The transient flag is handed in by the caller, so a row can fix it without going through
        // is_transient_status.
        const StatusShown look = status_shown(text, transient, ready);
        QCOMPARE(look.dot_colour, dot);
        QCOMPARE(look.text_colour, text_colour);
        QCOMPARE(look.text, shown);
    }

    // Trouble with its facts: how long an outage has lasted, past 15 s that older speech is
    // not sent, and where a refused key is put right.
    void shown_text_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("outage_s"); // -1: none
        QTest::addColumn<bool>("outage");
        QTest::addColumn<QString>("shown");
        const QString lost = QStringLiteral("🟡 Connection lost — reconnecting…");
        QTest::newRow("live") << RUNNING << -1 << false << RUNNING.mid(3);
        QTest::newRow("lost, 7 s") << lost << 7 << true
                                   << "Connection lost — reconnecting… · no connection for 0:07";
        // The limit is exclusive: at exactly 15 s the note on older speech is still absent, while
        // the 32 s row has it.
        QTest::newRow("lost, 15 s: nothing dropped yet")
            << lost << 15 << true << "Connection lost — reconnecting… · no connection for 0:15";
        QTest::newRow("lost, 32 s")
            << lost << 32 << true
            << "Connection lost — reconnecting… · no connection for 0:32 · speech older than "
               "15 s is not sent";
        // 3723 s is 1 h, 2 min and 3 s. The hour appears only once it is needed and is not padded,
        // unlike in the run clock.
        QTest::newRow("lost, an hour and more") << lost << 3723 << true
                                                << "Connection lost — reconnecting… · no connection for "
                                                   "1:02:03 · speech older than 15 s is not sent";
        QTest::newRow("never reached")
            << "🟡 Could not connect to the service — trying again… (Connection refused)" << 3 << true
            << "Could not connect to the service — trying again… (Connection refused) · no connection for "
               "0:03";
        // The advice on the key is added although no outage time is given, so it depends on the
        // text alone.
        QTest::newRow("wrong key") << "🔴 The service refused the connection: API key not valid. Please pass "
                                      "a valid API key. (close code 1007)"
                                   << -1 << false
                                   << "The service refused the connection: API key not valid. Please pass a "
                                      "valid API key. (close code 1007) "
                                      "— check the key: Settings → Account (F1)";
        QTest::newRow("no device at Start: the next step")
            << "🔴 No audio input device found" << -1 << false
            << "No audio input device found — connect one, then choose a microphone: F1 → Audio";
        // Amber alone does not make an outage: this status has the same mark as the lost
        // connection but gets no duration.
        QTest::newRow("starting is no outage") << CONNECTING << -1 << false << CONNECTING.mid(3);
    }
    void shown_text() {
        QFETCH(QString, status);
        QFETCH(int, outage_s);
        QFETCH(bool, outage);
        QFETCH(QString, shown);
        QCOMPARE(is_outage_status(status), outage);
        // A negative number of seconds stands for no outage and becomes an empty optional; 0 would
        // count as an outage that has just begun.
        const std::optional<std::chrono::seconds> lasted =
            outage_s < 0 ? std::nullopt : std::optional(std::chrono::seconds(outage_s));
        // The mark is stripped by status_appearance first, whereas is_outage_status above gets the
        // whole status with its mark.
        QCOMPARE(shown_status_text(status_appearance(status).visible_text, lasted), shown);
    }

    void run_clock() {
        QCOMPARE(run_clock_text(std::chrono::seconds(0)), QStringLiteral("00:00:00"));
        QCOMPARE(run_clock_text(std::chrono::seconds(59)), QStringLiteral("00:00:59"));
        QCOMPARE(run_clock_text(std::chrono::seconds(3723)), QStringLiteral("01:02:03"));
        // Hours neither wrap at 24 nor stop at two digits.
        QCOMPARE(run_clock_text(std::chrono::hours(101)), QStringLiteral("101:00:00"));
        // A negative duration is held at zero rather than shown with a sign.
        QCOMPARE(run_clock_text(std::chrono::seconds(-5)), QStringLiteral("00:00:00"));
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
        // Set at 1 s and held for 4 s, the note ends at 5 s.
        QCOMPARE(*line.expires_at(), t0 + 5s);
        QVERIFY(!line.expire(t0 + 4999ms));
        QCOMPARE(line.shown(), CAPTION_WINDOW_OPENED_STATUS);
        // The deadline itself counts as expired: false at 4.999 s, true at 5 s.
        QVERIFY(line.expire(t0 + 5s));
        QCOMPARE(line.shown(), RUNNING);
        // The call that ends a note returns true; with no note left, a later call returns false
        // and changes nothing.
        QVERIFY(!line.expire(t0 + 6s));

        line.set(CAPTIONS_HIDDEN_STATUS, t0 + 10s);
        // A second note restarts the 4 s.
        line.set(OVERLAY_UNAVAILABLE_STATUS, t0 + 12s);
        // The first note alone would have ended at 14 s; the second, set at 12 s, runs until 16 s
        // and so still shows at 15 s.
        QVERIFY(!line.expire(t0 + 15s));
        QCOMPARE(line.shown(), OVERLAY_UNAVAILABLE_STATUS);
        // Arrives 1 s before the note would end and takes the line at once.
        line.set(CONNECTING, t0 + 15s);
        QVERIFY(!line.transient_shown());
        QCOMPARE(line.shown(), CONNECTING);
        // The replaced note's deadline of 16 s has passed, yet nothing expires, because the
        // lasting status cancelled it.
        QVERIFY(!line.expire(t0 + 20s));
    }
};

// A core application is enough, since the tests compare strings, colours and times and create no
// widgets.
QTEST_GUILESS_MAIN(TestTransientStatus)
#include "test_transient_status.moc"
