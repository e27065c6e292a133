#pragma once

#include "common/speech_chunk.h"
#include "common/ui_message_queue.h"
#include "engine/live_caption.h"
#include "engine/run_state.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// A speech part larger than this (decoded) is dropped rather than queued: no real part comes
// near it (it is about 87 s at 24 kHz), and one giant buffer would stall the speech player.
inline constexpr qsizetype MAX_SPEECH_PART_BYTES = 4 * 1024 * 1024;

// A transcription fragment longer than this (in characters) is cut at its last word boundary
// before it: no real fragment comes near it, and one giant fragment would stall every output.
inline constexpr qsizetype MAX_FRAGMENT_CHARS = 2000;

// `text` cut to at most `max_chars` code points, at the last white space within them (kept), or
// hard at the limit when there is none; unchanged when short enough.
QString truncate_fragment(const QString& text, qsizetype max_chars = MAX_FRAGMENT_CHARS);

// The marks after which a fragment's last word counts as finished: the eight ASCII ones and the
// sentence and clause ends of the catalogue's other scripts (。！？ and full-width forms, ؟ ۔ । ॥ ။ ።…).
bool is_word_end_mark(QChar c);
// The marks that end a sentence in the catalogue's scripts (. ! ? 。！？ ؟ ۔ । ॥ ။ ። …).
bool is_sentence_end_mark(char32_t c);
// Han, Hiragana, Katakana, Thai, Lao, Khmer, Burmese: scripts written without spaces between words.
bool is_unspaced_script(char32_t point);

struct HeldBack {
    QString out;          // released text: empty, or ending in white space or a word-end mark
    QString pending_word; // the trailing unfinished word, or ""
};

// Word hold-back: when `raw` ends in neither white space nor an end mark, its trailing run of
// non-white-space characters is held back; in a script written without spaces only its last
// character (grapheme cluster) is.
HeldBack hold_back_word(const QString& raw);

// The reader's text step on the caption record (the caller holds its lock): stamps
// last_text_time, applies the hold-back to pending_word + text, filters what is released and
// appends it to current_segment. Returns the filtered text to post ("" when nothing).
QString release_fragment(LiveCaptionState& state, const QString& text, SteadyTime now,
                         const CensorFn& censor);

// The sample rate a speech part's MIME type names after "rate=", or DEFAULT_SPEECH_RATE when it
// names none or one that is not a positive whole number.
int speech_rate(const QString& mime_type);

// A sessionResumptionUpdate: the handle the next connection of the run resumes with.
struct ResumptionUpdate {
    QString new_handle;
    bool resumable = false;
    std::optional<long long> last_consumed_index; // lastConsumedClientMessageIndex
};

// The fields of one server message that the reader uses.
struct ServerMessage {
    std::optional<ResumptionUpdate> resumption;
    bool go_away = false;
    bool has_server_content = false;
    QList<SpeechChunk> speech;    // decoded speech parts in order (only when asked for)
    int dropped_speech_parts = 0; // oversized parts left out
    QString output_text;          // output transcription text, "" when none
    QString input_text;           // input transcription (the speaker's own words), "" when none
    bool turn_complete = false;
};

struct ParsedServerMessage {
    std::optional<ServerMessage> message; // absent: the message cannot be handled
    QString error;                        // why, in words for the status line
};

// Parses one raw frame (UTF-8 JSON, from a text or a binary frame). Field names are taken in
// the service's lowerCamelCase and in snake_case; null counts as absent; unknown fields are
// ignored. Speech parts are decoded only when `want_speech`. Never throws.
ParsedServerMessage parse_server_message(const QByteArray& frame, bool want_speech);

// Handles the server messages of one connection, one at a time, on the session thread.
class ResponseReader {
  public:
    enum class Outcome {
        Handled,    // a message with server content, acted on
        Skipped,    // no server content: nothing to do
        NotCurrent, // the run is no longer current: leave, post nothing
        Malformed,  // not JSON, not an object, or a known field of the wrong kind: nothing of it
                    // is acted on, the session goes on; error_text says why, for the log
        Failed,     // cannot be handled: the reader ends, posting error_text if still current
    };
    struct Result {
        Outcome outcome = Outcome::Handled;
        QString error_text; // "[ERROR]Receive: …" when Failed; the parser's reason when Malformed
        // The connection's own news, for the session: a new handle, and goAway.
        std::optional<ResumptionUpdate> resumption;
        bool go_away = false;
        bool failed() const { return outcome == Outcome::Failed; }
    };

    // The reader of run `gen` of `run`: before a message is acted on it checks that the run is
    // still current, and queues speech while the run's speech_on is set. `censor` (empty: text
    // unchanged) filters the released text.
    ResponseReader(LiveCaption& caption, UiMessageQueue& text_queue, SpeechQueue& audio_out_queue,
                   const RunState& run, int gen, CensorFn censor);

    // One server message: speech, then text, then the end of the turn.
    Result handle_message(const QByteArray& frame, SteadyTime now);
    Result handle_message(const QString& text_frame, SteadyTime now);

    // "[ERROR]Receive: {description}", for a failed receive as well as a failed message.
    static QString receive_error(const QString& description);

  private:
    LiveCaption& caption_;
    UiMessageQueue& text_queue_;
    SpeechQueue& audio_out_queue_;
    const RunState& run_;
    const int gen_;
    CensorFn censor_;
};
