#pragma once

#include "fakes/fake_http_peer.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// A small HTTP/1.1 server on loopback for the vendor web service's endpoints (the update
// manifest and the like). Answers each request with the reply set for its target (404 when
// none), logs what it was asked, and can hold a request unanswered to act as a stalled server.
class FakeHttpServer : public FakeHttpPeer {
    Q_OBJECT
  public:
    struct Reply {
        int status = 200;
        QByteArray content_type = "application/json";
        QByteArray body;
        bool stall = false; // read the request, never answer
    };
    using Request = HttpRequest;

    using FakeHttpPeer::FakeHttpPeer;
    bool listen() { return start(); }

    void set_reply(const QString& target, Reply reply) { replies_.insert(target, std::move(reply)); }

  protected:
    HttpReply answer(const HttpRequest& request) override;

  private:
    QHash<QString, Reply> replies_;
};
