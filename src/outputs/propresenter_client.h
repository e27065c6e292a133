#pragma once

#include "engine/caption_output.h"
#include "settings/settings_record.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// ProPresenter's network API: the caption goes to the stage message and/or triggers the audience
// Message named "Translation"; Clear/Show blanks both. Every request is queued to a network thread
// owned by the client, so neither the UI thread nor the caption pump ever waits on ProPresenter.
//
// Requests go out one at a time, latest caption wins: while one is out, a newer caption replaces
// the one waiting, so a slow ProPresenter gets the newest text next instead of a backlog, and each
// request's time-out runs from when it leaves (never while it waits for a connection). A clear
// goes ahead of the waiting caption and drops it, and skips the audience trigger of the caption
// in flight, so nothing sent before Clear shows after it.
//
// Trouble is told once: `trouble` at the first failure after a good spell, `recovered` at the
// first answer after it. Neither goes near the status line.

inline constexpr int PP_DEFAULT_MAX_CHARS = settings_keys::PP_MAX_CHARS.fallback;
inline constexpr int PP_SEND_TIMEOUT_MS = 2000;
inline constexpr int PP_DISCOVERY_TIMEOUT_MS = 3000;
inline const char* const PP_MESSAGE_NAME = "translation";

// The audience Message found by discovery: its uuid and the name of its first token (none when
// that token has no name; then no trigger is sent, but Clear still clears the Message).
struct PpMessage {
    QString uuid;
    std::optional<QString> token_name;
};

// What one send or clear needs to know about ProPresenter, swapped whole: the base address of the
// last setup with sending on, and the Message its discovery found. `setup_gen` lets a late
// discovery of an older setup see that its answer is no longer wanted.
struct PpTarget {
    std::optional<QString> base;
    std::optional<PpMessage> message;
    std::uint64_t setup_gen = 0;
};

// "Send to": captions go to the stage message when the choice names "Stage", trigger the audience
// Message when it names "Audience" (both tests case-sensitive).
struct PpTargets {
    bool to_stage = true;
    bool to_audience = true;
};
PpTargets pp_targets_for(const QString& pp_target);

// The JSON form ProPresenter's bodies are written in: one space after each colon and each comma,
// no other white space, every non-ASCII character as a \u escape (surrogate pairs beyond U+FFFF).
QByteArray pp_json(const Json& value);
// PUT /v1/stage/message: the caption as a JSON string.
QByteArray pp_stage_body(const QString& caption);
// POST /v1/message/{uuid}/trigger: [{"name": token, "text": {"text": caption}}].
QByteArray pp_trigger_body(const QString& token_name, const QString& caption);

// The discovery walk over the answer of GET /v1/messages: the first Message whose name, trimmed
// and lower-cased, is "translation" ends the walk; it counts only when it has tokens.
struct PpDiscovery {
    std::optional<PpMessage> message; // set when found
    QString error;                    // non-empty when the answer was not usable
};
PpDiscovery pp_find_translation_message(const QByteArray& body);

// `base` + `path` as a request address, or nothing when the host and port typed in the settings
// make no plain http://host:port address.
std::optional<QUrl> pp_request_url(const QString& base, const QString& path);

// What a failure says about where the trouble is, and so what the operator should check.
enum class PpTrouble {
    unreachable, // no connection or no answer in time
    not_its_api, // something answered, but not as ProPresenter's network API does
    bad_address, // the host and port in the settings make no address
};
// The line under the trouble: what to check, and where to put it right. `base` is the address
// the requests went to ("http://host:port", or what was typed when that made no address).
QString pp_what_to_check(PpTrouble trouble, const QString& base);

// The presenter output of the primary language's run (CaptionOutput).
class ProPresenterClient : public QObject, public CaptionOutput {
    Q_OBJECT
  public:
    explicit ProPresenterClient(QObject* parent = nullptr);
    ~ProPresenterClient() override;
    ProPresenterClient(const ProPresenterClient&) = delete;
    ProPresenterClient& operator=(const ProPresenterClient&) = delete;

