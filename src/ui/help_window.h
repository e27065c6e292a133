#pragma once

#include <QWidget>

class QTextEdit;

// One help window: the manual, read-only, in the monospaced face. Not modal; every press of
// ? Help opens another. Escape closes only the window that has it.
class HelpWindow : public QWidget {
    Q_OBJECT
  public:
    explicit HelpWindow(QWidget* parent = nullptr);
    QTextEdit* text_area = nullptr;
};

// `show_help`: opens and shows one more help window, owned by `parent` (the operator window)
// so it goes when the application does, and deleted when the operator closes it.
HelpWindow* show_help(QWidget* parent);
