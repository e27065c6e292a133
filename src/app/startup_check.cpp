#include "app/startup_check.h"

#include "settings/portaudio_lock.h"

#include <QSslSocket>

#include <portaudio.h>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
bool portaudio_usable() {
    std::lock_guard lock(portaudio_mutex());
    if (initialise_portaudio() != paNoError) {
        return false;
    }
    Pa_Terminate();
    return true;
}

std::future<bool> audio_check_on_a_thread() {
    try {
        return std::async(std::launch::async, portaudio_usable);
    } catch (...) {
        // No thread to spare: the check runs when its verdict is asked for.
        return std::async(std::launch::deferred, portaudio_usable);
    }
}

#if defined(Q_OS_LINUX)
constexpr char YES = '1';
constexpr char NO = '0';

bool tls_usable() {
    return QSslSocket::supportsSsl();
}

PendingStartupCheck::Child fork_check(bool (*check)()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const char answer = check() ? YES : NO;
        const ssize_t written = ::write(fds[1], &answer, 1);
        // Nothing of the parent's (buffers, exit handlers) is the child's to run.
        ::_exit(written == 1 ? 0 : 1);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

// The child's answer, or nothing when it ended without giving one. The child is reaped.
std::optional<bool> collect(PendingStartupCheck::Child& child) {
    if (child.pid <= 0) {
        return std::nullopt;
    }
    char answer = 0;
    ssize_t n = 0;
    do {
        n = ::read(child.answer_fd, &answer, 1);
    } while (n < 0 && errno == EINTR);
    ::close(child.answer_fd);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child = {};
    if (n != 1) {
        return std::nullopt;
    }
    return answer == YES;
}
#endif
} // namespace

QString StartupCheck::message() const {
    return QStringLiteral("Missing components: %1\n").arg(missing.join(QStringLiteral(", "))) +
           QStringLiteral("Install them (Debian: sudo apt-get install libportaudio2 libqt6network6 "
                          "openssl; macOS: brew install portaudio qt) and start Vannor Live again.\n");
}

StartupCheck check_components(bool audio_ok, bool tls_ok) {
    StartupCheck check;
    if (!audio_ok) {
        check.missing << QStringLiteral("PortAudio (audio input and output)");
    }
    if (!tls_ok) {
        check.missing << QStringLiteral("TLS for Qt Network (Live API client)");
    }
    return check;
}

StartupCheck run_startup_check() {
    return check_components(portaudio_usable(), QSslSocket::supportsSsl());
}

PendingStartupCheck::PendingStartupCheck() {
#if defined(Q_OS_LINUX)
    audio_child_ = fork_check(portaudio_usable);
    tls_child_ = fork_check(tls_usable);
    if (audio_child_.pid > 0) {
        return;
    }
#endif
    audio_ = audio_check_on_a_thread();
}

PendingStartupCheck::~PendingStartupCheck() {
#if defined(Q_OS_LINUX)
    collect(audio_child_);
    collect(tls_child_);
#endif
}

StartupCheck PendingStartupCheck::finish() {
    std::optional<bool> audio;
    std::optional<bool> tls;
#if defined(Q_OS_LINUX)
    audio = collect(audio_child_);
    tls = collect(tls_child_);
#endif
    // A half no child answered (none could be made, or it was killed) is asked here.
    if (!tls) {
        tls = QSslSocket::supportsSsl();
    }
    if (!audio) {
        audio = audio_.valid() ? audio_.get() : portaudio_usable();
    }
    return check_components(*audio, *tls);
}
