#include "settings/credentials_store.h"

#include "settings/json_form.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFile>


QString credentials_file_path() {
    return QDir::home().filePath(QStringLiteral(".live-translator-credentials.json"));
}

std::optional<QString> read_credential(const QString& key) {
    return read_credential_from(credentials_file_path(), key);
}

std::optional<QString> read_credential_from(const QString& path, const QString& key) {
    try {
        const Json object = load_config_file(path);
        const auto it = object.find(key.toStdString());
        if (it == object.end() || !it->is_string()) {
            return std::nullopt;
        }
        const QString value = QString::fromStdString(it->get<std::string>()).trimmed();
        if (value.isEmpty()) {
            return std::nullopt;
        }
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

bool write_credentials(const QMap<QString, QString>& changed, const QString& path) {
    try {
        Json object = load_config_file(path);
        for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
            const std::string key = it.key().toStdString();
            const QString value = it.value().trimmed();
            if (value.isEmpty()) {
                object.erase(key);
            } else {
                object[key] = value.toStdString();
            }
        }
        return write_private_file_atomically(path, QByteArray::fromStdString(json_form(object)));
    } catch (...) {
        return false;
    }
}
