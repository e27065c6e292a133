#include "settings/settings_store.h"

#include "common/json_form.h"
#include "common/serial_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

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
    if (info.exists() && !info.isFile() && !info.isDir()) {
        // A pipe, socket or device: a read could wait forever or never end.
        result.outcome = JsonFileRead::Outcome::Unreadable;
        result.error = QStringLiteral("not a regular file");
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
    auto parsed =
        parse_json_text(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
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
        switch (read.outcome) {
        case JsonFileRead::Outcome::Missing:
            break;
        case JsonFileRead::Outcome::Unreadable:
            load.error = QStringLiteral("Could not read the settings file: %1").arg(read.error);
            break;
        case JsonFileRead::Outcome::NotJson:
            load.error = QStringLiteral("Could not read the settings file: it is not valid JSON");
            break;
        case JsonFileRead::Outcome::Read:
            if (read.text.value.is_object()) {
                load.record = std::move(read.text.value);
            } else {
                load.error = QStringLiteral("Could not read the settings file: it holds no settings object");
            }
            break;
        }
    } catch (...) {
        load.record = Json::object();
        load.error = QStringLiteral("Could not read the settings file: out of memory");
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
    return write_private_file_atomically(path,
                                         QByteArray::fromStdString(json_form(object.value, object.numbers)));
}

} // namespace

namespace {

// Every byte of `bytes` is in the open file and on the disk. Unbuffered, a write that does not
// fit fails here, not in a flush inside commit() that QSaveFile would not act on.
bool write_all_and_sync(QSaveFile& file, const QByteArray& bytes) {
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError) {
        return false;
    }
#if defined(Q_OS_UNIX)
    // A file system that reports a full disk only when the data goes out (NFS, say) says so
    // here; one that cannot sync at all is no reason to fail.
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        return false;
    }
#endif
    return true;
}

} // namespace

bool write_file_atomically(const QString& path, const QByteArray& bytes, FileAccess access) {
    const bool owner_only = access == FileAccess::OwnerOnly;
    // The old file is replaced, never written into, so its own mode does not matter; but
    // QSaveFile refuses to replace a file it could not write in place. A read-only file of ours
    // (0400) becomes owner-writable for the replacement, and gets its mode back if that fails.
    std::optional<QFileDevice::Permissions> restore;
    if (const QFileInfo existing(path);
        owner_only && existing.exists() && !existing.isSymLink() && !existing.isWritable()) {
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
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return fail();
    }
    // Owner-only before the first byte lands, so the new file never shows its content to
    // others, and it has that mode when it takes the old file's place.
    if (owner_only && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return fail();
    }
    // Anything short of the whole content keeps the old file as it was.
    if (!write_all_and_sync(file, bytes)) {
        file.cancelWriting();
        return fail();
    }
    return file.commit() || fail();
}

bool write_private_file_atomically(const QString& path, const QByteArray& bytes) {
    return write_file_atomically(path, bytes, FileAccess::OwnerOnly);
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

SerialWorker& settings_writer() {
    static SerialWorker writer(QStringLiteral("settings writer"));
    return writer;
}

QFuture<bool> save_config_key_queued(const std::string& key, const Json& value, const QString& path) {
    return settings_writer().run([key, value, path] { return save_config_key(key, value, path); });
}

QFuture<bool> merge_write_config_queued(const Json& result_record, const QString& path) {
    return settings_writer().run([result_record, path] { return merge_write_config(result_record, path); });
}

bool wait_for_settings_writes(int timeout_ms) {
    return settings_writer().wait_until_idle(timeout_ms);
}

bool merge_write_config(const Json& result_record, const QString& path) {
    try {
        auto object = read_object_for_update(path);
        if (!object) {
            // As for one key: a file that is there but could not be read or holds no object
            // is the operator's, and the settings stay in memory only.
            return false;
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
