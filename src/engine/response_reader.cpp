#include "engine/response_reader.h"

#include "audio/audio_format.h"
#include "engine/caption_pump.h"

#include <QTextBoundaryFinder>
#include <QUtf8StringView>

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using JsonValue = nlohmann::json;

// A member under its lowerCamelCase or snake_case name; null counts as absent.
const JsonValue* member(const JsonValue& object, const char* camel, const char* snake = nullptr) {
    // The snake_case name is tried when the first key is missing, not when it is there with a null
    // value.
    auto it = object.find(camel);
    if (it == object.end() && snake != nullptr) {
        it = object.find(snake);
    }
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Thrown by the helpers below and turned into an error text in parse_server_message(). It does not
// derive from std::exception, so it needs its own catch clause there.
struct ParseFailure {
    QString what;
};

// Absent and null both give a null pointer, while a value of the wrong type throws. `path` serves
// the error text alone.
const JsonValue* object_member(const JsonValue& object, const char* camel, const char* snake,
                               const char* path) {
    const JsonValue* value = member(object, camel, snake);
    if (value != nullptr && !value->is_object()) {
        throw ParseFailure{
            QStringLiteral("malformed server message: %1 is not an object").arg(QLatin1String(path))};
    }
    return value;
}

// The returned pointer refers into the parsed document, so it is valid only while that document
// lives unchanged.
const std::string* string_member(const JsonValue& object, const char* camel, const char* snake,
                                 const char* path) {
    const JsonValue* value = member(object, camel, snake);
    if (value == nullptr) {
        return nullptr;
    }
    if (!value->is_string()) {
        throw ParseFailure{
            QStringLiteral("malformed server message: %1 is not a string").arg(QLatin1String(path))};
    }
    const auto& text = value->get_ref<const std::string&>();
    // The JSON reader already rejects broken UTF-8; keep the guarantee explicit for what we show.
    if (!QUtf8StringView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8()) {
        throw ParseFailure{
            QStringLiteral("malformed server message: %1 is not valid UTF-8").arg(QLatin1String(path))};
    }
    return &text;
}

constexpr qsizetype max_base64_length() {
    // Base64 writes every 3 bytes, or a padded remainder, as 4 characters: a limit of 4 bytes
    // would give (6 / 3) * 4 = 8.
    return ((MAX_SPEECH_PART_BYTES + 2) / 3) * 4;
}

// Standard base64, or the URL-safe alphabet; nothing for anything else.
std::optional<QByteArray> decode_base64(const std::string& text) {
    // This wraps the string's bytes without copying them; the decoded result below has its own
    // storage.
    const QByteArray encoded = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    // Aborting on errors is what makes the second attempt work: without it, Qt would skip the
    // URL-safe characters '-' and '_' and return wrong bytes as a success.
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::Base64Encoding |
                                                               QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::Base64UrlEncoding |
                                                              QByteArray::AbortOnBase64DecodingErrors);
    }
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(decoded.decoded);
}

