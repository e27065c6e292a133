/*
 * Cuts caption text into pages and rolled-up lines, and guards the caption record that writers and
 * outputs share across threads. Reads of state_ take mutex_, while the hidden flag is atomic, so
 * output_text returns without locking when captions are hidden. Captions that end are queued in
 * state_.ended under the lock; announce_ended then takes the queue, releases the lock, works out
 * when the words were spoken and emits caption_ended. mutex_ is not recursive, so signals go out
 * after it is released.
 */
#include "engine/live_caption.h"

#include <QList>

#include <algorithm>

namespace {

// A surrogate pair counts once, through its high half.
qsizetype code_points(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text.at(i).isLowSurrogate()) {
            ++n;
        }
    }
    return n;
}

QString from_points(const QList<uint>& points, qsizetype from) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + from,
                             points.size() - from);
}

} // namespace

QString first_page(const QString& seg, int max_chars) {
    // UTF-16 units are never fewer than code points.
    if (seg.size() <= max_chars || max_chars <= 0) {
        return seg;
    }
    QList<uint> points;
    points.reserve(max_chars + 1);
    for (qsizetype i = 0; i < seg.size() && points.size() <= max_chars; ++i) {
        const QChar c = seg.at(i);
        if (c.isHighSurrogate() && i + 1 < seg.size() && seg.at(i + 1).isLowSurrogate()) {
            points.append(QChar::surrogateToUcs4(c, seg.at(i + 1)));
            ++i;
        } else {
            points.append(c.unicode());
        }
    }
    // More UTF-16 units than the limit can still fit: three emoji of two units each are 6 units
    // but 3 points, so a limit of 4 keeps them whole.
    if (points.size() <= max_chars) {
        return seg;
    }
    // The last space in positions max(0, max - 30) to max - 1, else position max.
    qsizetype cut = max_chars;
    // At a limit of 8, "hello world" is cut at the space at 5; at a limit of 5 no space lies in 0
    // to 4, so the cut falls at 5. seg must come trimmed, or a leading space could leave an empty
    // page.
    for (qsizetype i = max_chars - 1; i >= std::max(0, max_chars - PAGING_WINDOW); --i) {
        if (points[i] == 0x20) {
            cut = i;
            break;
        }
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), cut).trimmed();
}

int roll_up_line_chars(int max_chars) {
    // 80 gives 40: a rolled line of 40, the break and at most 39 characters below it make 80.
    return std::max(1, max_chars / 2);
}

// For "the quick brown" and 10, the search starts at 5, inside "quick", and stops at "brown"; with
// 11 it starts on "quick" and keeps both words.
QString last_line(const QString& page, int line_chars) {
    const QList<uint> points = page.trimmed().toUcs4();
    const qsizetype length = points.size();
    if (length <= line_chars) {
        return from_points(points, 0);
    }
    // The earliest word start from which the rest still fits.
    for (qsizetype start = length - line_chars; start < length; ++start) {
        if (start > 0 && QChar::isSpace(points[start - 1]) && !QChar::isSpace(points[start])) {
            return from_points(points, start);
        }
    }
    return from_points(points, length - line_chars);
}

QString RollUp::above(const QString& seg) const {
    if (line.isEmpty() || seg.isEmpty() || code_points(seg) >= line_chars) {
        return seg;
    }
    return line + QLatin1Char('\n') + seg;
}

// "we are here now" cut to "now" rolls up from "we are here". If the rest is not a shorter tail of
// the old text, the earlier roll-up stays.
void LiveCaptionState::rolled_up_from(const QString& before, int max_chars) {
    const QString old_seg = before.trimmed();
    const QString rest = current_segment.trimmed();
    // Paging keeps a tail of the caption: what is in front of it was taken away.
    if (rest.size() >= old_seg.size() || !old_seg.endsWith(rest)) {
        return;
    }
    roll_up.line_chars = roll_up_line_chars(max_chars);
    roll_up.line = last_line(old_seg.left(old_seg.size() - rest.size()), roll_up.line_chars);
}

QString LiveCaption::output_text() const {
    if (captions_hidden_.load()) {
        return {};
    }
    std::lock_guard lock(mutex_);
    return state_.shown_text();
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

// One lock covers the whole copy, so its fields belong to the same moment; separate getter calls
// may straddle a write.
LiveCaptionState LiveCaption::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void LiveCaption::set_captions_hidden(bool hidden, SteadyTime now) {
    {
        std::lock_guard lock(mutex_);
        hidden_changed_at_ = now;
    }
    // Stored after the time, so a thread that sees the new flag finds its time already set.
    captions_hidden_.store(hidden);
    Q_EMIT hidden_changed(hidden, now);
}

void LiveCaption::end_caption_and_set_hidden(bool hidden, SteadyTime now) {
    {
        std::unique_lock lock(mutex_);
        // Must run before end_segment, which empties the text being recorded.
        end_caption(state_, state_.current_segment, now);
        state_.end_segment();
        state_.pending_word.clear();
        announce_ended(lock);
    }
    set_captions_hidden(hidden, now);
}

std::optional<SteadyTime> LiveCaption::hidden_changed_at() const {
    std::lock_guard lock(mutex_);
    return hidden_changed_at_;
}

bool LiveCaption::captions_hidden() const {
    return captions_hidden_.load();
}

// The text is dropped without being queued in ended, so no caption_ended follows for it.
void LiveCaption::reset() {
    std::lock_guard lock(mutex_);
    state_.end_segment();
    state_.pending_word.clear();
    state_.segment_start.reset();
    state_.operator_line.clear();
}

void LiveCaption::reset_keeping_operator_line() {
    std::lock_guard lock(mutex_);
    state_.end_segment();
    state_.pending_word.clear();
    state_.segment_start.reset();
}

void LiveCaption::set_operator_line(const QString& line) {
    std::lock_guard lock(mutex_);
    state_.operator_line = line.trimmed();
}

void end_caption(LiveCaptionState& state, const QString& text, SteadyTime now) {
    const QString shown = text.trimmed();
    if (!shown.isEmpty()) {
        // Without a recorded start, the caption starts and ends at now.
        state.ended.append(EndedCaption{shown, state.segment_start.value_or(now), now});
    }
    state.segment_start.reset();
}

// Returns with the lock released if anything had ended, so the caller must not touch state_
// afterwards.
void LiveCaption::announce_ended(std::unique_lock<std::mutex>& lock) {
    if (state_.ended.isEmpty()) {
        return;
    }
    QList<EndedCaption> ended = std::exchange(state_.ended, {});
    lock.unlock();
    const SteadyTime steady_now = SteadyClock::now();
    const WallTime wall_now = WallClock::now();
    for (EndedCaption& caption : ended) {
        // A caption begun 4 s ago on the steady clock, with the wall clock at 10:00:10, arrived at
        // 10:00:06.
        const WallTime arrival =
            wall_now - std::chrono::duration_cast<WallClock::duration>(steady_now - caption.start);
        caption.spoken = spoken_.line_spoken(caption.start, arrival);
        Q_EMIT caption_ended(caption);
    }
}
