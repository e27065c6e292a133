#pragma once

#include <QString>
#include <QStringList>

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
