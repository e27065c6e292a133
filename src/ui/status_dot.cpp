/*
 * Paints a circle in the last colour given and describes that colour in words; a colour change
 * goes through set_colour, which keeps description and picture in step.
 */
#include "ui/status_dot.h"

#include "common/look.h"

#include <QPainter>

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    setFocusPolicy(Qt::NoFocus);
    // Gives a new dot its description too, not just its colour.
    set_colour(QColor(GREY_DIM));
}

QString StatusDot::state_words(const QColor& colour) {
    struct Row {
        const char* colour;
        const char* words;
    };
    static const Row rows[] = {
        {STATE_GREEN, "green: live"}, {STATE_AMBER, "amber: waiting"},  {STATE_RED, "red: trouble"},
        {GREY_DIM, "grey: idle"},     {BRAND_ACCENT, "violet: notice"},
    };
    for (const Row& row : rows) {
        if (colour == QColor(row.colour)) {
            return QString::fromLatin1(row.words);
        }
    }
    return colour.name();
}

void StatusDot::set_colour(const QColor& colour) {
    colour_ = colour;
    const QString words = state_words(colour);
    // Spares assistive tools a notice when the words stay the same.
    if (accessibleDescription() != words) {
        setAccessibleDescription(words);
    }
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(BAR_BG));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    // 3 + 8 + 3 = 14, so the circle is centred.
    p.drawEllipse(QRectF(3, 3, 8, 8));
}
