#pragma once

#include <QColor>
#include <QWidget>

// The 14 x 14 dot beside the status text; its colour follows the status code. Its accessible
// description says the colour and what it means ("green: live"), so a screen reader, and a
// test reading the window over the accessibility bus, learn the state without looking.
class StatusDot : public QWidget {
    Q_OBJECT
  public:
    explicit StatusDot(QWidget* parent = nullptr);
    void set_colour(const QColor& colour);
    QColor colour() const { return colour_; }
    QSize sizeHint() const override { return {14, 14}; }

    // "green: live", "amber: waiting", "red: trouble", "grey: idle", "violet: notice"; any
    // other colour is named by its hex code.
    static QString state_words(const QColor& colour);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor colour_;
};
