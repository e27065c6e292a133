/*
 * Paints a smooth circle over the bar's background; a new colour is stored and shown at the next
 * repaint.
 */
#include "ui/status_dot.h"

#include "common/look.h"

#include <QPainter>

StatusDot::StatusDot(QWidget* parent) : QWidget(parent), colour_(GREY_DIM) {
    setFixedSize(14, 14);
    setFocusPolicy(Qt::NoFocus);
}

void StatusDot::set_colour(const QColor& colour) {
    colour_ = colour;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(BAR_BG));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    // 3 + 8 + 3 = 14, an even margin all round.
    p.drawEllipse(QRectF(3, 3, 8, 8));
}
