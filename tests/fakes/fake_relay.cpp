/*
 * An HTTP server object is created on the caller's thread, moved to a thread of its own, and from
 * then on started, stopped and deleted there through blocking queued calls. Mode, status and delay
 * are atomics that the caller sets and the server reads anew for each request, so a change counts
 * from the next answer on.
 */
#include "fake_relay.h"

// Lives on the fake's own thread.
class FakeRelayServer : public FakeHttpPeer {
  public:
    explicit FakeRelayServer(const FakeRelay* owner) : owner_(owner) {}

  protected:
    HttpReply answer(const HttpRequest&) override {
        HttpReply reply{owner_->status_.load(), R"({"ok": true})", "application/json",
                        std::chrono::milliseconds(owner_->delay_ms_.load())};
        switch (owner_->mode_.load()) {
        case FakeRelay::Mode::drop:
            reply.delivery = HttpReply::Delivery::drop;
            break;
        case FakeRelay::Mode::stall:
            reply.delivery = HttpReply::Delivery::stall;
            break;
        case FakeRelay::Mode::answer:
            break;
        }
        return reply;
    }

  private:
    const FakeRelay* owner_;
};

FakeRelay::FakeRelay() {
    thread_.start();
    server_ = new FakeRelayServer(this);
    server_->moveToThread(&thread_);
}

FakeRelay::~FakeRelay() {
    // The server is deleted on its own thread and before quit(): a blocking call to a thread whose
    // event loop has ended would never return.
    QMetaObject::invokeMethod(
        server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

bool FakeRelay::listen(quint16 port) {
    bool ok = false;
    QMetaObject::invokeMethod(
        server_,
        [&] {
            ok = server_->start(port);
            // Written on the server's thread while the caller is blocked, so port() and url() read
            // it without a race afterwards.
            port_ = server_->port();
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

void FakeRelay::close() {
    QMetaObject::invokeMethod(
        server_, [this] { server_->stop(); }, Qt::BlockingQueuedConnection);
}

QUrl FakeRelay::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/caption").arg(port_));
}

QList<FakeRelay::Request> FakeRelay::requests() const {
    return server_->requests();
}

int FakeRelay::count() const {
    return server_->count();
}

int FakeRelay::connections() const {
    return server_->connections();
}

int FakeRelay::max_in_flight() const {
    return server_->max_in_flight();
}
