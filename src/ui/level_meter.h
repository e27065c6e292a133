#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

// The microphone level meter: a 110 x 12 trough with one bar from the left edge.
class LevelMeter : public QWidget {
    Q_OBJECT
  public:
    static constexpr int WIDTH = 110;
    static constexpr int HEIGHT = 12;

    explicit LevelMeter(QWidget* parent = nullptr);
    // The bar's right edge in pixels (0..WIDTH) and its fill. Repaints the pixels that change,
    // at once, and nothing else; a change that moves no pixel paints nothing.
    void set_bar(int width_px, const QColor& fill);
    int bar_width() const { return bar_width_; }
    QColor bar_colour() const { return bar_colour_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int bar_width_ = 0;
    QColor bar_colour_;
};

// The pixels that differ between two bars: the strip between the two right edges, or the whole
// longer bar when the fill changes. Empty when the two look the same.
QRect level_bar_dirty_rect(int old_width, const QColor& old_fill, int new_width, const QColor& new_fill);
