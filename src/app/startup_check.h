#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// The start-up library check: the audio library must initialise and the network stack must
// have a TLS backend for the Live API. When something is missing, or the audio library's
// device probe does not finish in time, the app prints two lines and opens no window.
struct StartupCheck {
    QStringList missing;
    // The device probe did not finish within the deadline: the system's sound stack is stuck
    // (on Linux most often a lock store of the JACK client library that a program killed in
    // the middle of its own probe left locked). Every device listing would wait for ever.
    bool audio_stuck = false;
    bool ok() const { return missing.isEmpty() && !audio_stuck; }
    // Two lines: what is wrong, and what to do.
    QString message() const;
};

// How long the device probe may take before the sound stack counts as stuck. It takes a tenth
// of a second on a quiet machine and a few seconds on a very busy one.
inline constexpr std::chrono::milliseconds AUDIO_CHECK_DEADLINE{15000};

StartupCheck run_startup_check();
StartupCheck check_components(bool audio_ok, bool tls_ok);

// The same check begun before the application object and finished after it. On Linux each half
// runs in a child process of its own, forked before anything else starts, so that neither holds
// the dynamic loader's lock that Qt's own plugins wait for nor leaves its libraries resident for
// the whole session (the TLS check loads the crypto library). The audio half there initialises
// the library without the system's ALSA configuration: its device probe would open every PCM
// the configuration lists and load each plugin (an AC-3 encoder with some forty codec libraries
// among them), which takes 150 ms against 10 and is no part of "does the library initialise";
// the device list is the idle meter's, made once the window is up. Every host API still starts
// (JACK's client library included, so a stuck lock store of its still shows). Elsewhere, or
// when no child can be made or it gives no answer, the check runs in this process (the audio
// half on a thread of its own beside the application's start). A probe that has not answered by
// the deadline is abandoned (a child is killed; it is waiting, not holding anything) and the
// check fails.
class PendingStartupCheck {
  public:
    // The audio half's question as a child process asks it (tests give one that never answers).
    using AudioCheck = bool (*)();
    static bool audio_library_initialises();

    // Call before any thread is started (the child is forked).
    explicit PendingStartupCheck(std::chrono::milliseconds audio_deadline = AUDIO_CHECK_DEADLINE,
                                 AudioCheck child_audio_check = audio_library_initialises);
    ~PendingStartupCheck();
    PendingStartupCheck(const PendingStartupCheck&) = delete;
    PendingStartupCheck& operator=(const PendingStartupCheck&) = delete;

    // Waits for the verdict. Call once.
    StartupCheck finish();

    // One half asked of a child process.
    struct Child {
        int pid = -1;       // -1: no child
        int answer_fd = -1; // where it writes its answer
    };

    // The audio half on a thread of this process.
    struct AudioThread;

  private:
    std::chrono::steady_clock::time_point audio_deadline_;
    Child audio_child_;
    Child tls_child_;
    std::shared_ptr<AudioThread> audio_thread_;
};
