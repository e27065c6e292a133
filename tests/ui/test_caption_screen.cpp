/*
 * Checks where the caption screen opens, how presses of the Screen button move it from display to
 * display, and what it shows. Most tests use a rig with an invented display list and operator
 * window: a press hands both to the caption screen, and the test then reads its window, its
 * display index and the last status it reported. The run state and the live caption are shared
 * with the caption screen by the rig, so a change made there shows up in the status on closing or
 * in the label at the next mirror. Two tests start the whole application instead, with a
 * configuration file prepared in the home directory.
 */
#include "app/translation_display.h"
#include "common/lan_addresses.h"
#include "common/look.h"
#include "engine/live_caption.h"
#include "engine/run_state.h"
#include "outputs/caption_outputs.h"
#include "outputs/obs_server_controller.h"
#include "ui/audience_window.h"
#include "ui/caption_screen.h"
#include "ui/caption_window.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"
#include "ui/qr_code.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

#include <memory>

// Qt Test keeps table columns in QVariant, which needs these types declared. The macro has to
// stand at global scope, before the first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(DisplayList)
Q_DECLARE_METATYPE(DisplayRect)
Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {

// Stands for the status of a run in progress. The tests only check that closing the caption screen
// brings back exactly this text.
const QString RUNNING = QStringLiteral("🟢 Auto-detect → English");

// A caption screen over a display list the test sets, with the run and status recorded.
struct ScreenRig {
    DisplayList displays;
    std::optional<QRect> operator_rect;
    LiveCaption live;
    RunState run;
    // The order of the members matters: live and run must exist before the screen built on them,
    // and the spy below needs the finished screen. Destruction goes the other way round.
    std::unique_ptr<CaptionScreen> screen = std::make_unique<CaptionScreen>(run, live);
    QSignalSpy statuses{screen.get(), &CaptionScreen::status_changed};

    // The Screen button, over the displays and the operator window the test set.
    void press() { screen->toggle_caption_screen(displays, OperatorView{operator_rect, std::nullopt}); }

    // The last status the screen reported since the spy was last cleared.
    QString status() const {
        // The marker keeps "no status was sent" apart from "an empty status was sent".
        return statuses.isEmpty() ? QStringLiteral("(unchanged)") : statuses.last().at(0).toString();
    }

    // The two flags are set separately so that a connecting run can be made: running, with a
    // status text, but with no session ready.
    void set_run(bool running, bool ready) {
        run.is_running = running;
        run.session_ready = ready;
        run.running_status = running ? std::optional(RUNNING) : std::nullopt;
    }

    // What the caption screen is now: "closed", "small" or "display N" (1-based).
    QString state() const {
        // The pointer turns null by itself when the window is destroyed, so a window deleted from
        // outside also counts as closed.
        if (!screen->_capwin) {
            return QStringLiteral("closed");
        }
        // A window without a display index is the small one, even while a double-click has made it
        // fill the screen.
        if (!screen->_capwin_idx) {
            return QStringLiteral("small");
        }
        return QStringLiteral("display %1").arg(*screen->_capwin_idx + 1);
    }
};

// Checks the window of the current state in full: placement, fullscreen, font, wrap, status.
void check_state(ScreenRig& rig, const QString& expected, const QPointer<CaptionWindow>& previous) {
    // A failed check leaves only this helper, not the test that called it. The test is still
    // marked as failed.
    QCOMPARE(rig.state(), expected);
    CaptionWindow* win = rig.screen->_capwin;
    if (expected == QLatin1String("closed")) {
        QVERIFY(!rig.screen->mirror_running());
        // The mirror has to stop at once, but the window may be destroyed later from the event
        // loop, which this wait keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(previous.isNull(), 10000);
        return;
    }
    QVERIFY(win);
    QVERIFY(win->isVisible());
    QVERIFY(rig.screen->mirror_running());
    QCOMPARE(win->windowTitle(), QStringLiteral("Vannor Live — captions"));
    QCOMPARE(win->cursor().shape(), Qt::BlankCursor);
    QCOMPARE(rig.screen->_capwin_label.data(), win->label());
    QVERIFY(win->label()->font().bold());
    if (expected == QLatin1String("small")) {
        QVERIFY(!win->isFullScreen());
        // The rig's OperatorView carries no second value, so the small window takes its fixed
        // place. The wrap width checked below is 960 - 160 = 800.
        QCOMPARE(win->geometry(), QRect(120, 120, 960, 540));
        QCOMPARE(win->label()->font().pointSize(), 40);
        QCOMPARE(win->wrap_width(), 800);
        QCOMPARE(rig.status(), CAPTION_WINDOW_OPENED_STATUS);
        return;
    }
    const int idx = *rig.screen->_capwin_idx;
    // The index counts from 0 while the status text counts from 1.
    const DisplayRect d = rig.displays[static_cast<std::size_t>(idx)];
    QVERIFY(win->windowState().testFlag(Qt::WindowFullScreen));
    // The displays are invented, so the real screen may have another size. The test therefore
    // compares the placement that was recorded, and expects font and wrap from the listed display,
    // not from the window.
    QCOMPARE(rig.screen->last_placement(), std::optional(d.rect()));
    QCOMPARE(win->label()->font().pointSize(), caption_font_points(d.height));
    QCOMPARE(win->wrap_width(), d.width - 160);
    QCOMPARE(rig.status(), captions_on_display_status(idx, static_cast<int>(rig.displays.size())));
    // The wording is also written out in full, so that a change inside captions_on_display_status
    // can't pass by agreeing with itself.
    QCOMPARE(rig.status(),
             QStringLiteral("🖥 Captions on display %1/%2 — press 🖥 again to move, ESC to close")
                 .arg(idx + 1)
                 .arg(rig.displays.size()));
}

// The three lie side by side without a gap: D2 covers x from 1920 to 3199 and D3 starts at 3200.
// Their heights differ, giving fonts of 90, 60 and 64 points, so a font taken from the wrong
// display is noticed.
const DisplayRect D1{0, 0, 1920, 1080};
const DisplayRect D2{1920, 0, 1280, 720};
const DisplayRect D3{3200, 0, 1024, 768};

// An operator window whose centre lies 700 right of and 300 below the display's corner. That is
// inside all three displays above, the narrowest being 1024 wide.
QRect on(const DisplayRect& d) {
    return QRect(d.x + 100, d.y + 100, 1200, 400);
}

} // namespace

