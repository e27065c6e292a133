#include "engine/spoken_times.h"

#include <algorithm>

void SpokenTimes::clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
    turn_ends_.clear();
    turn_.reset();
    turn_has_line_ = false;
    delay_ = {};
    last_.reset();
}

void SpokenTimes::sent(Steady at, WallTime captured, bool speech) {
    std::lock_guard lock(mutex_);
    sent_.push_back(Sent{at, captured, speech});
    forget_before(at - KEPT);
}

void SpokenTimes::turn_ended(Steady at) {
    std::lock_guard lock(mutex_);
    turn_ends_.push_back(at);
    forget_before(at - KEPT);
}

void SpokenTimes::forget_before(Steady at) {
    while (!sent_.empty() && sent_.front().at < at) {
        sent_.pop_front();
    }
    // The latest end stays: the lines of a long turn still know where it began.
    while (turn_ends_.size() > 1 && turn_ends_.front() < at) {
        turn_ends_.pop_front();
    }
}

WallTime SpokenTimes::line_spoken(Steady first_text, WallTime arrival) {
    std::lock_guard lock(mutex_);
    // The turn the line belongs to: the last end before its first text (a text and the end of
    // its turn in one message end that same line).
    std::optional<Steady> turn;
    const auto end_after = std::lower_bound(turn_ends_.begin(), turn_ends_.end(), first_text);
    if (end_after != turn_ends_.begin()) {
        turn = *std::prev(end_after);
    }
    const auto after_time = [](Steady t, const Sent& s) { return t < s.at; };
    // The audio sent after the turn's end, and up to the line's first text.
    const auto from = turn ? std::upper_bound(sent_.begin(), sent_.end(), *turn, after_time) : sent_.begin();
    const auto until = std::upper_bound(sent_.begin(), sent_.end(), first_text, after_time);

    std::optional<WallTime> spoken;
    if (!turn_has_line_ || turn != turn_) {
        turn_ = turn;
        turn_has_line_ = true;
        // Audio sent before the end and sent again after it (a lost connection's resend) was
        // heard before the end: it is not what this turn answers.
        std::optional<WallTime> heard_until;
        for (auto it = sent_.begin(); it != from; ++it) {
            heard_until = heard_until ? std::max(*heard_until, it->captured) : it->captured;
        }
        const auto fresh = [&](const Sent& s) { return !heard_until || s.captured > *heard_until; };
        const auto first_fresh = std::find_if(from, until, fresh);
        const Sent* pick = nullptr;
        if (const auto speech =
                std::find_if(from, until, [&](const Sent& s) { return s.speech && fresh(s); });
            speech != until) {
            pick = &*speech;
        } else if (first_fresh != until) {
            pick = &*first_fresh; // no speech in it (all under SPEECH_LEVEL): its first audio
        } else if (from != until) {
            pick = &*from;
        } else if (until != sent_.begin()) {
            pick = &*std::prev(until); // nothing sent since the end: the latest audio before the text
        }
        delay_ = pick ? first_text - pick->at : std::chrono::steady_clock::duration{};
        if (pick) {
            spoken = pick->captured;
        }
    } else {
        // A later line of the turn: the audio sent the turn's delay before its first text, not
        // before the turn's own audio.
        auto pick = std::upper_bound(sent_.begin(), sent_.end(), first_text - delay_, after_time);
        if (pick != sent_.begin()) {
            pick = std::prev(pick);
        }
        if (pick < from) {
            pick = from;
        }
        if (pick != sent_.end()) {
            spoken = pick->captured;
        }
    }
    WallTime result = spoken.value_or(arrival);
    if (last_ && result < *last_) {
        result = *last_;
    }
    last_ = result;
    return result;
}
