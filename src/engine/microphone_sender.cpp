/*
 * Decides whether a microphone chunk goes out. Gain comes first, the level is measured on the
 * amplified chunk, and then mute or the noise gate can withhold it. An unusable threshold setting
 * travels as text in GateSettings into the decision's error. Between chunks only _gate_open_until
 * is remembered, in steady-clock ticks.
 */
#include "engine/microphone_sender.h"

#include "audio/audio_signal.h"
#include "settings/settings_record.h"

namespace {

QString describe(const Json& value) {
    // With the replace handler, invalid UTF-8 in the value is substituted instead of making dump
    // throw.
    QString text =
        QString::fromStdString(value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
    if (text.size() > 40) {
        text = text.left(40) + QStringLiteral("…");
    }
    return text;
}

} // namespace

GateSettings read_gate_settings(const SettingsRecord& config) {
    GateSettings gate;
    gate.noise_gate = config.flag(settings_keys::NOISE_GATE);
    // With the gate off the threshold is not looked at, so a bad one raises no error.
    if (!gate.noise_gate) {
        return gate;
    }
    const Json stored = config.get(settings_keys::GATE_THRESHOLD);
    if (stored.is_null()) {
        return gate;
    }
    if (std::optional<double> number = json_number(stored)) {
        gate.threshold = *number;
    } else {
        gate.error = QStringLiteral("gate_threshold is not a number: %1").arg(describe(stored));
    }
    return gate;
}

SenderDecision MicrophoneSender::process(const QByteArray& raw, SteadyTime now, bool muted, double mic_gain,
                                         bool noise_gate, double gate_threshold) {
    SenderDecision decision;
    decision.chunk = apply_gain(raw, mic_gain);
    decision.level = chunk_level(decision.chunk);
    // Returning before the gate means loud input while muted does not open it; the level is still
    // reported.
    if (muted) {
        return decision;
    }
    if (noise_gate) {
        const SteadyClock::rep now_ticks = now.time_since_epoch().count();
        // Reaching the threshold at 1000 ms holds the gate open until 1600 ms: a quiet chunk at
        // 1599 is sent, one at 1600 is not.
        if (decision.level >= gate_threshold) {
            _gate_open_until.store((now + GATE_HOLD).time_since_epoch().count());
        }
        const SteadyClock::rep open_until = _gate_open_until.load();
        if (open_until == NOT_SET || now_ticks >= open_until) {
            return decision;
        }
    }
    decision.send = true;
    return decision;
}

SenderDecision MicrophoneSender::process(const QByteArray& raw, SteadyTime now, bool muted, double mic_gain,
                                         const GateSettings& gate) {
    // A broken threshold runs with the gate off, so the fallback value never moves
    // _gate_open_until.
    const bool broken = !muted && gate.noise_gate && !gate.error.isEmpty();
    SenderDecision decision = process(raw, now, muted, mic_gain, gate.noise_gate && !broken, gate.threshold);
    if (broken) {
        decision.send = false;
        decision.error = gate.error;
    }
    return decision;
}

std::optional<SteadyTime> MicrophoneSender::gate_open_until() const {
    const SteadyClock::rep ticks = _gate_open_until.load();
    if (ticks == NOT_SET) {
        return std::nullopt;
    }
    return SteadyTime(SteadyClock::duration(ticks));
}

QString MicrophoneSender::audio_error(const QString& description) {
    return QStringLiteral("[ERROR]Audio: ") + description;
}
