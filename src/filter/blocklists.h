/*
 * Holds the built-in blocked words as compile-time arrays, one per language, and a table that ties
 * each array to its display name. `builtin_blocklist` walks that table and copies the matching
 * words out; `censor_words` then merges them with the user's words into one set. The order of
 * words within a list therefore has no effect on what is masked.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <span>
#include <string_view>

// `BLOCKLISTS`: the built-in blocked words per caption language, keyed by the catalogue's
// display name. Every word is lower-case with precomposed letters (UTF-8 here) and occurs once
// per language. Languages not listed have no built-in words.
struct BuiltInBlocklist {
    std::string_view language;
    // Does not own the words: the arrays it points at have static storage, so copies of an entry
    // stay valid.
    std::span<const std::string_view> words;
};

namespace blocklist_words {
// Matching needs a word boundary on both sides, so an inflected form needs its own entry: "skit"
// alone would leave "skiten" unmasked.
inline constexpr std::string_view SWEDISH[] = {
    "arsle",  "arslet",   "djävla",  "fan",   "fitta",  "fittan", "förbannade", "förbannat",
    "hora",   "horan",    "horor",   "jävla", "jävlar", "jävlig", "jävliga",    "jävligt",
    "knulla", "knullade", "knullar", "kuk",   "kuken",  "rövhål", "skit",       "skiten"};
inline constexpr std::string_view ENGLISH[] = {
    "asshole", "bastard", "bitch",        "bitches", "cock",   "cunt",  "dick", "fuck",   "fucked", "fucker",
    "fucking", "goddamn", "motherfucker", "nigga",   "nigger", "pussy", "shit", "shitty", "slut",   "whore"};
inline constexpr std::string_view ICELANDIC[] = {"andskotans",   "andskotinn", "djöfull", "djöfulsins",
                                                 "drullusokkur", "fokk",       "fokking", "helvítis",
                                                 "hóra",         "kúkur",      "píka",    "tík"};
inline constexpr std::string_view NORWEGIAN[] = {"dritt", "faen",   "fitte",  "hore",
                                                 "jævla", "jævlig", "knulle", "kuk"};
inline constexpr std::string_view DANISH[] = {"fanden", "fisse", "kneppe", "kusse", "lort", "luder", "pik"};
inline constexpr std::string_view FINNISH[] = {"huora",    "kyrpä", "paska", "perkele",
                                               "saatanan", "vittu", "vitun"};
// Both spellings are needed: case folding works one code point at a time, so "scheiße" (7 code
// points) never equals "scheisse" (8).
inline constexpr std::string_view GERMAN[] = {"arschloch", "fick",    "ficken",   "fotze",     "hure",
                                              "scheisse",  "scheiße", "verdammt", "verdammte", "wichser"};
inline constexpr std::string_view SPANISH[] = {"cabrón", "carajo",  "chingar", "coño", "joder",
                                               "mierda", "pendejo", "puta",    "puto"};
inline constexpr std::string_view FRENCH[] = {"bite",   "connard", "connasse", "enculé",
                                              "foutre", "merde",   "putain",   "salope"};
inline constexpr std::string_view PORTUGUESE[] = {"buceta", "caralho", "foder", "merda", "porra", "puta"};
} // namespace blocklist_words

// The size is written out: an eleventh row without raising it fails to compile, while a removed
// row leaves an entry with an empty name and no words.
inline constexpr std::array<BuiltInBlocklist, 10> BLOCKLISTS = {{
    {"Swedish", blocklist_words::SWEDISH},
    {"English", blocklist_words::ENGLISH},
    {"Icelandic", blocklist_words::ICELANDIC},
    {"Norwegian", blocklist_words::NORWEGIAN},
    {"Danish", blocklist_words::DANISH},
    {"Finnish", blocklist_words::FINNISH},
    {"German", blocklist_words::GERMAN},
    {"Spanish", blocklist_words::SPANISH},
    {"French", blocklist_words::FRENCH},
    {"Portuguese", blocklist_words::PORTUGUESE},
}};

// The built-in words for exactly this display name ("Portuguese (Portugal)" has none);
// empty for a language without a list.
QStringList builtin_blocklist(const QString& language);
