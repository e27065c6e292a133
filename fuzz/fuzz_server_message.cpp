// Fuzzes the handling of one Live API server message: the parser on its own (with and without
// speech), then the reader acting on it against a fresh caption record, as the session does
// for every frame, both as a binary and as a text frame.

#include "engine/response_reader.h"
#include "filter/caption_filter.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<QRegularExpression> matchers =
        compile_censor({QStringLiteral("darn"), QStringLiteral("heck"), QStringLiteral("stra\u00dfe")});
    const QByteArray frame =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    for (const bool want_speech : {false, true}) {
        const ParsedServerMessage parsed = parse_server_message(frame, want_speech);
        if (!parsed.message && parsed.error.isEmpty()) {
            std::abort(); // a message that cannot be handled must say why
        }
        if (parsed.message && !want_speech && !parsed.message->speech.isEmpty()) {
            std::abort();
        }
    }

    const bool speech_on = size > 0 && (data[0] & 1);
    LiveCaption caption;
    UiMessageQueue text_queue;
    SpeechQueue speech_queue;
    ResponseReader reader(
        caption, text_queue, speech_queue, [speech_on] { return speech_on; },
        [](const QString& text) { return mask_matches(matchers, text); });
    const auto now = std::chrono::steady_clock::now();
    const auto first = reader.handle_message(frame, now);
    // A message the reader refuses, or skips as malformed, says why.
    const bool refused = first.failed() || first.outcome == ResponseReader::Outcome::Malformed;
    if (refused && first.error_text.isEmpty()) {
        std::abort();
    }
    reader.handle_message(QString::fromUtf8(frame), now + std::chrono::milliseconds(200));
    while (auto chunk = speech_queue.try_take()) {
        if (chunk->pcm.size() > MAX_SPEECH_PART_BYTES) {
            std::abort();
        }
    }
    while (text_queue.try_take()) {
    }
    (void)caption.output_text();
    return 0;
}
