/*
 * Turns the captions that end during a run into numbered, timed records per track, and hands them
 * out page by page. begin_run() connects to the live captions, whose signals arrive directly on
 * the emitting thread; translations go through add_caption(), while the speaker's words are first
 * collected in original_ and go through record_original(). Both cut long captions at sentences and
 * call record(), which sets numbers and times. State is changed under mutex_, and signals go out
 * after it is released. end_run() adds what is still on show before it closes the record.
 */
#include "engine/caption_history.h"

#include "engine/caption_pump.h"
#include "engine/response_reader.h"

#include <algorithm>

namespace {

// A time before the start counts as 0, so the record holds no negative times.
std::chrono::milliseconds since(SteadyTime start, SteadyTime t) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(t - start));
}

bool is_closing_mark(char32_t c) {
    return c == U'"' || c == U'\'' || c == U')' || c == U'\u201D' || c == U'\u2019' || c == U'\u00BB' ||
           c == U'\u300D' || c == U'\u300F' || c == U'\uFF09';
}

} // namespace

// Lengths are counted in code points, not UTF-16 units, so a character outside the basic plane
// counts once and is not cut in half. A caption that fits, or a limit of 0 or less, comes back
// unchanged.
QList<EndedCaption> split_at_sentences(const EndedCaption& caption, int max_chars) {
    const QString text = caption.text.trimmed();
    const QList<uint> points = text.toUcs4();
    const qsizetype n = points.size();
    if (n <= max_chars || max_chars <= 0) {
        return {caption};
    }
    // Where sentences end: after a mark (and its closing quotes) before white space, the end,
    // or a script written without spaces.
    QList<qsizetype> ends;
    for (qsizetype i = 0; i < n; ++i) {
        if (!is_sentence_end_mark(points[i])) {
            continue;
        }
        // Runs of marks and closing quotes count as one end: in "Hi?! Yes" the mark at 2 moves j
        // to 4, and the search goes on from there.
        qsizetype j = i + 1;
        while (j < n && (is_sentence_end_mark(points[j]) || is_closing_mark(points[j]))) {
            ++j;
        }
        // In "3.5" the point is followed by a digit, so no sentence ends there. Testing j == n
        // first keeps points[j] in range.
        if (j == n || QChar::isSpace(points[j]) || is_unspaced_script(points[i]) ||
            is_unspaced_script(points[j]) || points[i] > 0x2000) {
            ends.append(j);
            i = j - 1;
        }
    }
    QList<std::pair<qsizetype, qsizetype>> spans;
    qsizetype from = 0;
    while (from < n) {
        while (from < n && QChar::isSpace(points[from])) {
            ++from;
        }
        if (from >= n) {
            break;
        }
        // The most whole sentences that fit; else the first sentence, cut between words.
        qsizetype to = -1;
        // The ends ascend, so the last one that fits wins. With a limit of 10, "One. Two. Three."
        // has ends at 4, 9 and 16: the first piece takes 0 to 9, the second starts after the space
        // at 10 and runs to 16.
        for (qsizetype e : std::as_const(ends)) {
            if (e > from && e - from <= max_chars) {
                to = e;
            }
        }
        if (to < 0) {
            const qsizetype limit = std::min(n, from + max_chars);
            to = limit;
            if (limit < n) {
                // Only the second half of the room is searched for white space, so a cut does not
                // leave a very short piece. With a limit of 40 the places 40 down to 21 are tried;
                // if none is white space the word is cut at 40. Either way the piece is not empty
                // and the loop moves on.
                for (qsizetype k = limit; k > from + max_chars / 2; --k) {
                    if (QChar::isSpace(points[k])) {
                        to = k;
                        break;
                    }
                }
            }
        }
        spans.append({from, to});
        from = to;
    }
    QList<EndedCaption> pieces;
    // Each piece gets a share of the caption's time by its place in the text: in a caption of 8 s
    // and 16 characters, a piece from 10 to 16 runs from 5 s to 8 s.
    const auto span = caption.end - caption.start;
    for (const auto& [a, b] : std::as_const(spans)) {
        const QString piece =
            QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + a, b - a).trimmed();
        if (piece.isEmpty()) {
            continue;
        }
        std::optional<WallTime> spoken;
        if (caption.spoken) {
            spoken = *caption.spoken + std::chrono::duration_cast<WallClock::duration>(span * a / n);
        }
        pieces.append(
            EndedCaption{piece, caption.start + span * a / n, caption.start + span * b / n, spoken});
    }
    return pieces;
}

