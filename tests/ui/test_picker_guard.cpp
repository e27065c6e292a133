// A stray wheel tick must not change the show: every picker of the operator window and the
// settings dialog ignores the wheel until the operator presses a mouse button on it, and the
// live target language changes only by a choice in its open list.
#include "common/picker_guard.h"
#include "dialog_helpers.h"
#include "settings/settings_record.h"
#include "ui/operator_window.h"
#include "ui/settings_dialog.h"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// What a picker shows, as one value to compare before and after.
QString picker_value(QWidget* picker) {
    if (auto* combo = qobject_cast<QComboBox*>(picker)) {
        return QString::number(combo->currentIndex()) + QLatin1Char('|') + combo->currentText();
    }
    if (auto* slider = qobject_cast<QAbstractSlider*>(picker)) {
        return QString::number(slider->value());
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(picker)) {
        return spin->text();
    }
    return {};
}

void wheel(QWidget* picker, int steps) {
    const QPoint at = picker->rect().center();
    QWheelEvent event(at, picker->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(picker, &event);
}

// Every picker below `window`, with a value in the middle of its range so the wheel could move
// it either way.
QList<QWidget*> pickers_of(QWidget* window) {
    QList<QWidget*> found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!PickerGuard::is_picker(w)) {
            continue;
        }
        if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->count() > 2) {
            combo->setCurrentIndex(combo->count() / 2);
        }
        if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
            slider->setValue((slider->minimum() + slider->maximum()) / 2);
        }
        found << w;
    }
    return found;
}

} // namespace

class TestPickerGuard : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void closed_pickers_ignore_the_wheel_data() {
        QTest::addColumn<QString>("window");
        QTest::newRow("operator window") << "operator";
        QTest::newRow("settings dialog") << "settings";
    }

    void closed_pickers_ignore_the_wheel() {
        QFETCH(QString, window);
        SettingsRecord config;
        QWidget parent;
        std::unique_ptr<QWidget> top;
        if (window == "operator") {
            top = std::make_unique<OperatorWindow>();
        } else {
            auto dialog = std::make_unique<SettingsDialog>(
                &parent, config,
                fixed_device_lists({"0: Mic A", "1: Mic B", "2: Mic C"}, {"0: Out A", "1: Out B"}, 0));
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
            top = std::move(dialog);
        }
        top->show();
        QVERIFY(QTest::qWaitForWindowExposed(top.get()));
        const QList<QWidget*> pickers = pickers_of(top.get());
        QVERIFY(!pickers.isEmpty());
        for (QWidget* picker : pickers) {
            // Focused by the keyboard (Tab) is not a click either.
            picker->setFocus(Qt::TabFocusReason);
            const QString before = picker_value(picker);
            // Each way, one event at a time: a combo box steps one entry per event.
            for (const int steps : {1, -1}) {
                wheel(picker, steps);
                QVERIFY2(
                    picker_value(picker) == before,
                    qPrintable(
                        QStringLiteral("%1 (%2) moved").arg(picker->objectName(), picker_value(picker))));
            }
        }
    }

    // A press on a slider arms it: the wheel moves it until the pointer leaves it.
    void pressed_slider_takes_the_wheel_until_left() {
        OperatorWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSlider* slider = window.gain_scale;
        slider->setValue(20);
        const QPoint handle = slider->rect().center();
        QTest::mousePress(slider, Qt::LeftButton, {}, handle);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, handle);
        const int pressed = slider->value();
        wheel(slider, 1);
        QVERIFY(slider->value() != pressed);
        const int wheeled = slider->value();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(slider, &leave);
        wheel(slider, 1);
        QCOMPARE(slider->value(), wheeled);
    }

    // The live target language takes no wheel, also after a click; a choice in the open list
    // is what changes it.
    void target_language_takes_a_choice() {
        OperatorWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QComboBox* menu = window.lang_menu;
        menu->setCurrentIndex(menu->findText("French"));
        QSignalSpy activated(menu, &QComboBox::activated);
        menu->setFocus(Qt::MouseFocusReason);
        QTest::mousePress(menu, Qt::LeftButton, {}, menu->rect().center());
        menu->hidePopup();
        wheel(menu, -1);
        wheel(menu, 1);
        QCOMPARE(menu->currentText(), QStringLiteral("French"));
        QCOMPARE(activated.size(), 0);

        menu->showPopup();
        QAbstractItemView* list = menu->view();
        QTRY_VERIFY(list->isVisible());
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(activated.size(), 1);
        QVERIFY(menu->currentText() != QStringLiteral("French"));
    }
};

QTEST_MAIN(TestPickerGuard)
#include "test_picker_guard.moc"
