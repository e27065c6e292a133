#pragma once

#include <QString>
#include <QStringList>

#include <future>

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

// The same check in two halves, so that the slow half (the audio library loads every sound
// plugin the system lists) runs beside the application's own start: begin_audio_check() starts
// it on a thread of its own, finish_startup_check() checks TLS, waits for the audio verdict and
// gives the whole result.
std::future<bool> begin_audio_check();
StartupCheck finish_startup_check(std::future<bool>& audio);
StartupCheck check_components(bool audio_ok, bool tls_ok);
