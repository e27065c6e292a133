#pragma once

#include <QColor>
#include <QWidget>

// The 14 x 14 dot beside the status text; its colour follows the status code.
class StatusDot : public QWidget {
    Q_OBJECT
  public:
    explicit StatusDot(QWidget* parent = nullptr);
    void set_colour(const QColor& colour);
    QColor colour() const { return colour_; }
    QSize sizeHint() const override { return {14, 14}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QColor colour_;
};
