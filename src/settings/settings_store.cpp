#include "settings/settings_store.h"

#include <QDir>
#include <QFile>

QString config_file_path() {
    return QDir::home().filePath(QStringLiteral(".live-translator-config.json"));
}

QString blocklist_file_path() {
    return QDir::home().filePath(QStringLiteral(".live-translator-blocklist.txt"));
}

Json load_config_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Json::object();
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return Json::object();
    }
    Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        return Json::object();
    }
    return parsed;
}
