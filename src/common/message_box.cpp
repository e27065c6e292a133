#include "common/message_box.h"

#include "common/look.h"

#include <QPointer>

QMessageBox* open_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                              const QString& text, QMessageBox::StandardButtons buttons,
                              std::function<void(QMessageBox::StandardButton)> done) {
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    apply_dark_look(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, done = std::move(done)](int) {
        if (!done) {
            return;
        }
        // clickedButton() is null when the box was closed by the window manager or Escape.
        QAbstractButton* clicked = box->clickedButton();
        const auto button = clicked ? box->standardButton(clicked) : QMessageBox::NoButton;
        done(button);
    });
    // show(), not open(): open() would make the box modal to its parent window alone.
    box->show();
    return box;
}
