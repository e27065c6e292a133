#include "ui/help_window.h"

#include "common/look.h"
#include "ui/help_text.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QScrollBar>
#include <QShortcut>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextFrameFormat>

namespace {
constexpr int HELP_WIDTH = 680;
constexpr int HELP_HEIGHT = 640;
constexpr int MARGIN_X = 16;
constexpr int MARGIN_Y = 12;
constexpr int FONT_POINTS = 12;
} // namespace

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(APP_NAME + QStringLiteral(" — Help"));
    resize(HELP_WIDTH, HELP_HEIGHT);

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
