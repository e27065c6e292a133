/*
 * Runs a loopback HTTP server on a thread of its own, so it keeps serving while the test's thread
 * is blocked. Control calls reach the server object through blocking queued invocations, which
 * would deadlock if made from the fake's own thread. Results come back through a list guarded by a
 * mutex, and through atomic counters. Each complete request is recorded and counted as in flight
 * before the mode decides whether it is dropped, left hanging or answered after a delay.
 */
#include "fake_relay.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

QByteArray FakeRelay::Request::header(const QByteArray& name) const {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            return h.second;
        }
    }
    return {};
}

// Lives on the fake's own thread.
class FakeRelayServer : public QObject {
  public:
    explicit FakeRelayServer(FakeRelay* owner) : owner_(owner), server_(this) {
        connect(&server_, &QTcpServer::newConnection, this, &FakeRelayServer::take_connections);
    }

    bool listen(quint16 port) { return server_.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return server_.serverPort(); }
    void close() {
        server_.close();
        // Sockets that disconnected earlier have deleted themselves, which leaves null pointers in
        // the list.
        for (const QPointer<QTcpSocket>& s : sockets_) {
            if (s) {
                s->abort();
                s->deleteLater();
            }
        }
        sockets_.clear();
    }

  private:
    void take_connections() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // Counted on accept, so a client that connects and sends nothing is included.
            owner_->connections_.fetch_add(1);
            sockets_ << socket;
            // The lambda holds the buffer, so partial requests of different sockets stay apart and
            // the bytes are freed along with the connection.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] { read(socket, *buffer); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket* socket, QByteArray& buffer) {
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        FakeRelay::Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.target = start.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) {
                request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
                if (line.left(colon).compare("content-length", Qt::CaseInsensitive) == 0) {
                    length = line.mid(colon + 1).trimmed().toLongLong();
                }
            }
        }
        // With end at 80 and a length of 25, the request is complete at 109 bytes; until then each
        // read parses the head again.
        if (buffer.size() < end + 4 + length) {
            return;
        }
        request.body = buffer.mid(end + 4, length);
        request.at = std::chrono::steady_clock::now();
        // Bytes that arrive later start a new request instead of completing this one again;
        // anything already read past the body is discarded.
        buffer.clear();
        owner_->record(request);

        const int now_in_flight = owner_->in_flight_.fetch_add(1) + 1;
        // Raises the maximum without losing a concurrent change: a failed exchange reloads seen
        // and the comparison runs again. With a maximum of 2, a third overlapping request stores
        // 3, while a second one leaves it alone.
        int seen = owner_->max_in_flight_.load();
        while (now_in_flight > seen && !owner_->max_in_flight_.compare_exchange_weak(seen, now_in_flight)) {
        }
        switch (owner_->mode_.load()) {
        case FakeRelay::Mode::drop:
            owner_->in_flight_.fetch_sub(1);
            socket->abort();
            return;
        // The socket stays open without a reply, and the request remains in the in-flight count.
        case FakeRelay::Mode::stall:
            return;
        case FakeRelay::Mode::answer:
            break;
        }
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(owner_->delay_ms_.load(), this, [this, guard] {
            // Counted down before the guard is tested, so a client that gave up during the delay
            // doesn't stay in flight.
            owner_->in_flight_.fetch_sub(1);
            if (!guard) {
                return;
            }
            const int status = owner_->status_.load();
            const QByteArray body = R"({"ok": true})";
            guard->write("HTTP/1.1 " + QByteArray::number(status) + " Fake\r\nContent-Type: application/json\r\n"
                         "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            guard->disconnectFromHost();
        });
    }

    FakeRelay* owner_;
    QTcpServer server_; // a child, so it moves to the fake's thread with us
    QList<QPointer<QTcpSocket>> sockets_;
};

FakeRelay::FakeRelay() {
    thread_.start();
    // Built on the caller's thread and then moved, so from here on its slots and timers run on the
    // fake's thread.
    server_ = new FakeRelayServer(this);
    server_->moveToThread(&thread_);
}

FakeRelay::~FakeRelay() {
    // The server is deleted on the thread its sockets and timers belong to, and before quit(),
    // because the queued call needs a running event loop.
    QMetaObject::invokeMethod(server_, [this] {
        server_->close();
        delete server_;
    }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

bool FakeRelay::listen(quint16 port) {
    bool ok = false;
    // Capturing ok by reference works because the call blocks until the lambda has finished.
    QMetaObject::invokeMethod(server_, [&] {
        ok = server_->listen(port);
        port_ = server_->port();
    }, Qt::BlockingQueuedConnection);
    return ok;
}

void FakeRelay::close() {
    QMetaObject::invokeMethod(server_, [this] { server_->close(); }, Qt::BlockingQueuedConnection);
}

QUrl FakeRelay::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/caption").arg(port_)); }

void FakeRelay::record(Request request) {
    std::lock_guard lock(mutex_);
    requests_.append(std::move(request));
}

QList<FakeRelay::Request> FakeRelay::requests() const {
    std::lock_guard lock(mutex_);
    // The copy is taken under the lock, so requests recorded later don't alter the list a test is
    // reading.
    return requests_;
}

int FakeRelay::count() const {
    std::lock_guard lock(mutex_);
    return int(requests_.size());
}
