/*
 * Turns finished captions into timed subtitle cues and formats them as SRT, WebVTT or a plain
 * transcript. Text is first cut into atoms, and lines and cues break only between atoms, with
 * lengths counted in Unicode code points. One path splits a single language into cues of one or
 * two lines and shares out each caption's time by text length; the other pairs wrapped lines of
 * the original with lines of the translation. Both end in `timed`, which sorts the cues and sets
 * their final times, so the SRT and VTT writers take times and order as given. The transcript is
 * written straight from the captions. Nothing is kept between calls.
 */
#include "outputs/subtitle_cues.h"

#include "engine/response_reader.h"

#include <algorithm>

using std::chrono::milliseconds;
using namespace subtitle_rules;

namespace {

// One unbreakable piece of text: a word with the marks after it, or one character of a script
// written without spaces.
struct Atom {
    QString text;
    // Code points, not UTF-16 units, so a character stored as a surrogate pair counts once.
    qsizetype points = 0;
    // The source had a space here. It is written and counted only when another atom follows on the
    // same line.
    bool space_after = false;
    bool unspaced = false;
    bool sentence_end = false;
    bool clause_end = false;
};

bool is_sentence_mark(char32_t c) {
    return is_sentence_end_mark(c);
}

// For a break only the last character of an atom counts, closers aside, so the comma inside
// "1,000" marks no clause end.
bool is_clause_mark(char32_t c) {
    switch (c) {
    case U',':
    case U';':
    case U':':
    case U'\u3001':
    case U'\uFF0C':
    case U'\uFF1B':
    case U'\uFF1A':
    case U'\uFF64':
    case U'\u060C':
    case U'\u061B':
    case U'\u104A':
    case U'\u1363':
    case U'\u2014':
        return true;
    default:
        return false;
    }
}

// Apostrophes are in the list too; inside a word they do no harm, because only trailing closers
// are skipped.
bool is_closer(char32_t c) {
    switch (c) {
    case U'"':
    case U'\'':
    case U')':
    case U']':
    case U'\u201D':
    case U'\u2019':
    case U'\u00BB':
    case U'\u300D':
    case U'\u300F':
    case U'\uFF09':
        return true;
    default:
        return false;
    }
}

// Finishes `current` from `points` and resets it, so no flag leaks into the next atom. Empty
// `points` add nothing, which lets callers close without checking first. Clearing `points` is left
// to the caller.
void close_atom(QList<Atom>& atoms, Atom& current, const QList<char32_t>& points) {
    if (points.isEmpty()) {
        return;
    }
    // A closing quote or bracket after the mark still ends the sentence.
    qsizetype last = points.size() - 1;
    // For `done."` this steps back over the quote to the full stop. Stopping at index 0 keeps an
    // atom made of closers alone in range.
    while (last > 0 && is_closer(points[last])) {
        --last;
    }
    current.sentence_end = is_sentence_mark(points[last]);
    current.clause_end = is_clause_mark(points[last]);
    current.text = QString::fromUcs4(points.constData(), points.size());
    current.points = points.size();
    atoms.append(current);
    current = Atom{};
}

// Words collect in `points` until a space or a character of an unspaced script ends them; such a
// character becomes an atom at once. `line_chars` must be positive, as it is the step of the
// cutting loop below. Every atom returned fits one line, which the line breaking relies on.
QList<Atom> atoms_of(const QString& text, int line_chars) {
    QList<Atom> atoms;
    Atom current;
    QList<char32_t> points;
    const QList<uint> all = text.toUcs4();
    for (uint u : all) {
        const char32_t c = u;
        if (QChar::isSpace(c)) {
            if (!points.isEmpty()) {
                current.space_after = true;
                close_atom(atoms, current, points);
                points.clear();
            } else if (!atoms.isEmpty()) {
                // The atom before the space was a single character, already closed, so the space
                // is noted on it afterwards.
                atoms.back().space_after = true;
            }
            continue;
        }
        const bool mark = QChar::category(c) == QChar::Mark_NonSpacing ||
                          QChar::category(c) == QChar::Mark_SpacingCombining ||
                          QChar::category(c) == QChar::Mark_Enclosing;
        const bool punctuation = is_sentence_mark(c) || is_clause_mark(c) || is_closer(c);
        // With `points` empty and no space since, the last atom is a character closed on its own.
        // The mark is added to it and the atom closed again, which works out its sentence and
        // clause flags anew and keeps the mark from starting a line. Inside a word, `points` is
        // not empty and the mark is simply appended further down.
        if ((mark || punctuation) && points.isEmpty() && !atoms.isEmpty() && !atoms.back().space_after) {
            // A mark after a character of a script without spaces belongs to that character.
            Atom back = atoms.takeLast();
            QList<char32_t> back_points;
            for (uint p : back.text.toUcs4()) {
                back_points.append(p);
            }
            back_points.append(c);
            current = back;
            close_atom(atoms, current, back_points);
            continue;
        }
        if (is_unspaced_script(c) && !mark) {
            // Ends a word that runs straight into this character. It gets no `space_after`, so
            // joining the two later adds no space that the source lacked.
            close_atom(atoms, current, points);
            points.clear();
            current.unspaced = true;
            points.append(c);
            close_atom(atoms, current, points);
            points.clear();
            continue;
        }
        points.append(c);
    }
    close_atom(atoms, current, points);
    // A word longer than a line is cut into line-long parts.
    QList<Atom> fitted;
    for (const Atom& a : std::as_const(atoms)) {
        if (a.points <= line_chars) {
            fitted.append(a);
            continue;
        }
        const QList<uint> p = a.text.toUcs4();
        // With 10 characters to a line, a word of 23 becomes parts of 10, 10 and 3. Only the last
        // part keeps the space and the end flags, so no space or sentence end appears in the
        // middle of the word.
        for (qsizetype from = 0; from < p.size(); from += line_chars) {
            Atom part = a;
            const qsizetype n = std::min<qsizetype>(line_chars, p.size() - from);
            part.text = QString::fromUcs4(reinterpret_cast<const char32_t*>(p.constData()) + from, n);
            part.points = n;
            const bool last = from + n >= p.size();
            part.space_after = last && a.space_after;
            part.sentence_end = last && a.sentence_end;
            part.clause_end = last && a.clause_end;
            fitted.append(part);
        }
    }
    return fitted;
}

// Code points of atoms [from, to) as one line.
qsizetype span_points(const QList<Atom>& atoms, qsizetype from, qsizetype to) {
    qsizetype n = 0;
    for (qsizetype i = from; i < to; ++i) {
        // "Hello world" counts 5 + 1 + 5 = 11; a space after the last atom is left out, as it
        // would fall at the line's end.
        n += atoms[i].points + (i + 1 < to && atoms[i].space_after ? 1 : 0);
    }
    return n;
}

// Must add spaces by the same rule as `span_points`, or lines would differ from the length they
// were measured at.
QString span_text(const QList<Atom>& atoms, qsizetype from, qsizetype to) {
    QString out;
    for (qsizetype i = from; i < to; ++i) {
        out += atoms[i].text;
        if (i + 1 < to && atoms[i].space_after) {
            out += QLatin1Char(' ');
        }
    }
    return out;
}

// Where [from, to) breaks into two lines of at most `line_chars`: -1 when it fits one line,
// -2 when it fits no two.
qsizetype line_break(const QList<Atom>& atoms, qsizetype from, qsizetype to, int line_chars) {
    const qsizetype total = span_points(atoms, from, to);
    if (total <= line_chars) {
        return -1;
    }
    qsizetype best = -2;
    qsizetype best_score = 0;
    for (qsizetype k = from + 1; k < to; ++k) {
        const qsizetype first = span_points(atoms, from, k);
        const qsizetype second = span_points(atoms, k, to);
        // The first line only grows with k, so no later break can fit. A second line that is too
        // long still shrinks, so that case goes on to the next k.
        if (first > line_chars) {
            break;
        }
        if (second > line_chars) {
            continue;
        }
        // Balanced lines, broken after a sentence or a clause where one is near.
        qsizetype score = std::abs(first - second);
        // The lowest score wins. With 40 characters to a line, 30 + 20 after a sentence end scores
        // 10 - 20 = -10 and beats an even split at 0; a clause end takes off 13. On a tie the
        // earlier break stays.
        if (atoms[k - 1].sentence_end) {
            score -= line_chars / 2;
        } else if (atoms[k - 1].clause_end) {
            score -= line_chars / 3;
        }
        if (best == -2 || score < best_score) {
            best = k;
            best_score = score;
        }
    }
    return best;
}

// The span must fit in two lines: -2 is treated like -1 here and would give one overlong line.
// `subtitle_pieces` passes only spans that fit.
QStringList lines_of(const QList<Atom>& atoms, qsizetype from, qsizetype to, int line_chars) {
    const qsizetype k = line_break(atoms, from, to, line_chars);
    if (k < 0) {
        return {span_text(atoms, from, to)};
    }
    return {span_text(atoms, from, k), span_text(atoms, k, to)};
}

// Lines of at most `line_chars`, filled greedily.
QStringList wrapped(const QString& text, int line_chars) {
    const QList<Atom> atoms = atoms_of(text.simplified(), line_chars);
    QStringList lines;
    qsizetype from = 0;
    while (from < atoms.size()) {
        // Taking one atom unconditionally makes each round advance; it fits, because `atoms_of`
        // has cut longer ones.
        qsizetype to = from + 1;
        while (to < atoms.size() && span_points(atoms, from, to + 1) <= line_chars) {
            ++to;
        }
        lines.append(span_text(atoms, from, to));
        from = to;
    }
    return lines;
}

qsizetype points_of(const QStringList& lines) {
    qsizetype n = 0;
    for (const QString& l : lines) {
        n += l.toUcs4().size();
    }
    return n;
}

// Estimates reading effort for the display time. Three spaced words and five characters of an
// unspaced script give 3 + (5 + 1) / 2 = 6. A token that mixes both kinds counts on both sides,
// and the result is at least 1, even for no lines.
int words_of(const QStringList& lines) {
    int words = 0;
    int unspaced = 0;
    for (const QString& l : lines) {
        for (const QString& w : l.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QList<uint> p = w.toUcs4();
            const auto n = std::count_if(p.begin(), p.end(), [](uint c) { return is_unspaced_script(c); });
            unspaced += static_cast<int>(n);
            if (n < p.size()) {
                ++words;
            }
        }
    }
    // Two characters of a script without spaces read about as one word.
    return std::max(1, words + (unspaced + 1) / 2);
}

// The rules on cues in order of their start, each with the time it was on screen.
QList<SubtitleCue> timed(QList<SubtitleCue> cues) {
    // The sort must be stable: pieces of a caption without duration share one start time and have
    // to stay in reading order.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const SubtitleCue& a, const SubtitleCue& b) { return a.start < b.start; });
    for (qsizetype i = 0; i < cues.size(); ++i) {
        SubtitleCue& cue = cues[i];
        if (i > 0) {
            // The previous cue's end is final by now and may lie past this start. The delay passes
            // on from cue to cue until a pause in the speech absorbs it.
            cue.start = std::max(cue.start, cues[i - 1].end + MIN_GAP);
        }
        const qsizetype chars = points_of(cue.lines);
        const milliseconds reading{chars * 1000 / MAX_CHARS_PER_SECOND};
        // The longest of three demands wins: the fixed minimum, the time per word and the reading
        // speed. At 20 characters a second, 50 characters would ask for 2500 ms.
        const milliseconds need = std::max({MIN_DURATION, PER_WORD * words_of(cue.lines), reading});
        milliseconds end = std::max(cue.end, cue.start + need);
        // The order of the limits matters: the maximum overrides the reading time, and the next
        // cue's start then overrides both. Where `FLOOR` reaches past that start, the next round
        // moves the next cue back.
        end = std::min(end, cue.start + MAX_DURATION);
        if (i + 1 < cues.size()) {
            // Stretched into the gap after it as far as the next cue allows, never to nothing.
            end = std::min(end, std::max(cues[i + 1].start - MIN_GAP, cue.start + FLOOR));
        }
        cue.end = end;
    }
    return cues;
}

} // namespace

