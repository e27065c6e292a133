#include "test_home.h"

#include "audio/portaudio_lock.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QByteArray env(const char* name) {
    return qgetenv(name);
}

// Runs before main() (and so before any QApplication or test object exists).
struct TestHome {
    std::unique_ptr<QTemporaryDir> owned;
    QString path;

    TestHome() {
        const QByteArray prepared = env("VANNOR_TEST_HOME");
        if (!prepared.isEmpty() && prepared == env("HOME")) {
            path = QString::fromLocal8Bit(prepared);
            return;
        }
        owned =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vannor-test-home.XXXXXX"));
        if (!owned->isValid()) {
            // Better no test at all than one that writes into a real home folder.
            std::fprintf(stderr, "test_home: cannot make a temporary home folder\n");
            std::abort();
        }
        path = owned->path();
        const QByteArray caller_home = env("HOME");
        const QString caller_asoundrc = QFile::decodeName(caller_home) + QStringLiteral("/.asoundrc");
        const QByteArray home = QFile::encodeName(path);
        qputenv("HOME", home);
        qputenv("VANNOR_TEST_HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        qputenv("XDG_DATA_HOME", home + "/.local/share");
        qputenv("XDG_CACHE_HOME", home + "/.cache");
        const QString runtime = path + QStringLiteral("/.run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        // The audio rig's devices, as scripts/run-test.sh sets them up.
        const QByteArray rig = env("VANNOR_RIG_DIR");
        if (!rig.isEmpty() && QFile::exists(QString::fromLocal8Bit(rig) + QStringLiteral("/asoundrc"))) {
            QFile::copy(QString::fromLocal8Bit(rig) + QStringLiteral("/asoundrc"),
                        path + QStringLiteral("/.asoundrc"));
            qputenv("PULSE_SERVER", "unix:" + rig + "/pulse.sock");
        } else if (!caller_home.isEmpty() && QFile::exists(caller_asoundrc)) {
            // The caller's ALSA device map (a bench's rig, say) is read, never written: a tool
            // started with a HOME of its own still finds the devices that HOME names.
            QFile::copy(caller_asoundrc, path + QStringLiteral("/.asoundrc"));
        }
    }
};

// tests/tools/check_home_guard.sh asks each binary, by VANNOR_HOME_GUARD_REPORT, where HOME went:
// a binary that writes nothing there has no guard. Children the test starts do not report.
void report_home(const QString& path) {
    const QByteArray report = env("VANNOR_HOME_GUARD_REPORT");
    if (report.isEmpty()) {
        return;
    }
    qunsetenv("VANNOR_HOME_GUARD_REPORT");
    if (std::FILE* out = std::fopen(report.constData(), "a")) {
        std::fprintf(out, "%s\n", QFile::encodeName(path).constData());
        std::fclose(out);
    }
}

TestHome& the_home() {
    static TestHome home;
    static const bool reported = (report_home(home.path), true);
    (void)reported;
    return home;
}

// Forces the move at start-up, not at the first call.
const bool moved = !the_home().path.isEmpty();

// A test binary ends with the application's threads still running, as the application does,
// and must not end in the middle of a device probe either (the idle meter's, say): that leaves
// the machine's JACK lock store locked and every later device listing waiting for ever. The
// lock is made first so that it is destroyed only after this handler has run.
const bool probes_let_finish_at_exit = [] {
    portaudio_mutex();
    return std::atexit([] { hold_portaudio_for_exit(std::chrono::seconds(5)); }) == 0;
}();

} // namespace

QString test_home() {
    return the_home().path;
}
