/*
 * Turns saved settings and the languages of a run into the first message sent on a connection.
 * build_session_setup gathers the values once, using silence_ms_setting and instruction_text to
 * put raw settings into usable form, and setup_message then lays them out as JSON for each
 * connection. Only the resumption handle differs between connections of one run, so it is passed
 * separately and not stored in SessionSetup. The functions keep no state of their own.
 */
#include "engine/session_setup.h"

#include "common/language_catalogue.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
constexpr int SILENCE_DEFAULT_MS = settings_keys::VAD_SILENCE_MS.fallback;
constexpr int SILENCE_MIN_MS = 200;
constexpr int SILENCE_MAX_MS = 5000;

// Reads an integer out of a setting that may be stored as a number or as text, and returns nothing
// for null, booleans, arrays, objects and unreadable text. Text has to be a plain integer: " 900 "
// gives 900, while "900.5" fails although the number 900.5 is cut to 900.
std::optional<long long> whole_number(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<unsigned long long>();
            // A plain cast of a larger value would turn negative, and the setting would then clamp
            // to the minimum instead of the maximum.
            return u > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
        }
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) {
            return std::nullopt;
        }
        // Clamped before the cast so a huge value cannot overflow it.
        return static_cast<long long>(std::trunc(std::clamp(d, -1e15, 1e15)));
    }
    if (value.is_string()) {
        bool ok = false;
        const long long n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) {
            return n;
        }
    }
    return std::nullopt;
}
} // namespace

int silence_ms_setting(const Json& value) {
    // The default applies only when no number can be read. A readable number out of range goes to
    // the nearest limit, so 50 becomes 200 and 90000 becomes 5000.
    const long long n = whole_number(value).value_or(SILENCE_DEFAULT_MS);
    return static_cast<int>(std::clamp<long long>(n, SILENCE_MIN_MS, SILENCE_MAX_MS));
}

QString instruction_text(const QString& rules, const QString& source_language,
                         const QString& target_language) {
    const QString body = rules.isEmpty() ? DEFAULT_RULES : rules;
    if (source_language.isEmpty() || source_language == AUTO_DETECT) {
        return body;
    }
    // The rules are appended after arg() has run, so a percent marker inside them stays as typed.
    // The sentence ends with a space to separate it from the rules.
    return QStringLiteral("The speaker is speaking %1. Translate their %1 speech to %2. ")
               .arg(source_language, target_language) +
           body;
}

SessionSetup build_session_setup(const SettingsRecord& config, const QString& source_language,
                                 const QString& target_language) {
    SessionSetup setup;
    setup.translation_code = translation_code(target_language);
    setup.system_instruction =
        instruction_text(config.text(settings_keys::RULES), source_language, target_language);
    setup.speech_locale = speech_locale(target_language);
    setup.silence_duration_ms = silence_ms_setting(config.get(settings_keys::VAD_SILENCE_MS));
    // Compares the clamped value, so 499 selects high sensitivity and 500 low.
    setup.end_of_speech_sensitivity =
        setup.silence_duration_ms >= 500 ? END_SENSITIVITY_LOW : END_SENSITIVITY_HIGH;
    return setup;
}

Json setup_message(const SessionSetup& setup, const QString& resumption_handle) {
    Json generation = Json::object();
    generation["responseModalities"] = Json::array({"AUDIO"});
    if (setup.speech_locale && !setup.speech_locale->isEmpty()) {
        generation["speechConfig"] = {{"languageCode", setup.speech_locale->toStdString()}};
    }
    generation["translationConfig"] = {{"targetLanguageCode", setup.translation_code.toStdString()}};

    Json body = Json::object();
    body["model"] = "models/" + setup.model.toStdString();
    body["generationConfig"] = std::move(generation);
    // The innermost braces form a key and value pair, the next pair makes it an object, and the
    // outer pair lists the array's elements, so parts is an array holding one text object.
    body["systemInstruction"] = {{"parts", Json::array({{{"text", setup.system_instruction.toStdString()}}})},
                                 {"role", "user"}};
    body["realtimeInputConfig"] = {
        {"automaticActivityDetection",
         {{"endOfSpeechSensitivity", setup.end_of_speech_sensitivity.toStdString()},
          {"silenceDurationMs", setup.silence_duration_ms}}}};
    body["inputAudioTranscription"] = Json::object();
    body["outputAudioTranscription"] = Json::object();
    // Sent even when empty: the key asks for resumable sessions, and a handle is added only to
    // continue an earlier one.
    Json resumption = Json::object();
    if (!resumption_handle.isEmpty()) {
        resumption["handle"] = resumption_handle.toStdString();
    }
    body["sessionResumption"] = std::move(resumption);
    body["contextWindowCompression"] = {{"slidingWindow", Json::object()}};
    return Json{{"setup", std::move(body)}};
}

QByteArray setup_message_bytes(const SessionSetup& setup, const QString& resumption_handle) {
    return QByteArray::fromStdString(setup_message(setup, resumption_handle).dump());
}
