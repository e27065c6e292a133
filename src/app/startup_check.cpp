#include "app/startup_check.h"

#include "settings/portaudio_lock.h"

#include <QSslSocket>

#include <portaudio.h>

namespace {
bool portaudio_usable() {
    std::lock_guard lock(portaudio_mutex());
    if (initialise_portaudio() != paNoError) {
        return false;
    }
    Pa_Terminate();
    return true;
}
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

std::future<bool> begin_audio_check() {
    try {
        return std::async(std::launch::async, portaudio_usable);
    } catch (...) {
        // No thread to spare: the check runs when its verdict is asked for.
        return std::async(std::launch::deferred, portaudio_usable);
    }
}

StartupCheck finish_startup_check(std::future<bool>& audio) {
    const bool tls_ok = QSslSocket::supportsSsl();
    return check_components(audio.valid() ? audio.get() : portaudio_usable(), tls_ok);
}
