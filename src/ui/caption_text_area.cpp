#include "ui/caption_text_area.h"

#include "common/look.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {
const QString LIVE_LOOK = QStringLiteral("QTextEdit { background: black; color: white; border: none; }");
const QString DIMMED_LOOK = QStringLiteral("QTextEdit { background: black; color: #55556a; border: none; }");
constexpr int BANNER_HEIGHT = 84;
constexpr int MIN_BANNER_HEIGHT = 36;
constexpr int STALE_NOTE_HEIGHT = 40;

QLabel* make_banner(const QString& text, const char* name, int points, const QString& look, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font(CAPTION_FACE, points, QFont::Bold);
    font.setStyleHint(QFont::SansSerif);
    label->setFont(font);
    label->setStyleSheet(look);
    label->hide();
    return label;
}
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

qsizetype caption_cut_units(const QString& content) {
    const qsizetype n = count_code_points(content);
    if (n < CaptionTextArea::CUT_AT) {
        return 0;
    }
    qsizetype to_drop = n - CaptionTextArea::KEEP;
    qsizetype i = 0;
    while (to_drop > 0 && i < content.size()) {
        i += (content.at(i).isHighSurrogate() && i + 1 < content.size() && content.at(i + 1).isLowSurrogate())
                 ? 2
                 : 1;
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
    // Nothing here is ever undone: an undo record would only grow through the evening.
    document()->setUndoRedoEnabled(false);
    // The viewport fills its own background (paintEvent): opaque, a roll-up is a copy of what
    // is on show rather than a redraw of the window behind it and every line.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // However small the window, one line of caption stays in view.
    setMinimumHeight(fontMetrics().lineSpacing() + 2 * DOCUMENT_MARGIN + 2 * frameWidth());

    banner_ = make_banner(CAPTIONS_OFF_BANNER, "captions_off_banner", 30,
                          QStringLiteral("QLabel { background: %1; color: black; }").arg(STATE_AMBER), this);
    mute_banner_ =
        make_banner(MUTED_BANNER, "muted_banner", 30,
                    QStringLiteral("QLabel { background: %1; color: white; }").arg(STATE_RED), this);
    stale_note_ =
        make_banner(QString(), "stale_note", 16,
                    QStringLiteral("QLabel { background: #2a2a3a; color: %1; }").arg(STATE_AMBER), this);
}

void CaptionTextArea::set_captions_off(bool off) {
    captions_off_ = off;
    update_look();
}

void CaptionTextArea::set_muted(bool muted) {
    muted_ = muted;
    update_look();
}

void CaptionTextArea::set_stale(const QString& note) {
    if (note == stale_note_text_) {
        return;
    }
    const bool was = stale();
    stale_note_text_ = note;
    stale_note_->setText(note);
    if (was != stale()) {
        update_look();
    }
}

void CaptionTextArea::update_look() {
    const QString look = captions_off_ || stale() ? DIMMED_LOOK : LIVE_LOOK;
    if (styleSheet() != look) {
        setStyleSheet(look);
    }
    banner_->setVisible(captions_off_);
    mute_banner_->setVisible(muted_);
    stale_note_->setVisible(stale());
    place_banner();
    banner_->raise();
    mute_banner_->raise();
    stale_note_->raise();
}

void CaptionTextArea::place_banner() {
    // The banners stack from the top, the captions-off one first; the stale note sits at the
    // foot. A window too low for all of them and a line lets them overlap the text rather
    // than lose the line.
    // In a low window the banners give up height (their type with it) before they cover the
    // newest line; MIN_BANNER_HEIGHT is as low as they go.
    const int one_line = fontMetrics().lineSpacing() + 2 * DOCUMENT_MARGIN;
    const int room = this->height() - 2 * frameWidth() - one_line;
    const int shown = (captions_off_ ? 1 : 0) + (muted_ ? 1 : 0);
    const int each = shown == 0 ? BANNER_HEIGHT : std::clamp(room / shown, MIN_BANNER_HEIGHT, BANNER_HEIGHT);
    int top = 0;
    for (QLabel* label : {banner_, mute_banner_}) {
        const int height = std::min(each, std::max(1, this->height() - top));
        label->setGeometry(0, top, width(), height);
        QFont font = label->font();
        const int points = std::clamp(30 * height / BANNER_HEIGHT, 12, 30);
        if (font.pointSize() != points) {
            font.setPointSize(points);
            label->setFont(font);
        }
        if (label->isVisibleTo(this)) {
            top += height;
        }
    }
    const int note_height = std::min(STALE_NOTE_HEIGHT, std::max(1, this->height()));
    stale_note_->setGeometry(0, this->height() - note_height, width(), note_height);
    const int bottom = stale() ? note_height : 0;
    // While a banner shows, the text scrolls in the room left, so the newest words stay
    // readable.
    const int reserve_top = std::clamp(room, 0, top);
    const int reserve_bottom = std::clamp(room - reserve_top, 0, bottom);
    if (viewportMargins().top() != reserve_top || viewportMargins().bottom() != reserve_bottom) {
        setViewportMargins(0, reserve_top, 0, reserve_bottom);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void CaptionTextArea::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    place_banner();
    // The text re-wraps at the new width; the newest line stays in view.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CaptionTextArea::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        painter.fillRect(event->rect(), viewport()->palette().brush(viewport()->backgroundRole()));
    }
    QTextEdit::paintEvent(event);
}

void CaptionTextArea::append_caption(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    QScrollBar* bar = verticalScrollBar();
    const QSizeF size_before = layout->documentSize();
    // Only the line the text joins and those after it change: the layout would have the whole
    // paragraph (the whole area) drawn again for every fragment, so it is kept quiet and told
    // what changed afterwards.
    const int changed_from = end_line_top();
    {
        const QSignalBlocker quiet(layout);
        QTextCursor cursor(document());
        // In an edit block the cursor does not shape its line again to find its place.
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        cursor.endEditBlock();
    }
    bool cut_made = false;
    // UTF-16 units are never fewer than code points: below CUT_AT units there is nothing to cut.
    if (document()->characterCount() - 1 >= CUT_AT) {
        const qsizetype cut = caption_cut_units(toPlainText());
        if (cut > 0) {
            const QSignalBlocker quiet(layout);
            QTextCursor cursor(document());
            cursor.beginEditBlock();
            cursor.setPosition(static_cast<int>(cut), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.endEditBlock();
            cut_made = true;
        }
    }
    if (const QSizeF size = layout->documentSize(); size != size_before) {
        // The scroll bar's range follows the document's size.
        Q_EMIT layout->documentSizeChanged(size);
    }
    // A roll-up moves what is on show (the viewport scrolls it); what changed is drawn anew,
    // from a line above the one the text joined: marks over its letters reach into that one.
    bar->setValue(bar->maximum());
    if (cut_made) {
        viewport()->update();
    } else {
        const int top = changed_from - fontMetrics().lineSpacing() - bar->value();
        viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
    }
}

int CaptionTextArea::end_line_top() const {
    const QTextBlock last = document()->lastBlock();
    const QTextLayout* text_layout = last.layout();
    if (text_layout == nullptr || text_layout->lineCount() == 0) {
        return 0;
    }
    const QTextLine line = text_layout->lineForTextPosition(last.length() - 1);
    const QTextLine shown = line.isValid() ? line : text_layout->lineAt(text_layout->lineCount() - 1);
    const QRectF block = document()->documentLayout()->blockBoundingRect(last);
    return static_cast<int>(std::floor(block.top() + shown.y()));
}

qsizetype CaptionTextArea::code_point_count() const {
    return count_code_points(toPlainText());
}
