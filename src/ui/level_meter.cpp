#include "ui/level_meter.h"

#include "common/look.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent), bar_colour_(STATE_GREEN) {
    setFixedSize(WIDTH, HEIGHT);
    setFocusPolicy(Qt::NoFocus);
    // Every pixel is painted here, so a redraw never has to repaint the styled bar beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRect level_bar_dirty_rect(int old_width, const QColor& old_fill, int new_width, const QColor& new_fill) {
    if (old_fill != new_fill) {
        const int longer = std::max(old_width, new_width);
        return longer > 0 ? QRect(0, 0, longer, LevelMeter::HEIGHT) : QRect();
    }
    if (old_width == new_width) {
        return {};
    }
    const int left = std::min(old_width, new_width);
    return QRect(left, 0, std::max(old_width, new_width) - left, LevelMeter::HEIGHT);
}

void LevelMeter::set_bar(int width_px, const QColor& fill) {
    width_px = std::clamp(width_px, 0, WIDTH);
    const QRect dirty = level_bar_dirty_rect(bar_width_, bar_colour_, width_px, fill);
    bar_width_ = width_px;
    bar_colour_ = fill;
    if (!dirty.isEmpty()) {
        // Painted at once: the redraw comes from the meter's own tick, so waiting for the event
        // loop's next pass would only cost one more wake-up of it for the same paint.
        repaint(dirty);
    }
}

void LevelMeter::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect area = event->rect();
    const QRect bar(0, 0, bar_width_, HEIGHT);
    p.fillRect(area, QColor(GREY_TROUGH));
    if (bar_width_ > 0) {
        p.fillRect(bar.intersected(area), bar_colour_);
    }
}
