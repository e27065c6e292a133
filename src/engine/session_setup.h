#pragma once

#include "settings/settings_record.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The model every run talks to.
inline const QString LIVE_MODEL = QStringLiteral("gemini-3.5-live-translate-preview");

// DEFAULT_RULES, the instructions of an empty `rules` setting, are with the key
// (settings/settings_keys.h).

inline const QString END_SENSITIVITY_LOW = QStringLiteral("END_SENSITIVITY_LOW");
inline const QString END_SENSITIVITY_HIGH = QStringLiteral("END_SENSITIVITY_HIGH");

// What one run tells the service at every connection. Built once per run and reused for
// every reconnect.
struct SessionSetup {
    QString model = LIVE_MODEL;
    QString translation_code;             // target_language_code
    std::optional<QString> speech_locale; // speech_config.language_code; absent = left out
    QString system_instruction;
    QString end_of_speech_sensitivity;
    int silence_duration_ms = 800;
};

// `vad_silence_ms` as a whole number of milliseconds: fractions cut, text holding a whole
// number accepted, anything else 800; clamped to 200…5000.
int silence_ms_setting(const Json& value);

// The rules (or DEFAULT_RULES when empty), with the source-language sentence in front unless
// the source is empty or "Auto-detect".
QString instruction_text(const QString& rules, const QString& source_language,
                         const QString& target_language);

// The run's setup from the settings record and the languages of the run.
SessionSetup build_session_setup(const SettingsRecord& config, const QString& source_language,
                                 const QString& target_language);

// The first client frame: {"setup": {...}} in the service's own field names. Every setup asks
// for resumable sessions and a sliding context window (so a session outlives the service's
// fifteen-minute audio limit); `resumption_handle` is the run's latest resumable handle, empty
// on a run's first connection and after the service refused a handle.
Json setup_message(const SessionSetup& setup, const QString& resumption_handle = {});
QByteArray setup_message_bytes(const SessionSetup& setup, const QString& resumption_handle = {});