// Empty text returns before last_ is touched, so it does not put off the silence that ends a
// caption.
QList<EndedCaption> OriginalAssembly::add(const QString& text, SteadyTime now, int max_chars) {
    QList<EndedCaption> ended;
    if (text.isEmpty()) {
        return ended;
    }
    // The text from before the silence is closed first; finish() also clears start_, so the new
    // words get a start of their own.
    if (last_ && now - *last_ > SILENCE_GAP) {
        ended += finish(now);
    }
    last_ = now;
    if (!start_) {
        start_ = now;
    }
    text_ += text;
    // The cuts a caption is paged at; a burst may need several, found in one pass.
    const PagedText paged = page_through(text_, max_chars);
    // The first page runs from the caption's start to now; further pages of the same burst start
    // and end at now, and record() sets them apart.
    for (const QString& page : paged.dropped) {
        ended.append(EndedCaption{page, *start_, now});
        start_ = now;
    }
    text_ = paged.rest;
    return ended;
}

QList<EndedCaption> OriginalAssembly::finish(SteadyTime now) {
    QList<EndedCaption> ended;
    const QString shown = text_.trimmed();
    if (!shown.isEmpty()) {
        ended.append(EndedCaption{shown, start_.value_or(now), now});
    }
    clear();
    return ended;
}

void OriginalAssembly::clear() {
    text_.clear();
    start_.reset();
}

// The types are registered so that the signals can carry them through queued connections to
// another thread.
CaptionHistory::CaptionHistory(QObject* parent) : QObject(parent) {
    qRegisterMetaType<FinishedCaption>();
    qRegisterMetaType<HistoryTrack>();
    qRegisterMetaType<QList<HistoryTrack>>();
}

void CaptionHistory::begin_run(const QList<RunTrack>& tracks, SteadyTime start, const QDateTime& wall_start,
                               CensorFn censor, int max_chars) {
    // The old run's connections go before the tracks are cleared, so that its captions are not
    // connected twice or recorded into the new run.
    for (const QMetaObject::Connection& c : std::as_const(connections_)) {
        disconnect(c);
    }
    connections_.clear();
    QList<HistoryTrack> order;
    quint64 run = 0;
    {
        std::lock_guard lock(mutex_);
        tracks_.clear();
        order_.clear();
        followed_.clear();
        original_.clear();
        for (const RunTrack& t : tracks) {
            // Tracks without a code are left out, and of several with the same code the first
            // wins. A track without a live caption is still listed but is not connected to
            // anything.
            if (t.track.code.isEmpty() || tracks_.count(t.track.code) != 0) {
                continue;
            }
            tracks_[t.track.code].info = t.track;
            order_.append(t.track);
            if (t.caption != nullptr) {
                followed_.append({t.caption, t.track.code});
            }
        }
        const HistoryTrack original{ORIGINAL_TRACK, QStringLiteral("Original")};
        tracks_[ORIGINAL_TRACK].info = original;
        order_.append(original);
        censor_ = std::move(censor);
        max_chars_ = max_chars;
        start_ = start;
        hidden_spans_.clear();
        hidden_since_.reset();
        // The captions may already be hidden when the run begins, and no change would be signalled
        // for that; the span then starts with the run.
        if (!followed_.isEmpty() && followed_.front().first->captions_hidden()) {
            hidden_since_ = start;
        }
        run = ++run_;
        open_ = true;
        order = order_;
    }
    // Captions end on the session thread; they are taken there, under the history's own lock.
    bool primary = true;
    for (const auto& [caption, code] : std::as_const(followed_)) {
        connections_.append(connect(
            caption, &LiveCaption::caption_ended, this,
            [this, code = code](const EndedCaption& ended) { add_caption(code, ended); },
            Qt::DirectConnection));
        // The speaker's words, the turns and the hiding are taken from the first followed caption
        // alone; connecting them for every language would record the same words several times.
        if (primary) {
            connections_.append(connect(
                caption, &LiveCaption::original_text, this,
                [this](const QString& text, SteadyTime now) { add_original(text, now); },
                Qt::DirectConnection));
            connections_.append(connect(
                caption, &LiveCaption::turn_complete, this, [this](SteadyTime now) { finish_original(now); },
                Qt::DirectConnection));
            connections_.append(connect(
                caption, &LiveCaption::hidden_changed, this,
                [this](bool hidden, SteadyTime at) { hidden_changed(hidden, at); }, Qt::DirectConnection));
            primary = false;
        }
    }
    Q_EMIT run_begun(run, order, wall_start);
}

