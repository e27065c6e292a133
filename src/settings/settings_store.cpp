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

JsonFileRead read_json_file(const QString& path) {
    JsonFileRead result;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Gone between the look and the open is still "no file".
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
            return result;
        }
        result.outcome = JsonFileRead::Outcome::Unreadable;
        result.error = file.errorString();
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.outcome = JsonFileRead::Outcome::Unreadable;
        result.error = file.errorString();
        return result;
    }
    auto parsed = parse_json_text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!parsed) {
        result.outcome = JsonFileRead::Outcome::NotJson;
        return result;
    }
    result.outcome = JsonFileRead::Outcome::Read;
    result.text = std::move(*parsed);
    return result;
}

ConfigFileLoad load_config_file_checked(const QString& path) {
    ConfigFileLoad load;
    try {
        JsonFileRead read = read_json_file(path);
        if (read.outcome == JsonFileRead::Outcome::Unreadable) {
            load.error = QStringLiteral("Could not read the settings file: %1").arg(read.error);
        } else if (read.read() && read.text.value.is_object()) {
            load.record = std::move(read.text.value);
        }
    } catch (...) {
        load.record = Json::object();
    }
    return load;
}

Json load_config_file(const QString& path) {
    return load_config_file_checked(path).record;
}

namespace {

// The file's object with the texts of its numbers; nothing when the file is there but cannot
// be read or holds no object (a missing file is an empty object).
std::optional<JsonText> read_object_for_update(const QString& path) {
    JsonFileRead read = read_json_file(path);
    switch (read.outcome) {
    case JsonFileRead::Outcome::Missing:
        return JsonText{Json::object(), {}};
    case JsonFileRead::Outcome::Read:
        if (read.text.value.is_object()) {
            return std::move(read.text);
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

bool write_settings(const QString& path, const JsonText& object) {
    return write_private_file_atomically(path, QByteArray::fromStdString(json_form(object.value, object.numbers)));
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
        auto object = read_object_for_update(path);
        if (!object) {
            // Not ours to repair: an unreadable or hand-broken file stays as it is.
            return false;
        }
        object->value[key] = value;
        return write_settings(path, *object);
    } catch (...) {
        return false;
    }
}

bool merge_write_config(const Json& result_record, const QString& path) {
    try {
        auto object = read_object_for_update(path);
        if (!object) {
            object = JsonText{Json::object(), {}};
        }
        if (result_record.is_object()) {
            for (auto it = result_record.begin(); it != result_record.end(); ++it) {
                // The run's device index belongs to the in-memory record only.
                if (it.key() == settings_keys::DEVICE_INDEX.name) {
                    continue;
                }
                object->value[it.key()] = it.value();
            }
        }
        return write_settings(path, *object);
    } catch (...) {
        return false;
    }
}
