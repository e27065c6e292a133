/*
 * Turns what the session reports about its microphone and connection into one status. The
 * tracker's event methods only store times, flags and causes; facts() works out the input's state
 * from them for the given moment, and run_status() ranks the result. No event marks silence, so it
 * shows only when the status is asked for again with a later time.
 */
#include "engine/run_status.h"

#include "engine/session_supervisor.h"

namespace {
const QString AUDIO = QStringLiteral("Audio: ");
} // namespace

StatusColour RunStatus::colour() const {
    switch (health) {
    case RunHealth::Live:
        return StatusColour::Green;
    case RunHealth::Connecting:
        return StatusColour::Amber;
    case RunHealth::Failed:
        break;
    }
    return StatusColour::Red;
}

QString RunStatus::queue_item() const {
    switch (health) {
    case RunHealth::Live:
        return QStringLiteral("[OK]");
    case RunHealth::Connecting:
        return QStringLiteral("[STATUS]") + text;
    case RunHealth::Failed:
        break;
    }
    return QStringLiteral("[ERROR]") + text;
}

InputState input_state(std::optional<SteadyTime> opened_at, std::optional<SteadyTime> last_read,
                       const QString& cause, SteadyTime now) {
    // Checked before opened_at: an input that could not be opened has no opening time and would
    // otherwise count as Closed.
    if (!cause.isEmpty()) {
        return InputState::Failed;
    }
    if (!opened_at) {
        return InputState::Closed;
    }
    // A capture another language's run opened earlier may have been read before this run
    // joined it.
    const SteadyTime since = last_read ? std::max(*opened_at, *last_read) : *opened_at;
    // Opened at 10 s with a last read at 4 s, the silence counts from 10: still Flowing at 12 s,
    // Silent from 13 s on.
    if (now - since >= INPUT_SILENT_AFTER) {
        return InputState::Silent;
    }
    return last_read ? InputState::Flowing : InputState::Waiting;
}

RunStatus run_status(const RunFacts& facts) {
    switch (facts.input) {
    case InputState::Failed:
        return {RunHealth::Failed, AUDIO + facts.input_cause};
    case InputState::Silent:
        return {RunHealth::Failed,
                AUDIO + QStringLiteral("nothing from the input for %1 s — check the microphone")
                            .arg(INPUT_SILENT_AFTER.count())};
    case InputState::Closed:
    case InputState::Waiting:
    case InputState::Flowing:
        break;
    }
    if (!facts.run_cause.isEmpty()) {
        return {RunHealth::Failed, facts.run_cause};
    }
    // A ready connection whose input is still Waiting stays amber until the first read.
    if (facts.connection_ready && facts.input == InputState::Flowing) {
        return {RunHealth::Live, {}};
    }
    return {RunHealth::Connecting, facts.waiting_text};
}

QString RunStatusTracker::starting_text() {
    // STATUS_STARTING without its dot: the supervisor shows it at Start, so the run begins there.
    return STATUS_STARTING.mid(STATUS_STARTING.indexOf(QLatin1Char(' ')) + 1);
}

void RunStatusTracker::input_opened(SteadyTime now) {
    opened_at_ = now;
    // Ends the opening error only; a cause from input_failed() stands until input_recovered().
    open_error_.clear();
}

void RunStatusTracker::input_cannot_open(const QString& error) {
    open_error_ = QStringLiteral("the input cannot be opened (%1)").arg(error);
}

void RunStatusTracker::input_failed(const QString& cause) {
    input_cause_ = cause;
}

void RunStatusTracker::input_recovered() {
    input_cause_.clear();
}

void RunStatusTracker::connection_ready() {
    connection_ready_ = true;
    run_cause_.clear();
}

void RunStatusTracker::connection_lost(const QString& waiting_text) {
    // run_cause_ is left alone, so a refusal stays red through later losses until
    // connection_ready() clears it.
    connection_ready_ = false;
    waiting_text_ = waiting_text;
}

void RunStatusTracker::run_failed(const QString& cause) {
    run_cause_ = cause;
}

RunFacts RunStatusTracker::facts(SteadyTime now) const {
    RunFacts facts;
    facts.connection_ready = connection_ready_;
    // The opening error hides the capture's own cause, and the same choice feeds both the state
    // and its words.
    const QString cause = !open_error_.isEmpty() ? open_error_ : input_cause_;
    facts.input = input_state(opened_at_, last_read_, cause, now);
    facts.input_cause = cause;
    facts.run_cause = run_cause_;
    facts.waiting_text = waiting_text_;
    return facts;
}
