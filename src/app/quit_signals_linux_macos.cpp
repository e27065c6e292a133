// QuitSignals on Linux and macOS: the handler writes the signal's number into a socket pair,
// the one thing it may safely do; a watcher thread reads it from there, hands it to the UI
// thread, and gives the signal its default action if the UI thread does not take it in time.
#include "app/quit_signals.h"

#include "audio/portaudio_lock.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signal_pipe[2] = {-1, -1};
// Written by the destructor: the watcher ends.
constexpr char STOP_WATCHING = 0;
constexpr int QUIT_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};
// Within the 2 s a log-out may expect, with QUIT_GRACE.
constexpr std::chrono::milliseconds PROBE_WAIT{300};

void on_quit_signal(int number) {
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[0], &byte, 1);
    errno = saved;
}

void set_action(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (const int number : QUIT_SIGNALS) {
        ::sigaction(number, &action, nullptr);
    }
}

// The next signal number from the pipe (or STOP_WATCHING); -1 when the pipe is gone.
int next_signal() {
    for (;;) {
        pollfd fd{signal_pipe[1], POLLIN, 0};
        if (::poll(&fd, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        char byte = 0;
        const ssize_t n = ::read(signal_pipe[1], &byte, 1);
        if (n == 1) {
            return byte;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return -1;
        }
    }
}
} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0) {
        return;
    }
    for (const int fd : signal_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    watcher_ = std::thread([this] { watch(); });
    // Once: the next one gets the default action and ends the process.
    set_action(on_quit_signal, SA_RESTART | SA_RESETHAND);
}

QuitSignals::~QuitSignals() {
    set_action(SIG_DFL, 0);
    if (watcher_.joinable()) {
        [[maybe_unused]] const ssize_t n = ::write(signal_pipe[0], &STOP_WATCHING, 1);
        watcher_.join();
    }
    for (int& fd : signal_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void QuitSignals::watch() {
    for (;;) {
        const int number = next_signal();
        if (number <= 0) {
            return;
        }
        QMetaObject::invokeMethod(this, &QuitSignals::take_signal, Qt::QueuedConnection);
        std::unique_lock lock(mutex_);
        if (taken_changed_.wait_for(lock, QUIT_GRACE, [this] { return taken_; })) {
            // The UI thread has it: the operator's quit, with its own bounded waits, ends the
            // process.
            continue;
        }
        // The UI thread is held up: the signal's default action, as if it had never been
        // caught. A device probe under way gets a moment to finish (one cut in half leaves the
        // machine's shared audio lock store locked); the settings files are replaced whole or
        // not at all, so they need no wait.
        hold_portaudio_for_exit(PROBE_WAIT);
        set_action(SIG_DFL, 0);
        ::raise(number);
        return;
    }
}

void QuitSignals::take_signal() {
    {
        std::lock_guard lock(mutex_);
        taken_ = true;
    }
    taken_changed_.notify_all();
    Q_EMIT quit_requested();
}
