#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <atomic>
#include <chrono>
#include <mutex>

class QTcpSocket;

// One HTTP/1.1 request as it arrived at a fake peer.
struct HttpRequest {
    QByteArray method;
    QByteArray target;                            // path and query as sent, still encoded
    QList<QPair<QByteArray, QByteArray>> headers; // as sent, in order
    QByteArray body;                              // decoded from chunks when sent chunked
    std::chrono::steady_clock::time_point at;

    // The value of a header, its name compared case-insensitively; empty when absent.
    QByteArray header(const QByteArray& name) const;
    // "METHOD target", as on the request line.
    QByteArray line() const { return method + ' ' + target; }
    // The target without its query.
    QString path() const;
    // The query's pairs, each value percent-decoded on its own ("+" stays "+").
    QList<QPair<QString, QString>> params() const;
    QString param(const QString& name) const;
    bool has_param(const QString& name) const;
};

// What a fake peer does with a request.
struct HttpReply {
    enum class Delivery {
        answer, // the status and body, after `delay`
        drop,   // close the connection without a word
        stall,  // never answer (the connection stays open)
    };
    int status = 200;
    QByteArray body;
    QByteArray content_type = "text/plain"; // no Content-Type when empty
    std::chrono::milliseconds delay{0};
    Delivery delivery = Delivery::answer;
};

// The HTTP side of the fakes of HTTP peers (ProPresenter, the caption relay, vMix, stream and
// meeting caption ingestion, the vendor's web service): a loopback server that reads requests
// with Boost.Beast's parser (Content-Length and chunked bodies), keeps connections open between
// requests as HTTP/1.1 servers do (unless the client asks to close, or the peer is set to close
// after each answer), answers the requests of one connection in their order, and logs every
// request at its side. Malformed requests are answered 400 and the connection closed. A fake
// says what each request gets by overriding `answer`, called on the thread the peer lives on;
// the log and the counters may be read from any thread.
class FakeHttpPeer : public QObject {
    Q_OBJECT
  public:
    explicit FakeHttpPeer(QObject* parent = nullptr);
    ~FakeHttpPeer() override;

    // Listens on 127.0.0.1:`port` (0 picks a free one); may be called again after stop().
    bool start(quint16 port = 0);
    // Stops listening and drops every open connection: connections are refused from now on.
    void stop();
    quint16 port() const { return port_.load(); }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    QList<HttpRequest> requests() const;
    int count() const;
    void clear_requests();
    // Connections accepted, whether or not a request was read on them.
    int connections() const { return connections_.load(); }
    // The most requests that were ever waiting for their answer at the same time.
    int max_in_flight() const { return max_in_flight_.load(); }

  Q_SIGNALS:
    // A request arrived and is logged (its answer may still be on its way).
    void request_received();

  protected:
    virtual HttpReply answer(const HttpRequest& request) = 0;
    // Closes each connection after its first answer, as some peers do.
    void set_close_after_answer(bool close) { close_after_answer_ = close; }

  private:
    struct Connection {
        QByteArray buffer;
        bool busy = false; // a request read and not yet answered
    };
    void accept();
    void read(QTcpSocket* socket);
    void deliver(QTcpSocket* socket, const HttpReply& reply, bool keep_open);
    void forget(QTcpSocket* socket);

    QTcpServer server_{this};
    std::atomic<quint16> port_{0};
    bool close_after_answer_ = false;
    QHash<QTcpSocket*, Connection> open_;
    std::atomic<int> connections_{0};
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
    mutable std::mutex mutex_;
    QList<HttpRequest> requests_;
};
