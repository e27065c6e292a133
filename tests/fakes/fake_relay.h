#pragma once

#include "fakes/fake_http_peer.h"

#include <QByteArray>
#include <QList>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>

class FakeRelayServer;

// A loopback stand-in for the hosted caption relay: an HTTP server on its own thread that
// logs every request and answers as told (a status, after a delay, or not at all).
class FakeRelay {
  public:
    enum class Mode {
        answer, // reply with `status` after `delay`
        drop,   // read the request, then close without a word
        stall,  // read the request, never answer
    };
    using Request = HttpRequest;

    FakeRelay();
    ~FakeRelay();

    // Listens on 127.0.0.1 (0 = any free port). Can be called again after close().
    bool listen(quint16 port = 0);
    // Stops listening and drops open connections: the relay becomes unreachable.
    void close();
    quint16 port() const { return port_; }
    QUrl url() const;

    void set_mode(Mode mode) { mode_ = mode; }
    void set_status(int status) { status_ = status; }
    void set_delay(std::chrono::milliseconds delay) { delay_ms_ = int(delay.count()); }

    QList<Request> requests() const;
    int count() const;
    // Connections accepted, whether or not a request was read on them.
    int connections() const;
    // The most requests that were ever waiting for their answer at the same time.
    int max_in_flight() const;

  private:
    friend class FakeRelayServer;

    QThread thread_;
    FakeRelayServer* server_ = nullptr;
    quint16 port_ = 0;
    std::atomic<Mode> mode_{Mode::answer};
    std::atomic<int> status_{200};
    std::atomic<int> delay_ms_{0};
};
