#include "engine/live_api_client.h"

#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {
const QString METHOD_PATH = QStringLiteral("/ws/google.ai.generativelanguage.%1.GenerativeService.%2");
constexpr std::chrono::milliseconds CLOSE_GRACE{2000};

// Only the one member matters here; the rest of the frame is the reader's business.
bool is_setup_complete(const QByteArray& frame) {
    // With exceptions turned off, a frame that is not JSON parses to a discarded value, which is
    // not an object, so the answer is false.
    const Json message = Json::parse(frame.constBegin(), frame.constEnd(), nullptr, false);
    return message.is_object() && message.contains("setupComplete");
}
} // namespace

bool is_ephemeral_token(const QString& credential) {
    return credential.startsWith(EPHEMERAL_TOKEN_PREFIX);
}

QString live_api_base(const SettingsRecord& config) {
    const QString hand_set = config.text(settings_keys::LIVE_API_URL).trimmed();
    return hand_set.isEmpty() ? QStringLiteral(VANNOR_LIVE_API_URL) : hand_set;
}

LiveEndpoint live_endpoint(const QString& base, const QString& credential) {
    QString root = base.trimmed();
    // Gateways are often written down with their http(s) address.
    if (root.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        root = QStringLiteral("wss://") + root.mid(8);
    } else if (root.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        root = QStringLiteral("ws://") + root.mid(7);
    }
    while (root.endsWith(QLatin1Char('/'))) {
        root.chop(1);
    }
    LiveEndpoint endpoint;
    if (is_ephemeral_token(credential)) {
        endpoint.api_version = QStringLiteral("v1alpha");
        endpoint.url = QUrl(
            root + METHOD_PATH.arg(endpoint.api_version, QStringLiteral("BidiGenerateContentConstrained")));
        endpoint.auth_header = "Authorization";
        endpoint.auth_value = "Token " + credential.toUtf8();
    } else {
        endpoint.api_version = QStringLiteral("v1beta");
        endpoint.url =
            QUrl(root + METHOD_PATH.arg(endpoint.api_version, QStringLiteral("BidiGenerateContent")));
        endpoint.auth_header = "x-goog-api-key";
        endpoint.auth_value = credential.toUtf8();
    }
    return endpoint;
}

LiveApiClient::LiveApiClient(QObject* parent) : QObject(parent) {
    // Qt stops reading a message at the limit and closes with 1009, so no giant buffer is built.
    socket_.setMaxAllowedIncomingMessageSize(MAX_SERVICE_MESSAGE_BYTES);
    socket_.setMaxAllowedIncomingFrameSize(MAX_SERVICE_MESSAGE_BYTES);
    // No bound on the socket's read buffer: QWebSocket waits for a whole frame in it, and would
    // wait for ever on one larger than the bound.
    open_timer_.setSingleShot(true);
    connect(&open_timer_, &QTimer::timeout, this, &LiveApiClient::on_open_timeout);
    handshake_timer_.setSingleShot(true);
    connect(&handshake_timer_, &QTimer::timeout, this, &LiveApiClient::on_open_timeout);
    connect(&ping_timer_, &QTimer::timeout, this, &LiveApiClient::on_ping_tick);
    connect(&socket_, &QWebSocket::connected, this, &LiveApiClient::on_connected);
    connect(&socket_, &QWebSocket::disconnected, this, &LiveApiClient::on_disconnected);
    connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &LiveApiClient::on_socket_error);
    connect(&socket_, &QWebSocket::binaryMessageReceived, this, &LiveApiClient::on_frame);
    connect(&socket_, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { on_frame(text.toUtf8()); });
    connect(&socket_, &QWebSocket::pong, this, &LiveApiClient::on_pong);
}

LiveApiClient::~LiveApiClient() {
    // Never emit from the destructor; the owner is going away.
    socket_.disconnect(this);
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.abort();
    }
}

void LiveApiClient::connect_session(const LiveEndpoint& endpoint, const QByteArray& setup,
                                    std::chrono::milliseconds open_timeout) {
    if (state_ != State::Idle) {
        return;
    }
    state_ = State::Connecting;
    setup_ = setup;
    QNetworkRequest request(endpoint.url);
    request.setRawHeader(endpoint.auth_header, endpoint.auth_value);
    open_timer_.start(open_timeout);
    handshake_timer_.start(std::min(open_timeout, HANDSHAKE_TIMEOUT));
    socket_.open(request);
    // The TCP (or TLS) socket QWebSocket made for this connection: what it holds after
    // QWebSocket's read is what QWebSocket is still waiting on.
    transport_ = socket_.findChild<QTcpSocket*>();
    if (transport_) {
        connect(transport_, &QIODevice::readyRead, this, &LiveApiClient::after_transport_read);
    }
}

