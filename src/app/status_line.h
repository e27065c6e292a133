#pragma once

#include <QString>

#include <chrono>
#include <optional>

// The status line's first code point is a status code: it colours the dot, and the four
// circles are stripped from what the operator reads.
struct StatusAppearance {
    QString dot_colour;
    QString visible_text;
};

StatusAppearance status_appearance(const QString& status_text);

// Audio waits this long for a connection (engine/capture_queue.h); older speech is dropped.
inline constexpr std::chrono::seconds SPEECH_WAIT_LIMIT{15};

// A lasting status that says the run has no connection and is trying to get one ("Connection
// lost — reconnecting…", "Could not connect to the service — trying again…").
bool is_outage_status(const QString& status_text);
// "0:07", "12:34", "1:02:03".
QString outage_duration_text(std::chrono::seconds lasted);
// The status as the operator reads it, `visible` being its text without the dot: during an
// outage (`outage_lasted` given) how long it has lasted and, past SPEECH_WAIT_LIMIT, that older
// speech is not sent; a refused key, where to put it right.
QString shown_status_text(const QString& visible, std::optional<std::chrono::seconds> outage_lasted);
// The caption area's note while no connection is open during a run.
QString stale_caption_note(std::chrono::seconds lasted);

inline const QString WRONG_KEY_HINT = QStringLiteral(" — check the key: Settings → Account (F1)");

inline const QString ADD_KEY_STEP = QStringLiteral("Add your Gemini API key: F1 → Account");
inline const QString CHOOSE_MICROPHONE_STEP = QStringLiteral("Choose a microphone: F1 → Audio");
// What the idle status says on a start with something missing (amber, each step once); empty
// when nothing is.
QString first_start_status(bool key_missing, bool microphone_missing);
// Whether `status_text` is one of those.
bool is_first_start_status(const QString& status_text);

// The settings dialog's Save, said for a moment over the lasting status.
inline const QString SAVED_STATUS = QStringLiteral("🔔 Settings saved");
inline const QString SAVED_EXTRAS_LATER_STATUS =
    QStringLiteral("🔔 Settings saved — the extra languages change at the next ▶ Start");
