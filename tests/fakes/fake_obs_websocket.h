#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebSocketServer>

#include <chrono>

class QWebSocket;

// A stand-in for OBS's WebSocket server (protocol v5) on loopback, as obs-websocket documents
// it: subprotocol obswebsocket.json; Hello (op 0) at once, with an authentication challenge when
// a password is set; Identify (op 1) checked against base64(sha256(base64(sha256(password +
// salt)) + challenge)), a wrong one closed with 4009; a request before Identify closed with 4007;
// SendStreamCaption answered 501 while not streaming, else 100, with the caption cut after 128
// bytes as OBS cuts it. It sends no events (the client subscribes to none).
class FakeObsWebSocket : public QObject {
    Q_OBJECT
  public:
    struct Caption {
        QString text;  // as OBS keeps it: the first 128 bytes
        int bytes = 0; // as sent
        std::chrono::steady_clock::time_point at;
    };
    explicit FakeObsWebSocket(QObject* parent = nullptr);
    ~FakeObsWebSocket() override;
    bool start(quint16 port = 0);
    // OBS quits: the port is closed and every client dropped (1001, going away).
    void stop();
    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port_); }

    void set_password(const QString& password) { password_ = password; }
    void set_streaming(bool streaming) { streaming_ = streaming; }

    const QList<Caption>& captions() const { return captions_; }
    int connections() const { return connections_; }
    int identified() const { return identified_; }
    // Closes it sent (4009, 4007 …) and what broke the protocol.
    const QList<int>& close_codes() const { return close_codes_; }
    const QStringList& faults() const { return faults_; }

  Q_SIGNALS:
    void caption_received();
    void client_closed(int code);
    void client_identified();

  private:
    void on_message(QWebSocket* client, const QString& message);
    void close_client(QWebSocket* client, int code, const QString& reason);

    QWebSocketServer server_;
    quint16 port_ = 0;
    QString password_;
    bool streaming_ = true;
    QList<QWebSocket*> clients_;
    QList<Caption> captions_;
    QList<int> close_codes_;
    QStringList faults_;
    int connections_ = 0;
    int identified_ = 0;
};