int subtitle_line_chars(const QString& code) {
    // The hyphen is part of the prefix test, so a longer code that merely begins with the same two
    // letters gets the normal width.
    const QString c = code.toLower();
    if (c == QLatin1String("ja") || c == QLatin1String("zh") || c.startsWith(QLatin1String("zh-")) ||
        c.startsWith(QLatin1String("ja-"))) {
        return LINE_CHARS_CJK;
    }
    return LINE_CHARS;
}

// Each round takes the longest stretch that ends at the best kind of break, until the rest fits in
// one cue. Empty text gives no pieces.
QList<QStringList> subtitle_pieces(const QString& text, int line_chars) {
    const QList<Atom> atoms = atoms_of(text.simplified(), line_chars);
    QList<QStringList> pieces;
    qsizetype from = 0;
    const qsizetype n = atoms.size();
    while (from < n) {
        if (line_break(atoms, from, n, line_chars) != -2) {
            pieces.append(lines_of(atoms, from, n, line_chars));
            break;
        }
        qsizetype best = from + 1;
        int best_rank = -1;
        for (qsizetype k = from + 1; k < n; ++k) {
            const qsizetype length = span_points(atoms, from, k);
            // The extra 1 is the space at the line break, which the span counts but neither line
            // contains.
            if (length > MAX_LINES * line_chars + 1) {
                break;
            }
            if (line_break(atoms, from, k, line_chars) == -2) {
                continue;
            }
            int rank = atoms[k - 1].sentence_end ? 2 : atoms[k - 1].clause_end ? 1 : 0;
            // A clause end early in the cue is no better than a full cue.
            if (rank == 1 && length < line_chars / 2) {
                rank = 0;
            }
            // `>=` makes the later of two equal breaks win, which fills the cue.
            if (rank >= best_rank) {
                best = k;
                best_rank = rank;
            }
        }
        pieces.append(lines_of(atoms, from, best, line_chars));
        from = best;
    }
    return pieces;
}

