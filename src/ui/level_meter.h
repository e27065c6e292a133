#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <QWindow>

#include <memory>

class DirectFill;

// The microphone level meter: a 110 x 12 trough with one bar from the left edge. Where the
// platform allows, it draws its two rectangles straight into a native window of its own
// (ui/direct_fill.h) instead of through the window's backing store.
class LevelMeter : public QWidget {
    Q_OBJECT
  public:
    static constexpr int WIDTH = 110;
    static constexpr int HEIGHT = 12;

    explicit LevelMeter(QWidget* parent = nullptr);
    ~LevelMeter() override;
    // The bar's right edge in pixels (0..WIDTH) and its fill. Repaints the pixels that change,
    // at once, and nothing else; a change that moves no pixel paints nothing.
    void set_bar(int width_px, const QColor& fill);
    int bar_width() const { return bar_width_; }
    QColor bar_colour() const { return bar_colour_; }
    // Whether it draws past the backing store (known once it has been shown).
    bool draws_directly() const { return direct_ != nullptr; }
    QPaintEngine* paintEngine() const override;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void draw_directly(const QRect& area);
    void watch_windows();
    // Qt moves the meter's own window when the meter moves in its parent, not when a plain
    // ancestor moves it along (a row coming or going above its row): the window is put back
    // over its slot then, and drawn.
    void watch_ancestors();
    void follow_slot();

    int bar_width_ = 0;
    QColor bar_colour_;
    bool direct_tried_ = false;
    std::unique_ptr<DirectFill> direct_;
    QPointer<QWindow> own_window_;
    QPointer<QWindow> top_window_;
    QList<QPointer<QWidget>> ancestors_;
};

// The pixels that differ between two bars: the strip between the two right edges, or the whole
// longer bar when the fill changes. Empty when the two look the same.
QRect level_bar_dirty_rect(int old_width, const QColor& old_fill, int new_width, const QColor& new_fill);
