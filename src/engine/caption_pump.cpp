#include "engine/caption_pump.h"

#include <QList>

#include <algorithm>

namespace {

// The white space current_segment ends with.
QString trailing_space(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) {
        --end;
    }
    return text.mid(end);
}

QString without_leading_space(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace()) {
        ++start;
    }
    return text.mid(start);
}

} // namespace

QString page_segment(const QString& current_segment, int max_chars) {
    const QString seg = current_segment.trimmed();
    // Lengths and positions count code points, not UTF-16 units.
    const QList<uint> points = seg.toUcs4();
    const qsizetype length = points.size();
    if (length <= max_chars) {
        return current_segment;
    }
    // The search runs backward from the limit, so the page is as long as the window allows. With
    // max_chars 10, "hello big world" is cut at the space at index 9 and "world" remains.
    const qsizetype low = std::max<qsizetype>(0, qsizetype(max_chars) - PAGING_WINDOW);
    const qsizetype high = std::min<qsizetype>(qsizetype(max_chars) - 1, length - 1);
    qsizetype cut = -1;
    for (qsizetype i = high; i >= low; --i) {
        if (points[i] == 0x20) {
            cut = i;
            break;
        }
    }
    // Without a space in the window the cut falls at the limit, even inside a word. A limit of
    // zero or less cuts at 0 and removes nothing, which also ends the loop in
    // OriginalAssembly::add().
    if (cut < 0) {
        cut = std::clamp<qsizetype>(max_chars, 0, length);
    }
    const QString rest =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + cut, length - cut);
    // The trailing space is put back because later text is appended to the segment and would
    // otherwise run into its last word.
    return without_leading_space(rest) + trailing_space(current_segment);
}

PagedText page_through(const QString& current_segment, int max_chars) {
    PagedText paged;
    const QString seg = current_segment.trimmed();
    const QList<uint> points = seg.toUcs4();
    const qsizetype length = points.size();
    const auto text_of = [&points](qsizetype from, qsizetype to) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + from, to - from);
    };
    qsizetype start = 0;
    // The cuts page_segment makes, each on what the one before left (its leading space gone).
    while (length - start > max_chars) {
        const qsizetype left = length - start;
        const qsizetype low = start + std::max<qsizetype>(0, qsizetype(max_chars) - PAGING_WINDOW);
        const qsizetype high = start + std::min<qsizetype>(qsizetype(max_chars) - 1, left - 1);
        qsizetype cut = -1;
        for (qsizetype i = high; i >= low; --i) {
            if (points[i] == 0x20) {
                cut = i;
                break;
            }
        }
        if (cut < 0) {
            cut = start + std::clamp<qsizetype>(max_chars, 0, left);
        }
        if (cut <= start) {
            break; // a limit of nothing: no cut can make it fit
        }
        paged.dropped.append(text_of(start, cut).trimmed());
        start = cut;
        while (start < length && QChar::isSpace(static_cast<char32_t>(points[start]))) {
            ++start;
        }
    }
    paged.rest = start == 0 ? current_segment : text_of(start, length) + trailing_space(current_segment);
    return paged;
}

bool page_held(const LiveCaptionState& state, SteadyTime now) {
    return state.page_since && now - *state.page_since < MIN_PAGE_TIME;
}

bool page_when_due(LiveCaptionState& state, SteadyTime now) {
    const int max_chars = state.page_chars;
    // UTF-16 units are never fewer than code points: short text fits without counting.
    if (state.current_segment.size() <= max_chars || page_held(state, now)) {
        return false;
    }
    const QString before = state.current_segment.trimmed();
    // Page after page until the rest fits: what ran ahead is skipped to its newest page.
    state.current_segment = page_through(state.current_segment, max_chars).rest;
    const QString rest = state.current_segment.trimmed();
    if (rest.size() >= before.size()) {
        return false;
    }
    state.page_since = now;
    // The page cut off the front: that part is a caption of its own, the rest goes on, with the
    // cut part's last line rolled up above it.
    end_caption(state, before.chopped(rest.size()), now);
    if (!rest.isEmpty()) {
        state.segment_start = now;
    }
    state.rolled_up_from(before, max_chars);
    return true;
}

CaptionTick caption_tick(LiveCaptionState& state, SteadyTime now, int max_chars, const CensorFn& censor) {
    CaptionTick tick;
    state.page_chars = max_chars;
    page_when_due(state, now);
    tick.seg = state.current_segment.trimmed();
    const RollUp roll_up = state.roll_up;

    const bool gap = !state.last_text_time || now - *state.last_text_time > SILENCE_GAP;
    // A page the audience has not had its time with stays until it has.
    if (gap && !page_held(state, now) && (!tick.seg.isEmpty() || !state.pending_word.isEmpty())) {
        if (!state.pending_word.isEmpty()) {
            QString word = censor ? censor(state.pending_word) : state.pending_word;
            state.pending_word.clear();
            tick.seg = (state.current_segment + word).trimmed();
            tick.released_word = std::move(word);
        }
        end_caption(state, tick.seg, now);
        state.end_segment();
        // ProPresenter gets the caption as the other outputs showed it, roll-up included.
        tick.seg = roll_up.above(tick.seg);
        return tick;
    }
    tick.seg = state.page_on_air();
    return tick;
}

std::optional<QString> CaptionPump::_caption_step(LiveCaption& caption, UiMessageQueue& text_queue,
                                                  CaptionOutput& presenter, const CensorFn& censor,
                                                  const std::optional<QString>& last_pushed, SteadyTime now) {
    const int max_chars = presenter.max_chars();
    CaptionTick tick = caption.with_state(
        [&](LiveCaptionState& state) { return caption_tick(state, now, max_chars, censor); });
    if (tick.released_word && !tick.released_word->isEmpty()) {
        text_queue.put(*tick.released_word);
    }
    if (caption.captions_hidden()) {
        return last_pushed;
    }
    // The page on air, as every output shows it; the last words a silence gap released may
    // make it longer than ProPresenter takes.
    if (presenter.enabled() && !tick.seg.isEmpty() && tick.seg != last_pushed &&
        tick.seg.toUcs4().size() <= max_chars) {
        presenter.send(tick.seg);
        return tick.seg;
    }
    return last_pushed;
}

CaptionPump::CaptionPump(LiveCaption& caption, UiMessageQueue& text_queue, CaptionOutput& presenter,
                         CensorFn censor)
    : caption_(caption), text_queue_(text_queue), presenter_(presenter), censor_(std::move(censor)) {
    // The reader pages at the presenter's limit from the connection's first text on.
    caption_.with_state(
        [max_chars = presenter_.max_chars()](LiveCaptionState& state) { state.page_chars = max_chars; });
}

std::optional<QString> CaptionPump::_caption_step(SteadyTime now) {
    last_pushed_ = _caption_step(caption_, text_queue_, presenter_, censor_, last_pushed_, now);
    return last_pushed_;
}
