#include "ui/help_window.h"

#include "common/look.h"
#include "ui/help_text.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QScrollBar>
#include <QShortcut>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextFrameFormat>

#include <algorithm>

namespace {
constexpr int HELP_WIDTH = 680;
constexpr int HELP_HEIGHT = 640;
constexpr int MARGIN_X = 16;
constexpr int MARGIN_Y = 12;
constexpr int FONT_POINTS = 12;
// The manual's lines are at most 70 characters; the window holds 72 columns so that none of
// them wraps (the emoji in it are a little wider than a column).
constexpr int COLUMNS = 72;
} // namespace

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(APP_NAME + QStringLiteral(" — Help"));
    apply_dark_look(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    text_area = new QTextEdit(this);
    text_area->setLineWrapMode(QTextEdit::WidgetWidth);
    text_area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont mono(MONO_FONT, FONT_POINTS);
    // Where the named face is not installed, the fallback must still be monospaced: the manual
    // is laid out in columns.
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    text_area->setFont(mono);
    // Wide enough for the columns beside the margins, the scroll bar and the frame.
    const int columns_width = QFontMetrics(mono).horizontalAdvance(QString(COLUMNS, QLatin1Char('0')));
    const int chrome =
        2 * MARGIN_X + text_area->verticalScrollBar()->sizeHint().width() + 2 * text_area->frameWidth() + 4;
    resize(std::max(HELP_WIDTH, columns_width + chrome), HELP_HEIGHT);
    text_area->setPlainText(HELP_TEXT);
    QTextDocument* doc = text_area->document();
    doc->setDocumentMargin(0);
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setLeftMargin(MARGIN_X);
    frame.setRightMargin(MARGIN_X);
    frame.setTopMargin(MARGIN_Y);
    frame.setBottomMargin(MARGIN_Y);
    doc->rootFrame()->setFrameFormat(frame);
    text_area->setReadOnly(true);
    text_area->moveCursor(QTextCursor::Start);
    layout->addWidget(text_area);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

HelpWindow* show_help(QWidget* parent) {
    auto* window = new HelpWindow(parent);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