// Appends the speech parts in message order. Parts without data are skipped and oversized ones
// counted, but a malformed part throws and so fails the whole message.
void parse_speech(const JsonValue& server_content, ServerMessage& message) {
    const JsonValue* model_turn =
        object_member(server_content, "modelTurn", "model_turn", "serverContent.modelTurn");
    if (model_turn == nullptr) {
        return;
    }
    const JsonValue* parts = member(*model_turn, "parts");
    if (parts == nullptr) {
        return;
    }
    if (!parts->is_array()) {
        throw ParseFailure{
            QStringLiteral("malformed server message: serverContent.modelTurn.parts is not a list")};
    }
    for (const JsonValue& part : *parts) {
        if (part.is_null()) {
            continue;
        }
        if (!part.is_object()) {
            throw ParseFailure{QStringLiteral(
                "malformed server message: a part of serverContent.modelTurn is not an object")};
        }
        const JsonValue* inline_data = object_member(part, "inlineData", "inline_data", "part.inlineData");
        if (inline_data == nullptr) {
            continue;
        }
        const std::string* data = string_member(*inline_data, "data", nullptr, "part.inlineData.data");
        const std::string* mime =
            string_member(*inline_data, "mimeType", "mime_type", "part.inlineData.mimeType");
        if (data == nullptr || data->empty()) {
            continue;
        }
        // Checking the encoded length first spares the decoding and its memory for a part that
        // would be dropped anyway.
        if (static_cast<qsizetype>(data->size()) > max_base64_length()) {
            ++message.dropped_speech_parts;
            continue;
        }
        std::optional<QByteArray> pcm = decode_base64(*data);
        if (!pcm) {
            throw ParseFailure{QStringLiteral("malformed server message: speech data is not valid base64")};
        }
        if (pcm->isEmpty()) {
            continue;
        }
        const int rate = mime != nullptr ? speech_rate(QString::fromStdString(*mime)) : DEFAULT_SPEECH_RATE;
        message.speech.append(SpeechChunk{std::move(*pcm), rate, false});
    }
}

// Where the JSON string that opens at `open` (its quote) closes (its quote), or -1.
qsizetype string_end(const QByteArray& frame, qsizetype open) {
    const char* const begin = frame.constData();
    const char* at = begin + open + 1;
    const char* const end = begin + frame.size();
    while (at < end) {
        const auto* quote = static_cast<const char*>(std::memchr(at, '"', static_cast<size_t>(end - at)));
        if (quote == nullptr) {
            return -1;
        }
        // Escaped when an odd number of backslashes come before it.
        qsizetype backslashes = 0;
        for (const char* b = quote - 1; b > begin + open && *b == '\\'; --b) {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            return quote - begin;
        }
        at = quote + 1;
    }
    return -1;
}

// The frame with the value of every "data" member that is a string emptied: the speech parts'
// base64, which no one plays with spoken output off, is passed over (found by its quotes, at
// memory speed) instead of read character by character. Strings elsewhere, escaped quotes and
// all, are copied as they are; a frame that is no JSON stays as broken as it was.
QByteArray without_speech_data(const QByteArray& frame) {
    static constexpr char DATA_KEY[] = "\"data\"";
    if (!frame.contains(DATA_KEY)) {
        return frame;
    }
    QByteArray out;
    out.reserve(frame.size());
    qsizetype copied = 0;
    bool after_data_key = false; // the last token was the key "data" and its colon
    qsizetype i = 0;
    while (i < frame.size()) {
        const char c = frame.at(i);
        if (c != '"') {
            if (c != ':' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                after_data_key = false;
            }
            ++i;
            continue;
        }
        const qsizetype close = string_end(frame, i);
        if (close < 0) {
            break;
        }
        if (after_data_key) {
            out.append(frame.constData() + copied, i + 1 - copied);
            copied = close;
            after_data_key = false;
        } else {
            qsizetype next = close + 1;
            while (next < frame.size() && (frame.at(next) == ' ' || frame.at(next) == '\t' ||
                                           frame.at(next) == '\n' || frame.at(next) == '\r')) {
                ++next;
            }
            after_data_key = next < frame.size() && frame.at(next) == ':' && close - i == 5 &&
                             std::memcmp(frame.constData() + i, DATA_KEY, 6) == 0;
        }
        i = close + 1;
    }
    out.append(frame.constData() + copied, frame.size() - copied);
    return out;
}

} // namespace

QString truncate_fragment(const QString& text, qsizetype max_chars) {
    // Cheap test first: UTF-16 units are never fewer than code points.
    if (text.size() <= max_chars) {
        return text;
    }
    // The UTF-16 position where code point number max_chars begins.
    qsizetype end = 0;
    for (qsizetype points = 0; end < text.size() && points < max_chars; ++points) {
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate())
                   ? 2
                   : 1;
    }
    if (end >= text.size()) {
        return text;
    }
    for (qsizetype i = end; i > 0; --i) {
        if (text.at(i - 1).isSpace()) {
            return text.left(i);
        }
    }
    return text.left(end);
}

