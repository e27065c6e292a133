#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// A scripted stand-in for the Gemini Live API on loopback. It checks what a real client must
// get right (address, credential header, the setup message, the audio frames), answers
// setupComplete in binary frames like the service, records what it receives, and sends
// whatever a test scripts: transcription fragments, speech, turnComplete, goAway, garbage.
// It can refuse or drop connections and stall. Lives on the thread that creates it.
//
// Like the service, it keeps sessions resumable: after setupComplete, and every
// resumption interval after that, it sends a sessionResumptionUpdate with a fresh handle. Like
// the Developer API it says nothing of what it has consumed; with set_consumed_index (the
// enterprise form, transparent resumption) the update also carries
// lastConsumedClientMessageIndex (the client's messages on the connection counted from 0, the
// setup; a 64-bit integer, so a JSON string). A setup naming a handle continues that session;
// a handle it never issued, or one older than the handle lifetime, is refused with 1008, as is a
// wrong key with 1007 and the service's own reason, both once the setup has been read. It
// answers pings, as every WebSocket peer does; a silent network is a StallRelay in front.
class FakeLiveServer : public QObject {
    Q_OBJECT
  public:
    using Json = nlohmann::ordered_json;
    using Clock = std::chrono::steady_clock;

    struct Attempt {
        Clock::time_point at;
        QString path;              // as requested, before any clean-up
        QString query;             // the raw query (the SDK puts its key there)
        QByteArray api_key_header; // x-goog-api-key
        QByteArray authorization;  // Authorization
        bool refused = false;
    };

    struct AudioChunk {
        int connection = 0;
        Clock::time_point at;
        QByteArray pcm;
        QString mime_type;
        bool text_frame = true;
        long long index = 0; // the client message index on its connection (the setup is 0)
        bool resent = false; // the same bytes as one of the resumed connection's latest chunks
    };

    struct Refusal {
        int connection = 0;
        int code = 0;
        QString reason;
    };

    struct Connection {
        int id = 0;
        QPointer<QWebSocket> socket;
        Attempt attempt;
        QString credential; // from the header, else from the query
        bool credential_in_query = false;
        QString api_version;       // v1beta or v1alpha, from the path
        QString method;            // BidiGenerateContent or BidiGenerateContentConstrained
        std::optional<Json> setup; // the setup member as received
        bool setup_complete_sent = false;
        bool open = true;
        int close_code = 0;
        QString resumption_handle;         // the handle the setup asked for; empty: a fresh session
        int session = 0;                   // the resumable session the connection carries
        long long messages = 0;            // client messages received (the setup included)
        long long consumed_at_resume = -1; // the resumed handle's lastConsumedClientMessageIndex
        int resumed_from = 0;              // the connection that issued the resumed handle
        long long audio_matched = 0;       // audio messages so far that repeat the resumed connection's
        bool resend_run = true;            // still comparing with the resumed connection's audio
        std::vector<std::size_t> audio_at; // indexes into audio() of this connection's chunks
        std::vector<QString> handles_sent;
        bool go_away_sent = false;   // no more handles on it after that
        bool resumed_latest = false; // the resumed handle was its session's newest
    };

    explicit FakeLiveServer(QObject* parent = nullptr);
    ~FakeLiveServer() override;

    bool listen(quint16 port = 0); // 0 picks a free port
    quint16 port() const;
    QString ws_base() const;   // ws://127.0.0.1:PORT, for `live_api_url`
    QString http_base() const; // http://127.0.0.1:PORT, for the SDK's baseUrl

