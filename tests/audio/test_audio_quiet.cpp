// (A short binary name: ALSA's JACK plugin warns, by a plain print, when the name of the
// client it makes from it is cut to 31 characters.)
// The audio libraries' own chatter stays out of the terminal: a device probe on a machine
// without a sound card or a JACK server writes nothing to stderr, and what ALSA and JACK said
// can still be had from the debug log.
#include "audio/portaudio_lock.h"

#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

QStringList logged;

void keep_message(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (QLatin1String(context.category) == QLatin1String("vannor.audio.library")) {
        logged << message;
    }
}

// What the process writes to its stderr while `work` runs.
template <typename F> QByteArray stderr_during(F&& work) {
    QTemporaryFile capture;
    if (!capture.open()) {
        return "could not capture stderr";
    }
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    work();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    capture.seek(0);
    return capture.readAll();
}

void probe_devices() {
    std::lock_guard lock(portaudio_mutex());
    if (initialise_portaudio() == paNoError) {
        Pa_GetDeviceCount();
        Pa_Terminate();
    }
}

} // namespace

class TestAudioQuiet : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void probe_writes_nothing_to_the_terminal() {
        // The machine's own ALSA configuration: its default names card 0, which a machine
        // without sound hardware lacks (this one's rig runs in the tests that ask for it).
        QLoggingCategory::setFilterRules(QStringLiteral("vannor.audio.library.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(&keep_message);
        const QByteArray written = stderr_during([] {
            probe_devices();
            probe_devices();
        });
        qInstallMessageHandler(previous);
        QVERIFY2(!written.contains("ALSA lib"), written.left(2000).constData());
        QVERIFY2(!written.contains("jack"), written.left(2000).constData());
        QVERIFY2(!written.contains("Jack"), written.left(2000).constData());
        // The application's own line still reaches the terminal.
        const QByteArray own = stderr_during([] { std::fputs("vannor: own message\n", stderr); });
        QCOMPARE(own, QByteArray("vannor: own message\n"));
        // Whatever the libraries said (on a machine with sound hardware, maybe nothing) is in the
        // debug log.
        qInfo() << logged.size() << "audio library lines went to the debug log";
    }
};

QTEST_GUILESS_MAIN(TestAudioQuiet)
#include "test_audio_quiet.moc"
