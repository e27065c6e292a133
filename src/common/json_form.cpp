#include "common/json_form.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

void append_hex4(std::string& out, unsigned unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    out += HEX[(unit >> 12) & 0xF];
    out += HEX[(unit >> 8) & 0xF];
    out += HEX[(unit >> 4) & 0xF];
    out += HEX[unit & 0xF];
}

// Decodes one UTF-8 sequence at `i`; a malformed one yields U+FFFD and skips one byte, so a
// string that did not come from the parser still gives valid output. A lone surrogate (which
// the reader keeps from a file's \u escape) decodes to itself and goes back out as that escape.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    // Unsigned, because where plain char is signed a lead byte such as 0xE2 would be negative and
    // pass for ASCII below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        // `minimum` is the smallest code point that needs this many bytes; the last check uses it
        // to refuse overlong spellings.
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the string; tested before the continuation bytes are read,
    // so the loop below stays in range.
    if (i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        // Just the lead byte is skipped, so the bytes after it are decoded on their own: E2 41 42
        // gives U+FFFD, then A, then B.
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // C0 AF, for example, decodes to 0x2F, which is below the two-byte minimum of 0x80. Leads F5
    // to F7 pass the mask above and are caught here as too large.
    if (cp < minimum || cp > 0x10FFFF) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

void append_string(std::string& out, const std::string& s) {
    out += '"';
    // next_code_point moves `i` on by at least one byte even when the input is malformed, so the
    // loop ends.
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = next_code_point(s, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            // Printable ASCII alone goes out as it is. The remaining control characters, DEL and
            // everything from 0x80 up become escapes, so the result does not depend on the
            // encoding it is later read in.
            if (cp >= 0x20 && cp < 0x7F) {
                out += static_cast<char>(cp);
            } else if (cp < 0x10000) {
                append_hex4(out, static_cast<unsigned>(cp));
            } else {
                const char32_t v = cp - 0x10000;
                append_hex4(out, static_cast<unsigned>(0xD800 + (v >> 10)));
                append_hex4(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            }
        }
    }
    out += '"';
}

// Shortest digits that read back to the same double, laid out the way people read numbers:
// plain decimal for exponents from -4 to 15, exponent form (at least two exponent digits)
// beyond; a whole value keeps ".0".
void append_float(std::string& out, double v) {
    // JSON has no spelling for NaN and the infinities. They survive a round trip through the
    // number texts, which append_value looks up before it gets here.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back exactly: 1234.5
    // becomes 1.2345e+03. The longest double takes about 24 characters, so the buffer cannot run
    // out and the error code is not looked at.
    const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string sci(buf, result.ptr);
    const std::size_t e_pos = sci.find('e');
    std::string mantissa = sci.substr(0, e_pos);
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    // The digits without their point; `exponent` alone now says where the point belongs, counted
    // from after the first digit.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    out += sign;
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            // 1234.5 has digits 12345 and exponent 3, so four digits go before the point. 100 has
            // the single digit 1 and exponent 2, so two zeros are added and it reads 100.0.
            const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        } else {
            // 0.00015 has digits 15 and exponent -4: three zeros after the point, then the digits.
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
    } else {
        // 1e16 is written 1e+16 and 0.00000015 is written 1.5e-07; a lone digit gets no point.
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += "." + digits.substr(1);
        }
        const int magnitude = exponent < 0 ? -exponent : exponent;
        out += exponent < 0 ? "e-" : "e+";
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
    }
}

// Adds one step to a JSON pointer. The escapes keep a slash inside a name apart from the
// separator: the name a/b becomes /a~1b, and a name that already reads ~1 becomes /~01, so two
// different names never share a token.
void append_pointer_token(std::string& pointer, const std::string& token) {
    pointer += '/';
    for (char c : token) {
        if (c == '~') {
            pointer += "~0";
        } else if (c == '/') {
            pointer += "~1";
        } else {
            pointer += c;
        }
    }
}

bool same_number(const Json& a, const Json& b) {
    if (!a.is_number() || !b.is_number()) {
        return false;
    }
    // NaN does not equal itself, so without this case a recorded NaN would never match and would
    // be written as null.
    if (a.is_number_float() && b.is_number_float() && std::isnan(a.get<double>()) &&
        std::isnan(b.get<double>())) {
        return true;
    }
    return a == b;
}

