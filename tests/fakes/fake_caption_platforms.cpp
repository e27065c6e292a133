/*
 * Plays the receiving side of three caption outputs: each `answer` checks the method, path and
 * query first, then the content, and turns the outcome into a status. FakeHttpPeer calls it once a
 * request is whole and sends what it returns. Deliveries that get far enough are logged, refused
 * ones too in the two seq-based fakes, with `accepted` telling them apart. The logs and settings
 * have no lock, unlike the base class's request log, so use them on the peer's thread.
 */
#include "fakes/fake_caption_platforms.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

// --- vMix ---

HttpReply FakeVmix::answer(const HttpRequest& request) {
    if (request.method != "GET" || request.path() != QLatin1String("/API/")) {
        return {404, "Not Found"};
    }
    const QString function = request.param(QStringLiteral("Function"));
    if (function.isEmpty()) {
        ++state_reads_;
        QByteArray xml = "<vmix><version>27.0.0.49</version><edition>4K</edition><inputs>";
        int number = 1;
        // Numbers count from 1 in list order, the same numbering SetText accepts below.
        for (const Input& input : inputs_) {
            xml += "<input key=\"" + input.key.toUtf8() + "\" number=\"" + QByteArray::number(number++) +
                   "\" type=\"GT\" title=\"" + input.title.toHtmlEscaped().toUtf8() + "\" state=\"Paused\">" +
                   input.title.toHtmlEscaped().toUtf8() + "</input>";
        }
        xml += "</inputs><overlays/><streaming>False</streaming></vmix>";
        return {200, xml, "text/xml"};
    }
    if (function != QLatin1String("SetText")) {
        return {500, "Function not found"};
    }
    const QString wanted = request.param(QStringLiteral("Input"));
    bool found = false;
    for (int i = 0; i < inputs_.size(); ++i) {
        // An input can be named by title or key, in either case, or by its number: "2" is the
        // second input.
        found = found || inputs_[i].title.compare(wanted, Qt::CaseInsensitive) == 0 ||
                inputs_[i].key.compare(wanted, Qt::CaseInsensitive) == 0 || QString::number(i + 1) == wanted;
    }
    // An unknown input returns before the log, so `set_texts_` holds only texts that reached an
    // input.
    if (!found) {
        return {500, "Input not found"};
    }
    SetText set;
    set.input = wanted;
    set.field = request.param(QStringLiteral("SelectedName"));
    set.value = request.param(QStringLiteral("Value"));
    // Cut from the undecoded target, 7 being the length of "&Value=": "&Value=A%20B&x=1" gives
    // "A%20B", where `value` is "A B". This lets a test check the encoding itself.
    const qsizetype at = request.target.indexOf("&Value=");
    set.raw_value = at < 0 ? QByteArray() : request.target.mid(at + 7).split('&').value(0);
    set_texts_.append(set);
    return {200, "Function completed successfully."};
}

// --- stream ingestion ---