void CaptionHistory::end_run(SteadyTime now) {
    for (const QMetaObject::Connection& c : std::as_const(connections_)) {
        disconnect(c);
    }
    connections_.clear();
    QList<QPair<LiveCaption*, QString>> followed;
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;
        }
        // Copied so that the captions are asked without mutex_ held; add_caption() below takes it
        // again, and it is not recursive.
        followed = followed_;
    }
    // What is still on show was said: it belongs in the record. The held word is not yet
    // filtered, so it is left out rather than shown unmasked.
    for (const auto& [caption, code] : std::as_const(followed)) {
        const LiveCaptionState state = caption->snapshot();
        const QString text = state.current_segment.trimmed();
        if (!text.isEmpty()) {
            const SteadyTime start = state.segment_start.value_or(now);
            // The wall clock time at which the line began: a line started 3 s before now gives the
            // present time less 3 s.
            const WallTime arrival =
                WallClock::now() - std::chrono::duration_cast<WallClock::duration>(now - start);
            add_caption(code,
                        EndedCaption{text, start, now, caption->spoken_times().line_spoken(start, arrival)});
        }
    }
    // This and the add_caption() calls above must come while open_ is still true, since both drop
    // what arrives after the close.
    finish_original(now);
    quint64 run = 0;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        run = run_;
    }
    Q_EMIT run_ended(run);
}

// Call with mutex_ held. Touching a hidden span is not overlapping it: with captions hidden from
// 10 s to 20 s, one from 8 s to 10 s is kept, one from 19 s to 22 s is withheld.
bool CaptionHistory::said_while_hidden(const EndedCaption& caption) const {
    if (hidden_since_ && caption.end > *hidden_since_) {
        return true;
    }
    return std::any_of(hidden_spans_.begin(), hidden_spans_.end(), [&](const auto& span) {
        return caption.start < span.second && caption.end > span.first;
    });
}

void CaptionHistory::hidden_changed(bool hidden, SteadyTime at) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;
        }
        // A repeated report of the same state leaves the span as it is, so its first start counts.
        if (hidden && !hidden_since_) {
            hidden_since_ = at;
        } else if (!hidden && hidden_since_) {
            hidden_spans_.emplace_back(*hidden_since_, at);
            hidden_since_.reset();
        }
    }
    // The speaker's words are cut where the captions were hidden or shown, as the translations are.
    QList<EndedCaption> ended;
    {
        std::lock_guard lock(mutex_);
        // The span is updated before this cut. Words cut at the moment of hiding end exactly where
        // the span begins and stay in the record; words cut at the moment of showing lie in the
        // span just closed and are withheld.
        ended = original_.finish(at);
    }
    record_original(ended);
}

// Call with mutex_ held. A caption without text takes no number and comes back with empty text,
// which the callers skip.
FinishedCaption CaptionHistory::record(Track& track, const EndedCaption& caption, bool withheld) {
    FinishedCaption finished;
    finished.text = caption.text.trimmed();
    if (finished.text.isEmpty()) {
        return finished;
    }
    // Returned before a number is taken and not stored, so the numbers in the track stay
    // consecutive, as captions_after() needs. The callers still signal it.
    if (withheld) {
        // Kept out of the audience's record; the operator's transcript has it.
        finished.withheld = true;
        finished.start = since(start_, caption.start);
        finished.end = std::max(finished.start, since(start_, caption.end));
        return finished;
    }
    finished.seq = track.next_seq++;
    if (caption.spoken) {
        finished.spoken = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(caption.spoken->time_since_epoch()).count(),
            Qt::UTC);
    }
    finished.start = since(start_, caption.start);
    // A track's captions follow one another: one begins after the last one began and not
    // before it ended, even when several end in the same instant (a burst that is paged, a
    // one-word turn) -- readers of the record sort and time cues by these.
    if (!track.captions.empty()) {
        const FinishedCaption& last = track.captions.back();
        // After a caption from 4000 to 5000 ms, one that came from 4800 to 5200 is recorded from
        // 5000 to 5200. After one that began and ended at 5000, another at 5000 becomes 5001 to
        // 5001.
        finished.start = std::max({finished.start, last.end, last.start + std::chrono::milliseconds(1)});
    }
    finished.end = std::max(finished.start, since(start_, caption.end));
    track.captions.push_back(finished);
    // The oldest go first; the numbers of those left do not change.
    while (track.captions.size() > static_cast<std::size_t>(HISTORY_LIMIT)) {
        track.captions.pop_front();
    }
    return finished;
}