bool is_word_end_mark(QChar c) {
    switch (c.unicode()) {
    case u'.':
    case u',':
    case u'!':
    case u'?':
    case u';':
    case u':':
    case u'"':
    case u'\'':
    // The sentence and clause ends of the catalogue's other scripts: CJK and their full-width
    // forms, Arabic, Urdu, Devanagari, Burmese, Ethiopic, Armenian, Greek, Thai, Khmer, Tibetan.
    case u'\u3002': // 。
    case u'\u3001': // 、
    case u'\uFF01': // ！
    case u'\uFF1F': // ？
    case u'\uFF0C': // ，
    case u'\uFF0E': // ．
    case u'\uFF1B': // ；
    case u'\uFF1A': // ：
    case u'\uFF61': // ｡
    case u'\uFF64': // ､
    case u'\u300D': // 」
    case u'\u300F': // 』
    case u'\u061F': // ؟
    case u'\u060C': // ،
    case u'\u061B': // ؛
    case u'\u06D4': // ۔
    case u'\u0964': // ।
    case u'\u0965': // ॥
    case u'\u104A': // ၊
    case u'\u104B': // ။
    case u'\u1362': // ።
    case u'\u1363': // ፣
    case u'\u1367': // ፧
    case u'\u0589': // ։
    case u'\u037E': // ;
    case u'\u17D4': // ។
    case u'\u17D5': // ៕
    case u'\u0F0D': // །
    case u'\u2026': // …
        return true;
    default:
        return false;
    }
}

bool is_sentence_end_mark(char32_t c) {
    switch (c) {
    case U'.':
    case U'!':
    case U'?':
    case U'\u3002':
    case U'\uFF01':
    case U'\uFF1F':
    case U'\uFF0E':
    case U'\uFF61':
    case U'\u061F':
    case U'\u06D4':
    case U'\u0964':
    case U'\u0965':
    case U'\u104B':
    case U'\u1362':
    case U'\u1367':
    case U'\u0589':
    case U'\u037E':
    case U'\u17D4':
    case U'\u17D5':
    case U'\u0F0D':
    case U'\u2026':
        return true;
    default:
        return false;
    }
}

bool is_unspaced_script(char32_t point) {
    switch (QChar::script(point)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
        return true;
    default:
        return false;
    }
}

namespace {

char32_t point_at(const QString& text, qsizetype i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    return c.unicode();
}

// Where the last grapheme cluster of `text` starts (a base with its marks, a surrogate pair).
qsizetype last_cluster_start(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    return start < 0 ? 0 : start;
}

} // namespace

HeldBack hold_back_word(const QString& raw) {
    if (raw.isEmpty()) {
        return {};
    }
    const QChar last = raw.back();
    if (last.isSpace() || is_word_end_mark(last)) {
        return {raw, QString()};
    }
    // Scripts written without spaces have no word to wait for: only the last character is
    // held (it may still get a mark or a combining vowel), so their text shows as it arrives.
    const qsizetype cluster = last_cluster_start(raw);
    if (is_unspaced_script(point_at(raw, cluster))) {
        return {raw.left(cluster), raw.mid(cluster)};
    }
    // White space is all in the BMP, so scanning UTF-16 units never splits a surrogate pair.
    // A run of a spaced script after unspaced text ("很iPhone") is held back to where it began.
    qsizetype start = raw.size();
    while (start > 0 && !raw.at(start - 1).isSpace()) {
        const qsizetype before = raw.at(start - 1).isLowSurrogate() && start >= 2 ? start - 2 : start - 1;
        if (is_unspaced_script(point_at(raw, before))) {
            break;
        }
        start = before;
    }
    return {raw.left(start), raw.mid(start)};
}

