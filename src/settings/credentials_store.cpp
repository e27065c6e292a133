#include "settings/credentials_store.h"

#include "settings/settings_store.h"

#include <QDir>
#include <QFile>

namespace {

Json read_credentials_object(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Json::object();
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return Json::object();
    }
    Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
    return parsed.is_object() ? parsed : Json::object();
}

} // namespace

QString credentials_file_path() {
    return QDir::home().filePath(QStringLiteral(".live-translator-credentials.json"));
}

std::optional<QString> read_credential(const QString& key) {
    return read_credential_from(credentials_file_path(), key);
}

std::optional<QString> read_credential_from(const QString& path, const QString& key) {
    try {
        const Json object = read_credentials_object(path);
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
        Json object = read_credentials_object(path);
        for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
            const std::string key = it.key().toStdString();
            const QString value = it.value().trimmed();
            if (value.isEmpty()) {
                object.erase(key);
            } else {
                object[key] = value.toStdString();
            }
        }
        return write_private_file_atomically(path, QByteArray::fromStdString(settings_json_form(object)));
    } catch (...) {
        return false;
    }
}
