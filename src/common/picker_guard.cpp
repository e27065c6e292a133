#include "common/picker_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWidget>

namespace {

const char* const CHOICE_ONLY = "vannor_choice_only";
const char* const GUARDED_WINDOW = "vannor_pickers_guarded";

// The picker `widget` is or belongs to (a spin box's or combo box's own line edit), in a
// guarded window; none otherwise.
QWidget* guarded_picker(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (PickerGuard::is_picker(w)) {
            QWidget* window = w->window();
            return window && window->property(GUARDED_WINDOW).toBool() ? w : nullptr;
        }
        if (w->isWindow()) {
            break;
        }
    }
    return nullptr;
}

} // namespace

PickerGuard* PickerGuard::instance() {
    // One guard for the process: it only remembers which picker was pressed last.
    static QPointer<PickerGuard> guard;
    if (!guard && QCoreApplication::instance()) {
        guard = new PickerGuard(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(guard);
    }
    return guard;
}

bool PickerGuard::is_picker(const QWidget* widget) {
    // A scroll bar belongs to its scroll area: the wheel scrolls the view, as it should.
    if (qobject_cast<const QScrollBar*>(widget)) {
        return false;
    }
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget);
}

void PickerGuard::guard_window(QWidget* window) {
    if (!window || !instance()) {
        return;
    }
    window->setProperty(GUARDED_WINDOW, true);
    // The wheel must not take the focus either.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (is_picker(child) && child->focusPolicy() == Qt::WheelFocus) {
            child->setFocusPolicy(Qt::StrongFocus);
        }
    }
}

void PickerGuard::choice_only(QComboBox* combo) {
    if (combo) {
        combo->setProperty(CHOICE_ONLY, true);
        combo->setFocusPolicy(Qt::StrongFocus);
    }
}

bool PickerGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::Leave && type != QEvent::FocusOut && type != QEvent::Hide) {
        return false;
    }
    if (!watched->isWidgetType()) {
        return false;
    }
    QWidget* picker = guarded_picker(static_cast<QWidget*>(watched));
    if (!picker) {
        return false;
    }
    const bool choice_only = picker->property(CHOICE_ONLY).toBool();
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        armed_ = picker;
        break;
    case QEvent::Leave:
    case QEvent::FocusOut:
    case QEvent::Hide:
        if (armed_ == picker && watched == picker) {
            armed_.clear();
        }
        break;
    case QEvent::Wheel:
        if (choice_only || armed_ != picker) {
            // Swallowed: neither the picker nor anything under it moves.
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}