    // --- what is accepted ---
    // The credential a client must present; empty accepts any non-empty one.
    void set_expected_credential(const QString& credential) { expected_credential_ = credential; }
    // The next `count` connections are refused (closed with `code` and `reason` right after the
    // handshake, before any setup is read); -1 refuses until changed.
    void refuse_connections(int count, int code = 1011,
                            const QString& reason = QStringLiteral("The service is currently unavailable."));
    // Takes no new connection for `pause` (they wait in the listen queue), as a service that
    // is briefly out of reach.
    void pause_accepting(std::chrono::milliseconds pause);
    // Never answer setupComplete (the service stalls).
    void set_stall_setup(bool stall) { stall_setup_ = stall; }
    // Send server messages as text frames instead of the service's binary frames.
    void set_text_frames(bool text) { text_frames_ = text; }
    // Time between sessionResumptionUpdates of an open session; 0 sends only the first.
    void set_resumption_interval(std::chrono::milliseconds interval) { resumption_interval_ = interval; }
    // Forgets every handle issued so far (a service that lost its sessions).
    void forget_handles() { handles_.clear(); }
    // Send no sessionResumptionUpdate at all (a service that offers no handle).
    void set_resumption_updates(bool on) { resumption_updates_ = on; }
    // The enterprise form: every sessionResumptionUpdate says what it has consumed.
    void set_consumed_index(bool on) { consumed_index_ = on; }
    // A handle is taken this long after it was issued, then refused as expired; 0: for ever.
    void set_handle_lifetime(std::chrono::milliseconds lifetime) { handle_lifetime_ = lifetime; }

    // --- what is sent; connection -1 means the latest open one ---
    void send_json(const Json& message, int connection = -1);
    void send_raw(const QByteArray& bytes, bool binary = true, int connection = -1);
    void send_transcription(const QString& text, int connection = -1);
    void send_input_transcription(const QString& text, int connection = -1);
    void send_speech(const QByteArray& pcm, const QString& mime_type = QStringLiteral("audio/pcm;rate=24000"),
                     int connection = -1);
    void send_turn_complete(int connection = -1);
    void send_go_away(const QString& time_left = QStringLiteral("10s"), int connection = -1);
    // A sessionResumptionUpdate now, with a fresh handle; returns it ("" when not sent).
    QString send_resumption_update(int connection = -1);
    // Ends the TCP connection without a close frame (what a network failure looks like: 1006).
    void drop(int connection = -1);
    // Ends the session with a close frame, the way the service ends a session.
    void close_connection(int code, const QString& reason, int connection = -1);

    // --- what was seen ---
    const std::vector<Attempt>& attempts() const { return attempts_; }
    const std::vector<AudioChunk>& audio() const { return audio_; }
    const Connection* connection(int id) const;
    int latest_connection() const { return latest_; }
    int open_connections() const;
    int connection_count() const { return static_cast<int>(connections_.size()); }
    // Every protocol fault the fake found in a client's frames, as readable lines.
    const QStringList& faults() const { return faults_; }
    // Client frames after the setup that were not audio (recorded raw).
    const QList<QByteArray>& other_frames() const { return other_frames_; }
    // Connections the service refused after reading their setup (wrong key, unknown handle).
    const std::vector<Refusal>& refusals() const { return refusals_; }
    // Milliseconds of audio received, a resent chunk counted once.
    double unique_audio_ms() const;

    // Checks a setup member the way the service reads it; empty when fine.
    static QString check_setup(const Json& setup);

  Q_SIGNALS:
    void attempted(int connection);
    void setup_received(int connection);
    void setup_completed(int connection);
    void refused(int connection);
    void audio_received(int connection);
    void client_closed(int connection);

  private:
    void on_new_connection();
    void on_frame(int id, const QByteArray& frame, bool text);
    void on_client_setup(Connection& c, const Json& message);
    void fault(Connection& c, const QString& text, int close_code);
    void refuse(Connection& c, int code, const QString& reason);
    void record_audio(Connection& c, QByteArray pcm, const QString& mime, bool text);
    Connection* pick(int connection);

    QWebSocketServer server_;
    QString expected_credential_;
    int refuse_count_ = 0;
    int refuse_code_ = 1011;
    QString refuse_reason_;
    bool stall_setup_ = false;
    bool text_frames_ = false;
    bool resumption_updates_ = true;
    bool consumed_index_ = false;
    std::chrono::milliseconds handle_lifetime_{0};
    std::chrono::milliseconds resumption_interval_{1000};
    struct Handle {
        int session = 0;
        int connection = 0;
        long long consumed = 0;
        Clock::time_point issued;
    };
    std::map<QString, Handle> handles_;
    std::map<int, QString> latest_handle_; // per session
    int next_session_ = 1;
    int next_handle_ = 1;
    std::vector<Refusal> refusals_;
    std::map<int, Connection> connections_;
    int latest_ = 0;
    int next_id_ = 1;
    std::vector<Attempt> attempts_;
    std::vector<AudioChunk> audio_;
    QStringList faults_;
    QList<QByteArray> other_frames_;
};
