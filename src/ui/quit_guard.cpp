/*
 * Turns a request to leave into one of three steps: drop fullscreen, ask, or quit at once.
 * request() gathers the window state and the run flag, and quit_step() decides from those values
 * alone. ask() opens a box and returns without waiting, so the answer comes later through the
 * box's finished signal. Both ways to quit end in quit_confirmed; ending the process is left to
 * whoever listens.
 */
#include "ui/quit_guard.h"

#include "common/look.h"

#include <QAbstractButton>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

QuitStep quit_step(QuitRequest request, bool run_on, bool fullscreen) {
    if (request == QuitRequest::EscapeKey && fullscreen) {
        return QuitStep::LeaveFullscreen;
    }
    return run_on ? QuitStep::Ask : QuitStep::Quit;
}

// The flag is kept as a reference, so it must outlive this guard; each request reads it afresh.
QuitGuard::QuitGuard(QWidget* window, const std::atomic<bool>& run_on, QObject* parent)
    : QObject(parent), window_(window), run_on_(run_on) {}

QuitGuard::~QuitGuard() {
    // The box is the window's child, not the guard's, so it is deleted here; once it has deleted
    // itself the pointer is null and this does nothing.
    delete question_.data();
}

void QuitGuard::request(QuitRequest request) {
    const bool fullscreen = window_ && window_->isFullScreen();
    switch (quit_step(request, run_on_.load(), fullscreen)) {
    case QuitStep::LeaveFullscreen:
        // Only the fullscreen bit is cleared, so a maximized window stays maximized. This step
        // implies a live window_, since fullscreen is false without one.
        window_->setWindowState(window_->windowState() & ~Qt::WindowFullScreen);
        break;
    case QuitStep::Ask:
        ask();
        break;
    case QuitStep::Quit:
        Q_EMIT quit_confirmed();
        break;
    }
}

void QuitGuard::ask() {
    if (question_) {
        question_->raise();
        question_->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, QUIT_QUESTION_TITLE, QUIT_QUESTION,
                                QMessageBox::Yes | QMessageBox::No, window_);
    apply_dark_look(box);
    box->setTextFormat(Qt::PlainText);
    // No is what Return and Escape give: a second reflexive key press keeps the show on.
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    // No style icons: a green tick on "stop and quit" and a red cross on "keep going" read the
    // wrong way round.
    for (const QMessageBox::StandardButton button : {QMessageBox::Yes, QMessageBox::No}) {
        if (QAbstractButton* b = box->button(button)) {
            b->setIcon(QIcon());
        }
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    question_ = box;
    connect(box, &QMessageBox::finished, this, [this, box](int) {
        QAbstractButton* clicked = box->clickedButton();
        if (clicked && box->standardButton(clicked) == QMessageBox::Yes) {
            Q_EMIT quit_confirmed();
        }
    });
    box->show();
    box->raise();
    box->activateWindow();
}
