#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace {
const QByteArray RAISE_NOTE = QByteArrayLiteral("raise\n");
} // namespace

QString SingleInstance::server_name_for(const QString& home_path) {
    // Hashed: a home path may be long or hold characters a socket name cannot.
    const QByteArray digest = QCryptographicHash::hash(home_path.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("vannor-live-") + QString::fromLatin1(digest.toHex().left(16));
}

SingleInstance::SingleInstance(QString server_name, QObject* parent)
    : QObject(parent), server_name_(std::move(server_name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::notify_running_instance(int wait_ms) {
    QLocalSocket socket;
    socket.connectToServer(server_name_);
    if (!socket.waitForConnected(wait_ms)) {
        return false;
    }
    socket.write(RAISE_NOTE);
    if (!socket.waitForBytesWritten(wait_ms)) {
        return false;
    }
    // The first instance closes after reading, so the note is known to have arrived.
    socket.waitForDisconnected(wait_ms);
    return true;
}

bool SingleInstance::listen() {
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
    }
    return server_->listen(server_name_);
}

bool SingleInstance::claim(int wait_ms) {
    if (notify_running_instance(wait_ms)) {
        return false;
    }
    if (listen()) {
        return true;
    }
    // Taken, yet nobody answered a moment ago: either a start racing this one got there first
    // (ask it again) or a crashed instance left its socket behind (take the name over).
    if (notify_running_instance(wait_ms)) {
        return false;
    }
    QLocalServer::removeServer(server_name_);
    // Unguarded if even that fails: better a second window than no captions.
    listen();
    return true;
}

void SingleInstance::on_new_connection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Anything but a whole note is ignored; the note arrives in one small write.
            if (!socket->canReadLine()) {
                return;
            }
            const QByteArray line = socket->readLine(64);
            socket->disconnectFromServer();
            if (line == RAISE_NOTE) {
                Q_EMIT raise_requested();
            }
        });
    }
}
