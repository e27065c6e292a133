#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

#include <QMessageBox>
class QWidget;

inline const QString QUIT_QUESTION = QStringLiteral("Stop translating and quit Vannor Live?");
inline const QString QUIT_QUESTION_TITLE = QStringLiteral("Vannor Live — Quit");

// How the operator asked to leave.
enum class QuitRequest { EscapeKey, CloseButton };
// What that request does now.
enum class QuitStep { LeaveFullscreen, Ask, Quit };

// Escape in fullscreen only leaves fullscreen (the reflex for getting out of it); otherwise a
// run on means asking first, and no run means quitting at once.
QuitStep quit_step(QuitRequest request, bool run_on, bool fullscreen);

// Stands between the operator's reflexes (Escape, the window's close button) and the end of
// the process: a live event is never ended by a key pressed to leave fullscreen.
class QuitGuard : public QObject {
    Q_OBJECT
  public:
    QuitGuard(QWidget* window, const std::atomic<bool>& run_on, QObject* parent = nullptr);
    ~QuitGuard() override;

    void request(QuitRequest request);
    // The question while it is open (tests, and a second request raises it).
    QMessageBox* question() const { return question_; }

  Q_SIGNALS:
    void quit_confirmed();

  private:
    void ask();

    QPointer<QWidget> window_;
    const std::atomic<bool>& run_on_;
    QPointer<QMessageBox> question_;
};
