#pragma once

#include <QObject>
#include <QPointer>

class QComboBox;
class QWidget;

// In a guarded window a picker (combo box, spin box, slider) changes under the wheel only
// after the operator has pressed a mouse button on it, and only until the pointer leaves it or
// it loses focus: a wheel tick over a closed picker on its way to somewhere else changes
// nothing. Keyboard focus alone does not arm it; the keys work as usual. Pickers added to the
// window later are guarded as well.
class PickerGuard : public QObject {
    Q_OBJECT
  public:
    static void guard_window(QWidget* window);
    // A combo box whose change is heavy (the live target language restarts the run): it takes
    // no wheel at all, pressed or not; a change takes a choice in its open list, or the keys
    // once it holds the focus.
    static void choice_only(QComboBox* combo);

    static bool is_picker(const QWidget* widget);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit PickerGuard(QObject* parent) : QObject(parent) {}
    static PickerGuard* instance();

    // The picker a mouse press armed; wheel events reach only it.
    QPointer<QWidget> armed_;
};
