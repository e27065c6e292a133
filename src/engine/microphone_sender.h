#pragma once

#include "engine/live_caption.h"
#include "settings/settings_keys.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <limits>
#include <optional>

class SettingsRecord;

inline constexpr double DEFAULT_GATE_THRESHOLD = settings_keys::GATE_THRESHOLD.fallback;
// A chunk that reaches the threshold keeps the gate open this long.
inline constexpr std::chrono::milliseconds GATE_HOLD{600};

// The noise gate's settings as the settings record holds them.
struct GateSettings {
    bool noise_gate = false;
    double threshold = DEFAULT_GATE_THRESHOLD;
    // Non-empty: `gate_threshold` is not a number, so no chunk can be decided (looked at only
    // while the gate is on).
    QString error;
};

// `noise_gate` and `gate_threshold` as the capture reads them.
GateSettings read_gate_settings(const SettingsRecord& config);

// What to do with one microphone chunk.
struct SenderDecision {
    QByteArray chunk;   // the chunk after gain: what is sent
    double level = 0.0; // its level, for audio_level (set for every chunk, sent or not)
    bool send = false;
    QString error; // non-empty: the sender must end, posting audio_error(error) if current
};

// The per-chunk decision of the microphone sender: gain, level, mute and noise gate. Owned by
// the application object, so that _gate_open_until survives connections and runs; it is never
// reset and starts shut.
class MicrophoneSender {
  public:
    // With the gate settings given.
    SenderDecision process(const QByteArray& raw, SteadyTime now, bool muted, double mic_gain,
                           bool noise_gate, double gate_threshold);
    // With the gate settings as read from the record: a settings error ends the sender while the
    // input is not muted (nothing is sent, `error` says why).
    SenderDecision process(const QByteArray& raw, SteadyTime now, bool muted, double mic_gain,
                           const GateSettings& gate);

    // Absent: never opened since the process started (counts as shut).
    std::optional<SteadyTime> gate_open_until() const;

    // "[ERROR]Audio: {description}".
    static QString audio_error(const QString& description);

  private:
    static constexpr SteadyClock::rep NOT_SET = std::numeric_limits<SteadyClock::rep>::min();
    // Atomic only because a run that is ending may still decide one chunk while the next run's
    // sender starts.
    std::atomic<SteadyClock::rep> _gate_open_until{NOT_SET};
};
