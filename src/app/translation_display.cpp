#include "app/translation_display.h"

#include <QApplication>

TranslationDisplay::TranslationDisplay() : root(std::make_unique<QWidget>()) {
    root->setWindowTitle(QStringLiteral("Vannor Live"));
    root->resize(1200, 400);
}

TranslationDisplay::~TranslationDisplay() = default;

void TranslationDisplay::run() {
    root->show();
    QApplication::exec();
}

void TranslationDisplay::quit() {
    QApplication::quit();
}
