#pragma once

#include "common/json_form.h"
#include "settings/settings_record.h"

#include <QFuture>
#include <QString>

#include <string>

class SerialWorker;

// Where the settings live: one JSON object on one line in the home folder, beside the
// operator's own blocked words.
QString config_file_path();    // ~/.live-translator-config.json
QString blocklist_file_path(); // ~/.live-translator-blocklist.txt

// One read of a JSON file. A read that fails for any reason but "there is no file" says why,
// so that a full descriptor table or a permission problem is never taken for a missing key.
struct JsonFileRead {
    enum class Outcome {
        Missing,    // no file
        Unreadable, // the file is there but could not be read (or is no regular file): `error` says why
        NotJson,    // read, but not JSON (in the sense of Python's json module)
        Read,       // `text` holds it
    };
    Outcome outcome = Outcome::Missing;
    JsonText text;
    QString error; // Unreadable: the system's words ("Too many open files", "Permission denied")
    bool read() const { return outcome == Outcome::Read; }
};
JsonFileRead read_json_file(const QString& path);

// The settings file's record: its JSON object, or an empty object when the file is missing,
// unreadable, not JSON or not an object. Never reports anything; `load_config_file_checked`
// says why the file could not be read. The credentials file is read the same way.
Json load_config_file(const QString& path = config_file_path());

struct ConfigFileLoad {
    Json record = Json::object();
    // Empty when the file was read or is missing; otherwise why the record is empty, such as
    // "Could not read the settings file: Permission denied" (also for a file that is not JSON,
    // holds no object, or is a pipe or a device, which is never read).
    QString error;
};
ConfigFileLoad load_config_file_checked(const QString& path = config_file_path());

// The per-key write behind `_save_config_key`: reads the file's current object (an empty one
// when there is no file), sets `key` to `value` in place or at the end, and replaces the file
// atomically with owner-only permissions. A file that cannot be read, does not parse or holds
// no JSON object is left untouched. Never throws; true when the file was written.
bool save_config_key(const std::string& key, const Json& value, const QString& path = config_file_path());

// The one writer of the settings file. Every write the application makes (a control's key, the
// dialog's Start and Save, a notice shown) is queued here and returned from at once, so the UI
// thread never waits on the disk: the writes run one at a time on a thread of their own, in the
// order they were queued, each reading the file as the previous one left it and replacing it
// atomically, so no two writes interleave and none loses another's key. The future says
// whether the file was written.
QFuture<bool> save_config_key_queued(const std::string& key, const Json& value,
                                     const QString& path = config_file_path());
QFuture<bool> merge_write_config_queued(const Json& result_record, const QString& path = config_file_path());
// That writer, for the other files the settings dialog writes with them (the blocked-words
// file), so that they too keep their order and never block the UI thread.
SerialWorker& settings_writer();
// Waits until every write queued before the call has run, at most `timeout_ms`; true when they
// all ran. For the end of the process (a value set just before quitting still lands) and for
// tests that read the file.
bool wait_for_settings_writes(int timeout_ms = 10000);

// The whole-record merge write of the settings dialog's Start and Save: every member of
// `result_record` but `device_index` goes into the file's current object (an empty one when
// there is no file), replacing same-named members and adding the rest at the end in the
// record's order. A file that is there but cannot be read, does not parse or holds no object
// is the operator's and is left untouched: the write fails. Atomic, owner-only. Never throws;
// true when the file was written.
bool merge_write_config(const Json& result_record, const QString& path = config_file_path());

// Who may read a file written by `write_file_atomically`: its owner alone (made so before the
// first byte), or whoever the usual mode lets (a new file) or the old file's mode let.
enum class FileAccess { OwnerOnly, Usual };

// Replaces the file at `path` with `bytes`: a temporary file in the same folder, written
// unbuffered and synced, then renamed over the old file, so a crash or a full disk never
// leaves a half-written or empty file. Any failure keeps the old file as it was; true when
// the new content is in place.
bool write_file_atomically(const QString& path, const QByteArray& bytes, FileAccess access);

// The settings and credentials files: owner read/write only.
bool write_private_file_atomically(const QString& path, const QByteArray& bytes);
