#pragma once

#include <chrono>
#include <optional>

// When to look again at a capture stream that does not hold enough frames yet. Sound servers
// hand a capture stream its audio in blocks (a fragment at a time): the count of ready frames
// stays flat and then jumps. Sleeping for the time the missing frames take would wake several
// times per block and find nothing; once a block has been seen arrive, this sleeps until the
// block that completes the read is due, so one wake-up per read is the rule.
//
// Plain arithmetic on the counts and times it is given (no clock of its own): the caller looks
// at the stream, reports what it saw, sleeps as told, and reports each read.
class FrameArrival {
  public:
    using clock = std::chrono::steady_clock;

    // Slack after a block's due time, so that a block on time is there when the look comes.
    static constexpr std::chrono::microseconds MARGIN{3000};
    // While a block is overdue: the pause between looks.
    static constexpr std::chrono::microseconds OVERDUE_STEP{2000};
    // Each block met on time moves the expected phase this much earlier, so that a phase
    // guessed late is corrected (a look that finds nothing resets it to what it sees).
    static constexpr std::chrono::microseconds CREEP{500};
    // A growth smaller than the read's frames divided by this is a stray piece, not a block.
    static constexpr long MIN_BLOCK_DIVISOR = 16;

    explicit FrameArrival(int sample_rate) : rate_(sample_rate > 0 ? sample_rate : 1) {}

    // `ready` frames are ready at `now`; `wanted` are needed. Returns how long to sleep before
    // the next look (zero when enough are there).
    std::chrono::microseconds next_look(long ready, long wanted, clock::time_point now);

    // `frames` were read off the stream.
    void took(long frames);

    // Frames a block carries, once one has been seen (0 before).
    long block_frames() const { return block_; }

  private:
    std::chrono::microseconds frames_time(long frames) const;

    int rate_;
    long seen_ = -1; // ready at the last look, less what was read since; -1: not known
    long block_ = 0; // the smallest growth seen between two looks
    std::optional<clock::time_point> phase_;       // a block's arrival, as best known
    std::optional<clock::time_point> looked_;      // the last look
    std::optional<clock::time_point> plan_;        // the planned look (a block's due time + MARGIN)
    std::optional<clock::time_point> planned_for_; // that block's due time
    std::optional<clock::time_point> hurry_until_; // looking every OVERDUE_STEP until then
};
