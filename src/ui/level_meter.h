#pragma once

#include <QColor>
#include <QWidget>

// The microphone level meter: a 110 x 12 trough with one bar from the left edge.
class LevelMeter : public QWidget {
    Q_OBJECT
  public:
    static constexpr int WIDTH = 110;
    static constexpr int HEIGHT = 12;

    explicit LevelMeter(QWidget* parent = nullptr);
    // The bar's right edge in pixels (0..WIDTH) and its fill.
    void set_bar(int width_px, const QColor& fill);
    int bar_width() const { return bar_width_; }
    QColor bar_colour() const { return bar_colour_; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    int bar_width_ = 0;
    QColor bar_colour_;
};
