/*
 * Both public calls go through show_text, which stores the full text, colours the label and
 * displays an elided copy. The single-shot timer sets how long that lasts. Trouble stays without a
 * countdown, while an all-clear is hidden when its countdown ends.
 */
#include "ui/output_notice.h"

#include "common/look.h"

#include <QFontMetrics>

OutputNotice::OutputNotice(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("output_notice"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setMaximumWidth(MAX_WIDTH_PX);
    hide_timer_.setSingleShot(true);
    connect(&hide_timer_, &QTimer::timeout, this, &QWidget::hide);
    hide();
}

void OutputNotice::show_trouble(const QString& text) {
    // A countdown still running from an earlier all-clear would hide this trouble.
    hide_timer_.stop();
    show_text(text, STATE_AMBER);
}

void OutputNotice::show_all_clear(const QString& text) {
    if (text.isEmpty()) {
        hide_timer_.stop();
        full_text_.clear();
        hide();
        return;
    }
    show_text(text, STATE_GREEN);
    hide_timer_.start(ALL_CLEAR_SHOWN);
}

void OutputNotice::show_text(const QString& text, const char* colour) {
    full_text_ = text;
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }").arg(QLatin1String(colour), BAR_BG));
    const QString shown = QStringLiteral("🔔 ") + text;
    setText(fontMetrics().elidedText(shown, Qt::ElideRight, MAX_WIDTH_PX));
    setToolTip(shown);
    show();
}
