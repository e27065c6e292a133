#include "app/translation_display.h"
#include "common/look.h"
#include "ui/caption_text_area.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"
#include "ui/status_dot.h"
#include "ui/window_modes.h"

#include <QFile>
#include <QFrame>
#include <QFuture>
#include <QLayout>
#include <QtTest>

#include <memory>

namespace {

// The operator window's look as F2 may change it.
struct Look {
    bool controls_visible = false;
    QRect controls;
    QRect caption;
    bool on_top = false;
    Qt::CursorShape pointer = Qt::ArrowCursor;
    // The bar's position in the window's layout; -1 is what indexOf() gives for a widget that is
    // not in it.
    int controls_slot = -1;
    bool visible = false;
    bool fullscreen = false;

    // Compares each field, so a field added here takes part in the comparisons as soon as
    // look_of() fills it.
    friend bool operator==(const Look&, const Look&) = default;
};

Look look_of(OperatorWindow& w) {
    Look l;
    l.controls_visible = w.controls->isVisible();
    l.controls = w.controls->geometry();
    l.caption = w.text_display->geometry();
    l.on_top = w.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    // In a scroll area the pointer is over the viewport, so the shape is read there and not from
    // the area itself.
    l.pointer = w.text_display->viewport()->cursor().shape();
    l.controls_slot = w.layout()->indexOf(w.controls);
    l.visible = w.isVisible();
    l.fullscreen = w.windowState().testFlag(Qt::WindowFullScreen);
    return l;
}

// Returns a heap copy, which QtTest deletes after printing the failure message.
char* describe(const Look& l) {
    return QTest::toString(
        QStringLiteral("bar %1 %2,%3 %4x%5 slot %6; caption %7,%8 %9x%10; top %11; pointer %12")
            .arg(l.controls_visible)
            .arg(l.controls.x())
            .arg(l.controls.y())
            .arg(l.controls.width())
            .arg(l.controls.height())
            .arg(l.controls_slot)
            .arg(l.caption.x())
            .arg(l.caption.y())
            .arg(l.caption.width())
            .arg(l.caption.height())
            .arg(l.on_top)
            .arg(int(l.pointer)));
}

// The operator window with overlay mode over a see-through step the test controls.
struct ModesRig {
    // Declared before the modes object and so destroyed after it: the raw widget pointers handed
    // to WindowModes stay valid for its whole life.
    OperatorWindow window;
    // A marker no real status uses, which lets a test show that nothing at all was reported.
    QString status = QStringLiteral("(unchanged)");
    QList<bool> step_calls;
    // Fails the n-th call (1-based) with this text; 0 = never.
    int fail_call = 0;
    std::unique_ptr<WindowModes> modes;

    // Records each call in the rig and fails the one the rig names.
    struct Step final : OverlayTransparency {
        explicit Step(ModesRig& r) : rig(r) {}
        // Returns an error text on failure and nothing on success. A call with other widgets than
        // the rig's is reported as a failure and not recorded, so it shows up in the status text.
        std::optional<QString> apply(QWidget* w, QAbstractScrollArea* area, bool entering) override {
            if (w != &rig.window || area != rig.window.text_display) {
                return QStringLiteral("wrong widgets");
            }
            rig.step_calls << entering;
            // Compared after the call was added, so the first call is number 1 and a fail_call of
            // 0 never matches. Clearing step_calls starts the count again.
            if (rig.fail_call == rig.step_calls.size()) {
                return QStringLiteral("the compositor said no");
            }
            return std::nullopt;
        }
        ModesRig& rig;
    };

    // The step and the lambda both keep a reference to this rig, so it has to stay where it was
    // built.
    ModesRig() {
        modes = std::make_unique<WindowModes>(&window, window.text_display, window.controls,
                                              std::make_unique<Step>(*this));
        QObject::connect(modes.get(), &WindowModes::status_changed, [this](const QString& t) { status = t; });
    }

    // Gives back a Look, so it cannot use QVERIFY, which returns without a value; a window that is
    // not exposed just leaves a warning.
    Look show() {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            qWarning("window not exposed");
        }
        window.layout()->activate();
        return look_of(window);
    }

    // Finishes pending layout work first; a snapshot taken right after a toggle could otherwise
    // still hold the old caption and bar sizes.
    Look settled() {
        window.layout()->activate();
        return look_of(window);
    }
};

} // namespace

namespace QTest {
template <> char* toString(const Look& l) {
    return describe(l);
}
} // namespace QTest

