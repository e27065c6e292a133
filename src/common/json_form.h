#pragma once

#include "common/json.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The one JSON text form the product writes (the settings and credentials files, the caption
// object, ProPresenter bodies): one line without a line end, ", " between members, ": " after
// names, pure ASCII (everything else as lower-case \u escapes, surrogate pairs beyond U+FFFF),
// integers without a point, floats in the shortest form that reads back equal (whole values
// keep ".0"). Non-finite floats, which JSON cannot hold, are written as null.
std::string json_form(const Json& value);

// The digits of the numbers a person wrote into a file, by JSON pointer: a number whose text
// differs from the form above (an integer beyond 64 bits, 0.10, 1E2, NaN) is written back with
// its own text as long as its value is unchanged.
struct JsonNumberText {
    std::string text;
    Json value; // what it was read as
};
using JsonNumberTexts = std::map<std::string, JsonNumberText>;

// `json_form` that writes the numbers of `texts` as they were written.
std::string json_form(const Json& value, const JsonNumberTexts& texts);

struct JsonText {
    Json value;
    JsonNumberTexts numbers;
};

// Reads JSON text the way Python's json module does, so every file that it reads is read here:
// NaN, Infinity and -Infinity; numbers out of the double range (1e400 reads as infinity);
// integers of any length (beyond 64 bits, as the nearest double); lone surrogates in \u
// escapes (kept, and written back as the same escape). A leading byte-order mark is skipped;
// invalid UTF-8, raw control characters in strings and nesting deeper than 512 are refused.
// Members named twice keep the first place and the last value. Nothing on any error.
std::optional<JsonText> parse_json_text(std::string_view text);
