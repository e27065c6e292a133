/*
 * Holds the caption being built behind one mutex: the getters copy fields out under it. The hidden
 * flag is a separate atomic that blanks output_text() and leaves the stored text alone, so a
 * caption goes on growing while hidden. Captions that end pile up in state_.ended during a locked
 * step and are signalled after it.
 */
#include "engine/live_caption.h"

QString LiveCaption::output_text() const {
    if (captions_hidden_.load()) {
        return {};
    }
    std::lock_guard lock(mutex_);
    return state_.current_segment.trimmed();
}

QString LiveCaption::current_segment() const {
    std::lock_guard lock(mutex_);
    return state_.current_segment;
}

QString LiveCaption::pending_word() const {
    std::lock_guard lock(mutex_);
    return state_.pending_word;
}

std::optional<SteadyTime> LiveCaption::last_text_time() const {
    std::lock_guard lock(mutex_);
    return state_.last_text_time;
}

LiveCaptionState LiveCaption::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void LiveCaption::set_captions_hidden(bool hidden) {
    captions_hidden_.store(hidden);
}

bool LiveCaption::captions_hidden() const {
    return captions_hidden_.load();
}

void LiveCaption::reset() {
    std::lock_guard lock(mutex_);
    state_.current_segment.clear();
    state_.pending_word.clear();
    state_.segment_start.reset();
}

void end_caption(LiveCaptionState& state, const QString& text, SteadyTime now) {
    const QString shown = text.trimmed();
    if (!shown.isEmpty()) {
        state.ended.append(EndedCaption{shown, state.segment_start.value_or(now), now});
    }
    state.segment_start.reset();
}

void LiveCaption::announce_ended(std::unique_lock<std::mutex>& lock) {
    if (state_.ended.isEmpty()) {
        return;
    }
    // Swapping the list out while still locked hands each caption over once, and emitting unlocked
    // lets a slot call back into this object without deadlock.
    const QList<EndedCaption> ended = std::exchange(state_.ended, {});
    lock.unlock();
    for (const EndedCaption& caption : ended) {
        Q_EMIT caption_ended(caption);
    }
}
