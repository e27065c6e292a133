#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <chrono>

// A small HTTP/1.1 server on loopback for the vendor web service's endpoints (the update
// manifest and the like). Answers each request with the reply set for its path (404 when
// none), records what it was asked, and can hold a request unanswered to act as a stalled
// server.
class FakeHttpServer : public QObject {
    Q_OBJECT
  public:
    struct Reply {
        int status = 200;
        QByteArray content_type = "application/json";
        QByteArray body;
        bool stall = false; // read the request, never answer
    };
    struct Request {
        QByteArray method;
        QString path; // with the query, as sent
        QByteArray body;
        std::chrono::steady_clock::time_point at;
    };

    explicit FakeHttpServer(QObject* parent = nullptr);
    bool listen();
    quint16 port() const { return server_.serverPort(); }
    // "http://127.0.0.1:{port}"
    QString base_url() const;

    void set_reply(const QString& path, Reply reply) { replies_.insert(path, std::move(reply)); }
    const QList<Request>& requests() const { return requests_; }

  Q_SIGNALS:
    void request_received(const QString& path);

  private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QString, Reply> replies_;
    QList<Request> requests_;
};