HttpReply FakeStreamIngestion::answer(const HttpRequest& request) {
    // The offset shifts only the time in the answer's body: with 5000 the server seems 5 s ahead.
    const QDateTime now = QDateTime::currentDateTimeUtc().addMSecs(clock_offset_ms_);
    const QByteArray server_time = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1();
    if (request.method != "POST" || request.path() != QLatin1String("/closedcaption")) {
        return {404, "Not Found"};
    }
    if (request.param(QStringLiteral("cid")) != cid_) {
        return {403, "Forbidden"};
    }
    Post post;
    post.cid = cid_;
    post.seq = request.param(QStringLiteral("seq")).toLongLong();
    if (post.seq <= 0) {
        faults_ << QStringLiteral("a post without seq");
    }
    if (!request.header("Content-Type").startsWith("text/plain")) {
        faults_ << QStringLiteral("seq %1: content type %2")
                       .arg(post.seq)
                       .arg(QString::fromLatin1(request.header("Content-Type")));
    }
    // Group 1 is the stamp, group 2 an optional region that is matched but not kept, group 3 the
    // caption: one line, not empty.
    static const QRegularExpression body_form(QStringLiteral(
        "^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3})( region:\\S+)?\\n([^\\n]+)\\n$"));
    const QString body = QString::fromUtf8(request.body);
    const auto match = body_form.match(body);
    if (!match.hasMatch()) {
        faults_ << QStringLiteral("seq %1: body not in the ingestion form: %2").arg(post.seq).arg(body);
        posts_.append(post);
        return {400, "Bad Request"};
    }
    post.stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // The parsed stamp has no zone and counts as local time; this keeps its digits and reads them
    // as UTC, so 10:00 stays 10:00 on a computer in any zone.
    post.stamp.setTimeZone(QTimeZone::utc());
    post.text = match.captured(3);
    // A resend of the same text under its old seq is fine. Failed posts are compared too, so a
    // retry must repeat the text.
    for (const Post& earlier : posts_) {
        if (earlier.cid == post.cid && earlier.seq == post.seq && earlier.text != post.text) {
            faults_ << QStringLiteral("seq %1 used again for other text").arg(post.seq);
        }
    }
    // Scripted failures come after the checks, so a post answered 503 is still logged and its
    // faults noted. Posts refused earlier do not use up the count.
    if (fail_next_ > 0) {
        --fail_next_;
        posts_.append(post);
        return {503, "Service Unavailable"};
    }
    post.accepted = true;
    posts_.append(post);
    return {200, server_time + '\n'};
}

// --- meeting ---

QString FakeMeeting::url(bool signed_url) const {
    QString url =
        base_url() +
        QStringLiteral("/closedcaption?id=93812345&ns=Q2FwdGlvbnM%3D&expire=86400&spparams=id%2Cns%2Cexpire");
    if (signed_url) {
        url += QStringLiteral("&signature=Zk9P%2BaBc%3D");
    }
    return url;
}

// The signature only has to be present; its value is not compared. This check comes first, so an
// unsigned request gets 403 even before the meeting starts.
HttpReply FakeMeeting::answer(const HttpRequest& request) {
    if (!request.has_param(QStringLiteral("signature")) || request.param(QStringLiteral("id")).isEmpty()) {
        return {403, "Forbidden"};
    }
    if (request.method == "GET" && request.path() == QLatin1String("/closedcaption/seq")) {
        ++seq_reads_;
        if (!started_) {
            return {400, "Bad Request"};
        }
        return {200, QByteArray::number(last_seq_)};
    }
    if (request.method != "POST" || request.path() != QLatin1String("/closedcaption")) {
        return {404, "Not Found"};
    }
    Post post;
    post.seq = request.param(QStringLiteral("seq")).toLongLong();
    post.lang = request.param(QStringLiteral("lang"));
    post.text = QString::fromUtf8(request.body);
    post.content_type = request.header("Content-Type");
    if (!request.header("Content-Type").startsWith("text/plain")) {
        faults_ << QStringLiteral("seq %1: content type %2")
                       .arg(post.seq)
                       .arg(QString::fromLatin1(request.header("Content-Type")));
    }
    for (const Post& earlier : posts_) {
        if (earlier.seq == post.seq && earlier.text != post.text) {
            faults_ << QStringLiteral("seq %1 used again for other text").arg(post.seq);
        }
    }
    // A post before the start is logged as not accepted and leaves both `last_seq_` and the
    // failure count alone.
    if (!started_) {
        posts_.append(post);
        return {400, "Bad Request"};
    }
    if (fail_next_ > 0) {
        --fail_next_;
        posts_.append(post);
        return {500, "Internal Server Error"};
    }
    post.accepted = true;
    // A late post with a lower seq is accepted without moving the mark back: after 7, a post with
    // 5 leaves 7.
    last_seq_ = std::max(last_seq_, post.seq);
    posts_.append(post);
    return {200, {}};
}
