#include "settings/settings_store.h"

#include "settings/json_form.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <charconv>
#include <cmath>
#include <optional>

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

namespace {

enum class FileRead { Missing, Unreadable, Read };

FileRead read_whole_file(const QString& path, QByteArray& bytes) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return FileRead::Missing;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return FileRead::Unreadable;
    }
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError ? FileRead::Read : FileRead::Unreadable;
}

std::optional<Json> parse_object(const QByteArray& bytes) {
    Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

bool write_settings(const QString& path, const Json& object) {
    return write_private_file_atomically(path, QByteArray::fromStdString(json_form(object)));
}

} // namespace

bool write_private_file_atomically(const QString& path, const QByteArray& bytes) {
    // The old file is replaced, never written into, so its own mode does not matter; but
    // QSaveFile refuses to replace a file it could not write in place. A read-only file of ours
    // (0400) becomes owner-writable for the replacement, and gets its mode back if that fails.
    std::optional<QFileDevice::Permissions> restore;
    if (const QFileInfo existing(path); existing.exists() && !existing.isSymLink() && !existing.isWritable()) {
        const QFileDevice::Permissions before = QFile::permissions(path);
        if (QFile::setPermissions(path, before | QFileDevice::WriteOwner)) {
            restore = before;
        }
    }
    const auto fail = [&path, &restore] {
        if (restore) {
            QFile::setPermissions(path, *restore);
        }
        return false;
    };
    QSaveFile file(path);
    // No fallback to writing in place: a folder we cannot create files in fails the write.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        return fail();
    }
    // Owner-only before the first byte lands, so the new file never shows its content to
    // others, and it has that mode when it takes the old file's place.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return fail();
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return fail();
    }
    return file.commit() || fail();
}

bool save_config_key(const std::string& key, const Json& value, const QString& path) {
    try {
        Json object = Json::object();
        QByteArray bytes;
        switch (read_whole_file(path, bytes)) {
        case FileRead::Missing:
            break;
        case FileRead::Unreadable:
            return false;
        case FileRead::Read: {
            auto parsed = parse_object(bytes);
            if (!parsed) {
                // Not ours to repair: a hand-broken file stays as it is.
                return false;
            }
            object = std::move(*parsed);
            break;
        }
        }
        object[key] = value;
        return write_settings(path, object);
    } catch (...) {
        return false;
    }
}

bool merge_write_config(const Json& result_record, const QString& path) {
    try {
        Json object = Json::object();
        QByteArray bytes;
        if (read_whole_file(path, bytes) == FileRead::Read) {
            if (auto parsed = parse_object(bytes)) {
                object = std::move(*parsed);
            }
        }
        if (result_record.is_object()) {
            for (auto it = result_record.begin(); it != result_record.end(); ++it) {
                // The run's device index belongs to the in-memory record only.
                if (it.key() == settings_keys::DEVICE_INDEX.name) {
                    continue;
                }
                object[it.key()] = it.value();
            }
        }
        return write_settings(path, object);
    } catch (...) {
        return false;
    }
}
