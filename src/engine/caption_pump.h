#pragma once

#include "common/ui_message_queue.h"
#include "engine/caption_output.h"
#include "engine/live_caption.h"
#include "settings/settings_keys.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

inline constexpr int DEFAULT_PP_MAX_CHARS = settings_keys::PP_MAX_CHARS.fallback;
// A caption ends after more than this without new text.
inline constexpr std::chrono::milliseconds SILENCE_GAP{2500};
inline constexpr std::chrono::milliseconds CAPTION_TICK_INTERVAL{500};
// A page paging put up shows at least this long, however fast the text comes: a reader needs it.
inline constexpr std::chrono::milliseconds MIN_PAGE_TIME{1500};

// Paging of one caption: when current_segment trimmed is longer than `max_chars` characters
// (code points), drops the text before the last space in positions max(0, max - 30) to
// max - 1 (or before position max when there is none), and keeps the white space the caption
// ended with. Returns current_segment unchanged when it is short enough.
QString page_segment(const QString& current_segment, int max_chars);

// page_segment over and over until the rest fits, in one pass over the text (a burst that ran
// far ahead costs its length once, not once per page): the pages it drops, each trimmed, in
// order, and the rest, as page_segment's last answer.
struct PagedText {
    QStringList dropped;
    QString rest;
};
PagedText page_through(const QString& current_segment, int max_chars);

struct CaptionTick {
    QString seg;                          // the caption after the tick, trimmed
    std::optional<QString> released_word; // a held word the silence gap let go (filtered), to post
};

// Whether the page on air is held: paging cut it less than MIN_PAGE_TIME before `now`.
bool page_held(const LiveCaptionState& state, SteadyTime now);

// Paging as text comes (the caller holds the record's lock): when current_segment runs past
// state.page_chars and its page is not held, it is cut to its newest page in one step; the part
// cut off ends as a caption and its last line rolls up. Returns whether it cut. While a page is
// held the text beyond it waits (every output shows the page on air, page_on_air()), and is
// skipped to its newest page once the hold is over, not flipped through page by page.
bool page_when_due(LiveCaptionState& state, SteadyTime now);

// Paging and the silence gap on the record (the caller holds its lock), at `max_chars`, which
// becomes the record's page_chars. The silence gap waits for a held page's time too.
CaptionTick caption_tick(LiveCaptionState& state, SteadyTime now, int max_chars, const CensorFn& censor);

// The caption pump of one connection: a fresh one per connection, so the last pushed caption
// starts afresh; the session's 0.5 s timer calls _caption_step(now). It pages at the presenter
// output's limit and pushes to it while it is enabled; `censor` (empty: text unchanged) filters
// the word the silence gap releases.
class CaptionPump {
  public:
    CaptionPump(LiveCaption& caption, UiMessageQueue& text_queue, CaptionOutput& presenter,
                CensorFn censor = {});

    // One caption tick: paging, the silence gap, then the push of a changed, non-empty caption
    // while captions are shown. Returns the caption last pushed after the tick.
    std::optional<QString> _caption_step(SteadyTime now);
    // The same tick as a plain function of the caption last pushed.
    static std::optional<QString> _caption_step(LiveCaption& caption, UiMessageQueue& text_queue,
                                                CaptionOutput& presenter, const CensorFn& censor,
                                                const std::optional<QString>& last_pushed, SteadyTime now);
    const std::optional<QString>& last_pushed() const { return last_pushed_; }

  private:
    LiveCaption& caption_;
    UiMessageQueue& text_queue_;
    CaptionOutput& presenter_;
    CensorFn censor_;
    std::optional<QString> last_pushed_;
};
