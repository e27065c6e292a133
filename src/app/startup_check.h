#pragma once

#include <QString>
#include <QStringList>

#include <future>
#include <optional>

// The start-up library check: the audio library must initialise and the network stack must
// have a TLS backend for the Live API. When something is missing the app prints two lines
// and opens no window.
struct StartupCheck {
    QStringList missing;
    bool ok() const { return missing.isEmpty(); }
    // Two lines: what is missing, and how to get it.
    QString message() const;
};

StartupCheck run_startup_check();
StartupCheck check_components(bool audio_ok, bool tls_ok);

// The same check begun before the application object and finished after it. Initialising the
// audio library probes every sound device the system configures (on Linux it loads every ALSA
// plugin, an AC-3 encoder with some forty codec libraries among them), and the TLS check loads
// the crypto library: run in the application's own process, the probe holds the dynamic
// loader's lock that Qt's own plugins wait for, and both leave their libraries resident for
// the whole session although the window needs neither. On Linux each half therefore runs in a
// child process of its own, forked before anything else starts; elsewhere, or when no child can
// be made or it gives no answer, the check runs in this process (the audio half on a thread of
// its own beside the application's start).
class PendingStartupCheck {
  public:
    // Call before any thread is started (the child is forked).
    PendingStartupCheck();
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

  private:
    Child audio_child_;
    Child tls_child_;
    std::future<bool> audio_;
};
