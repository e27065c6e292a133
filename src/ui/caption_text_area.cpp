/*
 * Shows a running caption that trims itself from the front and stays scrolled to the newest line.
 * Each append inserts at the end, measures the whole text in code points and deletes the oldest
 * part once the limit is reached. A dimmed style and a banner across the top mark the blanked
 * state; switching it and resizing both go through place_banner, which shares the height between
 * banner and text.
 */
#include "ui/caption_text_area.h"

#include "common/look.h"

#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>

namespace {
const QString LIVE_LOOK = QStringLiteral("QTextEdit { background: black; color: white; border: none; }");
const QString DIMMED_LOOK = QStringLiteral("QTextEdit { background: black; color: #55556a; border: none; }");
constexpr int BANNER_HEIGHT = 84;
constexpr int DOCUMENT_MARGIN = 40;

// A low surrogate right after a high one is skipped, so a pair counts once and a lone surrogate
// still counts as one. caption_cut_units must pair them the same way.
qsizetype count_code_points(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())) {
            ++n;
        }
    }
    return n;
}
} // namespace

// Counts in code points but returns UTF-16 units. At 799 code points nothing is cut; at 800, 301
// are dropped to leave 499, and if ten of the dropped ones are surrogate pairs the result is 311.
qsizetype caption_cut_units(const QString& content) {
    const qsizetype n = count_code_points(content);
    if (n < CaptionTextArea::CUT_AT) {
        return 0;
    }
    qsizetype to_drop = n - CaptionTextArea::KEEP;
    qsizetype i = 0;
    while (to_drop > 0 && i < content.size()) {
        i += (content.at(i).isHighSurrogate() && i + 1 < content.size() && content.at(i + 1).isLowSurrogate()) ? 2 : 1;
        --to_drop;
    }
    return i;
}

CaptionTextArea::CaptionTextArea(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFrameStyle(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font(CAPTION_FACE, 36, QFont::Bold);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    setStyleSheet(LIVE_LOOK);
    document()->setDocumentMargin(DOCUMENT_MARGIN);
    // However small the window, one line of caption stays in view.
    setMinimumHeight(fontMetrics().lineSpacing() + 2 * DOCUMENT_MARGIN + 2 * frameWidth());

    // A child of the widget and not of its viewport, so it neither scrolls with the text nor
    // shifts with the viewport margins.
    banner_ = new QLabel(CAPTIONS_OFF_BANNER, this);
    banner_->setObjectName(QStringLiteral("captions_off_banner"));
    banner_->setTextFormat(Qt::PlainText);
    banner_->setAlignment(Qt::AlignCenter);
    QFont banner_font(CAPTION_FACE, 30, QFont::Bold);
    banner_font.setStyleHint(QFont::SansSerif);
    banner_->setFont(banner_font);
    banner_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: black; }").arg(STATE_AMBER));
    banner_->hide();
}

void CaptionTextArea::set_captions_off(bool off) {
    captions_off_ = off;
    setStyleSheet(off ? DIMMED_LOOK : LIVE_LOOK);
    banner_->setVisible(off);
    place_banner();
    banner_->raise();
}

void CaptionTextArea::place_banner() {
    const int height = std::min(BANNER_HEIGHT, std::max(1, this->height()));
    banner_->setGeometry(0, 0, width(), height);
    // While the banner shows, the text scrolls in the room below it, so the newest words stay
    // readable; a window too low for both lets the banner overlap rather than lose the line.
    const int one_line = fontMetrics().lineSpacing() + 2 * DOCUMENT_MARGIN;
    const int room = this->height() - 2 * frameWidth() - one_line;
    // With a line spacing of 60 and no frame, one line needs 140: a widget 200 high reserves 60 of
    // the banner's 84, one 120 high reserves nothing.
    const int reserve = captions_off_ ? std::clamp(room, 0, height) : 0;
    // New margins resize the viewport, which leads back here through resizeEvent; the comparison
    // ends that loop.
    if (viewportMargins().top() != reserve) {
        setViewportMargins(0, reserve, 0, 0);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void CaptionTextArea::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    place_banner();
    // The text re-wraps at the new width; the newest line stays in view.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CaptionTextArea::append_caption(const QString& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    // Plain text has one unit per document position, line ends included, so the cut serves
    // directly as a cursor position.
    const qsizetype cut = caption_cut_units(toPlainText());
    if (cut > 0) {
        cursor.setPosition(0);
        cursor.setPosition(static_cast<int>(cut), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

qsizetype CaptionTextArea::code_point_count() const {
    return count_code_points(toPlainText());
}
