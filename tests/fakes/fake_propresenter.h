#pragma once

#include "fakes/fake_http_peer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

// A stand-in for ProPresenter's network API on loopback. It logs every request (method,
// target, headers, body, arrival time) and answers as configured: GET /v1/messages with the
// configured message list, every other request with the configured status (204 by default),
// optionally after a delay. Stopping it makes the port refuse connections.
class FakeProPresenter : public FakeHttpPeer {
    Q_OBJECT
  public:
    using Request = HttpRequest;

    using FakeHttpPeer::FakeHttpPeer;

    QString host() const { return QStringLiteral("127.0.0.1"); }

    // What GET /v1/messages answers.
    void set_messages(const nlohmann::ordered_json& list);
    void set_messages_body(const QByteArray& raw) { messages_body_ = raw; }
    void set_messages_status(int status) { messages_status_ = status; }
    // What every other request is answered with.
    void set_status(int status) { status_ = status; }
    // Answers come this long after the request has arrived.
    void set_delay_ms(int delay_ms) { delay_ms_ = delay_ms; }

    QList<QByteArray> request_lines() const;

  protected:
    HttpReply answer(const HttpRequest& request) override;

  private:
    QByteArray messages_body_ = "[]";
    int messages_status_ = 200;
    int status_ = 204;
    int delay_ms_ = 0;
};
