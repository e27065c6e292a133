#include "app/startup_check.h"

#include "audio/portaudio_lock.h"

#include <QCoreApplication>
#include <QSslSocket>

#include <portaudio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
using Clock = std::chrono::steady_clock;

bool portaudio_usable() {
    std::lock_guard lock(portaudio_mutex());
    if (initialise_portaudio() != paNoError) {
        return false;
    }
    Pa_Terminate();
    return true;
}
} // namespace

// On a detached thread, so a probe that never returns holds up neither the verdict nor the
// process's end (the future of std::async would wait for it in its destructor).
struct PendingStartupCheck::AudioThread {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> answer;
};

namespace {
std::shared_ptr<PendingStartupCheck::AudioThread> audio_check_on_a_thread() {
    auto state = std::make_shared<PendingStartupCheck::AudioThread>();
    try {
        std::thread([state] {
            const bool usable = portaudio_usable();
            std::lock_guard lock(state->mutex);
            state->answer = usable;
            state->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return state;
}

// The thread's answer, or nothing when it has none by the deadline.
std::optional<bool> await_answer(PendingStartupCheck::AudioThread& state, Clock::time_point deadline) {
    std::unique_lock lock(state.mutex);
    state.answered.wait_until(lock, deadline, [&state] { return state.answer.has_value(); });
    return state.answer;
}

#if defined(Q_OS_LINUX)
constexpr char YES = '1';
constexpr char NO = '0';

bool tls_usable() {
    // The TLS backends are plugins, and the plugin loader watches the application object: asked
    // without one it connects to nothing and says so on stderr. The child is forked before the
    // parent's application object (and any thread), so it makes its own.
    int argc = 1;
    char name[] = "vannor-live";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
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

struct ChildAnswer {
    std::optional<bool> answer; // nothing: the child ended without one, or there was none
    bool late = false;          // the deadline passed first
};

// Waits for the child's answer until the deadline; a child still at work then is killed (it
// waits on something that does not come: killing it cuts no lock in half). Reaps the child.
ChildAnswer collect(PendingStartupCheck::Child& child, Clock::time_point deadline) {
    if (child.pid <= 0) {
        return {};
    }
    ChildAnswer result;
    char answer = 0;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{child.answer_fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            result.late = true;
            ::kill(child.pid, SIGKILL);
            break;
        }
        ssize_t n = 0;
        do {
            n = ::read(child.answer_fd, &answer, 1);
        } while (n < 0 && errno == EINTR);
        if (n == 1) {
            result.answer = answer == YES;
        }
        break;
    }
    ::close(child.answer_fd);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child = {};
    return result;
}
#endif
} // namespace

QString StartupCheck::message() const {
    if (audio_stuck) {
        return QStringLiteral("The sound system did not answer: listing the audio devices took longer than "
                              "%1 seconds.\n")
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(AUDIO_CHECK_DEADLINE).count()) +
               QStringLiteral(
                   "A sound library on this computer is stuck, most often after an audio program "
                   "was stopped while it started. Restart the computer and start Vannor Live again.\n");
    }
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

bool PendingStartupCheck::audio_library_initialises() {
#if defined(VANNOR_HAVE_ALSA) && defined(Q_OS_LINUX)
    // Only ever in the child: the process's own probes read the system's configuration. This
    // one has a single device that opens nothing (PortAudio's ALSA host needs one at least).
    static constexpr char MINIMAL_CONFIGURATION[] = "pcm.default { type null }\n";
    const int fd = ::memfd_create("alsa-check", MFD_CLOEXEC);
    if (fd >= 0 && ::write(fd, MINIMAL_CONFIGURATION, sizeof MINIMAL_CONFIGURATION - 1) ==
                       static_cast<ssize_t>(sizeof MINIMAL_CONFIGURATION - 1)) {
        ::setenv("ALSA_CONFIG_PATH", QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), 1);
    }
#endif
    return portaudio_usable();
}

PendingStartupCheck::PendingStartupCheck(std::chrono::milliseconds audio_deadline,
                                         AudioCheck child_audio_check)
    : audio_deadline_(Clock::now() + audio_deadline) {
#if defined(Q_OS_LINUX)
    audio_child_ = fork_check(child_audio_check);
    tls_child_ = fork_check(tls_usable);
    if (audio_child_.pid > 0) {
        return;
    }
#endif
    audio_thread_ = audio_check_on_a_thread();
}

PendingStartupCheck::~PendingStartupCheck() {
#if defined(Q_OS_LINUX)
    collect(audio_child_, audio_deadline_);
    collect(tls_child_, audio_deadline_);
#endif
}

StartupCheck PendingStartupCheck::finish() {
    std::optional<bool> audio;
    std::optional<bool> tls;
    bool audio_late = false;
#if defined(Q_OS_LINUX)
    const ChildAnswer audio_answer = collect(audio_child_, audio_deadline_);
    audio = audio_answer.answer;
    audio_late = audio_answer.late;
    tls = collect(tls_child_, audio_deadline_).answer;
#endif
    // A half no child answered (none could be made, or it was killed) is asked here, the audio
    // half under the same deadline.
    if (!tls) {
        tls = QSslSocket::supportsSsl();
    }
    if (!audio && !audio_late) {
        if (!audio_thread_) {
            audio_thread_ = audio_check_on_a_thread();
        }
        audio = audio_thread_ ? await_answer(*audio_thread_, audio_deadline_) : portaudio_usable();
        audio_late = !audio;
    }
    StartupCheck check = check_components(audio.value_or(true), *tls);
    check.audio_stuck = audio_late;
    return check;
}