void LiveApiClient::after_transport_read() {
    // QWebSocket reads the socket first (its slot was connected before this one) and leaves an
    // answer it waits on the end of in the buffer: bounded here.
    if (transport_ && state_ == State::Connecting && transport_->bytesAvailable() > MAX_HANDSHAKE_BYTES) {
        forced_reason_ = QStringLiteral("the handshake answer is too large");
        socket_.abort();
        finish(forced_reason_);
    }
}

QString LiveApiClient::close_reason() const {
    const QString reason = socket_.closeReason();
    // QWebSocket answers a close code it does not know (1012–2999, such as the service's 1013
    // "try again later") with 1002 and words of its own, and keeps neither the code nor the
    // service's words (nor can they be read ahead of it: its read is connected first).
    if (socket_.closeCode() == QWebSocketProtocol::CloseCodeProtocolError &&
        reason.startsWith(QLatin1String("Invalid close code"))) {
        return UNREADABLE_CLOSE_TEXT;
    }
    return reason;
}

void LiveApiClient::set_keepalive(std::chrono::milliseconds interval, std::chrono::milliseconds timeout) {
    ping_interval_ = interval;
    ping_timeout_ = timeout;
    // A few checks within the timeout, so the loss is found close to it.
    const auto check = std::max(std::chrono::milliseconds(50), std::min(interval, timeout) / 8);
    ping_timer_.setInterval(interval.count() > 0 ? check : std::chrono::milliseconds(0));
}

void LiveApiClient::on_connected() {
    if (state_ != State::Connecting) {
        return;
    }
    state_ = State::AwaitingSetup;
    handshake_timer_.stop();
    setup_sent_ = true;
    socket_.sendTextMessage(QString::fromUtf8(setup_));
}

void LiveApiClient::on_frame(const QByteArray& frame) {
    if (state_ == State::AwaitingSetup) {
        if (!is_setup_complete(frame)) {
            // The service may speak before confirming the setup; hand these over once open. A
            // service that says much more than that before the setup is not one to wait for.
            early_bytes_ += frame.size();
            if (early_frames_.size() >= MAX_EARLY_FRAMES || early_bytes_ > MAX_EARLY_BYTES) {
                forced_reason_ = QStringLiteral("too much data before setupComplete");
                socket_.abort();
                finish(forced_reason_);
                return;
            }
            early_frames_.push_back(frame);
            return;
        }
        state_ = State::Open;
        open_timer_.stop();
        if (ping_interval_.count() > 0) {
            last_life_ = std::chrono::steady_clock::now();
            last_ping_ = last_life_;
            ping_timer_.start();
        }
        QPointer<LiveApiClient> self(this);
        Q_EMIT opened();
        std::vector<QByteArray> early;
        early.swap(early_frames_);
        for (const QByteArray& f : early) {
            if (!self || state_ != State::Open) {
                return;
            }
            Q_EMIT message_received(f);
        }
        return;
    }
    if (state_ == State::Open) {
        last_life_ = std::chrono::steady_clock::now();
        Q_EMIT message_received(frame);
    }
}

void LiveApiClient::on_pong(quint64, const QByteArray& payload) {
    if (state_ != State::Open) {
        return;
    }
    last_life_ = std::chrono::steady_clock::now();
    // The payload is the audio count when the ping went out.
    bool ok = false;
    const long long delivered = payload.toLongLong(&ok);
    if (ok && delivered > 0 && delivered <= audio_sent_) {
        Q_EMIT audio_delivered(delivered);
    }
}

bool LiveApiClient::send_audio(const QByteArray& pcm, QString* error) {
    if (state_ != State::Open || socket_.state() != QAbstractSocket::ConnectedState) {
        if (error) {
            *error = QStringLiteral("the live session is closed");
        }
        return false;
    }
    // Assembled by hand: this runs 15 times a second for hours.
    QByteArray frame;
    frame.reserve(pcm.size() * 4 / 3 + 96);
    frame.append(R"({"realtimeInput":{"audio":{"data":")");
    frame.append(pcm.toBase64());
    frame.append(R"(","mimeType":"audio/pcm;rate=16000"}}})");
    const qint64 sent = socket_.sendTextMessage(QString::fromLatin1(frame));
    if (sent <= 0) {
        if (error) {
            *error =
                socket_.errorString().isEmpty() ? QStringLiteral("the send failed") : socket_.errorString();
        }
        return false;
    }
    ++audio_sent_;
    return true;
}

