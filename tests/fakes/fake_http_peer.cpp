/*
 * Turns bytes from loopback sockets into HttpRequests, asks the subclass for a reply and writes it
 * back. Each socket has an entry in `open_` with its unread bytes and a busy flag; `read` takes
 * one request off the buffer, and `deliver` clears the flag and queues another `read`. An entry
 * missing from `open_` means the peer is done with that socket, so late callbacks check there
 * before using it. Socket work stays on the peer's thread; the mutex and atomics serve readers on
 * other threads.
 */
#include "fakes/fake_http_peer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace http = boost::beast::http;

namespace {

// A request over either limit makes the parser fail, and so is answered 400.
constexpr std::uint64_t MAX_BODY_BYTES = 1 << 20;
constexpr std::uint32_t MAX_HEADER_BYTES = 64 * 1024;

QByteArray bytes(boost::beast::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray response(const HttpReply& reply, bool keep_open) {
    const auto status = http::int_to_status(unsigned(reply.status));
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + bytes(http::obsolete_reason(status)) + "\r\n";
    // No body, and so no length or type, on a 204 or a 304.
    const bool has_body = reply.status != 204 && reply.status != 304;
    if (has_body && !reply.content_type.isEmpty()) {
        out += "Content-Type: " + reply.content_type + "\r\n";
    }
    // An empty body still gets "Content-Length: 0": on a connection that stays open, the client
    // has no other sign of where the answer ends.
    if (has_body) {
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    }
    if (!keep_open) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (has_body) {
        out += reply.body;
    }
    return out;
}

} // namespace

// The first match wins when a header is repeated.
QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QString HttpRequest::path() const {
    const qsizetype q = target.indexOf('?');
    return QString::fromUtf8(q < 0 ? target : target.left(q));
}

QList<QPair<QString, QString>> HttpRequest::params() const {
    QList<QPair<QString, QString>> pairs;
    const qsizetype q = target.indexOf('?');
    if (q < 0) {
        return pairs;
    }
    // Splits before decoding, so an encoded "&" stays inside its value: "a=1%262&b" gives ("a",
    // "1&2") and ("b", ""). Only the first "=" separates, so "a=b=c" has the value "b=c".
    for (const QByteArray& pair : target.mid(q + 1).split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        pairs.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return pairs;
}

// Empty both for an absent name and for an empty value; `has_param` tells them apart.
QString HttpRequest::param(const QString& name) const {
    for (const auto& [key, value] : params()) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

bool HttpRequest::has_param(const QString& name) const {
    for (const auto& pair : params()) {
        if (pair.first == name) {
            return true;
        }
    }
    return false;
}

FakeHttpPeer::FakeHttpPeer(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &FakeHttpPeer::accept);
}

// `server_` owns the accepted sockets and is destroyed after `open_`, so their signals are cut
// while `open_` still exists.
FakeHttpPeer::~FakeHttpPeer() {
    stop();
}

bool FakeHttpPeer::start(quint16 port) {
    if (!server_.listen(QHostAddress::LocalHost, port)) {
        return false;
    }
    port_ = server_.serverPort();
    return true;
}

void FakeHttpPeer::stop() {
    server_.close();
    const QList<QTcpSocket*> sockets = open_.keys();
    // Emptied before the sockets are aborted, so a delayed answer that fires later finds no entry
    // and writes nothing. `port_` keeps its value, so the same port can be asked for again.
    open_.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

QList<HttpRequest> FakeHttpPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeHttpPeer::count() const {
    std::lock_guard lock(mutex_);
    return int(requests_.size());
}

void FakeHttpPeer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeHttpPeer::accept() {
    // One signal can stand for several waiting connections, so take them until none is left.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connections_.fetch_add(1);
        open_.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
    }
}

void FakeHttpPeer::forget(QTcpSocket* socket) {
    // Zero when `stop`, `deliver` or a drop took the entry out already; those arrange the deletion
    // themselves.
    if (open_.remove(socket) > 0) {
        socket->deleteLater();
    }
}

// Reads the next whole request of the connection once the one before has been answered.
void FakeHttpPeer::read(QTcpSocket* socket) {
    auto it = open_.find(socket);
    if (it == open_.end()) {
        return;
    }
    // Bytes are kept even while a request is unanswered; `deliver` comes back for them.
    it->buffer += socket->readAll();
    if (it->busy || it->buffer.isEmpty()) {
        return;
    }
    // A fresh parser starts from the front of the buffer each time, and nothing is cut off until
    // the request is whole. With 100 of 300 bytes here, this returns and the next call parses all
    // 300.
    http::request_parser<http::string_body> parser;
    parser.header_limit(MAX_HEADER_BYTES);
    parser.body_limit(MAX_BODY_BYTES);
    parser.eager(true);
    boost::beast::error_code ec;
    qsizetype used = 0;
    while (!parser.is_done()) {
        if (used == it->buffer.size()) {
            return; // the rest of the request is still on its way
        }
        const std::size_t n = parser.put(
            boost::asio::buffer(it->buffer.constData() + used, std::size_t(it->buffer.size() - used)), ec);
        used += qsizetype(n);
        // Needing more is not an error: go on if some bytes were used, otherwise wait for the next
        // arrival, as looping without progress would never end.
        if (ec == http::error::need_more || (!ec && n == 0)) {
            if (n == 0) {
                return;
            }
            ec = {};
        } else if (ec) {
            // A malformed request is neither logged nor counted, and `answer` does not see it.
            deliver(socket, {400, "Bad Request"}, false);
            return;
        }
    }
    // What remains belongs to the next request. Busy is set before `answer` runs, which keeps
    // answers in request order.
    it->buffer.remove(0, used);
    it->busy = true;

    const auto& message = parser.get();
    HttpRequest request;
    request.method = bytes(message.method_string());
    request.target = bytes(message.target());
    for (const auto& field : message) {
        request.headers.append({bytes(field.name_string()), bytes(field.value())});
    }
    request.body = QByteArray::fromStdString(message.body());
    request.at = std::chrono::steady_clock::now();
    const bool keep_open = message.keep_alive() && !close_after_answer_;
    {
        // The lock ends before `answer` and the signal, since a slot that calls `requests` on this
        // thread would otherwise deadlock.
        std::lock_guard lock(mutex_);
        requests_.append(request);
    }
    const int now_in_flight = in_flight_.fetch_add(1) + 1;
    int most = max_in_flight_.load();
    // A failed exchange reloads `most`, so the loop ends once the maximum is at least this count.
    while (now_in_flight > most && !max_in_flight_.compare_exchange_weak(most, now_in_flight)) {
    }
    const HttpReply reply = answer(request);
    QPointer<QTcpSocket> guarded(socket);
    Q_EMIT request_received();
    // A slot may have called `stop` or let the socket close, so `it` is no longer used from here
    // on.
    if (!guarded || !open_.contains(socket)) {
        in_flight_.fetch_sub(1);
        return;
    }
    switch (reply.delivery) {
    // The connection stays busy, so later requests on it wait in the buffer, and this one stays
    // counted in `in_flight_`.
    case HttpReply::Delivery::stall:
        return;
    case HttpReply::Delivery::drop:
        in_flight_.fetch_sub(1);
        open_.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    case HttpReply::Delivery::answer:
        break;
    }
    if (reply.delay.count() <= 0) {
        in_flight_.fetch_sub(1);
        deliver(socket, reply, keep_open);
        return;
    }
    // The count drops even if the connection has gone in the meantime.
    QTimer::singleShot(reply.delay, this, [this, guarded, reply, keep_open] {
        in_flight_.fetch_sub(1);
        if (guarded && open_.contains(guarded.data())) {
            deliver(guarded.data(), reply, keep_open);
        }
    });
}

void FakeHttpPeer::deliver(QTcpSocket* socket, const HttpReply& reply, bool keep_open) {
    socket->write(response(reply, keep_open));
    if (!keep_open) {
        // Without its entry `forget` will not delete the socket, so its own signal does. That is
        // connected first because the disconnect may finish at once; bytes still unsent are
        // written before closing.
        open_.remove(socket);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return;
    }
    // Indexing would add a missing entry, so callers check `open_` first. The queued call below
    // avoids nesting `read` inside itself for each pipelined request.
    open_[socket].busy = false;
    // A request sent behind this one (pipelined) may be waiting in the buffer already.
    QMetaObject::invokeMethod(
        this,
        [this, guarded = QPointer<QTcpSocket>(socket)] {
            if (guarded) {
                read(guarded.data());
            }
        },
        Qt::QueuedConnection);
}
