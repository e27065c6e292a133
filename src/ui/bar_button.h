#pragma once

#include <QPushButton>

// A push button of the operator window's bar. Disabled, it is drawn in greys as a whole: its
// emoji, which the colour emoji font draws in its own colours whatever the text colour, fades
// with its text, so a button that cannot be pressed never looks as if it could.
class BarButton : public QPushButton {
    Q_OBJECT
  public:
    explicit BarButton(const QString& text, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
