/*
 * Answers HTTP requests on loopback from a table of canned replies, one request per connection.
 * Each accepted socket feeds serve(), which gathers bytes until a whole request is in, records it,
 * emits request_received and then writes the reply and closes, or leaves the client waiting when
 * the reply stalls. The bytes of an unfinished request live in a property on the socket, so
 * connections do not share a buffer.
 */
#include "fakes/fake_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {
constexpr qsizetype MAX_REQUEST_BYTES = 1 << 20;

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

FakeHttpServer::FakeHttpServer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

bool FakeHttpServer::listen() {
    return server_.listen(QHostAddress::LocalHost, 0);
}

QString FakeHttpServer::base_url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeHttpServer::serve(QTcpSocket* socket) {
    // readyRead says only that some bytes came, so one request may take several calls; each adds
    // to what the last one stored.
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
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith("content-length:")) {
            content_length = line.mid(15).trimmed().toLongLong();
        }
    }
    // The 4 is the blank line that ends the head. With a 100-byte head and a Content-Length of 20,
    // nothing is answered until 124 bytes are in; without that header the body counts as empty.
    if (buffer.size() < head_end + 4 + content_length) {
        socket->setProperty("buffer", buffer);
        return;
    }
    socket->setProperty("buffer", QByteArray());
    const QList<QByteArray> request_line = head.left(head.indexOf("\r\n")).split(' ');
    Request request;
    request.method = request_line.value(0);
    request.path = QString::fromUtf8(request_line.value(1));
    request.body = buffer.mid(head_end + 4, content_length);
    request.at = std::chrono::steady_clock::now();
    requests_.append(request);

    // Copied before the signal, so a listener that calls set_reply() changes the next answer, not
    // this one. The key includes the query: a reply set for /a does not serve /a?x=1.
    const Reply reply = replies_.value(request.path, Reply{404, "text/plain", "not found", false});
    Q_EMIT request_received(request.path);
    if (reply.stall) {
        return;
    }
    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    response += "Content-Type: " + reply.content_type + "\r\n";
    response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += reply.body;
    socket->write(response);
    socket->disconnectFromHost();
}
