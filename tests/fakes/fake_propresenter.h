#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <nlohmann/json.hpp>

class QTcpSocket;

// A stand-in for ProPresenter's network API on loopback. It records every request (method,
// path, headers, body, arrival time) and answers as configured: GET /v1/messages with the
// configured message list, every other request with the configured status (204 by default),
// optionally after a delay. Stopping it makes the port refuse connections.
class FakeProPresenter : public QObject {
    Q_OBJECT
  public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        std::chrono::steady_clock::time_point time;

        // The value of a header, compared case-insensitively by name; empty when absent.
        QByteArray header(const QByteArray& name) const;
        QByteArray line() const { return method + ' ' + path; }
    };

    explicit FakeProPresenter(QObject* parent = nullptr);
    ~FakeProPresenter() override;

    // Listens on 127.0.0.1:`port` (0 picks a free one).
    bool start(quint16 port = 0);
    // Closes the listening socket and every open connection: connections are refused from now on.
    void stop();
    quint16 port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1"); }

    // What GET /v1/messages answers.
    void set_messages(const nlohmann::ordered_json& list);
    void set_messages_body(const QByteArray& raw) { messages_body_ = raw; }
    void set_messages_status(int status) { messages_status_ = status; }
    // What every other request is answered with.
    void set_status(int status) { status_ = status; }
    // Answers come this long after the request has arrived.
    void set_delay_ms(int delay_ms) { delay_ms_ = delay_ms; }

    const QList<Request>& requests() const { return requests_; }
    QList<QByteArray> request_lines() const;
    void clear_requests() { requests_.clear(); }

  Q_SIGNALS:
    void request_received();

  private:
    void on_connection();
    void on_ready_read(QTcpSocket* socket);
    void answer(QPointer<QTcpSocket> socket, const Request& request);

    QTcpServer server_;
    quint16 port_ = 0;
    QByteArray messages_body_ = "[]";
    int messages_status_ = 200;
    int status_ = 204;
    int delay_ms_ = 0;
    QList<Request> requests_;
};
