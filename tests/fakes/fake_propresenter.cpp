/*
 * Plays a one-shot HTTP server on the event loop of its owner's thread. Each accepted socket
 * gathers bytes in a dynamic property of its own until head and body are complete; the request is
 * then stored and announced, and the reply, at once or after the delay, ends the connection.
 * Status and body are read when the reply is built, not when the request arrives, so a test can
 * still change them during the delay.
 */
#include "fakes/fake_propresenter.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Limits head and body together to 1048576 bytes; a connection that exceeds it is aborted and its
// request never recorded.
constexpr qsizetype MAX_REQUEST_BYTES = 1 << 20;

QByteArray reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

QByteArray FakeProPresenter::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        // The first match wins when a header is repeated, and a header sent with no value looks
        // the same as an absent one.
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

FakeProPresenter::FakeProPresenter(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &FakeProPresenter::on_connection);
}

FakeProPresenter::~FakeProPresenter() {
    stop();
}

bool FakeProPresenter::start(quint16 port) {
    if (!server_.listen(QHostAddress::LocalHost, port)) {
        return false;
    }
    // Read back from the server, since a requested port of 0 says nothing about the one the system
    // picked.
    port_ = server_.serverPort();
    return true;
}

void FakeProPresenter::stop() {
    server_.close();
    // Finds the sockets only because on_connection() made them children of this object.
    for (auto* socket : findChildren<QTcpSocket*>()) {
        socket->abort();
        socket->deleteLater();
    }
}

void FakeProPresenter::set_messages(const nlohmann::ordered_json& list) {
    messages_body_ = QByteArray::fromStdString(list.dump());
}

QList<QByteArray> FakeProPresenter::request_lines() const {
    QList<QByteArray> lines;
    for (const auto& request : requests_) {
        lines << request.line();
    }
    return lines;
}

void FakeProPresenter::on_connection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { on_ready_read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeProPresenter::on_ready_read(QTcpSocket* socket) {
    // One request per connection: the answer closes it.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    if (buffer.size() > MAX_REQUEST_BYTES) {
        socket->abort();
        return;
    }
    socket->setProperty("buffer", buffer);
    const qsizetype head_end = buffer.indexOf("\r\n\r\n");
    // The head may arrive in pieces, so parsing starts over from the whole buffer on each call.
    // Once a request is answered, further bytes on its socket are ignored.
    if (head_end < 0 || socket->property("answered").toBool()) {
        return;
    }
    const QList<QByteArray> lines = buffer.left(head_end).split('\n');
    // value() yields an empty array for a missing part, so a malformed request line gives an empty
    // method or path instead of an out-of-range access.
    const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = request_line.value(0);
    request.path = request_line.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        QByteArray key = line.left(colon).trimmed();
        QByteArray value = line.mid(colon + 1).trimmed();
        if (key.compare("content-length", Qt::CaseInsensitive) == 0) {
            length = value.toLongLong();
        }
        request.headers.append({key, value});
    }
    // The 4 is the blank line's "\r\n\r\n": with head_end 60 and a length of 10, nothing is
    // recorded before 74 bytes are in.
    if (buffer.size() < head_end + 4 + length) {
        return;
    }
    request.body = buffer.mid(head_end + 4, length);
    request.time = std::chrono::steady_clock::now();
    socket->setProperty("answered", true);
    requests_.append(request);
    Q_EMIT request_received();

    // The client may hang up during the delay, and the socket then deletes itself; the guard turns
    // null and answer() returns early.
    QPointer<QTcpSocket> guarded(socket);
    if (delay_ms_ > 0) {
        QTimer::singleShot(delay_ms_, this, [this, guarded, request] { answer(guarded, request); });
    } else {
        answer(guarded, request);
    }
}

void FakeProPresenter::answer(QPointer<QTcpSocket> socket, const Request& request) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    int status = status_;
    QByteArray body;
    // The path must match exactly: with a query string appended, it gets the general status and an
    // empty body.
    if (request.method == "GET" && request.path == "/v1/messages") {
        status = messages_status_;
        body = messages_body_;
    }
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_phrase(status) + "\r\n";
    if (status != 204) {
        response +=
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    } else {
        body.clear();
    }
    response += "Connection: close\r\n\r\n" + body;
    socket->write(response);
    socket->disconnectFromHost();
}