// `pointer` is null when no number texts are in play.
void append_value(std::string& out, const Json& value, const JsonNumberTexts* texts, std::string* pointer) {
    // The recorded text is used only while the value is still the one it was read as: 1.50 goes
    // back out as 1.50, but once the member is set to 2.5 the stale text is passed over and the
    // number is formatted anew.
    if (texts && value.is_number()) {
        const auto it = texts->find(*pointer);
        if (it != texts->end() && same_number(it->second.value, value)) {
            out += it->second.text;
            return;
        }
    }
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append_string(out, it.key());
            out += ": ";
            if (pointer) {
                // One string serves the whole walk: each child appends its token and the cut back
                // to `mark` restores the parent's pointer for the next sibling.
                const std::size_t mark = pointer->size();
                append_pointer_token(*pointer, it.key());
                append_value(out, it.value(), texts, pointer);
                pointer->resize(mark);
            } else {
                append_value(out, it.value(), nullptr, nullptr);
            }
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        std::size_t index = 0;
        for (const auto& item : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            if (pointer) {
                const std::size_t mark = pointer->size();
                append_pointer_token(*pointer, std::to_string(index));
                append_value(out, item, texts, pointer);
                pointer->resize(mark);
            } else {
                append_value(out, item, nullptr, nullptr);
            }
            ++index;
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        append_string(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        append_float(out, value.get<double>());
        break;
    // Kinds without a JSON spelling of their own also go out as null, so the output can still be
    // parsed.
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
    default:
        out += "null";
        break;
    }
}

} // namespace

std::string json_form(const Json& value) {
    std::string out;
    append_value(out, value, nullptr, nullptr);
    return out;
}

std::string json_form(const Json& value, const JsonNumberTexts& texts) {
    std::string out;
    std::string pointer;
    // Both arguments are null or neither is: append_value dereferences `pointer` whenever it has
    // texts, and with no texts to look up the pointers need not be built at all.
    append_value(out, value, texts.empty() ? nullptr : &texts, texts.empty() ? nullptr : &pointer);
    return out;
}

