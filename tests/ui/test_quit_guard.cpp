/*
 * Checks how a request to quit is handled, first as a plain decision and then through the guard
 * that carries it out. quit_step turns the kind of request, the run flag and the fullscreen state
 * into one step, and the table covers all eight combinations. QuitGuard is then driven with a real
 * window and an atomic run flag: it leaves fullscreen, opens its question or emits quit_confirmed.
 * The window stays open throughout, as the guard only reports that quitting was agreed.
 */
#include "ui/quit_guard.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <atomic>

// Makes the enum known to Qt's meta-type system, which the columns of a test table go through.
Q_DECLARE_METATYPE(QuitRequest)
Q_DECLARE_METATYPE(QuitStep)

class TestQuitGuard : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void step_data() {
        QTest::addColumn<QuitRequest>("request");
        QTest::addColumn<bool>("run_on");
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<QuitStep>("step");
        QTest::newRow("Escape, no run") << QuitRequest::EscapeKey << false << false << QuitStep::Quit;
        QTest::newRow("Escape, run on") << QuitRequest::EscapeKey << true << false << QuitStep::Ask;
        // Fullscreen comes before the run for Escape: the key only leaves fullscreen, whether a
        // run is on or not. The close button ignores fullscreen, so the same two states give Ask
        // and Quit there.
        QTest::newRow("Escape in fullscreen, run on")
            << QuitRequest::EscapeKey << true << true << QuitStep::LeaveFullscreen;
        QTest::newRow("Escape in fullscreen, no run")
            << QuitRequest::EscapeKey << false << true << QuitStep::LeaveFullscreen;
        QTest::newRow("close, no run") << QuitRequest::CloseButton << false << false << QuitStep::Quit;
        QTest::newRow("close, run on") << QuitRequest::CloseButton << true << false << QuitStep::Ask;
        QTest::newRow("close in fullscreen, run on")
            << QuitRequest::CloseButton << true << true << QuitStep::Ask;
        QTest::newRow("close in fullscreen, no run")
            << QuitRequest::CloseButton << false << true << QuitStep::Quit;
    }
    void step() {
        QFETCH(QuitRequest, request);
        QFETCH(bool, run_on);
        QFETCH(bool, fullscreen);
        QFETCH(QuitStep, step);
        QCOMPARE(quit_step(request, run_on, fullscreen), step);
    }

    // With a run on the question comes up with No as the default and as Escape's answer;
    // only Yes quits, and a second request while it is open raises the same question.
    void asks_during_a_run_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("quits");
        QTest::newRow("Escape on the question") << "escape" << false;
        QTest::newRow("Return on the question") << "return" << false;
        QTest::newRow("No") << "no" << false;
        QTest::newRow("Yes") << "yes" << true;
    }
    void asks_during_a_run() {
        QFETCH(QString, answer);
        QFETCH(bool, quits);
        QWidget window;
        window.show();
        // Declared before the guard, so the flag and the window are destroyed after it.
        std::atomic<bool> run_on{true};
        QuitGuard guard(&window, run_on);
        QSignalSpy quit(&guard, &QuitGuard::quit_confirmed);
        guard.request(QuitRequest::EscapeKey);
        QMessageBox* box = guard.question();
        QVERIFY(box);
        QCOMPARE(box->text(), QUIT_QUESTION);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        QCOMPARE(box->escapeButton(), static_cast<QAbstractButton*>(box->button(QMessageBox::No)));
        // No tick on "stop and quit", no cross on "keep going".
        QVERIFY(box->button(QMessageBox::Yes)->icon().isNull());
        QVERIFY(box->button(QMessageBox::No)->icon().isNull());
        // A second request of the other kind must find the open box and not stack another one on
        // it; the pointer stays the same.
        guard.request(QuitRequest::CloseButton);
        QCOMPARE(guard.question(), box);
        // Keys are sent only once the box is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        if (answer == "escape") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (answer == "return") {
            QTest::keyClick(box, Qt::Key_Return);
        } else {
            box->button(answer == "yes" ? QMessageBox::Yes : QMessageBox::No)->click();
        }
        QTRY_VERIFY(!guard.question());
        // Two requests were made, yet Yes gives one signal: the question is answered once for
        // both.
        QCOMPARE(quit.count(), quits ? 1 : 0);
        QVERIFY(window.isVisible());
    }

    void quits_at_once_without_a_run() {
        QWidget window;
        window.show();
        std::atomic<bool> run_on{false};
        QuitGuard guard(&window, run_on);
        QSignalSpy quit(&guard, &QuitGuard::quit_confirmed);
        // The signal count is read straight after the call, so without a run the guard has to emit
        // before request returns.
        guard.request(QuitRequest::EscapeKey);
        QCOMPARE(quit.count(), 1);
        QVERIFY(!guard.question());
    }

    void escape_leaves_fullscreen_first() {
        QWidget window;
        window.showFullScreen();
        QTRY_VERIFY(window.isFullScreen());
        std::atomic<bool> run_on{true};
        QuitGuard guard(&window, run_on);
        QSignalSpy quit(&guard, &QuitGuard::quit_confirmed);
        guard.request(QuitRequest::EscapeKey);
        // Leaving fullscreen goes through the window system and can take a few turns of the event
        // loop, hence the wait.
        QTRY_VERIFY(!window.isFullScreen());
        QVERIFY(!guard.question());
        QCOMPARE(quit.count(), 0);
        // The same key a second time now finds a normal window with a run on, so it goes on to the
        // question.
        guard.request(QuitRequest::EscapeKey);
        QVERIFY(guard.question());
    }
};

QTEST_MAIN(TestQuitGuard)
#include "test_quit_guard.moc"