class TestWindowModes : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Entering hides the bar (the caption takes the whole window), blanks the pointer over
    // the caption and keeps the window on top; leaving puts every one of them back, so F2
    // twice returns the start-up look with the bar in its slot below the caption.
    void overlay_steps_and_way_back() {
        ModesRig rig;
        const Look start = rig.show();
        QVERIFY(start.controls_visible);
        QVERIFY(start.controls.top() >= start.caption.bottom());

        rig.modes->toggle_overlay();
        QVERIFY(rig.modes->overlay_mode());
        // Entering may apply the step more than once, so just the first call is checked here;
        // leaving must make exactly one, with false.
        QVERIFY(rig.step_calls.size() >= 1 && rig.step_calls.first() == true);
        // Qt hides a window when its flags change, as they do for staying on top, so the test
        // waits until it is shown again.
        QTRY_VERIFY(rig.window.isVisible());
        const Look overlay = rig.settled();
        QVERIFY(!overlay.controls_visible);
        QVERIFY(overlay.on_top);
        QCOMPARE(overlay.pointer, Qt::BlankCursor);
        QCOMPARE(overlay.caption, QRect(QPoint(0, 0), rig.window.size()));
        QCOMPARE(rig.status, QStringLiteral("(unchanged)"));

        // Empties the log so that the next comparison sees the calls of leaving alone.
        rig.step_calls.clear();
        rig.modes->toggle_overlay();
        QVERIFY(!rig.modes->overlay_mode());
        QCOMPARE(rig.step_calls, QList<bool>{false});
        QTRY_VERIFY(rig.window.isVisible());
        QCOMPARE(rig.settled(), start);
        QCOMPARE(rig.status, QStringLiteral("(unchanged)"));

        // And again: the way back does not drift.
        rig.modes->toggle_overlay();
        rig.modes->toggle_overlay();
        QTRY_VERIFY(rig.window.isVisible());
        QCOMPARE(rig.settled(), start);
    }

    void failures_data() {
        QTest::addColumn<bool>("enter_first");
        QTest::addColumn<int>("fail_call");
        QTest::newRow("entering fails") << false << 1;
        // Entering applies the step twice, and a failure of the second pass must undo what the
        // first one did.
        QTest::newRow("entering fails on the second pass") << false << 2;
        // Entering uses up calls 1 and 2, so call 3 is the one made on leaving.
        QTest::newRow("leaving fails") << true << 3;
    }

    // Any failure leaves overlay mode off with the normal look and the failure in the status.
    void failures() {
        QFETCH(bool, enter_first);
        QFETCH(int, fail_call);
        ModesRig rig;
        const Look start = rig.show();
        rig.fail_call = fail_call;
        if (enter_first) {
            rig.modes->toggle_overlay();
            QVERIFY(rig.modes->overlay_mode());
        }
        rig.modes->toggle_overlay();
        QVERIFY(!rig.modes->overlay_mode());
        // The step's own text follows the fixed prefix, so the operator sees the reason unchanged.
        QCOMPARE(rig.status, QStringLiteral("🔴 Transparency not supported: the compositor said no"));
        QTRY_VERIFY(rig.window.isVisible());
        QCOMPARE(rig.settled(), start);
    }

    void overlay_and_fullscreen_combine() {
        ModesRig rig;
        rig.show();
        rig.modes->toggle_fullscreen();
        QVERIFY(rig.window.windowState().testFlag(Qt::WindowFullScreen));
        rig.modes->toggle_overlay();
        QTRY_VERIFY(rig.window.isVisible());
        QVERIFY(rig.window.windowState().testFlag(Qt::WindowFullScreen));
        QVERIFY(!rig.window.controls->isVisible());
        rig.modes->toggle_overlay();
        QTRY_VERIFY(rig.window.isVisible());
        QVERIFY(rig.window.windowState().testFlag(Qt::WindowFullScreen));
        QVERIFY(rig.window.controls->isVisible());
        rig.modes->toggle_fullscreen();
        QVERIFY(!rig.window.windowState().testFlag(Qt::WindowFullScreen));
    }

#if !defined(__APPLE__) && !defined(_WIN32)
    // On this system F2 only reports that there is no overlay: nothing else changes.
    void f2_on_this_system() {
        QFile::remove(QDir::home().filePath(".live-translator-config.json"));
        TranslationDisplay app;
        app.window().show();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        // The idle status is what the first start's check finds missing (no key here): taken
        // once it has been decided, so the note is seen to give way to it.
        const QFuture<void> checked = app._check_first_start();
        QTRY_VERIFY_WITH_TIMEOUT(checked.isFinished(), 10000);
        const QString idle_status = app.status();
        const QColor idle_dot = app.window().status_dot->colour();
        QVERIFY(idle_status != OVERLAY_UNAVAILABLE_STATUS);
        app.window().layout()->activate();
        const Look start = look_of(app.window());
        for (int press = 0; press < 2; ++press) {
            QTest::keyClick(&app.window(), Qt::Key_F2);
            QVERIFY(!app.window_modes().overlay_mode());
            // A passing amber note, then the status as it was.
            QCOMPARE(app.status(), OVERLAY_UNAVAILABLE_STATUS);
            QCOMPARE(app.status_text(), QStringLiteral("Overlay mode is not available on this system"));
            QCOMPARE(app.window().status_dot->colour(), QColor(STATE_AMBER));
            app.window().layout()->activate();
            QCOMPARE(look_of(app.window()), start);
        }
        QTRY_COMPARE_WITH_TIMEOUT(app.status(), idle_status, 6000);
        QCOMPARE(app.window().status_dot->colour(), idle_dot);
    }
#endif

    void f11_in_the_application() {
        QFile::remove(QDir::home().filePath(".live-translator-config.json"));
        TranslationDisplay app;
        app.window().show();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        QTest::keyClick(&app.window(), Qt::Key_F11);
        QVERIFY(app.window().windowState().testFlag(Qt::WindowFullScreen));
        QTest::keyClick(&app.window(), Qt::Key_F11);
        QVERIFY(!app.window().windowState().testFlag(Qt::WindowFullScreen));
    }
};

QTEST_MAIN(TestWindowModes)
#include "test_window_modes.moc"
