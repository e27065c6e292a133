#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The system asking the process to end, turned into the operator's own quit (the window's
// place and the settings written, no device probe cut in half): on Linux and macOS SIGTERM
// (log-out, shut-down, `kill`), SIGHUP (its terminal closed) and SIGINT (Ctrl+C in the terminal
// it was started from). A second such signal ends the process at once, as it would without
// this. Windows ends a windowed program with a close message, which the window handles itself.
// One per process, made on the UI thread.
//
// The signal is read on a thread of its own and handed to the UI thread. Should the UI thread
// not take it within QUIT_GRACE (a loop held up by whatever load), the signal gets its default
// action after all and ends the process: a log-out or a shut-down is never kept waiting.
class QuitSignals : public QObject {
    Q_OBJECT
  public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    static constexpr std::chrono::milliseconds QUIT_GRACE{1000};

  Q_SIGNALS:
    void quit_requested();

  private:
    void take_signal();
    void watch();

    std::thread watcher_;
    std::mutex mutex_;
    std::condition_variable taken_changed_;
    bool taken_ = false;
};