    // UI thread, at Start and when settings are applied: takes the ProPresenter settings of `cfg`
    // and, while sending is on, queues one discovery of the audience Message. Returns at once.
    void setup_propresenter(const SettingsRecord& cfg);
    // Any thread (the caption pump): queues the send of one non-empty caption. Returns at once.
    void pp_send(const QString& text);
    // UI thread, at every Clear/Show press: queues the blanking of ProPresenter when any setup
    // since start-up had sending on. Returns at once.
    void _clear_propresenter();

    // UI thread, at a run's end, once its notice is taken away: after what is queued now has
    // ended, the next failure is told again (trouble), not taken for the one told before.
    void forget_trouble();

    // Read by the caption pump and the run start (any thread).
    bool pp_enabled() const { return pp_enabled_.load(); }
    int pp_max_chars() const { return pp_max_chars_.load(); }
    bool pp_to_stage() const { return pp_to_stage_.load(); }
    bool pp_to_audience() const { return pp_to_audience_.load(); }
    std::optional<QString> pp_base() const { return target()->base; }
    std::optional<QString> pp_message_uuid() const;
    std::optional<QString> pp_token_name() const;

    // CaptionOutput, for the run: setup_propresenter, pp_enabled, pp_max_chars, pp_send.
    void setup(const SettingsRecord& config) override { setup_propresenter(config); }
    bool enabled() const override { return pp_enabled(); }
    int max_chars() const override { return pp_max_chars(); }
    void send(const QString& caption) override { pp_send(caption); }

    // Discoveries, sends and clears queued or in flight; 0 once all have ended.
    int pending_operations() const { return pending_.load(); }

  Q_SIGNALS:
    // From the network thread. `text` says what failed ("ProPresenter send failed: no answer
    // within 2 s"), `what_to_check` what to do about it (pp_what_to_check); not repeated while
    // the failures go on, until forget_trouble.
    void trouble(const QString& text, const QString& what_to_check);
    // From the network thread: ProPresenter answered again after trouble ("ProPresenter answers
    // again"), or sending was turned off while in trouble (empty `text`: nothing to tell).
    void recovered(const QString& text);
    // From the network thread: ProPresenter answered a request (every time, not only after
    // trouble); the Test caption waits for it.
    void answered();

  private:
    std::shared_ptr<const PpTarget> target() const { return target_.load(); }

    // Runs on the network thread.
    void offer_caption(const QString& text);
    void offer_work(std::function<void()> work);
    void run_next();
    // The end of the operation that held the lane: the next one goes.
    void lane_done();
    void report_failure(const QString& text, PpTrouble kind, const QString& base);
    void report_answered();
    void _pp_discover_message(std::uint64_t setup_gen);
    void run_send(const QString& text);
    void run_clear();
    struct Answer {
        QString failure; // empty when ProPresenter answered, whatever the status
        int status = 0;
        QByteArray status_text;
        QByteArray body;
    };
    // Sends one request and calls `done` on the network thread once it has ended, at the latest
    // `timeout_ms` after it left.
    void request(const QByteArray& method, const QUrl& url, const QByteArray& body, int timeout_ms,
                 std::function<void(const Answer&)> done);
    void queue_on_network_thread(std::function<void()> work);
    void finish_operation() { pending_.fetch_sub(1); }

    std::atomic<bool> pp_enabled_{false};
    std::atomic<bool> pp_to_stage_{true};
    std::atomic<bool> pp_to_audience_{true};
    std::atomic<int> pp_max_chars_{PP_DEFAULT_MAX_CHARS};
    std::atomic<std::shared_ptr<const PpTarget>> target_;
    std::atomic<int> pending_{0};
    std::atomic<bool> closing_{false};

    QThread network_thread_;
    QNetworkAccessManager* nam_ = nullptr; // lives on network_thread_

    // Network thread only.
    bool lane_busy_ = false;
    std::optional<QString> waiting_caption_;
    std::deque<std::function<void()>> waiting_work_; // discoveries and clears, in order
    std::uint64_t clears_offered_ = 0;
    bool in_trouble_ = false;
};