QList<SubtitleCue> subtitle_cues(const QList<FinishedCaption>& captions, int line_chars) {
    QList<SubtitleCue> cues;
    for (const FinishedCaption& c : captions) {
        if (c.withheld) {
            continue;
        }
        const QList<QStringList> pieces = subtitle_pieces(c.text, line_chars);
        qsizetype total = 0;
        for (const QStringList& p : pieces) {
            total += points_of(p);
        }
        // A caption that ends before it starts counts as having no duration; `timed` then gives
        // its cues time on screen.
        const milliseconds span = std::max(milliseconds(0), c.end - c.start);
        qsizetype done = 0;
        for (const QStringList& p : pieces) {
            SubtitleCue cue;
            // Times follow the share of text already placed: a 4 s caption in pieces of 30 and 10
            // characters gives 0 to 3 s and 3 to 4 s. Working from the running total makes each
            // piece end exactly where the next begins, without rounding gaps.
            cue.start = c.start + span * done / std::max<qsizetype>(1, total);
            done += points_of(p);
            cue.end = c.start + span * done / std::max<qsizetype>(1, total);
            cue.lines = p;
            cues.append(cue);
        }
    }
    return timed(cues);
}

QList<SubtitleCue> bilingual_cues(const QList<FinishedCaption>& original,
                                  const QList<FinishedCaption>& translation, int line_chars) {
    QList<FinishedCaption> shown;
    for (const FinishedCaption& t : translation) {
        if (!t.withheld) {
            shown.append(t);
        }
    }
    // The matching below starts from index 0 of `shown`, so there must be at least one entry.
    if (shown.isEmpty()) {
        return {};
    }
    // Each original caption goes with the translation it overlaps most, else the nearest.
    QList<QStringList> heard(shown.size());
    for (const FinishedCaption& o : original) {
        if (o.withheld) {
            continue;
        }
        qsizetype best = 0;
        milliseconds best_overlap{-1};
        milliseconds best_distance = milliseconds::max();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const milliseconds overlap = std::min(o.end, shown[i].end) - std::max(o.start, shown[i].start);
            const milliseconds distance =
                o.start > shown[i].start ? o.start - shown[i].start : shown[i].start - o.start;
            if (overlap > best_overlap || (overlap == best_overlap && distance < best_distance)) {
                best = i;
                best_overlap = overlap;
                best_distance = distance;
            }
        }
        heard[best].append(o.text);
    }
    QList<SubtitleCue> cues;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QStringList above = wrapped(heard[i].join(QLatin1Char(' ')), line_chars);
        const QStringList below = wrapped(shown[i].text, line_chars);
        const qsizetype n = std::max(above.size(), below.size());
        const milliseconds span = std::max(milliseconds(0), shown[i].end - shown[i].start);
        // Line k of the original stands above line k of the translation, and the caption's time is
        // divided evenly. Three lines above and two below over 3 s give three cues of 1 s, the
        // last with the original alone. If both are empty, n is 0 and the loop, with its division,
        // does not run.
        for (qsizetype k = 0; k < n; ++k) {
            SubtitleCue cue;
            cue.start = shown[i].start + span * k / n;
            cue.end = shown[i].start + span * (k + 1) / n;
            if (k < above.size()) {
                cue.lines.append(above[k]);
            }
            if (k < below.size()) {
                cue.lines.append(below[k]);
            }
            cues.append(cue);
        }
    }
    return timed(cues);
}

