#pragma once

#include "common/language_catalogue.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

// Every key of the settings file, once: its name in the file, the type its readers take it as
// and the value they fall back to when the file holds none (or nothing usable). Readers and
// the settings dialog name keys only through these, so a default is changed here alone.
template <typename T> struct SettingKey {
    const char* name;
    T fallback;
};

// The instructions a run gives the service when the `rules` setting is missing or empty; the
// settings dialog shows them in an empty rules box.
inline const QString DEFAULT_RULES = QStringLiteral(
    "Context: this is a live event with an audience, such as a conference, service, lecture or "
    "broadcast. Use a clear, formal register suited to public speech, with correct terminology for "
    "the subject at hand. Never use profanity, vulgarity or crude language in the translation. If "
    "speech is unclear or ambiguous, choose the most plausible and respectful interpretation for a "
    "public event. Do not translate background noise or music into words.");

namespace settings_keys {

// --- languages and rules ---
inline const SettingKey<QString> SOURCE_LANGUAGE{"source_language", AUTO_DETECT};
inline const SettingKey<QString> TARGET_LANGUAGE{"target_language", QStringLiteral("Icelandic")};
// Up to three catalogue names translated into besides the target; read through
// read_extra_target_languages (settings_record).
inline const SettingKey<QStringList> EXTRA_TARGET_LANGUAGES{"extra_target_languages", QStringList()};
inline constexpr SettingKey<bool> PROFANITY_FILTER{"profanity_filter", true};
// Empty: the built-in rules (DEFAULT_RULES, above).
inline const SettingKey<QString> RULES{"rules", QString()};
// End-of-speech silence in ms, kept inside 200…3000 by its reader.
inline constexpr SettingKey<int> VAD_SILENCE_MS{"vad_silence_ms", 800};

// --- microphone ---
// The device the dialog's Start picked; read once, by the settings dialog's result only.
inline constexpr SettingKey<std::optional<int>> DEVICE_INDEX{"device_index", std::nullopt};
// The saved input: by name first, else by index, else the preferred or first input.
inline const SettingKey<QString> AUDIO_IN_NAME{"audio_in_name", QString()};
inline constexpr SettingKey<std::optional<int>> AUDIO_IN_DEVICE{"audio_in_device", std::nullopt};
inline constexpr SettingKey<double> MIC_GAIN{"mic_gain", 1.0};
inline constexpr SettingKey<bool> NOISE_GATE{"noise_gate", false};
inline constexpr SettingKey<double> GATE_THRESHOLD{"gate_threshold", 0.15};

// --- speech output ---
inline constexpr SettingKey<bool> AUDIO_OUT_ENABLED{"audio_out_enabled", false};
// Absent: the system's default output.
inline constexpr SettingKey<std::optional<int>> AUDIO_OUT_DEVICE{"audio_out_device", std::nullopt};

// --- caption outputs ---
inline constexpr SettingKey<bool> OBS_ENABLED{"obs_enabled", false};
inline constexpr SettingKey<int> OBS_PORT{"obs_port", 8899};
inline constexpr SettingKey<bool> CLOUD_OVERLAY_ENABLED{"cloud_overlay_enabled", false};
// A .txt and an .srt of every run, per language and for the speaker's own words.
inline constexpr SettingKey<bool> TRANSCRIPTS_ENABLED{"transcripts_enabled", true};
inline constexpr SettingKey<bool> PP_ENABLED{"pp_enabled", false};
inline const SettingKey<QString> PP_HOST{"pp_host", QStringLiteral("localhost")};
inline constexpr SettingKey<int> PP_PORT{"pp_port", 1025};
inline constexpr SettingKey<int> PP_MAX_CHARS{"pp_max_chars", 80};
inline const SettingKey<QString> PP_TARGET{"pp_target", QStringLiteral("Audience + Stage")};

// --- remote control (control/) ---
inline constexpr SettingKey<bool> CONTROL_ENABLED{"control_enabled", false};
inline constexpr SettingKey<int> CONTROL_PORT{"control_port", 9899};
// Off: loopback only, no token. On: every interface, the control token on every request.
inline constexpr SettingKey<bool> CONTROL_LAN{"control_lan", false};
// With control_lan on, the addresses OSC is taken from (OSC carries no token).
inline const SettingKey<QStringList> CONTROL_OSC_ALLOW{"control_osc_allow", QStringList()};

// --- broadcast and platform caption outputs (outputs/caption_outputs.h) ---
// A language name empty here means the run's primary language. Passwords and URLs are secrets:
// they live in the credentials store (settings/credentials_store.h), never in this file.
inline constexpr SettingKey<bool> OBS_CAPTIONS_ENABLED{"obs_captions_enabled", false};
inline const SettingKey<QString> OBS_WEBSOCKET_URL{"obs_websocket_url",
                                                   QStringLiteral("ws://127.0.0.1:4455")};
inline const SettingKey<QString> OBS_CAPTIONS_LANGUAGE{"obs_captions_language", QString()};
inline constexpr SettingKey<bool> VMIX_ENABLED{"vmix_enabled", false};
inline const SettingKey<QString> VMIX_URL{"vmix_url", QStringLiteral("http://127.0.0.1:8088")};
inline const SettingKey<QString> VMIX_INPUT{"vmix_input", QStringLiteral("Captions")};
inline const SettingKey<QString> VMIX_FIELD{"vmix_field", QStringLiteral("Message.Text")};
inline const SettingKey<QString> VMIX_LANGUAGE{"vmix_language", QString()};
inline constexpr SettingKey<bool> STREAM_CAPTIONS_ENABLED{"stream_captions_enabled", false};
inline const SettingKey<QString> STREAM_CAPTIONS_LANGUAGE{"stream_captions_language", QString()};
inline constexpr SettingKey<bool> MEETING_CAPTIONS_ENABLED{"meeting_captions_enabled", false};
inline const SettingKey<QString> MEETING_CAPTIONS_LANGUAGE{"meeting_captions_language", QString()};

// --- start-up and services ---
inline constexpr SettingKey<bool> AI_NOTICE_SHOWN{"ai_notice_shown", false};
// Empty: the build's vendor web service.
inline const SettingKey<QString> SERVER_URL{"server_url", QString()};
// Empty: the Live API's own address.
inline const SettingKey<QString> LIVE_API_URL{"live_api_url", QString()};

// --- operator window ---
// Where the operator window was when Vannor Live last quit, as
// {"x": 40, "y": 30, "width": 1200, "height": 400, "maximized": false}: the inside of the
// window in desktop pixels, the size it had before it was maximized or made fullscreen.
// Read and written through ui/window_placement; absent or unusable: the system places it.
inline constexpr SettingKey<std::optional<QRect>> WINDOW_GEOMETRY{"window_geometry", std::nullopt};

} // namespace settings_keys

// The target a fresh install starts with.
inline const QString DEFAULT_TARGET_LANGUAGE = settings_keys::TARGET_LANGUAGE.fallback;
