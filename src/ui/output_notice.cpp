/*
 * Shows one message at a time under the status: amber trouble that stays, or a green all-clear
 * that a timer removes. Both go through show_text, which sets the labels and the stored strings
 * together. Each public call stops the timer first, so the latest message decides how long it
 * stays.
 */
#include "ui/output_notice.h"

#include "common/look.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
QLabel* notice_line(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // A long reason wraps in the room the row has and never widens the window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(0);
    return label;
}
} // namespace

OutputNotice::OutputNotice(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("output_notice"));
    setStyleSheet(QStringLiteral("QFrame#output_notice { background: %1; }").arg(BAR_BG));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 5);
    layout->setSpacing(1);
    reason_ = notice_line(this);
    reason_->setObjectName(QStringLiteral("output_notice_reason"));
    hint_label_ = notice_line(this);
    hint_label_->setObjectName(QStringLiteral("output_notice_hint"));
    hint_label_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; }").arg(GREY_LIGHT, BAR_BG));
    layout->addWidget(reason_);
    layout->addWidget(hint_label_);
    hide_timer_.setSingleShot(true);
    // The timeout takes the same path as a direct hide_notice call, ending in the empty-text
    // branch of show_all_clear.
    connect(&hide_timer_, &QTimer::timeout, this, &OutputNotice::hide_notice);
    hide();
}

void OutputNotice::show_trouble(const QString& text, const QString& what_to_check) {
    // An all-clear may still be counting down; left running, its timer would hide this new trouble
    // within six seconds.
    hide_timer_.stop();
    show_text(text, what_to_check, STATE_AMBER);
}

void OutputNotice::show_all_clear(const QString& text) {
    hide_timer_.stop();
    // Clears the stored strings as well as hiding, so no old message is left behind the getters.
    if (text.isEmpty()) {
        full_text_.clear();
        hint_.clear();
        hide();
        return;
    }
    show_text(text, QString(), STATE_GREEN);
    hide_timer_.start(ALL_CLEAR_SHOWN);
}

void OutputNotice::show_text(const QString& text, const QString& hint, const char* colour) {
    full_text_ = text;
    hint_ = hint;
    reason_->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; }").arg(QLatin1String(colour), BAR_BG));
    // The bell is added to the label alone; full_text_ and the accessible name keep the plain
    // text.
    reason_->setText(QStringLiteral("🔔 ") + text);
    hint_label_->setText(hint);
    hint_label_->setVisible(!hint.isEmpty());
    // A screen reader gets both lines as the notice's name.
    setAccessibleName(hint.isEmpty() ? text : text + QStringLiteral(". ") + hint);
    setToolTip(accessibleName());
    show();
}