QString release_fragment(LiveCaptionState& state, const QString& text, SteadyTime now,
                         const CensorFn& censor) {
    if (text.isEmpty()) {
        return {};
    }
    state.last_text_time = now;
    if (!state.segment_start) {
        state.segment_start = now;
    }
    // The next caption takes over from a line the operator sent.
    state.operator_line.clear();
    HeldBack held = hold_back_word(state.pending_word + text);
    state.pending_word = std::move(held.pending_word);
    if (held.out.isEmpty()) {
        return {};
    }
    QString out = censor ? censor(held.out) : held.out;
    const bool first_text = state.current_segment.trimmed().isEmpty();
    state.current_segment += out;
    // Paged as it comes, not at the next tick: the outputs never show more than a page.
    page_when_due(state, now);
    // A caption's first page goes on air now, and is held as a cut page is.
    if (first_text && !state.page_since && !state.current_segment.trimmed().isEmpty()) {
        state.page_since = now;
    }
    return out;
}

// Reads the sample rate out of a MIME type: "audio/pcm;rate=16000;channels=1" gives 16000. A
// missing, empty, non-numeric, zero or overflowing value gives DEFAULT_SPEECH_RATE.
int speech_rate(const QString& mime_type) {
    const qsizetype at = mime_type.indexOf(QLatin1String("rate="));
    if (at < 0) {
        return DEFAULT_SPEECH_RATE;
    }
    const qsizetype from = at + 5;
    const qsizetype end = mime_type.indexOf(QLatin1Char(';'), from);
    QString value = mime_type.mid(from, end < 0 ? -1 : end - from).trimmed();
    if (value.startsWith(QLatin1Char('+'))) {
        value.remove(0, 1);
    }
    if (value.isEmpty()) {
        return DEFAULT_SPEECH_RATE;
    }
    for (QChar c : value) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return DEFAULT_SPEECH_RATE;
        }
    }
    bool ok = false;
    const int rate = value.toInt(&ok);
    // A rate of zero would make the speech player divide by it.
    return ok && rate > 0 ? rate : DEFAULT_SPEECH_RATE;
}

ParsedServerMessage parse_server_message(const QByteArray& received, bool want_speech) {
    const QByteArray frame = want_speech ? received : without_speech_data(received);
    JsonValue root;
    try {
        root = JsonValue::parse(frame.cbegin(), frame.cend());
    } catch (const JsonValue::parse_error& e) {
        return {std::nullopt, QStringLiteral("server message is not valid JSON (at byte %1)").arg(e.byte)};
    } catch (const std::exception&) {
        return {std::nullopt, QStringLiteral("server message is not valid JSON")};
    }
    if (!root.is_object()) {
        return {std::nullopt, QStringLiteral("malformed server message: not a JSON object")};
    }
    ServerMessage message;
    try {
        if (const JsonValue* update = object_member(root, "sessionResumptionUpdate",
                                                    "session_resumption_update", "sessionResumptionUpdate")) {
            ResumptionUpdate r;
            if (const std::string* handle =
                    string_member(*update, "newHandle", "new_handle", "sessionResumptionUpdate.newHandle")) {
                r.new_handle = QString::fromStdString(*handle);
            }
            if (const JsonValue* resumable = member(*update, "resumable");
                resumable && resumable->is_boolean()) {
                r.resumable = resumable->get<bool>();
            }
            // 64-bit integers travel as strings; a plain number is taken too.
            if (const JsonValue* index =
                    member(*update, "lastConsumedClientMessageIndex", "last_consumed_client_message_index")) {
                if (index->is_number_integer()) {
                    r.last_consumed_index = index->get<long long>();
                } else if (index->is_string()) {
                    bool ok = false;
                    const long long n = QString::fromStdString(index->get<std::string>()).toLongLong(&ok);
                    if (ok) {
                        r.last_consumed_index = n;
                    }
                }
            }
            message.resumption = std::move(r);
        }
        message.go_away = member(root, "goAway", "go_away") != nullptr;
        const JsonValue* server_content =
            object_member(root, "serverContent", "server_content", "serverContent");
        if (server_content == nullptr) {
            return {message, QString()};
        }
        message.has_server_content = true;
        if (want_speech) {
            parse_speech(*server_content, message);
        }
        if (const JsonValue* transcription =
                object_member(*server_content, "outputTranscription", "output_transcription",
                              "serverContent.outputTranscription")) {
            if (const std::string* text = string_member(*transcription, "text", nullptr,
                                                        "serverContent.outputTranscription.text")) {
                message.output_text = truncate_fragment(QString::fromStdString(*text));
            }
        }
        // Only kept for the record: a malformed input transcription is skipped, never a failure.
        const JsonValue* heard = member(*server_content, "inputTranscription", "input_transcription");
        if (heard != nullptr && heard->is_object()) {
            const JsonValue* text = member(*heard, "text");
            if (text != nullptr && text->is_string()) {
                message.input_text = QString::fromStdString(text->get<std::string>());
            }
        }
        if (const JsonValue* done = member(*server_content, "turnComplete", "turn_complete")) {
            if (!done->is_boolean()) {
                throw ParseFailure{QStringLiteral(
                    "malformed server message: serverContent.turnComplete is not true or false")};
            }
            message.turn_complete = done->get<bool>();
        }
    } catch (const ParseFailure& failure) {
        return {std::nullopt, failure.what};
    } catch (const std::exception&) {
        return {std::nullopt, QStringLiteral("malformed server message")};
    }
    return {std::move(message), QString()};
}

