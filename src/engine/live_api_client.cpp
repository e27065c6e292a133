#include "engine/live_api_client.h"

#include <QChildEvent>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {
const QString METHOD_PATH = QStringLiteral("/ws/google.ai.generativelanguage.%1.GenerativeService.%2");
constexpr std::chrono::milliseconds CLOSE_GRACE{2000};

// Only the one member matters here; the rest of the frame is the reader's business.
bool is_setup_complete(const QByteArray& frame) {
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
        endpoint.url = QUrl(root + METHOD_PATH.arg(endpoint.api_version, QStringLiteral("BidiGenerateContentConstrained")));
        endpoint.auth_header = "Authorization";
        endpoint.auth_value = "Token " + credential.toUtf8();
    } else {
        endpoint.api_version = QStringLiteral("v1beta");
        endpoint.url = QUrl(root + METHOD_PATH.arg(endpoint.api_version, QStringLiteral("BidiGenerateContent")));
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
    connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &LiveApiClient::on_socket_error);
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
    // QWebSocket makes its TCP (or TLS) socket inside open() and reads it in a slot of its own;
    // eventFilter() connects this side's look at each read before that slot (see there).
    socket_.installEventFilter(this);
    opening_ = true;
    socket_.open(request);
    opening_ = false;
    socket_.removeEventFilter(this);
    transport_ = socket_.findChild<QTcpSocket*>();
    if (tapped_ && tapped_ != transport_) {
        // Not the socket after all: only the look after QWebSocket's read is kept.
        disconnect(tapped_, nullptr, this, nullptr);
        tapped_ = nullptr;
    }
    if (transport_) {
        connect(transport_, &QIODevice::readyRead, this, &LiveApiClient::after_transport_read);
    }
}

bool LiveApiClient::eventFilter(QObject* watched, QEvent* event) {
    // The first child QWebSocket makes inside open() is its socket, being constructed; connected
    // now, before QWebSocket connects its own reading, this side sees each read's bytes before
    // QWebSocket takes them. Checked once open() has returned.
    if (watched == &socket_ && opening_ && !tapped_ && event->type() == QEvent::ChildAdded) {
        tapped_ = static_cast<QChildEvent*>(event)->child();
        connect(static_cast<QIODevice*>(tapped_.data()), &QIODevice::readyRead, this,
                &LiveApiClient::before_transport_read);
    }
    return QObject::eventFilter(watched, event);
}

void LiveApiClient::before_transport_read() {
    if (!transport_ || state_ == State::Closed) {
        return;
    }
    const qint64 available = transport_->bytesAvailable();
    if (state_ == State::Connecting) {
        // What came since QWebSocket's last read of the handshake.
        handshake_bytes_ += std::max<qint64>(0, available - buffered_after_read_);
    }
    // A close frame from the service is short and comes last (a refusal may come in the same
    // read as the handshake's answer): its code and words are kept in case QWebSocket cannot
    // read them (it rejects codes 1012–2999, such as 1013).
    constexpr qsizetype MAX_CLOSE_FRAME = 2 + 125;
    if (available < 4 || available > MAX_HANDSHAKE_BYTES) {
        return;
    }
    const QByteArray data = transport_->peek(available);
    for (qsizetype at = std::max<qsizetype>(0, data.size() - MAX_CLOSE_FRAME); at + 4 <= data.size(); ++at) {
        const auto first = static_cast<unsigned char>(data[at]);
        const auto length = static_cast<unsigned char>(data[at + 1]);
        // FIN and the close opcode, unmasked (a server's frame), the payload reaching the end.
        if (first == 0x88 && length >= 2 && length <= 125 && at + 2 + length == data.size()) {
            peer_close_code_ = (static_cast<unsigned char>(data[at + 2]) << 8) | static_cast<unsigned char>(data[at + 3]);
            peer_close_reason_ = QString::fromUtf8(data.mid(at + 4, length - 2));
            return;
        }
    }
}

void LiveApiClient::after_transport_read() {
    if (!transport_ || state_ != State::Connecting) {
        return;
    }
    // QWebSocket has taken what it could; an answer it waits on the end of stays in the buffer.
    buffered_after_read_ = transport_->bytesAvailable();
    if (handshake_bytes_ > MAX_HANDSHAKE_BYTES || buffered_after_read_ > MAX_HANDSHAKE_BYTES) {
        forced_reason_ = QStringLiteral("the handshake answer is too large");
        socket_.abort();
        finish(forced_reason_);
    }
}

int LiveApiClient::close_code() const {
    const int code = static_cast<int>(socket_.closeCode());
    if (unreadable_close() && peer_close_code_ != 0) {
        return peer_close_code_;
    }
    return code;
}

bool LiveApiClient::unreadable_close() const {
    // QWebSocket answers a close code it does not know with 1002 and words of its own.
    return socket_.closeCode() == QWebSocketProtocol::CloseCodeProtocolError &&
           socket_.closeReason().startsWith(QLatin1String("Invalid close code"));
}

QString LiveApiClient::close_reason() const {
    if (unreadable_close()) {
        if (peer_close_code_ != 0 && !peer_close_reason_.isEmpty()) {
            return peer_close_reason_;
        }
        return UNREADABLE_CLOSE_TEXT;
    }
    return socket_.closeReason();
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
            *error = socket_.errorString().isEmpty() ? QStringLiteral("the send failed") : socket_.errorString();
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
    QMetaObject::invokeMethod(this, [this] { finish(forced_reason_); }, Qt::QueuedConnection);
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
    const int code = close_code();
    const QString reason = close_reason();
    if (code == QWebSocketProtocol::CloseCodeTooMuchData) {
        return MESSAGE_TOO_LARGE;
    }
    if (!reason.isEmpty()) {
        return QStringLiteral("%1 (close code %2)").arg(reason).arg(code);
    }
    if (!socket_error_text_.isEmpty() && code == QWebSocketProtocol::CloseCodeNormal) {
        return socket_error_text_;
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
        const int code = close_code();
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
