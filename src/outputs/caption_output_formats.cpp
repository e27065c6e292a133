/*
 * Builds and reads the texts that the caption outputs exchange with OBS, vMix, live-stream
 * ingestion and meetings. Nothing here opens a connection or keeps state between calls; the two
 * static tables are filled once and then only read. Caption text for OBS goes through the CEA-608
 * reduction first and is then split by size, since the reduction can change its length. The URL
 * builders check their base address first and return nothing when it is unusable, so a caller has
 * to test the result before sending.
 */
#include "outputs/caption_output_formats.h"

#include "common/language_catalogue.h"
#include "common/language_scripts.h"

#include <QCryptographicHash>
#include <QHash>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <algorithm>

// The inner digest enters the outer hash as its base64 text, not as its 32 raw bytes. Either
// digest in another form gives an answer that OBS refuses.
QString obs_auth_string(const QString& password, const QString& salt, const QString& challenge) {
    const QByteArray secret =
        QCryptographicHash::hash((password + salt).toUtf8(), QCryptographicHash::Sha256).toBase64();
    return QString::fromLatin1(
        QCryptographicHash::hash(secret + challenge.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

namespace {

// The characters CEA-608 has beyond printable ASCII (basic, special and extended sets).
const QString& cea608_extras() {
    static const QString extras = QString::fromUtf8("áéíóúç÷Ññ█®°½¿™¢£♪àèâêîôûÁÉÓÚÜü¡—©℠•ÀÂÇÈÊËëÎÏïÔÙùÛ«»"
                                                    "ÃãÍÌìÒòÕõÄäÖößÅåØø¥¤¦┌┐└┘");
    return extras;
}

// Printable ASCII passes without a lookup. A character beyond U+FFFF takes two QChars, so the size
// test turns it away before the search.
bool in_cea608(char32_t c) {
    if (c >= 0x20 && c <= 0x7e) {
        return true;
    }
    const QString s = QString::fromUcs4(&c, 1);
    return s.size() == 1 && cea608_extras().contains(s);
}

// Letters that carry no separable mark, and typography with a plain form.
const QHash<char32_t, QString>& plain_forms() {
    // Looked up before the character set and before any decomposition. Tab, line breaks and the
    // no-break space must be here: in_cea608() refuses them, and dropping them would join the
    // words on either side.
    static const QHash<char32_t, QString> forms = {
        {U'ł', QStringLiteral("l")},   {U'Ł', QStringLiteral("L")},      {U'đ', QStringLiteral("d")},
        {U'Đ', QStringLiteral("D")},   {U'ð', QStringLiteral("d")},      {U'Ð', QStringLiteral("D")},
        {U'þ', QStringLiteral("th")},  {U'Þ', QStringLiteral("Th")},     {U'æ', QStringLiteral("ae")},
        {U'Æ', QStringLiteral("AE")},  {U'œ', QStringLiteral("oe")},     {U'Œ', QStringLiteral("OE")},
        {U'ı', QStringLiteral("i")},   {U'ħ', QStringLiteral("h")},      {U'Ħ', QStringLiteral("H")},
        {U'ə', QStringLiteral("e")},   {U'Ə', QStringLiteral("E")},      {U'ɛ', QStringLiteral("e")},
        {U'Ɛ', QStringLiteral("E")},   {U'ɔ', QStringLiteral("o")},      {U'Ɔ', QStringLiteral("O")},
        {U'ɓ', QStringLiteral("b")},   {U'Ɓ', QStringLiteral("B")},      {U'ɗ', QStringLiteral("d")},
        {U'Ɗ', QStringLiteral("D")},   {U'ƙ', QStringLiteral("k")},      {U'Ƙ', QStringLiteral("K")},
        {U'ƴ', QStringLiteral("y")},   {U'ŋ', QStringLiteral("ng")},     {U'ẞ', QStringLiteral("SS")},
        {U'‘', QStringLiteral("'")},   {U'’', QStringLiteral("'")},      {U'‚', QStringLiteral("'")},
        {U'‹', QStringLiteral("'")},   {U'›', QStringLiteral("'")},      {U'“', QStringLiteral("\"")},
        {U'”', QStringLiteral("\"")},  {U'„', QStringLiteral("\"")},     {U'–', QStringLiteral("-")},
        {U'‐', QStringLiteral("-")},   {U'‑', QStringLiteral("-")},      {U'…', QStringLiteral("...")},
        {U'€', QStringLiteral("EUR")}, {U'\u00a0', QStringLiteral(" ")}, {U'\t', QStringLiteral(" ")},
        {U'\n', QStringLiteral(" ")},  {U'\r', QStringLiteral(" ")}};
    return forms;
}

} // namespace

bool cea608_carries(const QString& code) {
    return written_in_latin_letters(code);
}

QString cea608_text(const QString& text) {
    QString out;
    // Walks whole code points rather than QChars, so a surrogate pair is judged as one character.
    for (char32_t c : text.toUcs4()) {
        if (auto it = plain_forms().constFind(c); it != plain_forms().cend()) {
            out += *it;
            continue;
        }
        if (in_cea608(c)) {
            out += QString::fromUcs4(&c, 1);
            continue;
        }
        // A letter with marks: the longest composed form of it with its first marks that the set
        // carries (ế → ê), else its bare letter (ą → a); a character with neither is dropped.
        const QList<uint> parts = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D).toUcs4();
        // Only prefixes of the decomposed form are tried, and the marks stand in canonical order.
        // For ộ the parts are o, dot below, circumflex: neither ộ nor ọ is in the set, so the
        // result is "o". ô is not tried.
        for (qsizetype n = parts.size(); n >= 1; --n) {
            const QList<uint> head = parts.mid(0, n);
            const QList<uint> composed =
                QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size())
                    .normalized(QString::NormalizationForm_C)
                    .toUcs4();
            // A prefix that does not compose to a single character is no match, and the loop goes
            // on with one mark fewer.
            if (composed.size() == 1 && in_cea608(composed.front())) {
                const char32_t kept = composed.front();
                out += QString::fromUcs4(&kept, 1);
                break;
            }
        }
    }
    return out;
}

// Fills each piece greedily, measuring UTF-8 bytes rather than characters. With max_bytes 5, "ab
// cde fghijkl" gives "ab", "cde", "fghij" and "kl". The rest of a cut word stays open, so the next
// word may still join it. Blank text gives an empty list.
QStringList split_caption_bytes(const QString& text, int max_bytes) {
    QStringList pieces;
    QString piece;
    auto bytes = [](const QString& s) { return s.toUtf8().size(); };
    auto flush = [&] {
        if (!piece.isEmpty()) {
            pieces << piece;
            piece.clear();
        }
    };
    for (const QString& word : text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString joined = piece.isEmpty() ? word : piece + QLatin1Char(' ') + word;
        if (bytes(joined) <= max_bytes) {
            piece = joined;
            continue;
        }
        flush();
        if (bytes(word) <= max_bytes) {
            piece = word;
            continue;
        }
        // A word longer than a whole request: cut between characters.
        for (char32_t c : word.toUcs4()) {
            const QString ch = QString::fromUcs4(&c, 1);
            // The limit holds for any text only if max_bytes is at least 4, the longest UTF-8
            // character: a single character above the limit would still become a piece of its own.
            if (bytes(piece + ch) > max_bytes) {
                flush();
            }
            piece += ch;
        }
    }
    flush();
    return pieces;
}

// A value "+=1" becomes "%2B%3D1", so neither sign reaches vMix bare.
QByteArray vmix_encode(const QString& value) {
    return QUrl::toPercentEncoding(value);
}

namespace {
std::optional<QUrl> api_root(const QString& base) {
    QString trimmed = base.trimmed();
    while (trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    const QUrl root(trimmed, QUrl::StrictMode);
    if (!root.isValid() ||
        (root.scheme() != QLatin1String("http") && root.scheme() != QLatin1String("https")) ||
        root.host().isEmpty() || !root.userInfo().isEmpty() || root.hasQuery() || root.hasFragment() ||
        !root.path().isEmpty()) {
        return std::nullopt;
    }
    return root;
}
} // namespace

std::optional<QUrl> vmix_state_url(const QString& base) {
    auto root = api_root(base);
    if (!root) {
        return std::nullopt;
    }
    root->setPath(QStringLiteral("/API/"));
    return root;
}

std::optional<QUrl> vmix_set_text_url(const QString& base, const QString& input, const QString& field,
                                      const QString& value) {
    auto url = vmix_state_url(base);
    if (!url) {
        return std::nullopt;
    }
    const QByteArray query = "Function=SetText&Input=" + vmix_encode(input) +
                             "&SelectedName=" + vmix_encode(field) + "&Value=" + vmix_encode(value);
    // The three values are already percent-encoded and the rest of the query is plain ASCII, so
    // the strict parser has nothing to repair and Latin-1 loses nothing.
    url->setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

// Streams through the XML once. The first element has to be "vmix"; after that every "input"
// element, at whatever depth, adds its title, even an empty one, and is compared with `wanted`.
VmixInputs vmix_find_input(const QByteArray& xml, const QString& wanted) {
    VmixInputs result;
    QXmlStreamReader reader(xml);
    bool seen_root = false;
    const QString want = wanted.trimmed();
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement()) {
            continue;
        }
        if (!seen_root) {
            seen_root = true;
            if (reader.name() != QLatin1String("vmix")) {
                return result;
            }
            continue;
        }
        if (reader.name() != QLatin1String("input")) {
            continue;
        }
        const auto attributes = reader.attributes();
        const QString title = attributes.value(QLatin1String("title")).toString();
        result.titles << title;
        // Matching ignores case and also takes the short title. Empty attributes are skipped, so
        // an empty `wanted` matches no input.
        for (const char* name : {"title", "shortTitle", "number", "key"}) {
            const QString value = attributes.value(QLatin1String(name)).toString();
            if (!value.isEmpty() && value.compare(want, Qt::CaseInsensitive) == 0) {
                result.found = true;
            }
        }
    }
    // Malformed or truncated XML shows up only at its end, after titles may have been collected.
    // They are thrown away then, so `found` is never true unless `parsed` is.
    result.parsed = seen_root && !reader.hasError();
    if (!result.parsed) {
        result.found = false;
        result.titles.clear();
    }
    return result;
}

QByteArray stream_caption_body(const QDateTime& spoken, const QString& text) {
    QString caption = text.trimmed();
    // Has to come before the replacement of "\n", or each "\r\n" would leave a stray "\r" in front
    // of its <br>.
    caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    caption.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return spoken.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1() + '\n' +
           caption.toUtf8() + '\n';
}

std::optional<QDateTime> stream_server_time(const QByteArray& body) {
    // Only the first line counts. The zone letter is cut because neither format below has a place
    // for it.
    QString line = QString::fromUtf8(body).trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    if (line.endsWith(QLatin1Char('Z'))) {
        line.chop(1);
    }
    for (const char* form : {"yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss"}) {
        QDateTime at = QDateTime::fromString(line, QLatin1String(form));
        if (at.isValid()) {
            // The parsed value has the right digits but counts as local time. Setting the zone
            // relabels it without converting: 12:00:05 stays 12:00:05, now in UTC.
            at.setTimeZone(QTimeZone::utc());
            return at;
        }
    }
    return std::nullopt;
}

// The first 16 hex digits, or 8 bytes, of the SHA-256. Blanks around the URL do not change it.
QString url_fingerprint(const QString& url) {
    return QString::fromLatin1(
        QCryptographicHash::hash(url.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// "41 <fingerprint>" gives 41 for the same fingerprint and 0 for another one. Missing, malformed
// or non-positive numbers give 0 as well, which starts the numbering afresh.
qint64 stored_seq_for(const QString& stored, const QString& fingerprint) {
    const QStringList parts = stored.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2 || parts[1] != fingerprint) {
        return 0;
    }
    bool ok = false;
    const qint64 seq = parts[0].toLongLong(&ok);
    return ok && seq > 0 ? seq : 0;
}

QString meeting_lang_code(const QString& language_name) {
    const QString code = translation_code(language_name);
    if (code == QLatin1String("zh-Hant")) {
        return QStringLiteral("zh-TW");
    }
    if (code.contains(QLatin1Char('-'))) {
        return code; // pt-PT
    }
    // Takes the second part of the speech locale: code "en" with locale "en-US" gives "en-US". A
    // language without a speech locale keeps its bare code.
    QString region = speech_locale(language_name).value_or(QString()).section(QLatin1Char('-'), 1, 1);
    if (region == QLatin1String("XA")) {
        region = QStringLiteral("SA"); // the speech voices' pseudo-region for Arabic
    }
    return region.isEmpty() ? code : code + QLatin1Char('-') + region;
}

std::optional<QUrl> with_query_items(const QString& url, const QList<std::pair<QString, QString>>& items) {
    if (!usable_caption_url(url)) {
        return std::nullopt;
    }
    const QUrl base(url.trimmed(), QUrl::TolerantMode);
    // The existing query is carried over in encoded form and the new items follow it: "id=1" with
    // seq 5 becomes "id=1&seq=5". An empty query gets no leading "&".
    QByteArray query = base.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) {
            query += '&';
        }
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    QUrl result = base;
    result.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!result.isValid()) {
        return std::nullopt;
    }
    return result;
}

std::optional<QUrl> meeting_seq_url(const QString& url) {
    if (!usable_caption_url(url)) {
        return std::nullopt;
    }
    QUrl result(url.trimmed(), QUrl::TolerantMode);
    // Works on the encoded path so that escapes in it survive, and drops trailing slashes so that
    // "/cc/" becomes "/cc/seq" and not "/cc//seq".
    QString path = result.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    result.setPath(path + QStringLiteral("/seq"), QUrl::TolerantMode);
    return result;
}

std::chrono::milliseconds output_backoff(int failures) {
    // The clamp keeps the shift within 0 to 5 for any count. Failure 1 gives 1000 ms, failure 5
    // gives 16000 ms, and failure 6 would give 32000 ms but is capped at 30000.
    const int shift = std::clamp(failures - 1, 0, 5);
    return std::min(std::chrono::milliseconds(1000LL << shift), std::chrono::milliseconds(30000));
}

bool usable_caption_url(const QString& url) {
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    return u.isValid() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https")) &&
           !u.host().isEmpty() && u.userInfo().isEmpty();
}
