#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

// A loopback TCP relay between a client and a server, as a router or a mobile network sits
// between the app and the service. stall() makes the network go silent the way a dead route
// does: every connection through it stays open at both ends and no byte moves either way, with
// no reset and no close. Connections made after the stall pass normally. Lives on the thread
// that creates it.
class StallRelay : public QObject {
    Q_OBJECT
  public:
    explicit StallRelay(QObject* parent = nullptr);
    ~StallRelay() override;

    // Listens on 127.0.0.1 (`port`, 0 for a free one) and relays each connection to
    // 127.0.0.1:target.
    bool listen(quint16 target, quint16 port = 0);
    quint16 port() const { return server_.serverPort(); }
    // The connections now through the relay go silent for good.
    void stall();
    int stalled() const;
    int connections() const { return static_cast<int>(pipes_.size()); }

  Q_SIGNALS:
    void connected(int pipe);

  private:
    struct Pipe {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        bool stalled = false;
    };
    void on_new_connection();
    void forward(Pipe& pipe, QTcpSocket* from, QTcpSocket* to);

    QTcpServer server_;
    quint16 target_ = 0;
    std::vector<std::unique_ptr<Pipe>> pipes_;
};
