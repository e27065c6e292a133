#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

// A chunk's audio counts as speech from this level (chunk_level's scale) up: the noise gate's
// default threshold, well above a quiet room and well below a voice at the microphone.
inline constexpr double SPEECH_LEVEL = 0.15;

// When the words of a caption line were spoken, from the audio the run sent. The service never
// says which audio a text answers, so the rule is:
//  - the first line after a turn's end (or the run's start) answers the speech that began after
//    it: it gets the capture time of the first chunk with speech in it sent after that end
//    (without speech, of the first chunk sent after it), and the delay from that chunk's
//    sending to the line's first text is the turn's delay;
//  - a later line of the same turn gets the capture time of the chunk sent that delay before
//    its own first text.
// Times never go back from one line to the next. Capture times travel with the chunks, so audio
// sent again after a lost connection keeps the time it was spoken at.
//
// The session thread records what it sends and the ends of turns; lines are asked for in the
// order they end, from whichever thread ends them (the session's, or the UI's at Clear).
class SpokenTimes {
  public:
    using Steady = std::chrono::steady_clock::time_point;
    // What is kept to look back on: longer than any line's text takes to arrive.
    static constexpr std::chrono::seconds KEPT{120};

    // A new run: everything before is forgotten.
    void clear();
    // A chunk whose first frame was captured at `captured` went to the service at `at`.
    void sent(Steady at, WallTime captured, bool speech);
    // The service ended a turn at `at`.
    void turn_ended(Steady at);
    // When the words of the line whose first text arrived at `first_text` were spoken; `arrival`
    // (that moment on the wall clock) when no audio was sent before it.
    WallTime line_spoken(Steady first_text, WallTime arrival);

  private:
    struct Sent {
        Steady at;
        WallTime captured;
        bool speech;
    };
    void forget_before(Steady at); // holds mutex_

    std::mutex mutex_;
    std::deque<Sent> sent_;        // in the order sent
    std::deque<Steady> turn_ends_; // in order
    std::optional<Steady> turn_;   // the turn end the last line followed (absent: the run's start)
    bool turn_has_line_ = false;   // a line of that turn has been asked for
    std::chrono::steady_clock::duration delay_{0}; // that turn's delay
    std::optional<WallTime> last_;                 // the last line's time
};