namespace {

// Bounds the recursion of the reader, so that deeply nested input is refused before it exhausts
// the stack. The outermost value has depth 0, so a value inside 512 arrays is still read and one
// inside 513 is not.
constexpr int MAX_DEPTH = 512;

// The inverse of next_code_point for valid code points: U+20AC becomes E2 82 AC, six bits in each
// continuation byte and the rest in the lead.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Lone surrogates too: kept as their three-byte form so they can be written back.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A recursive-descent reader of Python's JSON grammar. Library parsers refuse what Python
// accepts (NaN, lone surrogates, 1e400), and a file that a person fixed with a Python
// one-liner must not read as broken.
class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::optional<JsonText> read() {
        // A leading UTF-8 byte order mark is skipped; anywhere else between tokens it makes the
        // text invalid.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") {
            i_ = 3;
        }
        JsonText result;
        std::string pointer;
        if (!value(result.value, result.numbers, pointer, 0)) {
            return std::nullopt;
        }
        // Nothing but white space may follow the value, so two values in a row are refused instead
        // of the second being dropped.
        skip_space();
        if (i_ != s_.size()) {
            return std::nullopt;
        }
        return result;
    }

  private:
    void skip_space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            ++i_;
        }
    }

    // Moves the cursor only on a match. What follows the word is not checked here: in truex the x
    // is left over and refused by whoever called value().
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) == word) {
            i_ += word.size();
            return true;
        }
        return false;
    }

    // Chooses by the first character; whatever fits no other kind goes to number(), which refuses
    // what is not a number. A false ends the whole parse, so on that path `out`, `numbers` and
    // `pointer` may be left half changed.
    bool value(Json& out, JsonNumberTexts& numbers, std::string& pointer, int depth) {
        if (depth > MAX_DEPTH) {
            return false;
        }
        skip_space();
        if (i_ >= s_.size()) {
            return false;
        }
        const char c = s_[i_];
        if (c == '{') {
            return object(out, numbers, pointer, depth);
        }
        if (c == '[') {
            return array(out, numbers, pointer, depth);
        }
        if (c == '"') {
            std::string text;
            if (!string(text)) {
                return false;
            }
            out = std::move(text);
            return true;
        }
        if (literal("true")) {
            out = true;
            return true;
        }
        if (literal("false")) {
            out = false;
            return true;
        }
        if (literal("null")) {
            out = nullptr;
            return true;
        }
        return number(out, numbers, pointer);
    }

    bool object(Json& out, JsonNumberTexts& numbers, std::string& pointer, int depth) {
        ++i_;
        out = Json::object();
        skip_space();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            skip_space();
            if (i_ >= s_.size() || s_[i_] != '"') {
                return false;
            }
            std::string key;
            if (!string(key)) {
                return false;
            }
            skip_space();
            if (i_ >= s_.size() || s_[i_] != ':') {
                return false;
            }
            ++i_;
            const std::size_t mark = pointer.size();
            append_pointer_token(pointer, key);
            // A name written twice: the last value wins, so drop what the first one recorded.
            if (out.contains(key)) {
                const auto first = numbers.lower_bound(pointer);
                auto last = first;
                while (last != numbers.end() && last->first.compare(0, pointer.size(), pointer) == 0 &&
                       (last->first.size() == pointer.size() || last->first[pointer.size()] == '/')) {
                    ++last;
                }
                numbers.erase(first, last);
            }
            Json member;
            if (!value(member, numbers, pointer, depth + 1)) {
                return false;
            }
            pointer.resize(mark);
            // For a repeated name this overwrites the member in place: with a = 1, b = 2, a = 3
            // the result is a = 3, then b = 2.
            out[key] = std::move(member);
            skip_space();
            if (i_ >= s_.size()) {
                return false;
            }
            // After a comma the loop insists on another quoted name, so a trailing comma is an
            // error.
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == '}') {
                ++i_;
                return true;
            }
            return false;
        }
    }

    bool array(Json& out, JsonNumberTexts& numbers, std::string& pointer, int depth) {
        ++i_;
        out = Json::array();
        skip_space();
        // The empty array needs its own exit, because the loop demands an item each time round.
        // That is also why a comma before the closing bracket fails: value() finds no value there.
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return true;
        }
        for (std::size_t index = 0;; ++index) {
            const std::size_t mark = pointer.size();
            append_pointer_token(pointer, std::to_string(index));
            Json item;
            if (!value(item, numbers, pointer, depth + 1)) {
                return false;
            }
            pointer.resize(mark);
            out.push_back(std::move(item));
            skip_space();
            if (i_ >= s_.size()) {
                return false;
            }
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == ']') {
                ++i_;
                return true;
            }
            return false;
        }
    }

    // Reads four hex digits of either case. The cursor moves only when all four are good, but
    // `unit` may hold a partial result after a false.
    bool hex4(unsigned& unit) {
        if (i_ + 4 > s_.size()) {
            return false;
        }
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_ + k];
            unit <<= 4;
            if (h >= '0' && h <= '9') {
                unit |= static_cast<unsigned>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                unit |= static_cast<unsigned>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                unit |= static_cast<unsigned>(h - 'A' + 10);
            } else {
                return false;
            }
        }
        i_ += 4;
        return true;
    }

    bool string(std::string& out) {
        // Steps over the opening quote, which the caller has already seen. Text is appended to
        // `out`, so the caller passes an empty string.
        ++i_;
        while (i_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            // Control characters, line breaks among them, must be written as escapes inside a
            // string; a raw one makes the text invalid.
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size()) {
                    return false;
                }
                const char e = s_[i_++];
                switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned unit = 0;
                    if (!hex4(unit)) {
                        return false;
                    }
                    char32_t cp = unit;
                    // A high surrogate followed by an escaped low one is one code point;
                    // anything else leaves the surrogate alone, as Python does.
                    if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
                        const std::size_t back = i_;
                        i_ += 2;
                        unsigned low = 0;
                        if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            i_ = back;
                        }
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            // Raw bytes must be well-formed UTF-8 (the file is read as UTF-8).
            const std::string sequence(s_.substr(i_, 4));
            std::size_t length = 0;
            // Four bytes are the longest sequence there is, so the copy holds enough. `length`
            // goes in as the start index 0 and comes back as the number of bytes used.
            const char32_t cp = next_code_point(sequence, length);
            if ((cp == 0xFFFD && sequence.compare(0, 3, "\xEF\xBF\xBD") != 0) ||
                (cp >= 0xD800 && cp <= 0xDFFF)) {
                return false;
            }
            out.append(s_.substr(i_, length));
            i_ += length;
        }
        return false;
    }

    bool number(Json& out, JsonNumberTexts& numbers, const std::string& pointer) {
        const std::size_t start = i_;
        double special = 0.0;
        // Tried before the sign is handled, since -Infinity starts like a negative number.
        if (literal("NaN")) {
            special = std::numeric_limits<double>::quiet_NaN();
        } else if (literal("Infinity")) {
            special = std::numeric_limits<double>::infinity();
        } else if (literal("-Infinity")) {
            special = -std::numeric_limits<double>::infinity();
        }
        // The cursor has moved only if one of the three words matched. Their text is recorded
        // without a comparison, because json_form alone would write null for each.
        if (i_ != start) {
            out = special;
            numbers[pointer] = JsonNumberText{std::string(s_.substr(start, i_ - start)), out};
            return true;
        }
        const auto digit = [&](std::size_t k) { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; };
        if (i_ < s_.size() && s_[i_] == '-') {
            ++i_;
        }
        if (!digit(i_)) {
            return false;
        }
        // A leading zero stands alone: of 01 only the 0 is taken, and the 1 left behind makes the
        // caller refuse the text.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (digit(i_)) {
                ++i_;
            }
        }
        bool integral = true;
        // The point is taken only with a digit after it, so 1. leaves the point for the caller to
        // refuse.
        if (i_ < s_.size() && s_[i_] == '.' && digit(i_ + 1)) {
            integral = false;
            ++i_;
            while (digit(i_)) {
                ++i_;
            }
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            // `k` looks ahead past the sign; the cursor follows only if a digit is there, so 1e+
            // is read as 1 and the rest is refused by the caller.
            std::size_t k = i_ + 1;
            if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) {
                ++k;
            }
            if (digit(k)) {
                integral = false;
                i_ = k;
                while (digit(i_)) {
                    ++i_;
                }
            }
        }
        const std::string_view text = s_.substr(start, i_ - start);
        const char* first = text.data();
        const char* last = text.data() + text.size();
        bool exact = false;
        if (integral) {
            // Negative integers go into 64 signed bits and the others into 64 unsigned ones, so
            // 18446744073709551615 is still exact. An integer beyond its range falls through to a
            // double.
            if (text.front() == '-') {
                std::int64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc{}) {
                    out = v;
                    exact = true;
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(first, last, v).ec == std::errc{}) {
                    out = v;
                    exact = true;
                }
            }
        }
        if (!exact) {
            double v = 0.0;
            const auto result = std::from_chars(first, last, v);
            if (result.ec == std::errc::result_out_of_range) {
                // Too large reads as infinity, too small as zero, as in Python.
                const std::size_t e = text.find_first_of("eE");
                const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
                v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
                if (text.front() == '-') {
                    v = -v;
                }
            } else if (result.ec != std::errc{}) {
                return false;
            }
            out = v;
        }
        // Only spellings the writer would not produce itself are stored: 1.5 is not, while 1.50,
        // 1e3 and -0 are. 18446744073709551616 is kept too, since its double would be written
        // 1.8446744073709552e+19.
        if (json_form(out) != text) {
            numbers[pointer] = JsonNumberText{std::string(text), out};
        }
        return true;
    }

    // A view, not a copy: the text must outlive the reader. `i_` is the single cursor, which each
    // successful method leaves just past what it read.
    std::string_view s_;
    std::size_t i_ = 0;
};

} // namespace

std::optional<JsonText> parse_json_text(std::string_view text) {
    // An exception from the JSON library or from running out of memory counts as unreadable text,
    // so callers have one kind of failure to handle.
    try {
        return Reader(text).read();
    } catch (...) {
        return std::nullopt;
    }
}