namespace {

struct Clock {
    qint64 hours, minutes, seconds, millis;
};

Clock split(milliseconds t) {
    // Negative times become zero. 3723045 ms splits into 1, 2, 3 and 45, written 01:02:03,045 in
    // SRT.
    const qint64 ms = std::max<qint64>(0, t.count());
    return {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
}

QString timestamp(milliseconds t, QChar separator) {
    const Clock c = split(t);
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(c.hours, 2, 10, QLatin1Char('0'))
        .arg(c.minutes, 2, 10, QLatin1Char('0'))
        .arg(c.seconds, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(c.millis, 3, 10, QLatin1Char('0'));
}

QString vtt_escaped(QString text) {
    // The ampersand goes first; otherwise the "&" of a fresh "&lt;" would be escaped again.
    // Escaping ">" also keeps "-->" in a caption from reading as a timing line.
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

} // namespace

QString srt_timestamp(milliseconds t) {
    return timestamp(t, QLatin1Char(','));
}

QString vtt_timestamp(milliseconds t) {
    return timestamp(t, QLatin1Char('.'));
}

// Cues are numbered from 1, and the blank line after each ends it, so a cue's lines must not be
// empty themselves.
QByteArray srt_file(const QList<SubtitleCue>& cues) {
    QString out;
    qint64 number = 0;
    for (const SubtitleCue& cue : cues) {
        out += QString::number(++number) + QLatin1Char('\n') + srt_timestamp(cue.start) +
               QStringLiteral(" --> ") + srt_timestamp(cue.end) + QLatin1Char('\n') +
               cue.lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
    }
    return out.toUtf8();
}

QByteArray vtt_file(const QList<SubtitleCue>& cues, const QString& language_code) {
    QString out = QStringLiteral("WEBVTT\nKind: captions\nLanguage: %1\n\n").arg(language_code);
    for (const SubtitleCue& cue : cues) {
        QStringList lines;
        for (const QString& l : cue.lines) {
            lines.append(vtt_escaped(l));
        }
        out += vtt_timestamp(cue.start) + QStringLiteral(" --> ") + vtt_timestamp(cue.end) +
               QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
    }
    return out.toUtf8();
}

// Unlike the subtitle cues, the transcript includes the text of withheld captions, set between an
// off line and an on line.
QByteArray txt_file(const QList<FinishedCaption>& captions, const QDateTime& wall_start) {
    QString out;
    bool off = false;
    for (const FinishedCaption& c : captions) {
        // A marker is written only on a change, so several withheld captions in a row share one
        // pair.
        if (c.withheld != off) {
            out += (c.withheld ? CAPTIONS_OFF_LINE : CAPTIONS_ON_LINE) + QLatin1Char('\n');
            off = c.withheld;
        }
        // Caption times are offsets from `wall_start`, shown as time of day without a date.
        // `simplified` turns line breaks into spaces, which keeps each caption on one line.
        out += wall_start.addMSecs(c.start.count()).toString(QStringLiteral("[HH:mm:ss] ")) +
               c.text.simplified() + QLatin1Char('\n');
    }
    // Closes the pair when the last caption was withheld.
    if (off) {
        out += CAPTIONS_ON_LINE + QLatin1Char('\n');
    }
    return out.toUtf8();
}
