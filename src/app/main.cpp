#include "app/startup_check.h"
#include "app/translation_display.h"
#include "common/open_files.h"
#include "settings/credentials_store.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Before anything opens a file: every descriptor the system allows is ours to use.
    raise_open_files_limit();
    QApplication app(argc, argv);
    const StartupCheck check = run_startup_check();
    if (!check.ok()) {
        std::fputs(check.message().toUtf8().constData(), stdout);
        std::fflush(stdout);
        return 0;
    }
    QApplication::setApplicationName(QStringLiteral("Vannor Live"));
    QApplication::setApplicationVersion(QStringLiteral(VANNOR_APP_VERSION));
    // Owner-only permissions and the move into the keychain, off the UI thread.
    prepare_credentials_in_background();
    TranslationDisplay display;
    display.run();
    // Quit ends the process at once: worker threads are not joined and nothing is torn down,
    // so no background thread can outlive the objects it reads.
    std::fflush(nullptr);
    std::_Exit(0);
}
