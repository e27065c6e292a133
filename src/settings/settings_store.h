#pragma once

#include "settings/settings_record.h"

#include <QString>

// Where the settings live: one JSON object on one line in the home folder, beside the
// operator's own blocked words.
QString config_file_path();    // ~/.live-translator-config.json
QString blocklist_file_path(); // ~/.live-translator-blocklist.txt

// The settings file's record: its JSON object, or an empty object when the file is missing,
// unreadable, not JSON or not an object. Never reports anything.
Json load_config_file(const QString& path = config_file_path());
