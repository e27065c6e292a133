#pragma once

#include "settings/settings_record.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <vector>

// Ephemeral tokens are issued under this resource name; they take the constrained method of
// the v1alpha API.
inline const QString EPHEMERAL_TOKEN_PREFIX = QStringLiteral("auth_tokens/");

bool is_ephemeral_token(const QString& credential);

// The Live API base address: the hand-set `live_api_url` when present, else the build's default.
QString live_api_base(const SettingsRecord& config);

// Where and how one connection attempt goes. The credential travels in a header only: the
// address turns up in logs and error texts.
struct LiveEndpoint {
    QUrl url;
    QString api_version; // "v1beta" or "v1alpha"
    QByteArray auth_header;
    QByteArray auth_value;
};

LiveEndpoint live_endpoint(const QString& base, const QString& credential);

// Bounds on what the service may send: one message, and what may come before setupComplete.
inline constexpr qint64 MAX_SERVICE_MESSAGE_BYTES = 1024 * 1024;
inline constexpr qint64 MAX_EARLY_BYTES = 64 * 1024;
inline constexpr int MAX_EARLY_FRAMES = 32;
inline const QString MESSAGE_TOO_LARGE = QStringLiteral("message too large");
// Bounds on the WebSocket handshake: an answer that never ends must not fill memory or hold the
// attempt until the longer wait for setupComplete runs out.
inline constexpr qint64 MAX_HANDSHAKE_BYTES = 64 * 1024;
inline constexpr std::chrono::milliseconds HANDSHAKE_TIMEOUT{5000};
// What a close with a code QWebSocket cannot read (1012–2999, such as 1013) is reported as:
// QWebSocket keeps neither the code nor the service's words.
inline const QString UNREADABLE_CLOSE_TEXT = QStringLiteral(
    "The service closed the connection with a code this app cannot read (such as 1013, try again later).");

// One live session with the service over a WebSocket. Lives on the session thread; every call
// and signal stays on that thread. A new client is made for every connection attempt.
//
// connect_session → opened() once the service answered setupComplete, or open_failed(e).
// After opened(): message_received(frame) for each server message in arrival order (text and
// binary frames alike, as raw bytes), then closed(e) once when the connection ends, for
// whatever reason. close() ends it from our side.
class LiveApiClient : public QObject {
    Q_OBJECT
  public:
    enum class State { Idle, Connecting, AwaitingSetup, Open, Closed };

    explicit LiveApiClient(QObject* parent = nullptr);
    ~LiveApiClient() override;

    // `open_timeout` bounds the handshake plus the wait for setupComplete, so a service that
    // accepts and then says nothing cannot hold the run for ever.
    void connect_session(const LiveEndpoint& endpoint, const QByteArray& setup,
                         std::chrono::milliseconds open_timeout = std::chrono::seconds(10));

    // Realtime audio input: one chunk of 16 kHz 16-bit mono PCM. False, with the reason,
    // once the session is not open.
    bool send_audio(const QByteArray& pcm, QString* error);

    // Leaves the session. Idempotent; safe in any state. Never emits inside the call: the end is
    // reported on the next turn of the loop.
    void close();

    // Keep-alive: a ping every `interval`; nothing heard from the service (no pong, no message)
    // for `timeout` counts as a lost connection, checked several times within the timeout. A
    // network that goes silent (both sockets open, no bytes moving) is found that way alone.
    void set_keepalive(std::chrono::milliseconds interval, std::chrono::milliseconds timeout);

    // Audio messages sent on this connection so far (the first is 1, as its client index).
    long long audio_sent() const { return audio_sent_; }

    State state() const { return state_; }
    bool is_open() const { return state_ == State::Open; }
    // True when the end of the connection came from close() on our side.
    bool closed_locally() const { return closed_locally_; }
    // Once open_failed: the service's own reason when it closed the connection with a close
    // frame before setupComplete (a wrong key, quota, an invalid setup or handle); else empty.
    const QString& refusal() const { return refusal_; }
    int refusal_code() const { return refusal_code_; }
    // The setup went out (the handshake succeeded): a failure after it is the service's answer.
    bool setup_sent() const { return setup_sent_; }

  Q_SIGNALS:
    void opened();
    void open_failed(const QString& description);
    void message_received(const QByteArray& frame);
    // The service answered a ping: every audio message up to `audio_index` has reached it (a
    // pong follows, in order, whatever was sent before its ping).
    void audio_delivered(long long audio_index);
    void closed(const QString& description);

  private:
    void on_connected();
    void on_frame(const QByteArray& frame);
    void on_disconnected();
    void on_socket_error(QAbstractSocket::SocketError error);
    void on_open_timeout();
    void on_ping_tick();
    void on_pong(quint64 elapsed, const QByteArray& payload);
    void after_transport_read();
    QString close_reason() const;
    void finish(const QString& description);
    QString disconnect_description() const;

    QWebSocket socket_;
    // The TCP (or TLS) socket QWebSocket made for this connection, watched for the size of the
    // handshake's answer.
    QPointer<QTcpSocket> transport_;
    QTimer handshake_timer_;
    State state_ = State::Idle;
    QByteArray setup_;
    QTimer open_timer_;
    QTimer ping_timer_; // the keep-alive's check, finer than the timeout
    std::chrono::milliseconds ping_interval_{0};
    std::chrono::milliseconds ping_timeout_{5000};
    std::chrono::steady_clock::time_point last_life_{}; // the latest pong or message
    std::chrono::steady_clock::time_point last_ping_{};
    long long audio_sent_ = 0;
    bool closed_locally_ = false;
    bool closing_ = false; // close() was called: its queued finish reports the end
    QString socket_error_text_;
    QString forced_reason_;
    std::vector<QByteArray> early_frames_;
    qint64 early_bytes_ = 0;
    QString refusal_;
    int refusal_code_ = 0;
    bool setup_sent_ = false;
};
