#pragma once

#include <QMap>
#include <QString>

#include <optional>

// The operator's secrets live apart from the settings, in a file of their own that only the
// owner can read: never merged into the settings file, never logged, never shown in a status.
inline const QString GEMINI_API_KEY = QStringLiteral("gemini_api_key");
inline const QString RELAY_KEY = QStringLiteral("relay_key");

QString credentials_file_path(); // ~/.live-translator-credentials.json

// The stored value of `key` ("gemini_api_key", "relay_key"), trimmed; read from the file at
// each call so a key entered meanwhile is used at once. Nothing when the file is missing,
// unreadable or broken, or the value is missing, not a string or blank. Never throws.
std::optional<QString> read_credential(const QString& key);
// The same from the file at `path` (tests, other homes).
std::optional<QString> read_credential_from(const QString& path, const QString& key);

// Stores the changed keys: a non-blank value is set (trimmed), a blank one removes the key.
// Other keys in the file stay. A file that cannot be parsed holds no usable key and is
// replaced. Written atomically, owner read/write only. Never throws; true when written.
bool write_credentials(const QMap<QString, QString>& changed, const QString& path = credentials_file_path());