void CaptionHistory::add_caption(const QString& code, const EndedCaption& caption) {
    QList<FinishedCaption> finished;
    quint64 run = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = tracks_.find(code);
        // The original track is refused here because its text has to pass the censor in
        // record_original().
        if (!open_ || it == tracks_.end() || code == ORIGINAL_TRACK) {
            return;
        }
        // Said while hidden, any of it: all of it is withheld.
        const bool withheld = said_while_hidden(caption);
        for (const EndedCaption& piece : split_at_sentences(caption, max_chars_)) {
            FinishedCaption f = record(it->second, piece, withheld);
            if (!f.text.isEmpty()) {
                finished.append(f);
            }
        }
        // The run number is taken under the same lock as the records, so the signals name the run
        // they were recorded in even if another begins meanwhile.
        run = run_;
    }
    // Signalled without the lock: a directly connected slot may call back into the history, for
    // example captions_after().
    for (const FinishedCaption& f : std::as_const(finished)) {
        Q_EMIT caption_finished(run, code, f);
    }
}

void CaptionHistory::record_original(const QList<EndedCaption>& ended) {
    QList<FinishedCaption> finished;
    quint64 run = 0;
    {
        std::lock_guard lock(mutex_);
        Track& track = tracks_[ORIGINAL_TRACK];
        for (EndedCaption caption : ended) {
            // Filtered before the split, so that a phrase is seen whole and not in two pieces. The
            // filter runs with mutex_ held and must not call the history.
            if (censor_) {
                caption.text = censor_(caption.text);
            }
            const bool withheld = said_while_hidden(caption);
            for (const EndedCaption& piece : split_at_sentences(caption, max_chars_)) {
                FinishedCaption f = record(track, piece, withheld);
                if (!f.text.isEmpty()) {
                    finished.append(f);
                }
            }
        }
        run = run_;
    }
    for (const FinishedCaption& f : std::as_const(finished)) {
        Q_EMIT caption_finished(run, ORIGINAL_TRACK, f);
    }
}

void CaptionHistory::add_original(const QString& text, SteadyTime now) {
    QList<EndedCaption> ended;
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;
        }
        ended = original_.add(text, now, max_chars_);
    }
    // Called after the lock is released, because record_original() takes it again.
    record_original(ended);
}

void CaptionHistory::finish_original(SteadyTime now) {
    QList<EndedCaption> ended;
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return;
        }
        ended = original_.finish(now);
    }
    record_original(ended);
}

HistoryPage CaptionHistory::captions_after(const QString& code, qint64 after, int limit) const {
    HistoryPage page;
    std::lock_guard lock(mutex_);
    page.run = run_;
    auto it = tracks_.find(code);
    if (it == tracks_.end()) {
        return page;
    }
    page.known = true;
    const std::deque<FinishedCaption>& captions = it->second.captions;
    // Numbers are consecutive, so the first caption after `after` is found by arithmetic.
    std::size_t from = 0;
    // With numbers from 5 on and `after` 7, from is 3 and the page begins with 8. If `after` lies
    // before the oldest kept, the page begins with the oldest; at or past the newest it is empty.
    if (!captions.empty() && after >= captions.front().seq) {
        from = static_cast<std::size_t>(
            std::min<qint64>(after - captions.front().seq + 1, static_cast<qint64>(captions.size())));
    }
    // A negative limit counts as 0: the page is empty, but `more` still tells whether captions
    // follow.
    const std::size_t count =
        std::min<std::size_t>(captions.size() - from, static_cast<std::size_t>(std::max(0, limit)));
    for (std::size_t i = from; i < from + count; ++i) {
        page.captions.append(captions[i]);
    }
    page.more = from + count < captions.size();
    if (code == ORIGINAL_TRACK) {
        // The words still being collected have not been through record_original(), so they are
        // filtered here.
        page.current = censor_ ? censor_(original_.current()) : original_.current();
    }
    return page;
}

QString CaptionHistory::last_text(const QString& code) const {
    std::lock_guard lock(mutex_);
    const auto it = tracks_.find(code);
    return it == tracks_.end() || it->second.captions.empty() ? QString() : it->second.captions.back().text;
}

QList<HistoryTrack> CaptionHistory::tracks() const {
    std::lock_guard lock(mutex_);
    return order_;
}

quint64 CaptionHistory::run() const {
    std::lock_guard lock(mutex_);
    return run_;
}

bool CaptionHistory::running() const {
    std::lock_guard lock(mutex_);
    return open_;
}
