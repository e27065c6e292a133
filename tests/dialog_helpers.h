#pragma once
// Helpers the dialog tests share: finding a message box by its title, and whole-file reads and
// writes for the settings and credentials files.
#include "settings/credentials_store.h"
#include "settings/settings_store.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>
#include <QTest>

// The visible message box titled `title`, or null.
inline QMessageBox* find_box(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->windowTitle() == title) {
            return box;
        }
    }
    return nullptr;
}

// Empty when the file cannot be read. Settings and keys writes queued so far land first, so
// the read sees what the dialog stored.
inline QByteArray read_file(const QString& path) {
    wait_for_settings_writes();
    wait_for_credentials_writes();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the folder if need be; fails the calling test when the file cannot be written.
inline void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
