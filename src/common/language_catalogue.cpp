/*
 * Holds the language table and answers lookups by display name. Each lookup goes through one
 * exact-match search, and the callers differ in what they make of a miss: a default code, an empty
 * optional or false. The name lists for pickers are built afresh from the same table on each call,
 * so a new row shows up in them without further changes.
 */
#include "common/language_catalogue.h"

#include <algorithm>

const std::vector<LanguageRow>& language_table() {
    // Built on the first call and constant afterwards, so references to it and pointers to its
    // rows stay valid while the program runs. The two codes of a row can't be derived from each
    // other: Norwegian pairs "no" with "nb-NO", and Chinese pairs "zh" with "cmn-CN".
    static const std::vector<LanguageRow> table = {
        {"Afrikaans", "af", "af-ZA"},
        {"Akan", "ak", "ak-GH"},
        {"Albanian", "sq", "sq-AL"},
        {"Amharic", "am", "am-ET"},
        {"Arabic", "ar", "ar-XA"},
        {"Armenian", "hy", "hy-AM"},
        {"Azerbaijani", "az", "az-AZ"},
        {"Basque", "eu", "eu-ES"},
        {"Belarusian", "be", "be-BY"},
        {"Bengali", "bn", "bn-IN"},
        {"Bulgarian", "bg", "bg-BG"},
        {"Burmese", "my", "my-MM"},
        {"Catalan", "ca", "ca-ES"},
        {"Chinese", "zh", "cmn-CN"},
        {"Chinese (Traditional)", "zh-Hant", "cmn-TW"},
        {"Croatian", "hr", "hr-HR"},
        {"Czech", "cs", "cs-CZ"},
        {"Danish", "da", "da-DK"},
        {"Dutch", "nl", "nl-NL"},
        {"English", "en", "en-US"},
        {"Estonian", "et", "et-EE"},
        {"Filipino", "fil", "fil-PH"},
        {"Finnish", "fi", "fi-FI"},
        {"French", "fr", "fr-FR"},
        {"Galician", "gl", "gl-ES"},
        {"Georgian", "ka", "ka-GE"},
        {"German", "de", "de-DE"},
        {"Greek", "el", "el-GR"},
        {"Gujarati", "gu", "gu-IN"},
        {"Hausa", "ha", "ha-NG"},
        {"Hebrew", "he", "he-IL"},
        {"Hindi", "hi", "hi-IN"},
        {"Hungarian", "hu", "hu-HU"},
        {"Icelandic", "is", "is-IS"},
        {"Indonesian", "id", "id-ID"},
        {"Italian", "it", "it-IT"},
        {"Japanese", "ja", "ja-JP"},
        {"Javanese", "jv", "jv-ID"},
        {"Kannada", "kn", "kn-IN"},
        {"Kazakh", "kk", "kk-KZ"},
        {"Khmer", "km", "km-KH"},
        {"Kinyarwanda", "rw", "rw-RW"},
        {"Korean", "ko", "ko-KR"},
        {"Lao", "lo", "lo-LA"},
        {"Latvian", "lv", "lv-LV"},
        {"Lithuanian", "lt", "lt-LT"},
        {"Macedonian", "mk", "mk-MK"},
        {"Malay", "ms", "ms-MY"},
        {"Malayalam", "ml", "ml-IN"},
        {"Marathi", "mr", "mr-IN"},
        {"Mongolian", "mn", "mn-MN"},
        {"Nepali", "ne", "ne-NP"},
        {"Norwegian", "no", "nb-NO"},
        {"Persian", "fa", "fa-IR"},
        {"Polish", "pl", "pl-PL"},
        {"Portuguese", "pt", "pt-BR"},
        {"Portuguese (Portugal)", "pt-PT", "pt-PT"},
        {"Punjabi", "pa", "pa-IN"},
        {"Romanian", "ro", "ro-RO"},
        {"Russian", "ru", "ru-RU"},
        {"Serbian", "sr", "sr-RS"},
        {"Sindhi", "sd", "sd-IN"},
        {"Sinhala", "si", "si-LK"},
        {"Slovak", "sk", "sk-SK"},
        {"Slovenian", "sl", "sl-SI"},
        {"Spanish", "es", "es-ES"},
        {"Sundanese", "su", "su-ID"},
        {"Swahili", "sw", "sw-KE"},
        {"Swedish", "sv", "sv-SE"},
        {"Tamil", "ta", "ta-IN"},
        {"Telugu", "te", "te-IN"},
        {"Thai", "th", "th-TH"},
        {"Turkish", "tr", "tr-TR"},
        {"Ukrainian", "uk", "uk-UA"},
        {"Urdu", "ur", "ur-PK"},
        {"Uzbek", "uz", "uz-UZ"},
        {"Vietnamese", "vi", "vi-VN"},
        {"Zulu", "zu", "zu-ZA"},
    };
    return table;
}

namespace {
// The match is exact, including case and spaces: "german" finds nothing. The result points into
// the static table, so callers must not delete it; null means no such row.
const LanguageRow* find_row(const QString& name) {
    const auto& table = language_table();
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const LanguageRow& row) { return name == QLatin1String(row.name); });
    return it == table.end() ? nullptr : &*it;
}
} // namespace

QStringList languages() {
    QStringList names;
    for (const auto& row : language_table()) {
        names << QString::fromLatin1(row.name);
    }
    return names;
}

QStringList languages_sorted() {
    // A name that begins another sorts before it, so "Chinese" precedes "Chinese (Traditional)".
    // The rows already stand in this order; sorting keeps the pickers right if one is added out of
    // place.
    QStringList names = languages();
    // QString's operator< compares UTF-16 code units; for these ASCII names that is code-point order.
    std::sort(names.begin(), names.end());
    return names;
}

QStringList source_choices() {
    // "Auto-detect" is not a row of the table, so is_catalogue_language is false for it and
    // speech_locale gives nothing.
    return QStringList{AUTO_DETECT} + languages_sorted();
}

QString translation_code(const QString& name) {
    const LanguageRow* row = find_row(name);
    // The fallback equals the code of Icelandic, so the result alone doesn't show a miss. A caller
    // that must know asks is_catalogue_language first.
    return row ? QString::fromLatin1(row->translation_code) : QStringLiteral("is");
}

std::optional<QString> speech_locale(const QString& name) {
    const LanguageRow* row = find_row(name);
    if (!row) {
        return std::nullopt;
    }
    return QString::fromLatin1(row->speech_locale);
}

bool is_catalogue_language(const QString& name) {
    return find_row(name) != nullptr;
}
