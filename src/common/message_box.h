#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// Opens an application-modal message box and returns at once; `done` runs with the button
// the operator chose (QMessageBox::NoButton when the box was closed some other way). The box
// deletes itself when it closes. Nothing waits in a nested event loop, so a box that nobody
// answers never holds up a timer, a worker's hand-over or a test.
QMessageBox* open_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                              const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                              std::function<void(QMessageBox::StandardButton)> done = {});
