/*
 * Builds a fixed set of rows once, all hidden, and from then on only fills, shows or hides them by
 * index. Showing or hiding a row sets its shown flag and its box together, then recomputes whether
 * the whole strip is visible. The readers take their answers from the labels, the dot and the
 * stored reason. An index out of range is ignored by the setters and gives an empty or false
 * result from the readers.
 */
#include "ui/language_rows.h"

#include "common/look.h"
#include "ui/status_dot.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// The label is made without a parent; adding it to a row's layout hands it to that row's box.
// Plain text format keeps Qt from reading markup in a name or caption.
QLabel* row_label(const char* colour, bool bold) {
    auto* label = new QLabel;
    QFont font(CAPTION_FACE, 10, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }").arg(colour, BAR_BG));
    return label;
}
} // namespace

LanguageRows::LanguageRows(int rows, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("language_rows"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(BAR_BG));
    setPalette(pal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 2, 12, 2);
    layout->setSpacing(2);
    // With a count of zero or less the loop adds nothing, and the strip stays hidden.
    for (int i = 0; i < rows; ++i) {
        Row r;
        r.box = new QWidget;
        auto* h = new QHBoxLayout(r.box);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        r.dot = new StatusDot;
        r.dot->setObjectName(QStringLiteral("language_dot_%1").arg(i));
        r.dot->set_colour(QColor(GREY_DIM));
        // Object names count from 0 but the spoken name from 1: row 0 is read as "extra language
        // 1".
        r.dot->setAccessibleName(QStringLiteral("Status of extra language %1").arg(i + 1));
        r.name = row_label(GREY_LIGHT, true);
        r.name->setObjectName(QStringLiteral("language_name_%1").arg(i));
        r.line = row_label(GREY_DIM, false);
        r.line->setObjectName(QStringLiteral("language_line_%1").arg(i));
        // A long caption never widens the window; it is cut at its start by the run already.
        r.line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        r.line->setMinimumWidth(0);
        // Beside its name whatever the script: a right-to-left caption (Arabic, Hebrew) would
        // otherwise sit at the far right, away from the language it belongs to.
        r.line->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
        h->addWidget(r.dot, 0, Qt::AlignVCenter);
        h->addWidget(r.name, 0);
        h->addWidget(r.line, 1);
        // Hidden explicitly, so showing the strip later does not bring up rows that have no
        // language yet.
        r.box->hide();
        layout->addWidget(r.box);
        rows_.push_back(r);
    }
    update_visibility();
}

// The pointer stays valid because rows_ grows only in the constructor.
const LanguageRows::Row* LanguageRows::row(int index) const {
    return index >= 0 && index < row_count() ? &rows_[static_cast<std::size_t>(index)] : nullptr;
}

void LanguageRows::show_row(int index, const QString& name, const QColor& dot, const QString& reason,
                            const QString& last_line) {
    if (!row(index)) {
        return;
    }
    Row& r = rows_[static_cast<std::size_t>(index)];
    r.name->setText(name);
    r.dot->set_colour(dot);
    r.dot->setAccessibleName(QStringLiteral("Status of %1").arg(name));
    r.reason = reason;
    // A name "French" with reason "connecting" gives "French: connecting"; without a reason the
    // hover is the name alone.
    const QString hover = reason.isEmpty() ? name : name + QStringLiteral(": ") + reason;
    r.dot->setToolTip(hover);
    r.name->setToolTip(hover);
    r.line->setText(last_line);
    r.line->setToolTip(last_line);
    r.shown = true;
    r.box->show();
    update_visibility();
}

void LanguageRows::hide_row(int index) {
    if (!row(index)) {
        return;
    }
    // Only the visibility changes: the row's texts, dot colour and reason stay readable until the
    // next show_row.
    Row& r = rows_[static_cast<std::size_t>(index)];
    r.shown = false;
    r.box->hide();
    update_visibility();
}

void LanguageRows::update_visibility() {
    bool any = false;
    // Reads the flags rather than isVisible(), which is false for every row while the strip itself
    // is hidden, so the strip could never come back.
    for (const Row& r : rows_) {
        any = any || r.shown;
    }
    setVisible(any);
}

bool LanguageRows::row_shown(int index) const {
    return row(index) && row(index)->shown;
}
QString LanguageRows::row_name(int index) const {
    return row(index) ? row(index)->name->text() : QString();
}
QColor LanguageRows::row_dot(int index) const {
    return row(index) ? row(index)->dot->colour() : QColor();
}
QString LanguageRows::row_reason(int index) const {
    return row(index) ? row(index)->reason : QString();
}
QString LanguageRows::row_line(int index) const {
    return row(index) ? row(index)->line->text() : QString();
}