ResponseReader::ResponseReader(LiveCaption& caption, UiMessageQueue& text_queue, SpeechQueue& audio_out_queue,
                               const RunState& run, int gen, CensorFn censor)
    : caption_(caption), text_queue_(text_queue), audio_out_queue_(audio_out_queue), run_(run), gen_(gen),
      censor_(std::move(censor)) {}

QString ResponseReader::receive_error(const QString& description) {
    return QStringLiteral("[ERROR]Receive: ") + description;
}

ResponseReader::Result ResponseReader::handle_message(const QString& text_frame, SteadyTime now) {
    return handle_message(text_frame.toUtf8(), now);
}

ResponseReader::Result ResponseReader::handle_message(const QByteArray& frame, SteadyTime now) {
    if (!run_.current(gen_)) {
        return {Outcome::NotCurrent, QString(), std::nullopt, false};
    }
    const bool speech_on = run_.speech_on.load();
    ParsedServerMessage parsed = parse_server_message(frame, speech_on);
    if (!parsed.message) {
        // One bad message is no reason to drop a working connection and the captions of the
        // reconnect with it; an oversized one never gets here (the client refuses it).
        return {Outcome::Malformed, parsed.error, std::nullopt, false};
    }
    ServerMessage& message = *parsed.message;
    if (!message.has_server_content) {
        return {Outcome::Skipped, QString(), std::move(message.resumption), message.go_away};
    }
    for (SpeechChunk& chunk : message.speech) {
        audio_out_queue_.put(std::move(chunk));
    }
    if (!message.output_text.isEmpty()) {
        const QString out = caption_.with_state([&](LiveCaptionState& state) {
            return release_fragment(state, message.output_text, now, censor_);
        });
        if (!out.isEmpty()) {
            text_queue_.put(out);
        }
    }
    if (!message.input_text.isEmpty()) {
        caption_.input_transcription(message.input_text, now);
    }
    if (message.turn_complete) {
        // The turn's last word is whole now: it ends this caption, never starts the next one.
        const QString released = caption_.with_state([&](LiveCaptionState& state) {
            QString word = std::exchange(state.pending_word, QString());
            if (!word.isEmpty() && censor_) {
                word = censor_(word);
            }
            state.current_segment += word;
            end_caption(state, state.current_segment, now);
            state.end_segment();
            return word;
        });
        if (!released.isEmpty()) {
            text_queue_.put(released);
        }
        caption_.turn_ended(now);
    }
    return {Outcome::Handled, QString(), std::move(message.resumption), message.go_away};
}
