#include "audio/frame_arrival.h"

#include <algorithm>

using std::chrono::microseconds;

microseconds FrameArrival::frames_time(long frames) const {
    return microseconds(std::max(0L, frames) * 1'000'000LL / rate_);
}

microseconds FrameArrival::next_look(long ready, long wanted, clock::time_point now) {
    if (ready < 0) {
        // An error: whoever reads next finds it out; nothing here is worth keeping.
        *this = FrameArrival(rate_);
        return microseconds(0);
    }
    const long grown = seen_ >= 0 ? ready - seen_ : 0;
    const bool planned = plan_ && now >= *plan_;
    const std::optional<clock::time_point> previous = looked_;
    looked_ = now;
    plan_.reset();
    // A sound server may hand over a few frames just ahead of a block, or just after it; taken
    // for a block of their own they would make the beat a fraction of a millisecond and every
    // look a hurried one. Only a growth of at least a sixteenth of the read counts as a block;
    // a smaller one is counted with the block that follows it.
    const bool block_came = grown > 0 && grown >= wanted / MIN_BLOCK_DIVISOR;
    if (grown <= 0 || block_came) {
        seen_ = ready;
    }
    if (block_came) {
        // Between two quick looks at most one block comes: that is the block's size (a smaller
        // one seen once, say the stream's first, must not stay the rule). Over a longer wait
        // several may have come; only a smaller size than known is news then.
        const bool quick = previous && now - *previous <= 2 * OVERDUE_STEP;
        block_ = block_ == 0 || quick ? grown : std::min(block_, grown);
        hurry_until_.reset();
        // The planned look found what the plan was for: the block came by its due time, so the
        // phase holds (a little earlier, see CREEP). Otherwise blocks came between the last look
        // and this one, and the earliest they can have come is the guess: a guess too early is
        // put right by the next look (it finds nothing and looks again shortly), while one too
        // late would make every chunk late.
        if (planned && ready >= wanted) {
            phase_ = *planned_for_ - CREEP;
        } else {
            phase_ = previous.value_or(now);
        }
    }
    if (ready >= wanted) {
        return microseconds(0);
    }
    const microseconds coarse = frames_time(wanted - ready) + microseconds(2000);
    if (block_ == 0 || !phase_) {
        // No block seen yet: as long as the missing frames take, and a little more.
        return coarse;
    }
    if (planned && !block_came && !hurry_until_) {
        // The planned look came before the block: look again shortly, for up to a block's time.
        hurry_until_ = now + frames_time(block_) + MARGIN;
    }
    if (hurry_until_) {
        if (now < *hurry_until_) {
            return std::min(OVERDUE_STEP, coarse);
        }
        // Nothing for a whole block's time: the source is late or has stopped. Wait as if no
        // block had been seen, so that a stopped source is not polled fast.
        hurry_until_.reset();
        phase_.reset();
        return coarse;
    }
    // The blocks the read needs, counted from the last one seen. Already due (the phase is a
    // guess on the early side): look again shortly until they come.
    const microseconds period = frames_time(block_);
    // A read short of a whole number of blocks by a few frames gets them with a stray piece,
    // not a block later.
    const long blocks = std::max(1L, (wanted - ready - block_ / MIN_BLOCK_DIVISOR + block_ - 1) / block_);
    const clock::time_point due = *phase_ + blocks * period;
    if (due + MARGIN <= now) {
        hurry_until_ = now + period + MARGIN;
        return std::min(OVERDUE_STEP, coarse);
    }
    plan_ = due + MARGIN;
    planned_for_ = due;
    return std::chrono::duration_cast<microseconds>(*plan_ - now);
}

void FrameArrival::took(long frames) {
    if (seen_ >= 0) {
        seen_ = std::max(0L, seen_ - frames);
    }
}
