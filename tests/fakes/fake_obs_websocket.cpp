/*
 * Plays the server side of the obs-websocket protocol on loopback: it greets each client with op
 * 0, answers Identify (op 1) with op 2 and requests (op 6) with op 7. Whether a client has
 * identified is kept as a property on its socket, while captions, faults, close codes and counters
 * add up over all clients. The password is read both for the greeting and for the answer to
 * Identify, so it must not change between the two.
 */
#include "fakes/fake_obs_websocket.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

namespace {
const QString SALT = QStringLiteral("lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=");
const QString CHALLENGE = QStringLiteral("+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=");

// Hashes password and salt, then hashes that result together with the challenge. The first digest
// goes into the second as its 44 characters of base64, not as 32 raw bytes. Salt and challenge are
// fixed, so a password gives the same answer on every connection.
QString expected_auth(const QString& password) {
    const QByteArray secret =
        QCryptographicHash::hash((password + SALT).toUtf8(), QCryptographicHash::Sha256).toBase64();
    return QString::fromLatin1(
        QCryptographicHash::hash(secret + CHALLENGE.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
} // namespace

FakeObsWebSocket::FakeObsWebSocket(QObject* parent)
    : QObject(parent), server_(QStringLiteral("obs-websocket"), QWebSocketServer::NonSecureMode) {
    server_.setSupportedSubprotocols({QStringLiteral("obswebsocket.json")});
    connect(&server_, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* client = server_.nextPendingConnection()) {
            ++connections_;
            clients_.append(client);
            client->setProperty("identified", false);
            // A client that did not offer the subprotocol is still connected, with an empty name
            // here; it is noted as a fault and served all the same.
            if (client->subprotocol() != QLatin1String("obswebsocket.json")) {
                faults_ << QStringLiteral("a client without the obswebsocket.json subprotocol");
            }
            connect(client, &QWebSocket::textMessageReceived, this,
                    [this, client](const QString& message) { on_message(client, message); });
            connect(client, &QWebSocket::disconnected, this, [this, client] {
                clients_.removeAll(client);
                // Deleted later because this runs inside a signal of the socket itself.
                client->deleteLater();
            });
            QJsonObject hello{{QStringLiteral("obsWebSocketVersion"), QStringLiteral("5.1.0")},
                              {QStringLiteral("rpcVersion"), 1}};
            // The authentication member is what tells a client to log in, so it is left out when
            // there is no password.
            if (!password_.isEmpty()) {
                hello.insert(
                    QStringLiteral("authentication"),
                    QJsonObject{{QStringLiteral("challenge"), CHALLENGE}, {QStringLiteral("salt"), SALT}});
            }
            client->sendTextMessage(compact({{QStringLiteral("op"), 0}, {QStringLiteral("d"), hello}}));
        }
    });
}

FakeObsWebSocket::~FakeObsWebSocket() {
    stop();
}

bool FakeObsWebSocket::start(quint16 port) {
    if (!server_.listen(QHostAddress::LocalHost, port)) {
        return false;
    }
    port_ = server_.serverPort();
    return true;
}

void FakeObsWebSocket::stop() {
    server_.close();
    for (QWebSocket* client : clients_) {
        // Must come before the close: the disconnected handler removes the client from clients_,
        // which this loop is walking.
        client->disconnect(this);
        client->close(QWebSocketProtocol::CloseCodeGoingAway);
        client->deleteLater();
    }
    clients_.clear();
}

void FakeObsWebSocket::close_client(QWebSocket* client, int code, const QString& reason) {
    // Recorded and signalled when the server decides to close, without waiting for the socket to
    // finish.
    close_codes_ << code;
    client->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    Q_EMIT client_closed(code);
}

void FakeObsWebSocket::on_message(QWebSocket* client, const QString& message) {
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
    if (!doc.isObject()) {
        faults_ << QStringLiteral("a message that is not a JSON object");
        close_client(client, 4002, QStringLiteral("DecodeError"));
        return;
    }
    // A missing or non-numeric op becomes -1, which matches no branch and ends as the unexpected
    // op at the bottom.
    const int op = doc.object().value(QLatin1String("op")).toInt(-1);
    const QJsonObject d = doc.object().value(QLatin1String("d")).toObject();
    const bool identified = client->property("identified").toBool();
    if (op == 1) {
        if (d.value(QLatin1String("rpcVersion")).toInt() != 1) {
            close_client(client, 4010, QStringLiteral("UnsupportedRpcVersion"));
            return;
        }
        if (!password_.isEmpty() &&
            d.value(QLatin1String("authentication")).toString() != expected_auth(password_)) {
            close_client(client, 4009, QStringLiteral("Authentication failed."));
            return;
        }
        // A missing member reads as -1 and is noted too, since the protocol then subscribes to the
        // default events. The client is identified regardless.
        if (d.value(QLatin1String("eventSubscriptions")).toInt(-1) != 0) {
            faults_ << QStringLiteral("Identify subscribed to events");
        }
        client->setProperty("identified", true);
        ++identified_;
        client->sendTextMessage(
            compact({{QStringLiteral("op"), 2},
                     {QStringLiteral("d"), QJsonObject{{QStringLiteral("negotiatedRpcVersion"), 1}}}}));
        Q_EMIT client_identified();
        return;
    }
    if (op == 6) {
        if (!identified) {
            close_client(client, 4007, QStringLiteral("NotIdentified"));
            return;
        }
        const QString type = d.value(QLatin1String("requestType")).toString();
        // Starts as success and is replaced when the request fails. Code 100 also decides below
        // whether caption_received is emitted.
        QJsonObject status{{QStringLiteral("result"), true}, {QStringLiteral("code"), 100}};
        if (type != QLatin1String("SendStreamCaption")) {
            status = {{QStringLiteral("result"), false}, {QStringLiteral("code"), 204}};
        } else if (!streaming_) {
            status = {{QStringLiteral("result"), false},
                      {QStringLiteral("code"), 501},
                      {QStringLiteral("comment"), QStringLiteral("Output is not running.")}};
        } else {
            const QByteArray sent = d.value(QLatin1String("requestData"))
                                        .toObject()
                                        .value(QLatin1String("captionText"))
                                        .toString()
                                        .toUtf8();
            Caption caption;
            caption.bytes = static_cast<int>(sent.size());
            // The cut is at 128 bytes, not characters. Of 43 characters of three bytes each (129
            // bytes), 42 survive and the last one, cut short, decodes to a replacement character;
            // bytes still says 129.
            caption.text = QString::fromUtf8(sent.left(128));
            caption.at = std::chrono::steady_clock::now();
            captions_.append(caption);
        }
        // Failed requests are answered as well, with the client's requestId returned so that it
        // can match the reply.
        client->sendTextMessage(
            compact({{QStringLiteral("op"), 7},
                     {QStringLiteral("d"),
                      QJsonObject{{QStringLiteral("requestType"), type},
                                  {QStringLiteral("requestId"), d.value(QLatin1String("requestId"))},
                                  {QStringLiteral("requestStatus"), status}}}}));
        if (status.value(QLatin1String("code")).toInt() == 100) {
            Q_EMIT caption_received();
        }
        return;
    }
    // The connection stays open after this, unlike after a message that is not a JSON object.
    faults_ << QStringLiteral("an unexpected op %1").arg(op);
}
