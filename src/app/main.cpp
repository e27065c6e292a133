#include "app/startup_check.h"
#include "app/translation_display.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    const StartupCheck check = run_startup_check();
    if (!check.ok()) {
        std::fputs(check.message().toUtf8().constData(), stdout);
        std::fflush(stdout);
        return 0;
    }
    QApplication app(argc, argv);
    TranslationDisplay display;
    display.run();
    return 0;
}
