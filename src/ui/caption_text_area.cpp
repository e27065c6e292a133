#include "ui/caption_text_area.h"

#include "common/look.h"

#include <QScrollBar>
#include <QTextCursor>

namespace {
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
    setStyleSheet(QStringLiteral("QTextEdit { background: black; color: white; border: none; }"));
    document()->setDocumentMargin(40);
}

void CaptionTextArea::append_caption(const QString& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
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
