#pragma once

#include <QObject>

class QSocketNotifier;

// The system asking the process to end, turned into the operator's own quit (the window's
// place and the settings written, no device probe cut in half): on Linux and macOS SIGTERM
// (log-out, shut-down, `kill`), SIGHUP (its terminal closed) and SIGINT (Ctrl+C in the terminal
// it was started from). A second such signal ends the process at once, as it would without
// this. Windows ends a windowed program with a close message, which the window handles itself.
// One per process, made on the UI thread.
class QuitSignals : public QObject {
    Q_OBJECT
  public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

  Q_SIGNALS:
    void quit_requested();

  private:
    void take_signal();

    QSocketNotifier* notifier_ = nullptr;
};
