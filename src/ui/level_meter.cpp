#include "ui/level_meter.h"

#include "common/look.h"

#include <QPainter>

#include <algorithm>

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent), bar_colour_(STATE_GREEN) {
    setFixedSize(WIDTH, HEIGHT);
    setFocusPolicy(Qt::NoFocus);
}

void LevelMeter::set_bar(int width_px, const QColor& fill) {
    width_px = std::clamp(width_px, 0, WIDTH);
    if (width_px == bar_width_ && fill == bar_colour_) {
        return;
    }
    bar_width_ = width_px;
    bar_colour_ = fill;
    update();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(GREY_TROUGH));
    if (bar_width_ > 0) {
        p.fillRect(QRect(0, 0, bar_width_, HEIGHT), bar_colour_);
    }
}
