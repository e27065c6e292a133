#include "outputs/caption_json.h"

namespace {

void append_u_escape(std::string& out, char16_t unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    out += HEX[(unit >> 12) & 0xF];
    out += HEX[(unit >> 8) & 0xF];
    out += HEX[(unit >> 4) & 0xF];
    out += HEX[unit & 0xF];
}

} // namespace

std::string ascii_json_string(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()) + 2);
    out += '"';
    // QString holds UTF-16, so a character beyond U+FFFF is already its surrogate pair and
    // escaping unit by unit writes the pair.
    for (QChar qc : text) {
        const char16_t unit = qc.unicode();
        switch (unit) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        default:
            if (unit < 0x20 || unit > 0x7E) {
                if (unit == 0x7F) {
                    out += '\x7F';
                } else {
                    append_u_escape(out, unit);
                }
            } else {
                out += static_cast<char>(unit);
            }
        }
    }
    out += '"';
    return out;
}

std::string caption_object_json(const QString& text) {
    return "{\"text\": " + ascii_json_string(text) + "}";
}
