#pragma once

#include "settings/settings_record.h"

#include <QString>

#include <string>

// Where the settings live: one JSON object on one line in the home folder, beside the
// operator's own blocked words.
QString config_file_path();    // ~/.live-translator-config.json
QString blocklist_file_path(); // ~/.live-translator-blocklist.txt

// The settings file's record: its JSON object, or an empty object when the file is missing,
// unreadable, not JSON or not an object. Never reports anything. The credentials file is read
// the same way.
Json load_config_file(const QString& path = config_file_path());

// The per-key write behind `_save_config_key`: reads the file's current object (an empty one
// when there is no file), sets `key` to `value` in place or at the end, and replaces the file
// atomically with owner-only permissions. A file that cannot be read, does not parse or holds
// no JSON object is left untouched. Never throws; true when the file was written.
bool save_config_key(const std::string& key, const Json& value, const QString& path = config_file_path());

// The whole-record merge write of the settings dialog's Start: every member of `result_record`
// but `device_index` goes into the file's current object (an empty one when the file is
// missing, unreadable, unparsable or not an object), replacing same-named members and adding
// the rest at the end in the record's order. Atomic, owner-only. Never throws; true when the
// file was written.
bool merge_write_config(const Json& result_record, const QString& path = config_file_path());

// Replaces the file at `path` with `bytes`: a temporary file in the same folder, made owner
// read/write only before anything is written to it, then renamed over the old file, so a crash
// or a full disk never leaves a half-written file. Used for the settings and credentials files.
bool write_private_file_atomically(const QString& path, const QByteArray& bytes);
