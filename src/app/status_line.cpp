/*
 * Matches the first code point of a status text against a fixed table to pick the dot's colour; a
 * text with no match, an empty one included, gets a grey dot and stays whole.
 */
#include "app/status_line.h"

#include "common/look.h"

namespace {

QString first_code_point(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    // Counted in UTF-16 units: 🟢 is a surrogate pair and gives 2, ⚪ gives 1, and an unpaired
    // surrogate also gives 1.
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
        {u"🟢", STATE_GREEN, true}, {u"🟡", STATE_AMBER, true},  {u"🔴", STATE_RED, true},
        {u"⚪", GREY_DIM, true},    {u"🔔", BRAND_ACCENT, false}, {u"🔇", STATE_AMBER, false},
    };
    for (const Row& row : rows) {
        if (!code.isEmpty() && code == QString::fromUtf16(row.code)) {
            // "🟢 Ready" loses the circle's two units, then the space, leaving "Ready".
            return {QString::fromLatin1(row.colour),
                    row.strip ? without_leading_space(status_text.mid(code.size())) : status_text};
        }
    }
    return {QString::fromLatin1(GREY_DIM), status_text};
}
