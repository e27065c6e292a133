#include "ui/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QShowEvent>

#include <algorithm>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
}

void ElidedLabel::set_full_text(const QString& text) {
    full_text_ = text;
    setToolTip(text);
    // Assistive technology (and the tests reading the window over it) gets the whole text,
    // not the part that fits.
    setAccessibleName(text);
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new font or style sheet changes how much fits.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        elide();
    }
}

void ElidedLabel::elide() {
    // A hidden label keeps the whole text, so elided() is false until showEvent makes the first
    // cut.
    if (!isVisible()) {
        if (text() != full_text_) {
            setText(full_text_);
        }
        return;
    }
    // The room inside the margins and indent the label keeps for itself.
    const int room = std::max(0, contentsRect().width() - 2 * std::max(0, indent()) - 2 * margin());
    // Contents 200 wide with indent -1 and margin 2 leave a room of 196, since a negative indent
    // counts as 0.
    const QString shown = fontMetrics().elidedText(full_text_, Qt::ElideRight, room);
    if (shown != text()) {
        setText(shown);
    }
}