void LiveApiClient::close() {
    closed_locally_ = true;
    if (state_ == State::Closed) {
        return;
    }
    if (state_ == State::Idle) {
        state_ = State::Closed;
        return;
    }
    if (forced_reason_.isEmpty()) {
        forced_reason_ = QStringLiteral("the session was closed");
    }
    open_timer_.stop();
    handshake_timer_.stop();
    ping_timer_.stop();
    // The socket may report its end inside close() (a handshake cut short, a close frame already
    // received); that report waits for the queued finish below, so that a caller walking its
    // connections never sees one of them go away under it.
    closing_ = true;
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.close(QWebSocketProtocol::CloseCodeNormal);
        // A peer that never answers the close frame must not keep the socket half-open.
        QPointer<LiveApiClient> self(this);
        QTimer::singleShot(CLOSE_GRACE, this, [self] {
            if (self && self->socket_.state() != QAbstractSocket::UnconnectedState) {
                self->socket_.abort();
            }
        });
    }
    // Reported on the next turn of the loop, never inside the caller's own call.
    QMetaObject::invokeMethod(
        this, [this] { finish(forced_reason_); }, Qt::QueuedConnection);
}

void LiveApiClient::on_disconnected() {
    if (closing_) {
        return;
    }
    finish(disconnect_description());
}

void LiveApiClient::on_socket_error(QAbstractSocket::SocketError) {
    if (socket_error_text_.isEmpty()) {
        socket_error_text_ = socket_.errorString();
    }
    if (!closing_ && socket_.state() == QAbstractSocket::UnconnectedState) {
        finish(disconnect_description());
    }
}

void LiveApiClient::on_open_timeout() {
    if (state_ != State::Connecting && state_ != State::AwaitingSetup) {
        return;
    }
    // Set before abort(), since abort() may emit disconnected at once and on_disconnected() then
    // reports this reason.
    forced_reason_ = state_ == State::Connecting ? QStringLiteral("timed out while connecting")
                                                 : QStringLiteral("timed out waiting for setupComplete");
    socket_.abort();
    finish(forced_reason_);
}

void LiveApiClient::on_ping_tick() {
    if (state_ != State::Open) {
        ping_timer_.stop();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_life_ >= ping_timeout_) {
        forced_reason_ = QStringLiteral("keep-alive ping timed out");
        socket_.abort();
        finish(forced_reason_);
        return;
    }
    if (now - last_ping_ >= ping_interval_) {
        last_ping_ = now;
        socket_.ping(QByteArray::number(audio_sent_));
    }
}

QString LiveApiClient::disconnect_description() const {
    if (!forced_reason_.isEmpty()) {
        return forced_reason_;
    }
    // Before the upgrade no close frame can have come: the socket says what went wrong (the
    // disconnect may arrive before the error signal), never a close code the service did not
    // send.
    const QString socket_error = !socket_error_text_.isEmpty() ? socket_error_text_
                                 : socket_.error() != QAbstractSocket::UnknownSocketError
                                     ? socket_.errorString()
                                     : QString();
    if (state_ == State::Connecting) {
        return socket_error.isEmpty() ? QStringLiteral("the connection could not be made") : socket_error;
    }
    const int code = static_cast<int>(socket_.closeCode());
    const QString reason = close_reason();
    if (code == QWebSocketProtocol::CloseCodeTooMuchData) {
        return MESSAGE_TOO_LARGE;
    }
    if (!reason.isEmpty()) {
        return QStringLiteral("%1 (close code %2)").arg(reason).arg(code);
    }
    if (!socket_error.isEmpty() && code == QWebSocketProtocol::CloseCodeNormal) {
        return socket_error;
    }
    if (code == QWebSocketProtocol::CloseCodeNormal) {
        return QStringLiteral("the service closed the connection (close code 1000)");
    }
    return QStringLiteral("connection lost (close code %1)").arg(code);
}

void LiveApiClient::finish(const QString& description) {
    const State was = state_;
    if (was == State::Closed || was == State::Idle) {
        return;
    }
    state_ = State::Closed;
    open_timer_.stop();
    handshake_timer_.stop();
    ping_timer_.stop();
    early_frames_.clear();
    early_bytes_ = 0;
    if (was != State::Open && forced_reason_.isEmpty() && !closed_locally_) {
        const int code = static_cast<int>(socket_.closeCode());
        const QString reason = close_reason();
        if (!reason.isEmpty() && code != QWebSocketProtocol::CloseCodeAbnormalDisconnection &&
            code != QWebSocketProtocol::CloseCodeTooMuchData) {
            refusal_ = reason;
            refusal_code_ = code;
        }
    }
    if (was == State::Open) {
        Q_EMIT closed(description);
    } else {
        Q_EMIT open_failed(description);
    }
}
