#include "fakes/fake_caption_platforms.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimeZone>
#include <QUrl>

namespace {
constexpr qsizetype MAX_REQUEST_BYTES = 1 << 20;

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
} // namespace

QString FakeRequest::path() const {
    const qsizetype q = target.indexOf('?');
    return QString::fromUtf8(q < 0 ? target : target.left(q));
}

QList<QPair<QString, QString>> FakeRequest::params() const {
    QList<QPair<QString, QString>> pairs;
    const qsizetype q = target.indexOf('?');
    if (q < 0) {
        return pairs;
    }
    for (const QByteArray& pair : target.mid(q + 1).split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        pairs.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return pairs;
}

QString FakeRequest::param(const QString& name) const {
    for (const auto& [key, value] : params()) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

bool FakeRequest::has_param(const QString& name) const {
    for (const auto& pair : params()) {
        if (pair.first == name) {
            return true;
        }
    }
    return false;
}

FakeHttpEndpoint::FakeHttpEndpoint(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

bool FakeHttpEndpoint::start(quint16 port) {
    if (!server_.listen(QHostAddress::LocalHost, port)) {
        return false;
    }
    port_ = server_.serverPort();
    return true;
}

void FakeHttpEndpoint::stop() {
    server_.close();
}

void FakeHttpEndpoint::serve(QTcpSocket* socket) {
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    if (buffer.size() > MAX_REQUEST_BYTES) {
        socket->abort();
        return;
    }
    const qsizetype head_end = buffer.indexOf("\r\n\r\n");
    if (head_end < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    const QByteArray head = buffer.left(head_end);
    qsizetype content_length = 0;
    FakeRequest request;
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray lower = line.toLower();
        if (lower.startsWith("content-length:")) {
            content_length = line.mid(15).trimmed().toLongLong();
        } else if (lower.startsWith("content-type:")) {
            request.content_type = line.mid(13).trimmed();
        }
    }
    if (buffer.size() < head_end + 4 + content_length) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("buffer", QByteArray());
    const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
    request.method = request_line.value(0);
    request.target = request_line.value(1);
    request.body = buffer.mid(head_end + 4, content_length);
    requests_.append(request);
    const Answer a = answer(request);
    QByteArray response = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
    response += "Content-Type: " + a.content_type + "\r\n";
    response += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += a.body;
    socket->write(response);
    socket->disconnectFromHost();
    Q_EMIT received();
}

// --- vMix ---

FakeHttpEndpoint::Answer FakeVmix::answer(const FakeRequest& request) {
    if (request.method != "GET" || request.path() != QLatin1String("/API/")) {
        return {404, "Not Found"};
    }
    const QString function = request.param(QStringLiteral("Function"));
    if (function.isEmpty()) {
        ++state_reads_;
        QByteArray xml = "<vmix><version>27.0.0.49</version><edition>4K</edition><inputs>";
        int number = 1;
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
        found = found || inputs_[i].title.compare(wanted, Qt::CaseInsensitive) == 0 ||
                inputs_[i].key.compare(wanted, Qt::CaseInsensitive) == 0 || QString::number(i + 1) == wanted;
    }
    if (!found) {
        return {500, "Input not found"};
    }
    SetText set;
    set.input = wanted;
    set.field = request.param(QStringLiteral("SelectedName"));
    set.value = request.param(QStringLiteral("Value"));
    const qsizetype at = request.target.indexOf("&Value=");
    set.raw_value = at < 0 ? QByteArray() : request.target.mid(at + 7).split('&').value(0);
    set_texts_.append(set);
    return {200, "Function completed successfully."};
}

// --- stream ingestion ---

FakeHttpEndpoint::Answer FakeStreamIngestion::answer(const FakeRequest& request) {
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
    if (!request.content_type.startsWith("text/plain")) {
        faults_ << QStringLiteral("seq %1: content type %2")
                       .arg(post.seq)
                       .arg(QString::fromLatin1(request.content_type));
    }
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
    post.stamp.setTimeZone(QTimeZone::utc());
    post.text = match.captured(3);
    for (const Post& earlier : posts_) {
        if (earlier.cid == post.cid && earlier.seq == post.seq && earlier.text != post.text) {
            faults_ << QStringLiteral("seq %1 used again for other text").arg(post.seq);
        }
    }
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

FakeHttpEndpoint::Answer FakeMeeting::answer(const FakeRequest& request) {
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
    post.content_type = request.content_type;
    if (!request.content_type.startsWith("text/plain")) {
        faults_ << QStringLiteral("seq %1: content type %2")
                       .arg(post.seq)
                       .arg(QString::fromLatin1(request.content_type));
    }
    for (const Post& earlier : posts_) {
        if (earlier.seq == post.seq && earlier.text != post.text) {
            faults_ << QStringLiteral("seq %1 used again for other text").arg(post.seq);
        }
    }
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
    last_seq_ = std::max(last_seq_, post.seq);
    posts_.append(post);
    return {200, {}};
}
