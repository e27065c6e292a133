#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

// The wire forms of the broadcast and platform caption outputs (outputs/caption_outputs.h), as
// plain functions of their inputs.

// --- OBS WebSocket (protocol v5) ---

// The Identify answer to a Hello that asks for authentication:
// base64(sha256(base64(sha256(password + salt)) + challenge)), binary digests.
QString obs_auth_string(const QString& password, const QString& salt, const QString& challenge);

// OBS passes stream captions on as CEA-608, which carries Latin letters with the Western-European
// accents only. Whether the language with translation code `code` is written in that alphabet.
bool cea608_carries(const QString& code);
// `text` in the 608 character set: what it carries stays (é, ñ, ß), other Latin letters lose their
// marks (ł → l, ą → a), typographic quotes and dashes become plain ones; anything else is dropped.
QString cea608_text(const QString& text);
// OBS cuts a caption after `max_bytes` bytes of UTF-8 without a word: `text` split at word
// boundaries into pieces of at most that many bytes (a longer word is cut between characters).
QStringList split_caption_bytes(const QString& text, int max_bytes = 128);
inline constexpr int OBS_CAPTION_MAX_BYTES = 128;

// --- vMix HTTP API ---

// Every byte but the unreserved ones percent-encoded: vMix reads a value starting "+=" or "-=" as
// arithmetic, and a bare "+" as a blank.
QByteArray vmix_encode(const QString& value);
// base + /API/?Function=SetText&Input=…&SelectedName=…&Value=…; nothing for an unusable base.
std::optional<QUrl> vmix_set_text_url(const QString& base, const QString& input, const QString& field,
                                      const QString& value);
// base + /API/; nothing for an unusable base.
std::optional<QUrl> vmix_state_url(const QString& base);
struct VmixInputs {
    bool parsed = false;
    QStringList titles; // every input's title, in order
    bool found = false; // `wanted` names one by title, number or key
};
// The inputs of vMix's XML state, and whether `wanted` is one of them.
VmixInputs vmix_find_input(const QByteArray& xml, const QString& wanted);

// --- live-stream caption ingestion ---

// "YYYY-MM-DDTHH:MM:SS.mmm\n<text>\n" in UTC, line breaks inside the caption as <br>.
QByteArray stream_caption_body(const QDateTime& spoken, const QString& text);
// The server time in an ingestion answer's body (the same form, maybe with a zone letter).
std::optional<QDateTime> stream_server_time(const QByteArray& body);
// A short fingerprint of an ingestion URL: the stored counter belongs to one URL only.
QString url_fingerprint(const QString& url);
// The stored "<seq> <fingerprint>": the last seq posted to the URL with that fingerprint, else 0.
qint64 stored_seq_for(const QString& stored, const QString& fingerprint);

// --- meeting captions ---

// The catalogue's code with its usual region, as the meeting's `lang` wants it ("en-US").
QString meeting_lang_code(const QString& language_name);
// `url` with `&name=value` pairs appended to its query (values percent-encoded).
std::optional<QUrl> with_query_items(const QString& url, const QList<std::pair<QString, QString>>& items);
// The read-back address: the URL's path + "/seq", same query.
std::optional<QUrl> meeting_seq_url(const QString& url);

// --- for every output ---

// 1, 2, 4 … 30 s: the pause before attempt number `failures` (1 = after the first failure).
std::chrono::milliseconds output_backoff(int failures);
// An http(s) URL fit to post captions to: absolute, with a host, no user part.
bool usable_caption_url(const QString& url);
