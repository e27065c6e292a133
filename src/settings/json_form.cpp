/*
 * Turns a Json value into one line of ASCII text by walking it depth first and appending to a
 * single string owned by json_form. append_value picks a writer by the value's type and calls
 * itself for members and items. Strings go through append_string, which takes code points from
 * next_code_point and escapes those outside printable ASCII through append_hex4; doubles go
 * through append_float. The helpers append at the end and keep no state between calls.
 */
#include "settings/json_form.h"

#include <charconv>
#include <cmath>
#include <cstdint>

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
// string that did not come from the parser still gives valid output.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80 decodes
    // to 0, which is below 0x80, and is refused.
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // Checked before the loop so that byte() stays inside the string: a text ending in E2 82 is
    // one byte short of its three.
    if (i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Surrogates are refused because append_string would write one as a lone half of a pair.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

void append_string(std::string& out, const std::string& s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        // The call moves i forward by at least one byte on every path, so the loop ends even on
        // malformed text.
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
            if (cp >= 0x20 && cp < 0x7F) {
                out += static_cast<char>(cp);
            } else if (cp < 0x10000) {
                append_hex4(out, static_cast<unsigned>(cp));
            } else {
                // U+1F600 leaves v = 0xF600, whose upper ten bits give d83d and lower ten de00.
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
    // Tested first because the text for infinity or NaN has no exponent to split at below.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string sci(buf, result.ptr);
    const std::size_t e_pos = sci.find('e');
    std::string mantissa = sci.substr(0, e_pos);
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    // The sign is set aside so that digits holds digits alone; negative zero still comes out as
    // -0.0.
    std::string sign;
    if (!mantissa.empty() && mantissa.front() == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    out += sign;
    if (exponent >= -4 && exponent < 16) {
        if (exponent >= 0) {
            // 1500 arrives as 1.5e+03: digits "15", int_len 4, padded to 1500.0. 12.5 arrives as
            // 1.25e+01 and is split after two digits.
            const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits + std::string(int_len - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, int_len) + "." + digits.substr(int_len);
            }
        } else {
            // 0.00025 has exponent -4 and digits "25", so three zeros go in between.
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += "." + digits.substr(1);
        }
        // 1e16 becomes 1e+16 and 2.5e-7 becomes 2.5e-07.
        const int magnitude = exponent < 0 ? -exponent : exponent;
        out += exponent < 0 ? "e-" : "e+";
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
    }
}

void append_value(std::string& out, const Json& value) {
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
            append_value(out, it.value());
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append_value(out, item);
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
    // Kept apart from the signed case so that values above the signed 64-bit maximum keep their
    // digits.
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        append_float(out, value.get<double>());
        break;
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
    append_value(out, value);
    return out;
}