class TestCaptionScreen : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void sizes_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("font");
        QTest::addColumn<int>("wrap");
        // The font is a twelfth of the height, rounded down and at least 28; the wrap is the width
        // less 160. Here 1080 / 12 = 90 and 1920 - 160 = 1760.
        QTest::newRow("1920 x 1080") << 1080 << 1920 << 90 << 1760;
        // 300 / 12 = 25, which is raised to 28.
        QTest::newRow("300 high gets the minimum") << 300 << 400 << 28 << 240;
        // 347 / 12 is about 28.9, so rounding to the nearest would give 29. The minimum plays no
        // part here.
        QTest::newRow("347 high rounds down to 28") << 347 << 640 << 28 << 480;
        QTest::newRow("3840 x 2160") << 2160 << 3840 << 180 << 3680;
        QTest::newRow("1079 rounds down") << 1079 << 1279 << 89 << 1119;
    }

    void sizes() {
        QFETCH(int, height);
        QFETCH(int, width);
        QFETCH(int, font);
        QFETCH(int, wrap);
        QCOMPARE(caption_font_points(height), font);
        QCOMPARE(caption_wrap_width(width), wrap);
    }

    void home_display_data() {
        QTest::addColumn<DisplayList>("displays");
        QTest::addColumn<std::optional<QRect>>("window");
        QTest::addColumn<int>("home");
        const DisplayList two{D1, {1920, 0, 1920, 1080}};
        // The home display is the one that holds the centre of the operator window, given as an
        // index from 0.
        QTest::newRow("on the first") << two << std::optional(on(D1)) << 0;
        // The centre is at x = 1500 + 600 = 2100, past the edge at 1920. In the next row it is
        // 1000 + 600 = 1600, which is still on the first.
        QTest::newRow("spanning two, centre on the second")
            << two << std::optional(QRect(1500, 100, 1200, 400)) << 1;
        QTest::newRow("spanning two, centre on the first")
            << two << std::optional(QRect(1000, 100, 1200, 400)) << 0;
        // 1320 + 1200 / 2 = 1920, the first column of the second display. QRect::center() would
        // give 1919 and so the first display, because it halves the sum of the left and right
        // pixel columns.
        QTest::newRow("centre exactly on the boundary belongs to the right one")
            << two << std::optional(QRect(1320, 0, 1200, 400)) << 1;
        QTest::newRow("centre on no display counts as the first")
            << two << std::optional(QRect(5000, 5000, 1200, 400)) << 0;
        // The first display covers x from -1920 to -1, so the point (0, 0) lies on the second one.
        // Falling back to the first entry would give 0 and fail.
        QTest::newRow("place unreadable: centre (0, 0)")
            << DisplayList{{-1920, 0, 1920, 1080}, D1} << std::optional<QRect>() << 1;
        QTest::newRow("left of the primary")
            << DisplayList{D1, {-1280, 0, 1280, 1024}} << std::optional(QRect(-1000, 300, 600, 200)) << 1;
        QTest::newRow("overlapping displays: first in list order")
            << DisplayList{D1, D1} << std::optional(on(D1)) << 0;
    }

    void home_display() {
        QFETCH(DisplayList, displays);
        QFETCH(std::optional<QRect>, window);
        QFETCH(int, home);
        QCOMPARE(home_display_index(displays, operator_window_centre(window)), home);
    }

    void press_sequences_data() {
        QTest::addColumn<DisplayList>("displays");
        QTest::addColumn<std::optional<QRect>>("window");
        QTest::addColumn<QStringList>("presses");
        QTest::newRow("none listed") << DisplayList{} << std::optional(QRect(0, 0, 1200, 400))
                                     << QStringList{"small", "closed"};
        // With a single display the first press must not cover the operator window, so it opens
        // the small window. The second press takes the display after all, and the third closes.
        QTest::newRow("1, on display 1")
            << DisplayList{D1} << std::optional(on(D1)) << QStringList{"small", "display 1", "closed"};
        QTest::newRow("2, on display 1")
            << DisplayList{D1, D2} << std::optional(on(D1)) << QStringList{"display 2", "closed"};
        QTest::newRow("2, on display 2") << DisplayList{D1, D2} << std::optional(on(D2))
                                         << QStringList{"display 1", "display 2", "closed"};
        // The first press opens on the lowest display that isn't home; each further press goes one
        // display up, and past the last one it closes. From home 1 that gives 2, 3, closed.
        QTest::newRow("3, on display 1") << DisplayList{D1, D2, D3} << std::optional(on(D1))
                                         << QStringList{"display 2", "display 3", "closed"};
        QTest::newRow("3, on display 3") << DisplayList{D1, D2, D3} << std::optional(on(D3))
                                         << QStringList{"display 1", "display 2", "display 3", "closed"};
        // Home is left out only when opening. The second press goes from display 1 to display 2
        // although the operator window is there.
        QTest::newRow("3, on display 2") << DisplayList{D1, D2, D3} << std::optional(on(D2))
                                         << QStringList{"display 1", "display 2", "display 3", "closed"};
        QTest::newRow("window spanning two, centre on display 2")
            << DisplayList{D1, D2} << std::optional(QRect(1500, 100, 1200, 400))
            << QStringList{"display 1", "display 2", "closed"};
        // A centre on no display counts as display 1, so the captions open on display 2.
        QTest::newRow("centre on no display")
            << DisplayList{D1, D2} << std::optional(QRect(9000, 9000, 100, 100))
            << QStringList{"display 2", "closed"};
        QTest::newRow("display at negative x") << DisplayList{D1, {-1920, -120, 1920, 1200}}
                                               << std::optional(on(D1)) << QStringList{"display 2", "closed"};
    }

    // Every press in turn, the list taken afresh each time; after a closing press the next
    // press starts over from the closed state.
    void press_sequences() {
        QFETCH(DisplayList, displays);
        QFETCH(std::optional<QRect>, window);
        QFETCH(QStringList, presses);
        ScreenRig rig;
        rig.displays = displays;
        rig.operator_rect = window;
        // The second round shows that closing left nothing behind, such as an old display index,
        // that would change where the next press opens.
        for (int round = 0; round < 2; ++round) {
            for (const QString& expected : presses) {
                // Taken before the press, because it must follow the old window: check_state waits
                // for it to turn null after a closing press.
                QPointer<CaptionWindow> before = rig.screen->_capwin;
                // Cleared so that the status read afterwards can only come from this press.
                rig.statuses.clear();
                rig.press();
                check_state(rig, expected, before);
            }
            // Each sequence ends with a closing press, and the rig has no run, so the status is
            // back to idle.
            QCOMPARE(rig.status(), IDLE_STATUS);
        }
    }

    void font_and_wrap_on_a_display_data() {
        QTest::addColumn<DisplayRect>("target");
        QTest::addColumn<int>("font");
        QTest::addColumn<int>("wrap");
        QTest::newRow("1920 x 1080") << DisplayRect{1920, 0, 1920, 1080} << 90 << 1760;
        QTest::newRow("400 x 300") << DisplayRect{1920, 0, 400, 300} << 28 << 240;
        QTest::newRow("left and above, 3840 x 2160") << DisplayRect{-3840, -2160, 3840, 2160} << 180 << 3680;
    }

    void font_and_wrap_on_a_display() {
        QFETCH(DisplayRect, target);
        QFETCH(int, font);
        QFETCH(int, wrap);
        ScreenRig rig;
        rig.displays = {D1, target};
        // With the operator window on the first display, a single press goes straight to the
        // target as display 2.
        rig.operator_rect = on(D1);
        rig.press();
        QCOMPARE(rig.state(), QStringLiteral("display 2"));
        CaptionWindow* win = rig.screen->_capwin;
        QCOMPARE(win->label()->font().pointSize(), font);
        QCOMPARE(win->wrap_width(), wrap);
        QCOMPARE(rig.screen->last_placement(), std::optional(target.rect()));
        // The window went to the display's corner, negative or not, before going fullscreen.
        QCOMPARE(win->normalGeometry().topLeft(), QPoint(target.x, target.y));
    }

    void display_unplugged_between_presses_data() {
        QTest::addColumn<DisplayList>("first");
        QTest::addColumn<DisplayList>("then");
        QTest::addColumn<QString>("after_first");
        QTest::addColumn<QString>("after_second");
        // The next display after 2 would be 3, which the new list no longer has, so the press
        // closes.
        QTest::newRow("3 to 2 while on display 2")
            << DisplayList{D1, D2, D3} << DisplayList{D1, D2} << "display 2"
            << "closed";
        QTest::newRow("3 to 1 while on display 2")
            << DisplayList{D1, D2, D3} << DisplayList{D1} << "display 2"
            << "closed";
        QTest::newRow("all gone while on display 2") << DisplayList{D1, D2} << DisplayList{} << "display 2"
                                                     << "closed";
        // From the small window the next display is the first in the list, even though the
        // operator window is there. Home matters only when opening from closed.
        QTest::newRow("plugged in while the small window is open")
            << DisplayList{} << DisplayList{D1, D2} << "small"
            << "display 1";
        QTest::newRow("small window, still nothing listed") << DisplayList{} << DisplayList{} << "small"
                                                            << "closed";
    }

    void display_unplugged_between_presses() {
        QFETCH(DisplayList, first);
        QFETCH(DisplayList, then);
        QFETCH(QString, after_first);
        QFETCH(QString, after_second);
        ScreenRig rig;
        // The operator window stays on display 1 throughout, so only the list changes between the
        // two presses.
        rig.operator_rect = on(D1);
        rig.displays = first;
        rig.press();
        QCOMPARE(rig.state(), after_first);
        QPointer<CaptionWindow> before = rig.screen->_capwin;
        rig.displays = then;
        rig.press();
        check_state(rig, after_second, before);
    }

    void closing_restores_status_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no run") << false << false << IDLE_STATUS;
        QTest::newRow("ready run") << true << true << RUNNING;
        // While a run is still connecting, closing must not overwrite the status line, so no
        // status is expected at all.
        QTest::newRow("connecting run") << true << false << "(unchanged)";
    }

    void closing_restores_status() {
        QFETCH(bool, running);
        QFETCH(bool, ready);
        QFETCH(QString, expected);
        ScreenRig rig;
        rig.press();
        // Set after the window has opened: closing has to go by the run as it is then, not as it
        // was at opening.
        rig.set_run(running, ready);
        rig.statuses.clear();
        rig.screen->close_caption_screen();
        QCOMPARE(rig.state(), QStringLiteral("closed"));
        QCOMPARE(rig.status(), expected);
        // A second close has nothing to close and leaves the line alone.
        rig.statuses.clear();
        rig.screen->close_caption_screen();
        QCOMPARE(rig.status(), QStringLiteral("(unchanged)"));
    }

    // Five times a second the label takes the live caption, trimmed; blank while hidden.
    void mirrors_the_live_caption() {
        ScreenRig rig;
        // Writes the caption through with_state, the way into the shared state, without telling
        // the caption screen. The label can only learn of it from its own regular reading.
        auto set_segment = [&](const QString& text) {
            rig.live.with_state([&](LiveCaptionState& st) { st.current_segment = text; });
        };
        set_segment(QStringLiteral("  Good morning  "));
        rig.press();
        QLabel* label = rig.screen->_capwin_label;
        // The first mirror runs as the window is made.
        QCOMPARE(label->text(), QStringLiteral("Good morning"));
        set_segment(QStringLiteral("Good morning and welcome "));
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("Good morning and welcome"), 10000);
        rig.live.set_captions_hidden(true);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString(), 10000);
        // The text was not set again after hiding, so its return shows that hiding blanks the
        // label and keeps the caption itself.
        rig.live.set_captions_hidden(false);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("Good morning and welcome"), 10000);
        // A turn that completes empties the caption: the screen goes blank.
        rig.live.reset();
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString(), 10000);
        set_segment(QStringLiteral("Next sentence"));
        // The caption sits centred on the window whatever its length.
        CaptionWindow* win = rig.screen->_capwin;
        // One pixel of slack, because QRect::center() rounds to whole pixels and the label and the
        // window may differ in being odd or even.
        QVERIFY(std::abs(label->geometry().center().x() - win->rect().center().x()) <= 1);
        QVERIFY(std::abs(label->geometry().center().y() - win->rect().center().y()) <= 1);
        QVERIFY(label->width() <= win->wrap_width());
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(win->palette().color(QPalette::Window), QColor(Qt::black));
    }

    // The audience QR code on the caption screen: opened where Screen would open it, the code
    // square and as large as the room the address leaves, the address in large type on one
    // line; the caption is kept up to date behind it; Q or Escape bring the captions back, Q
    // over the captions asks for the code again, and the window stays open throughout.
    void qr_code_in_place_of_the_captions() {
        ScreenRig rig;
        rig.displays = {D1, D2};
        rig.operator_rect = on(D1);
        const QString address = QStringLiteral("http://192.168.1.20:8899/live");
        // The operator window is passed along so that opening can avoid its display, as a press of
        // Screen does.
        rig.screen->show_qr_code(address, rig.displays, OperatorView{rig.operator_rect, std::nullopt});
        QCOMPARE(rig.state(), QStringLiteral("display 2"));
        QCOMPARE(rig.status(), QR_ON_SCREEN_STATUS);
        CaptionWindow* win = rig.screen->_capwin;
        QVERIFY(win->isFullScreen());
        QVERIFY(rig.screen->showing_qr());
        QVERIFY(win->label()->isHidden());
        QCOMPARE(win->qr_code()->text(), address);
        QVERIFY(win->qr_code()->has_code());
        QCOMPARE(win->qr_address()->text(), address);
        const QRect code = win->qr_code()->geometry();
        const QRect line = win->qr_address()->geometry();
        QCOMPARE(code.width(), code.height());
        QVERIFY2(code.height() >= win->height() * 6 / 10, qPrintable(QString::number(code.height())));
        QVERIFY(win->rect().contains(code) && win->rect().contains(line));
        QVERIFY(line.top() >= code.bottom());
        // The address has to fit on one line at its real font, since a broken address is hard to
        // type.
        QVERIFY(QFontMetrics(win->qr_address()->font()).horizontalAdvance(address) <= line.width());
        // The lower bound grows with the window up to 40 points: a height of 480 asks for 30, and
        // from 640 up it stays at 40.
        QVERIFY(win->qr_address()->font().pointSize() >= std::min(win->height() / 16, 40));
        QCOMPARE(win->qr_address()->palette().color(QPalette::WindowText), QColor(Qt::white));

        rig.live.with_state(
            [&](LiveCaptionState& st) { st.current_segment = QStringLiteral("Behind the code"); });
        QTRY_COMPARE_WITH_TIMEOUT(win->label()->text(), QStringLiteral("Behind the code"), 10000);
        // The text has reached the label, yet the label must stay hidden while the code is up.
        // Leaving the code then shows the current caption at once.
        QVERIFY(win->label()->isHidden());

        QSignalSpy wanted(rig.screen.get(), &CaptionScreen::qr_code_wanted);
        QTest::keyClick(win, Qt::Key_Q);
        QVERIFY(!rig.screen->showing_qr());
        QVERIFY(!win->label()->isHidden());
        // Leaving the code is done by the window alone, so no request may be sent for this first
        // Q.
        QCOMPARE(wanted.size(), 0);
        QTest::keyClick(win, Qt::Key_Q);
        // From the captions, Q can only ask: the address comes from outside, so the code appears
        // when the receiver of the signal calls show_qr_code, as the test does next.
        QCOMPARE(wanted.size(), 1);
        // No operator window is given this time. The screen is already open, so the code appears
        // in place, still on display 2.
        rig.screen->show_qr_code(address, rig.displays);
        QVERIFY(rig.screen->showing_qr());
        QTest::keyClick(win, Qt::Key_Escape);
        QVERIFY(!rig.screen->showing_qr());
        QCOMPARE(rig.state(), QStringLiteral("display 2"));
        // Escape works in two steps: the first one left the code, and only this one, over the
        // captions, closes the window.
        QTest::keyClick(win, Qt::Key_Escape);
        QCOMPARE(rig.state(), QStringLiteral("closed"));
    }

    // In the application, Q on the caption screen: without the caption server there is no
    // address to show and the status says where to turn it on; with it, the code of this
    // computer's audience address.
    void qr_code_key_in_the_application() {
        // Asks the system for a free port and gives it back at once, so that the application can
        // listen on it below.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        for (const bool serving : {false, true}) {
            // The file has to be complete and closed before TranslationDisplay is created, because
            // the settings for this pass are read from it. Truncate removes what the pass before
            // wrote.
            QFile config(QDir::home().filePath(".live-translator-config.json"));
            QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
            config.write(QStringLiteral(R"({"ai_notice_shown": true, "obs_enabled": %1, "obs_port": "%2"})")
                             .arg(serving ? "true" : "false")
                             .arg(port)
                             .toUtf8());
            config.close();
            TranslationDisplay app;
            if (serving) {
                // The application starts its server by itself, so the test waits until there is a
                // port before it presses Q.
                QTRY_VERIFY_WITH_TIMEOUT(app.outputs().caption_server().serving_port().has_value(), 10000);
            }
            app.window().show();
            QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
            QTest::mouseClick(app.window().screen_btn, Qt::LeftButton);
            CaptionWindow* win = app.caption_screen()._capwin;
            QVERIFY(win);
            QTest::keyClick(win, Qt::Key_Q);
            const QStringList addresses = lan_addresses();
            // A machine with only loopback has no address to offer either, so it is held to the
            // same result as one without the server.
            if (!serving || addresses.isEmpty()) {
                QVERIFY(!win->showing_qr());
                QCOMPARE(app.status(), QR_NO_SERVER_STATUS);
            } else {
                QVERIFY(win->showing_qr());
                QCOMPARE(win->qr_code()->text(), audience_url(addresses.front(), port));
                QCOMPARE(app.status(), QR_ON_SCREEN_STATUS);
            }
            app.close_caption_screen();
        }
    }

    // The window destroyed behind the caption screen's back: the mirror forgets it without a
    // word, and the next press starts from closed.
    void window_closed_from_outside() {
        ScreenRig rig;
        rig.displays = {D1, D2};
        rig.operator_rect = on(D1);
        rig.press();
        QCOMPARE(rig.state(), QStringLiteral("display 2"));
        rig.statuses.clear();
        // Deleting the window directly goes around both the close request and Escape, so the
        // caption screen gets no call. It has to find out at a later mirror, which the wait below
        // allows for.
        delete rig.screen->_capwin.data();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.screen->mirror_running(), 10000);
        QVERIFY(!rig.screen->_capwin_idx);
        QCOMPARE(rig.status(), QStringLiteral("(unchanged)"));
        rig.press();
        QCOMPARE(rig.state(), QStringLiteral("display 2"));
    }

    void escape_close_request_and_double_click() {
        ScreenRig rig;
        rig.press();
        CaptionWindow* win = rig.screen->_capwin;
        QVERIFY(QTest::qWaitForWindowExposed(win));
        QTest::mouseDClick(win, Qt::LeftButton);
        QVERIFY(win->isFullScreen());
        // Filling the screen by a double-click is not the same as being placed on a display: no
        // display index is set, and the state stays small.
        QCOMPARE(rig.state(), QStringLiteral("small"));
        // Fullscreen by a double-click, the text is sized for the screen it fills; back in
        // its window, as before.
        QTRY_VERIFY(win->height() > SMALL_CAPTION_WINDOW.height() ||
                    win->width() > SMALL_CAPTION_WINDOW.width());
        QTRY_COMPARE(rig.screen->_capwin_label->font().pointSize(), caption_font_points(win->height()));
        QCOMPARE(win->wrap_width(), caption_wrap_width(win->width()));
        QTest::mouseDClick(win, Qt::LeftButton);
        QVERIFY(!win->isFullScreen());
        // The small window has a font of its own, 40 points. The rule for displays would give 540
        // / 12 = 45, so going back has to restore the fixed value and not work it out from the
        // height.
        QCOMPARE(rig.screen->_capwin_label->font().pointSize(), SMALL_CAPTION_FONT);
        QCOMPARE(win->wrap_width(), SMALL_CAPTION_WRAP);
        // Only the left button switches to fullscreen and back.
        QTest::mouseDClick(win, Qt::RightButton);
        QVERIFY(!win->isFullScreen());

        // Used from here on in place of win, which dangles once the window has been destroyed.
        QPointer<CaptionWindow> gone = win;
        QTest::keyClick(win, Qt::Key_Escape);
        QCOMPARE(rig.state(), QStringLiteral("closed"));
        QCOMPARE(rig.status(), IDLE_STATUS);
        QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 10000);

        rig.press();
        gone = rig.screen->_capwin;
        rig.set_run(true, true);
        QVERIFY(gone->close() == false); // the close request is turned into closing the screen
        QCOMPARE(rig.state(), QStringLiteral("closed"));
        QCOMPARE(rig.status(), RUNNING);
        QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 10000);
    }

    // In the application: this system lists no displays, so the Screen button opens the small
    // caption window; Escape there closes only that window, never the application.
    void screen_button_in_the_application() {
        // Without a configuration file the application starts from its defaults, whatever an
        // earlier test has written there.
        QFile::remove(QDir::home().filePath(".live-translator-config.json"));
        TranslationDisplay app;
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        app.run_state().is_running = true; // would be cleared by quit
        QTest::mouseClick(app.window().screen_btn, Qt::LeftButton);
        CaptionWindow* win = app.caption_screen()._capwin;
        QVERIFY(win);
        // Beside or below the operator window, never over its control bar.
        const QRect bar(app.window().controls->mapToGlobal(QPoint(0, 0)), app.window().controls->size());
        QVERIFY(!win->frameGeometry().intersects(bar));
        QCOMPARE(app.status(), CAPTION_WINDOW_OPENED_STATUS_BESIDE);
        QCOMPARE(app.status_text(), CAPTION_WINDOW_OPENED_STATUS_BESIDE); // grey dot, symbol kept
        QCOMPARE(win->label()->text(), QString());
        // The caption window takes the keyboard as it opens.
        QVERIFY(QTest::qWaitForWindowActive(win));
        QTest::keyClick(win, Qt::Key_Escape);
        QVERIFY(!app.caption_screen()._capwin);
        // Still set, so Escape did not go through the quit path, and the operator window is still
        // there as well.
        QVERIFY(app.run_state().is_running);
        QVERIFY(app.window().isVisible());
        // With is_running set but no session ready, the line is left as it was.
        QCOMPARE(app.status(), CAPTION_WINDOW_OPENED_STATUS_BESIDE);
        app.run_state().is_running = false;
        QTest::mouseClick(app.window().screen_btn, Qt::LeftButton);
        // The first click opens the small window. With no displays listed there is nowhere further
        // to go, so the second one closes it, and without a run the status returns to idle.
        QTest::mouseClick(app.window().screen_btn, Qt::LeftButton);
        QVERIFY(!app.caption_screen()._capwin);
        QCOMPARE(app.status(), IDLE_STATUS);
    }
};

// Creates the QApplication that the windows, key presses and clicks in these tests need.
QTEST_MAIN(TestCaptionScreen)
#include "test_caption_screen.moc"
