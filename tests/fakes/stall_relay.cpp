/*
 * Accepts loopback connections, opens a second socket to the target for each one, and copies bytes
 * between the two as they arrive. Each pair is a Pipe that is kept until the relay is destroyed,
 * so ids and counts include ended connections. Stalling only sets a flag on the pipes that exist
 * at that moment; the forwarding and closing handlers check it.
 */
#include "fakes/stall_relay.h"

#include <QHostAddress>

namespace {
// A small read buffer: a stalled pipe stops taking bytes from the kernel, so the sender's own
// buffers fill as they would behind a dead route.
constexpr qint64 READ_BUFFER = 64 * 1024;
} // namespace

StallRelay::StallRelay(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &StallRelay::on_new_connection);
}

StallRelay::~StallRelay() {
    for (auto& pipe : pipes_) {
        for (QTcpSocket* s : {pipe->client.data(), pipe->server.data()}) {
            if (s) {
                // Without this, abort() would emit disconnected into the handler that closes the
                // other socket. Deleting here also ends the sockets while the pipes still exist.
                s->disconnect(this);
                s->abort();
                delete s;
            }
        }
    }
}

bool StallRelay::listen(quint16 target, quint16 port) {
    target_ = target;
    return server_.listen(QHostAddress::LocalHost, port);
}

void StallRelay::stall() {
    for (auto& pipe : pipes_) {
        pipe->stalled = true;
    }
}

int StallRelay::stalled() const {
    int n = 0;
    for (const auto& pipe : pipes_) {
        n += pipe->stalled ? 1 : 0;
    }
    return n;
}

void StallRelay::on_new_connection() {
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        auto pipe = std::make_unique<Pipe>();
        // The raw pointer stays valid for the handlers: a growing vector moves the unique_ptrs,
        // not the pipes they own.
        Pipe* p = pipe.get();
        const int id = static_cast<int>(pipes_.size());
        pipes_.push_back(std::move(pipe));
        auto* server = new QTcpSocket(this);
        client->setParent(this);
        client->setReadBufferSize(READ_BUFFER);
        server->setReadBufferSize(READ_BUFFER);
        p->client = client;
        p->server = server;
        connect(client, &QTcpSocket::readyRead, this, [this, p] { forward(*p, p->client, p->server); });
        connect(server, &QTcpSocket::readyRead, this, [this, p] { forward(*p, p->server, p->client); });
        // Bytes the client sent before the server side was connected were left unread by
        // forward(); they are passed on now.
        connect(server, &QTcpSocket::connected, this, [this, p] { forward(*p, p->client, p->server); });
        // An end on one side is passed on, unless the pipe is stalled: then nothing is.
        const auto pass_end = [p](QTcpSocket* other) {
            return [p, other = QPointer<QTcpSocket>(other)] {
                if (!p->stalled && other) {
                    other->disconnectFromHost();
                }
            };
        };
        connect(client, &QTcpSocket::disconnected, this, pass_end(server));
        connect(server, &QTcpSocket::disconnected, this, pass_end(client));
        server->connectToHost(QHostAddress::LocalHost, target_);
        Q_EMIT connected(id);
    }
}

void StallRelay::forward(Pipe& pipe, QTcpSocket* from, QTcpSocket* to) {
    // Returning before readAll() leaves the bytes in the socket, whose read buffer then fills up
    // to its limit.
    if (pipe.stalled || !from || !to || to->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    const QByteArray bytes = from->readAll();
    if (!bytes.isEmpty()) {
        to->write(bytes);
    }
}
