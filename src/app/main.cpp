#include "app/display_reach.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "app/startup_check.h"
#include "app/translation_display.h"
#include "audio/portaudio_lock.h"
#include "common/open_files.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/operator_window.h"
#include "ui/update_check.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// A later start asked for the window: out of the minimised state and in front, keyboard too.
void bring_to_front(QWidget* window) {
    if (!window) {
        return;
    }
    if (window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace

int main(int argc, char** argv) {
    // The update check's helper (UpdateCheck): one GET, no window.
    if (argc == 3 && std::strcmp(argv[1], FETCH_MANIFEST_ARG) == 0) {
        QCoreApplication helper(argc, argv);
        return fetch_manifest_to_stdout(QUrl(QString::fromLocal8Bit(argv[2]), QUrl::StrictMode));
    }
    // Before anything opens a file: every descriptor the system allows is ours to use.
    raise_open_files_limit();
    // The library check runs beside the application object's making (see PendingStartupCheck).
    PendingStartupCheck pending_check;
    // Qt aborts when it cannot reach the display; say why instead, and end normally.
    if (const std::optional<QString> no_display = unreachable_display(std::chrono::seconds(5))) {
        std::fprintf(stderr, "Vannor Live: %s\n", no_display->toLocal8Bit().constData());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vannor Live"));
    QApplication::setApplicationVersion(QStringLiteral(VANNOR_APP_VERSION));
    // From here a log-out or `kill` quits as the operator's Quit does (once the loop runs).
    QuitSignals quit_signals;
    // The operator window's widgets are made while the check is still out; it opens only once
    // the check has passed (and is dropped unshown when it does not, or another start has it).
    auto window = std::make_unique<OperatorWindow>();
    const StartupCheck check = pending_check.finish();
    if (!check.ok()) {
        std::fputs(check.message().toUtf8().constData(), stdout);
        std::fflush(stdout);
        return 0;
    }
    SingleInstance instance(SingleInstance::server_name_for(QDir::homePath()));
    if (!instance.claim()) {
        std::fputs("Vannor Live is already running; its window was brought to the front.\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    // Owner-only permissions and the move into the keychain, off the UI thread.
    prepare_credentials_in_background();
    TranslationDisplay display(std::move(window));
    QObject::connect(&instance, &SingleInstance::raise_requested, &app,
                     [&display] { bring_to_front(&display.window()); });
    QObject::connect(&quit_signals, &QuitSignals::quit_requested, &display, &TranslationDisplay::quit);
    display.run();
    // A setting changed just before quitting still reaches the file; a disk that does not
    // answer holds the exit up for a bounded time only.
    wait_for_settings_writes(5000);
    // So does a key typed just before: the keychain may take longer, and then the key falls
    // back to the owner-only file.
    if (credentials_store().writes_pending()) {
        wait_for_credentials_writes(20000);
    }
    // Quit ends the process at once: worker threads are not joined and nothing is torn down,
    // so no background thread can outlive the objects it reads. Only a device probe under way
    // (the idle meter's, say) is let finish: ending inside one leaves a lock store the whole
    // machine's audio programs share locked.
    hold_portaudio_for_exit(std::chrono::seconds(5));
    std::fflush(nullptr);
    std::_Exit(0);
}
