#pragma once

#include "outputs/caption_outputs.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QWebSocket>

#include <deque>
#include <functional>

class QNetworkReply;

// The four workers CaptionOutputs runs, each on its own thread (see caption_outputs.h).

inline constexpr int OUTPUT_REQUEST_TIMEOUT_MS = 5000;
// A caption older than this is dropped rather than sent late.
inline constexpr qint64 OUTPUT_STALE_MS = 30000;
// At most about one request a second to OBS and the meeting.
inline constexpr int OUTPUT_PACE_MS = 1000;
inline constexpr int MEETING_NOT_STARTED_RETRY_MS = 5000;
// OBS shows a caption as it arrives: one queued longer than this is dropped.
inline constexpr qint64 OBS_STALE_MS = 10000;
// The platform's clock and this computer's may differ by this much before the row says so.
inline constexpr qint64 CLOCK_SKEW_NOTE_MS = 2000;

// One HTTP request with a deadline, for the HTTP workers. `done` runs on the worker's thread.
struct HttpAnswer {
    QString failure; // empty when an HTTP status came back
    int status = 0;
    QByteArray body;
};
void http_request(QNetworkAccessManager& nam, QObject* context, const QByteArray& method, const QUrl& url,
                  const QByteArray& body, std::function<void(const HttpAnswer&)> done);

// OBS WebSocket v5: SendStreamCaption for each finished line, ≤ 128 bytes a request.
class ObsCaptionWorker : public CaptionOutputWorker {
    Q_OBJECT
  public:
    explicit ObsCaptionWorker(CredentialsStore& credentials);
    void begin(const OutputSetup& setup) override;
    void end() override;
    void line(const QString& text, const QDateTime& spoken) override;

  private:
    void connect_now();
    void retry_later(const QString& reason);
    void on_message(const QString& message);
    void on_closed();
    void send_next();
    void send_json(const QJsonObject& object);

    QWebSocket* socket_ = nullptr;
    QTimer reconnect_;
    QTimer pace_;
    QTimer answer_deadline_;
    QString url_;
    QString password_;
    bool active_ = false;
    bool identified_ = false;
    bool refused_ = false;
    bool in_flight_ = false;
    int failures_ = 0;
    qint64 next_request_id_ = 1;
    struct Piece {
        QString text;
        QElapsedTimer queued;
    };
    std::deque<Piece> pieces_;
    QString request_id_; // the request in flight
    QElapsedTimer last_send_;
};

// vMix: SetText of the current caption, latest wins, one request in flight.
class VmixTitleWorker : public CaptionOutputWorker {
    Q_OBJECT
  public:
    VmixTitleWorker(CredentialsStore& credentials, std::shared_ptr<const ServedCaptions> captions);
    void begin(const OutputSetup& setup) override;
    void end() override;

  private:
    void check_input();
    void poll();
    void failed(const QString& reason);

    std::shared_ptr<const ServedCaptions> captions_;
    QNetworkAccessManager* nam_ = nullptr;
    QTimer poll_;
    QTimer recheck_;
    QString base_, input_, field_, code_;
    bool active_ = false;
    bool checked_ = false;
    bool busy_ = false;
    int failures_ = 0;
    std::optional<QString> last_sent_;
    quint64 generation_ = 0;
};

// The live stream's caption ingestion and the meeting's captions: one POST per finished line,
// one in flight, in order, retried with the same seq.
class PostedCaptionWorker : public CaptionOutputWorker {
    Q_OBJECT
  public:
    enum class Kind { stream, meeting };
    PostedCaptionWorker(CredentialsStore& credentials, Kind kind);
    void begin(const OutputSetup& setup) override;
    void end() override;
    void line(const QString& text, const QDateTime& spoken) override;

  private:
    void read_seq();
    void pump();
    void post_front();
    void schedule(int ms);
    void store_seq();

    Kind kind_;
    QNetworkAccessManager* nam_ = nullptr;
    QTimer next_;
    QString url_;
    QString lang_;
    bool active_ = false;
    bool seq_known_ = false;
    bool busy_ = false;
    bool refused_ = false;
    int failures_ = 0;
    qint64 last_seq_ = 0; // the last seq the peer accepted (or that was used)
    quint64 generation_ = 0;
    QString fingerprint_; // of the stream's URL, stored with its seq
    QElapsedTimer last_post_;
    QDateTime last_spoken_; // of the last line taken
    struct Post {
        QString text;
        QDateTime spoken;
        QElapsedTimer queued;
        qint64 seq = 0; // 0 until first sent; a retry keeps it
    };
    std::deque<Post> posts_;
};
