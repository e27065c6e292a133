/*
 * Turns a raw status string into what the operator sees: a dot colour and a text, both chosen by
 * the leading code point. shown_status_text then takes that visible text and appends a next step
 * or the length of an outage. The functions keep no state between calls, so the caller supplies
 * how long an outage has lasted. Several statuses are recognised by their English wording, so a
 * phrase changed where it is produced must be changed here too.
 */
#include "app/status_line.h"

#include "common/look.h"

#include <QStringList>

#include <algorithm>

namespace {

QString first_code_point(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    // Most of the codes, 🟢 for one, take two UTF-16 units, while ⚪ takes one; an unpaired
    // surrogate counts as one unit.
    const int units = text.at(0).isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate() ? 2 : 1;
    return text.left(units);
}

QString without_leading_space(QString text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) {
        ++i;
    }
    return text.mid(i);
}

} // namespace

StatusAppearance status_appearance(const QString& status_text) {
    const QString code = first_code_point(status_text);
    struct Row {
        const char16_t* code;
        const char* colour;
        bool strip;
    };
    static const Row rows[] = {
        {u"🟢", STATE_GREEN, true}, {u"🟡", STATE_AMBER, true}, {u"🔴", STATE_RED, true},
        {u"⚪", GREY_DIM, true},       {u"🔔", BRAND_ACCENT, false},  {u"🔇", STATE_AMBER, false},
    };
    for (const Row& row : rows) {
        if (!code.isEmpty() && code == QString::fromUtf16(row.code)) {
            return {QString::fromLatin1(row.colour),
                    row.strip ? without_leading_space(status_text.mid(code.size())) : status_text};
        }
    }
    // An empty status or an unlisted first character gets the dim dot, and the text stays whole.
    return {QString::fromLatin1(GREY_DIM), status_text};
}

bool is_outage_status(const QString& status_text) {
    // Compared after the circle is stripped, so the dot's colour plays no part; a leading 🔔 or 🔇
    // stays in the text and prevents a match.
    const QString visible = status_appearance(status_text).visible_text;
    return visible.startsWith(QStringLiteral("Connection lost")) ||
           visible.startsWith(QStringLiteral("Could not connect to the service"));
}

QString outage_duration_text(std::chrono::seconds lasted) {
    const long long total = std::max<long long>(0, lasted.count());
    // 3723 s gives 1, 62 % 60 = 2 and 3, so "1:02:03"; below an hour the minutes are not padded,
    // so 7 s gives "0:07".
    if (total >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(total / 3600)
            .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(total % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString shown_status_text(const QString& visible, std::optional<std::chrono::seconds> outage_lasted) {
    QString text = visible;
    // No device at Start: the next step with it.
    if (text == QStringLiteral("No audio input device found")) {
        // The step's first letter is lowered to read on mid-sentence: "connect one, then choose a
        // microphone…".
        text += QStringLiteral(" — connect one, then ") + CHOOSE_MICROPHONE_STEP.left(1).toLower() +
                CHOOSE_MICROPHONE_STEP.mid(1);
    }
    // The service's words for a key it refuses ("API key not valid…").
    if (text.contains(QStringLiteral("API key"), Qt::CaseInsensitive) &&
        (text.contains(QStringLiteral("not valid"), Qt::CaseInsensitive) ||
         text.contains(QStringLiteral("invalid"), Qt::CaseInsensitive) ||
         text.contains(QStringLiteral("expired"), Qt::CaseInsensitive)) &&
        !text.contains(WRONG_KEY_HINT)) {
        // The last condition above keeps the hint from being added twice when the text already
        // carries it.
        text += WRONG_KEY_HINT;
    }
    if (outage_lasted) {
        text += QStringLiteral(" · no connection for %1").arg(outage_duration_text(*outage_lasted));
        // Strictly more than the limit: at 15 s only the duration shows, from 16 s this part as
        // well.
        if (*outage_lasted > SPEECH_WAIT_LIMIT) {
            text += QStringLiteral(" · speech older than %1 s is not sent").arg(SPEECH_WAIT_LIMIT.count());
        }
    }
    return text;
}

QString stale_caption_note(std::chrono::seconds lasted) {
    return QStringLiteral("NOT LIVE — no connection for %1; the caption above was said before it was lost")
        .arg(outage_duration_text(lasted));
}

QString first_start_status(bool key_missing, bool microphone_missing) {
    QStringList steps;
    if (key_missing) {
        steps << ADD_KEY_STEP;
    }
    if (microphone_missing) {
        steps << CHOOSE_MICROPHONE_STEP;
    }
    if (steps.isEmpty()) {
        return {};
    }
    return QStringLiteral("🟡 ") + steps.join(QStringLiteral(" · "));
}

// Rebuilds the three possible texts and compares, so a reworded step needs no change here.
bool is_first_start_status(const QString& status_text) {
    return !status_text.isEmpty() &&
           (status_text == first_start_status(true, true) || status_text == first_start_status(true, false) ||
            status_text == first_start_status(false, true));
}
