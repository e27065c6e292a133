// Fuzzes the blocked-words reading: strict UTF-8 decoding of the file's bytes, the line parse,
// the saved form round-tripping, and the filter compiled from the words masking a caption.

#include "filter/caption_filter.h"
#include "settings/blocklist_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QString> text = decode_utf8_strictly(bytes);
    if (!text) {
        return 0;
    }
    const QStringList words = parse_user_blocklist(*text);

    // Saving what was read and reading it again gives the same words.
    const std::optional<QString> saved = decode_utf8_strictly(blocklist_file_bytes(*text));
    if (!saved || parse_user_blocklist(*saved) != words) {
        std::abort();
    }

    if (words.size() > 200) {
        return 0; // compiling thousands of words per input only slows the search down
    }
    const auto matchers = compile_censor(words);
    const QString caption = QStringLiteral("Heute ist ") + text->left(200) + QStringLiteral(" gut.");
    const QString masked = mask_matches(matchers, caption);
    if (masked.toUcs4().size() != caption.toUcs4().size()) {
        std::abort(); // masking keeps a caption's length in code points (one mask per code point)
    }
    return 0;
}
