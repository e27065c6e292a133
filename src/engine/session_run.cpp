#include "engine/session_run.h"

#include "audio/audio_format.h"
#include "common/language_catalogue.h"
#include "engine/audio_capture.h"
#include "engine/caption_pump.h"
#include "engine/live_api_client.h"
#include "engine/reconnect.h"
#include "engine/response_reader.h"
#include "engine/run_status.h"
#include "engine/session_setup.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <deque>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

// Blocking work goes to a pool of its own: a stuck device read must not starve anybody else's
// pool, and the pool is never torn down, so process exit never waits on a read.
QThreadPool* engine_pool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(16);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return pool;
}

QString exception_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

struct TokenResult {
    TokenAnswer answer;
    std::optional<QString> failure; // a failure that escaped the token source
};

} // namespace

// A run's life as its connections go: one state, changed only by change_state().
enum class SessionPhase {
    Connecting, // asking for a credential or setting up, with no open connection
    Live,       // one open connection takes the audio
    Handover,   // the service said goAway: the next connection is on its way, the old one still works
    Waiting,    // back-off between attempts
    Ended,      // the thread is quitting
};

// One connection of the run.
enum class LinkState {
    Connecting, // until setupComplete
    Open,       // the run's active connection
    Retiring,   // replaced after goAway: still read for text in flight, no more audio
};

struct Link {
    LiveApiClient* client = nullptr;
    quint64 id = 0;
    LinkState state = LinkState::Connecting;
    QString handle_used;      // the handle its setup resumed, "" for a fresh session
    long long next_index = 1; // client message index of the next audio (the setup is 0)
    // Audio sent since the last sign that it reached the service (a pong to a ping sent after
    // it, or a consumed index); sent again after an unplanned loss, since the resumed session
    // may not hold it. Some of it may be heard twice: up to the keep-alive's timeout.
    std::deque<std::pair<long long, CapturedChunk>> unconfirmed;
    bool go_away = false;
};

namespace {
// A replaced connection is read this long at most for the text still in flight.
constexpr std::chrono::seconds RETIRE_LIMIT{5};
// A connection that stayed open this long resets the back-off.
constexpr std::chrono::seconds HEALTHY_AFTER{10};
// Green again after a reconnect once the waiting audio is below this.
constexpr std::chrono::milliseconds READY_BACKLOG{1000};
const QString REFUSED_TEXT = QStringLiteral("[ERROR]The service refused the connection: ");
// At Start the idle meter may still hold the device for one of its 200 ms blocks.
constexpr std::chrono::milliseconds INPUT_OPEN_RETRY{250};

// A queue item's words without its "[STATUS]" or "[ERROR]" prefix.
QString words(const QString& item) {
    return item.startsWith(QLatin1Char('[')) ? item.mid(item.indexOf(QLatin1Char(']')) + 1) : item;
}

// The audio a connection has not had confirmed, in time: bounded as the capture queue is.
std::chrono::milliseconds unconfirmed_audio(const Link& link) {
    qsizetype bytes = 0;
    for (const auto& sent : link.unconfirmed) {
        bytes += sent.second.pcm.size();
    }
    return audio_duration(bytes);
}

bool request_is_wrong(int close_code) {
    // 1007 invalid argument (the key, the setup, the region), 1008 policy (model, handle):
    // asking again soon gets the same answer.
    return close_code == 1007 || close_code == 1008;
}
} // namespace

// One translation run on its session thread: the connections one after the other (and two at
// a time during a handover), the run's microphone, the reader and the caption pump. Lives and
// dies on that thread.
class SessionRun : public QObject {
  public:
    SessionRun(std::shared_ptr<RunShared> shared, std::shared_ptr<SessionLoop> loop, int device_index,
               QString source_language, QString target_language, int gen)
        : shared_(std::move(shared)), loop_(std::move(loop)), device_index_(device_index),
          source_(std::move(source_language)), target_(std::move(target_language)), gen_(gen) {
        // The run's input: the microphone's capture, shared with every other language's run.
        SharedMicrophone::Joined joined = shared_->microphone->join(device_index, shared_->run, gen);
        capture_ = std::move(joined.capture);
        queue_ = std::move(joined.queue);
        connect(queue_.get(), &CaptureQueue::available, this, &SessionRun::send_queued);
        // The input's cause stands in the status until the capture recovers, across reconnects.
        connect(capture_.get(), &AudioCapture::failed, this, [this](const QString& reason) {
            status_.input_failed(reason);
            publish_status();
        });
        connect(capture_.get(), &AudioCapture::recovered, this, [this] {
            status_.input_recovered();
            publish_status();
        });
        // A capture another language's run found failing has reported it already.
        if (const QString cause = capture_->cause(); !cause.isEmpty()) {
            status_.input_failed(cause);
        }
        pump_timer_.setInterval(shared_->timing.pump_interval);
        connect(&pump_timer_, &QTimer::timeout, this, &SessionRun::pump_tick);
        ready_timer_.setSingleShot(true);
        ready_timer_.setInterval(shared_->timing.ready_delay);
        connect(&ready_timer_, &QTimer::timeout, this, &SessionRun::announce_ready);
        backoff_timer_.setSingleShot(true);
        // The waits are the ones the operator is told (1, 2, 4, 8, 10 s); a coarse timer may
        // fire 5 % early.
        backoff_timer_.setTimerType(Qt::PreciseTimer);
        connect(&backoff_timer_, &QTimer::timeout, this, &SessionRun::next_attempt);
    }

    ~SessionRun() override {
        release_capture();
        for (auto& link : links_) {
            link->client->disconnect(this);
            link->client->close();
        }
    }

    // `translate`: setup once, then the connection loop.
    void start() {
        s().caption.spoken_times().clear();
        try {
            setup_ = build_session_setup(s().config, source_, target_);
            reader_ = std::make_unique<ResponseReader>(s().caption, s().text_queue, s().audio_out_queue,
                                                       shared_->run, gen_, censor());
        } catch (...) {
            fail(exception_text(std::current_exception()));
            return;
        }
        // The silence gap ends a caption whatever the connections do, so the pump runs for the
        // whole run; every connection after an outage gets a fresh one (see on_open).
        pump_ = std::make_unique<CaptionPump>(s().caption, s().text_queue, s().presenter, censor());
        pump_timer_.start();
        backoff_ = FIRST_BACKOFF;
        next_attempt();
    }

    // Stop's close, run on this thread. Closes every connection of the run once the one it
    // was meant for is among them; the run then ends.
    void close_session(quint64 connection) {
        const bool ours =
            std::any_of(links_.begin(), links_.end(), [&](const auto& l) { return l->id == connection; });
        if (!ours) {
            return;
        }
        // Closing only: a connection's end removes it from links_ on a later turn of the loop,
        // never under this walk.
        std::vector<QPointer<LiveApiClient>> clients;
        for (const auto& link : links_) {
            clients.emplace_back(link->client);
        }
        for (const auto& client : clients) {
            if (client) {
                client->close();
            }
        }
    }

  private:
    EngineServices& s() { return shared_->services; }
    // The run's filter as the reader and the pump apply it.
    CensorFn censor() {
        return [&filter = s().filter](const QString& text) { return filter.censor(text); };
    }
    bool current() const { return shared_->current(gen_); }
    void post(const QString& text) { s().text_queue.put(text); }
    // What just happened, in its own words (a lost connection's reason): the lasting status is
    // posted after it, even when it has not changed.
    void post_note(const QString& text) {
        post(text);
        posted_status_ = text;
    }
    // The run's status by the one rule, from its state now; posted when it changed (`repeat`:
    // also when not, for a refusal said again at every attempt). Green is session_ready.
    void publish_status(bool repeat = false) {
        if (!current()) {
            return;
        }
        if (capture_) {
            status_.input_read(capture_->last_read());
        }
        const RunStatus status = status_.status(SteadyTime(SteadyClock::now()));
        shared_->session_ready.store(status.health == RunHealth::Live);
        const QString item = status.queue_item();
        if (item != posted_status_ || repeat) {
            posted_status_ = item;
            post(item);
        }
    }

    void change_state(SessionPhase next) {
        if (phase_ == SessionPhase::Ended || phase_ == next) {
            return;
        }
        phase_ = next;
        switch (next) {
        case SessionPhase::Waiting:
            ready_timer_.stop();
            break;
        case SessionPhase::Ended:
            pump_timer_.stop();
            ready_timer_.stop();
            backoff_timer_.stop();
            release_capture();
            QThread::currentThread()->quit();
            break;
        case SessionPhase::Connecting:
        case SessionPhase::Live:
        case SessionPhase::Handover:
            break;
        }
    }

    void end() { change_state(SessionPhase::Ended); }

    // This run takes no more chunks; the capture goes on for the other languages' runs, and is
    // destroyed (the device closed) with the last of them.
    void release_capture() {
        if (!capture_) {
            return;
        }
        capture_->disconnect(this);
        capture_->unsubscribe(queue_);
        capture_.reset();
    }

    // --- attempts ---

    // Step 1: the credential, off the loop.
    void next_attempt() {
        if (!current()) {
            end_when_idle();
            return;
        }
        if (token_pending_) {
            return;
        }
        if (!input_open_ && !open_input()) {
            return;
        }
        if (phase_ != SessionPhase::Handover) {
            change_state(SessionPhase::Connecting);
        }
        token_pending_ = true;
        const TokenProvider* source = &s().tokens;
        auto* watcher = new QFutureWatcher<TokenResult>(this);
        connect(watcher, &QFutureWatcher<TokenResult>::finished, this, [this, watcher] {
            watcher->deleteLater();
            token_pending_ = false;
            const TokenResult result = watcher->future().result();
            if (result.failure) {
                fail(*result.failure);
                return;
            }
            on_token(result.answer);
        });
        watcher->setFuture(QtConcurrent::run(engine_pool(), [source]() {
            TokenResult result;
            try {
                result.answer = source->fetch();
            } catch (...) {
                result.failure = exception_text(std::current_exception());
            }
            return result;
        }));
    }

    // The microphone opens before the first connection, so that what is said during the
    // handshake waits in the queue and is sent once the connection is set up. While it cannot
    // be opened no connection is made: the cause shows in red and it is tried again at the
    // back-off's steps.
    bool open_input() {
        QString error;
        if (capture_ && capture_->ensure_started(&error)) {
            input_open_ = true;
            if (open_tries_ > 1) {
                backoff_ = FIRST_BACKOFF; // the connection's own failures start afresh
            }
            status_.input_opened(SteadyTime(SteadyClock::now()));
            publish_status();
            return true;
        }
        change_state(SessionPhase::Waiting);
        if (++open_tries_ == 1) {
            backoff_timer_.start(INPUT_OPEN_RETRY);
            return false;
        }
        status_.input_cannot_open(error.isEmpty() ? QStringLiteral("no such device") : error);
        publish_status();
        wait_then_attempt();
        return false;
    }

    void on_token(const TokenAnswer& answer) {
        if (!current()) {
            end_when_idle();
            return;
        }
        if (!answer.credential || answer.credential->isEmpty()) {
            const QString error = answer.error.isEmpty() ? NO_API_KEY_TEXT : answer.error;
            status_.run_failed(error);
            publish_status();
            if (answer.read_failed) {
                // The store could not be read this time (too many open files, a lock): not a
                // missing key. Say why, and ask again at the next step.
                wait_then_attempt();
                return;
            }
            // Halted: the thread ends, the run stays on until Stop.
            end();
            return;
        }
        auto link = std::make_unique<Link>();
        LiveEndpoint endpoint;
        try {
            endpoint = live_endpoint(live_api_base(s().config), *answer.credential);
            link->client = new LiveApiClient(this);
        } catch (...) {
            fail(exception_text(std::current_exception()));
            return;
        }
        link->id = shared_->next_connection.fetch_add(1);
        link->handle_used = handle_;
        LiveApiClient* client = link->client;
        Link* raw = link.get();
        links_.push_back(std::move(link));
        client->set_keepalive(shared_->timing.keepalive_interval, shared_->timing.keepalive_timeout);
        connect(client, &LiveApiClient::opened, this, [this, raw] { on_open(raw); });
        connect(client, &LiveApiClient::open_failed, this,
                [this, raw](const QString& description) { on_open_failed(raw, description); });
        connect(client, &LiveApiClient::message_received, this,
                [this, raw](const QByteArray& frame) { on_message(raw, frame); });
        connect(client, &LiveApiClient::closed, this,
                [this, raw](const QString& description) { on_closed(raw, description); });
        connect(client, &LiveApiClient::audio_delivered, this,
                [raw](long long index) { confirm_audio(*raw, index); });
        // While connecting, Stop can already reach this connection (a handover's old one is
        // registered until the new one takes over).
        if (phase_ != SessionPhase::Handover) {
            register_session(raw->id);
        }
        QByteArray setup;
        try {
            setup = setup_message_bytes(setup_, handle_);
        } catch (...) {
            fail(exception_text(std::current_exception()));
            return;
        }
        client->connect_session(endpoint, setup, shared_->timing.open_timeout);
    }

    void register_session(quint64 id) {
        std::lock_guard lock(shared_->session_mutex);
        shared_->session = id;
        shared_->session_loop = loop_;
    }

    void unregister_session(quint64 id) {
        std::lock_guard lock(shared_->session_mutex);
        if (shared_->session == id) {
            shared_->session = 0;
        }
    }

    void wait_then_attempt() {
        change_state(SessionPhase::Waiting);
        backoff_timer_.start(backoff_);
        backoff_ = next_backoff(backoff_);
    }

    // --- a connection opens ---

    void on_open(Link* link) {
        if (!current()) {
            link->client->close();
            return;
        }
        was_open_ = true;
        link->state = LinkState::Open;
        refused_last_ = false;
        QPointer<LiveApiClient> client(link->client);
        QTimer::singleShot(HEALTHY_AFTER, link->client, [this, client] {
            if (client && client->is_open()) {
                backoff_ = FIRST_BACKOFF;
            }
        });
        Link* old = active_;
        active_ = link;
        register_session(link->id);
        if (phase_ == SessionPhase::Handover) {
            // Make before break: the new connection takes the audio from here on; the old one
            // is read until it closes (or RETIRE_LIMIT), so that text in flight still arrives.
            // The run stays green and keeps its caption pump.
            if (old && old != link) {
                old->state = LinkState::Retiring;
                QPointer<LiveApiClient> retiring(old->client);
                QTimer::singleShot(RETIRE_LIMIT, this, [retiring] {
                    if (retiring) {
                        retiring->close();
                    }
                });
            }
            // Green again at once when the run had been (a retry that worked ends the refusal's red);
            // a run that was not green yet gets its ready delay on this connection.
            if (ready_announced_) {
                status_.connection_ready();
            } else if (!ready_timer_.isActive()) {
                ready_timer_.start();
            }
            publish_status();
            if (pump_ && !pump_timer_.isActive()) {
                pump_timer_.start();
            }
            change_state(SessionPhase::Live);
            send_queued();
            return;
        }
        change_state(SessionPhase::Live);
        // A fresh pump with every connection that follows an outage: the last push starts afresh.
        pump_ = std::make_unique<CaptionPump>(s().caption, s().text_queue, s().presenter, censor());
        pump_timer_.start();
        ready_timer_.start();
        send_queued();
    }

    // --- audio out ---

    void send_queued() {
        if (!active_ || active_->state != LinkState::Open || !current()) {
            return;
        }
        Link* link = active_;
        while (std::optional<CapturedChunk> chunk = queue_->take()) {
            QString error;
            if (!link->client->send_audio(chunk->pcm, &error)) {
                // The connection is going; the chunk waits for the next one.
                queue_->push_front({std::move(*chunk)});
                return;
            }
            // What was sent when, with when it was spoken: the captions' times come from it.
            s().caption.spoken_times().sent(SteadyTime(SteadyClock::now()), chunk->captured, chunk->speech);
            link->unconfirmed.emplace_back(link->next_index++, std::move(*chunk));
            while (link->unconfirmed.size() > 1 && unconfirmed_audio(*link) > MAX_QUEUED_AUDIO) {
                link->unconfirmed.pop_front();
            }
        }
        if (ready_when_drained_ && queue_->backlog() < READY_BACKLOG) {
            ready_when_drained_ = false;
            announce_ready();
        }
    }

    // --- messages ---

    void on_message(Link* link, const QByteArray& frame) {
        if (link->state == LinkState::Connecting) {
            return;
        }
        ResponseReader::Result result;
        try {
            result = reader_->handle_message(frame, SteadyTime(SteadyClock::now()));
        } catch (...) {
            result.outcome = ResponseReader::Outcome::Failed;
            result.error_text = ResponseReader::receive_error(exception_text(std::current_exception()));
        }
        if (result.resumption && link == active_) {
            const ResumptionUpdate& update = *result.resumption;
            if (update.resumable && !update.new_handle.isEmpty()) {
                handle_ = update.new_handle;
            }
            if (update.last_consumed_index) {
                confirm_audio(*link, *update.last_consumed_index);
            }
        }
        if (result.go_away && link == active_ && phase_ == SessionPhase::Live && current()) {
            // The service ends this connection soon: make the next one now.
            link->go_away = true;
            change_state(SessionPhase::Handover);
            backoff_timer_.stop();
            next_attempt();
        }
        switch (result.outcome) {
        case ResponseReader::Outcome::Handled:
        case ResponseReader::Outcome::Skipped:
            return;
        case ResponseReader::Outcome::Malformed:
            qWarning().noquote()
                << QStringLiteral("Live API: skipped a server message: %1").arg(result.error_text);
            return;
        case ResponseReader::Outcome::NotCurrent:
            link->client->close();
            return;
        case ResponseReader::Outcome::Failed:
            if (link->state == LinkState::Open && current()) {
                post_note(result.error_text);
            }
            link->client->close();
            return;
        }
    }

    // --- the end of a connection ---

    void on_open_failed(Link* link, const QString& description) {
        const QString refusal = link->client->refusal();
        const int code = link->client->refusal_code();
        const bool had_handle = !link->handle_used.isEmpty();
        const bool setup_sent = link->client->setup_sent();
        remove_link(link);
        if (!current()) {
            end_when_idle();
            return;
        }
        // The service answered the setup with a refusal of the request itself, or never
        // confirmed it: the handle may be what it objects to. A passing "unavailable" is not.
        if (had_handle && setup_sent && (refusal.isEmpty() || request_is_wrong(code))) {
            // A handle the service would not take (or that never reached setupComplete) is
            // dropped: the next attempt starts a fresh session instead of trying it again.
            handle_.clear();
            if (!refusal.isEmpty() || phase_ == SessionPhase::Handover || active_) {
                next_attempt_soon();
                return;
            }
        }
        if (!refusal.isEmpty()) {
            // Said in red, with the service's own words; asked again at the longest step while a
            // request the service calls wrong keeps being refused.
            status_.run_failed(words(REFUSED_TEXT) + refusal);
            publish_status(true);
            // A refusal that repeats (unavailable, quota, a wrong key) is asked again at the
            // longest step only: the service says why, and asking faster changes nothing.
            if (request_is_wrong(code) || refused_last_) {
                backoff_ = MAX_BACKOFF;
            }
            refused_last_ = true;
            if (active_) {
                backoff_timer_.start(backoff_);
                backoff_ = next_backoff(backoff_);
                return;
            }
            wait_then_attempt();
            return;
        }
        if (active_ && phase_ == SessionPhase::Handover) {
            // The old connection still works: try again, quietly.
            backoff_timer_.start(backoff_);
            backoff_ = next_backoff(backoff_);
            return;
        }
        // "Connection lost" only once a connection of this run has been open.
        status_.connection_lost(was_open_
                                    ? words(RECONNECTING_MESSAGE)
                                    : words(UNREACHABLE_PREFIX) + QStringLiteral("(%1)").arg(description));
        publish_status();
        wait_then_attempt();
    }

    void next_attempt_soon() { backoff_timer_.start(0); }

    void on_closed(Link* link, const QString& description) {
        const LinkState was = link->state;
        const bool planned = link->go_away;
        const bool quiet = link->client->closed_locally();
        std::vector<CapturedChunk> unsent;
        for (auto& [index, chunk] : link->unconfirmed) {
            unsent.push_back(std::move(chunk));
        }
        const bool was_active = link == active_;
        remove_link(link);
        if (!current()) {
            end_when_idle();
            return;
        }
        if (was == LinkState::Retiring || !was_active) {
            return;
        }
        if (planned) {
            // The service ended it as announced; the next connection is on its way and the
            // audio waits in the queue meanwhile.
            if (!token_pending_ && !has_connecting_link() && !backoff_timer_.isActive()) {
                next_attempt();
            }
            publish_status();
            return;
        }
        // Unplanned: what the service had not confirmed is sent again after the reconnect.
        queue_->push_front(std::move(unsent));
        if (!quiet) {
            post_note(ResponseReader::receive_error(description));
        }
        ready_when_drained_ = false;
        ready_announced_ = false;
        // A message refused for its size is this side's doing, not a lost network: the yellow
        // status that replaces the red one at once keeps the reason in view.
        status_.connection_lost(description == MESSAGE_TOO_LARGE
                                    ? words(RECONNECTING_MESSAGE) + QStringLiteral(" (%1)").arg(description)
                                    : words(RECONNECTING_MESSAGE));
        publish_status();
        if (phase_ == SessionPhase::Handover && (token_pending_ || has_connecting_link())) {
            change_state(SessionPhase::Connecting);
            return;
        }
        wait_then_attempt();
    }

    // Audio up to `index` reached the service (a pong, or the consumed index of the enterprise
    // form): it is not sent again after a loss.
    static void confirm_audio(Link& link, long long index) {
        while (!link.unconfirmed.empty() && link.unconfirmed.front().first <= index) {
            link.unconfirmed.pop_front();
        }
    }

    bool has_connecting_link() const {
        return std::any_of(links_.begin(), links_.end(),
                           [](const auto& l) { return l->state == LinkState::Connecting; });
    }

    void remove_link(Link* link) {
        if (link == active_) {
            // Nothing open any more, in a handover too (its next connection may yet fail): not
            // green. The caller posts the status.
            active_ = nullptr;
            status_.connection_lost(words(RECONNECTING_MESSAGE));
        }
        unregister_session(link->id);
        LiveApiClient* client = link->client;
        client->disconnect(this);
        client->close();
        QTimer::singleShot(2500, client, &QObject::deleteLater);
        links_.erase(
            std::remove_if(links_.begin(), links_.end(), [&](const auto& l) { return l.get() == link; }),
            links_.end());
        if (!active_) {
            ready_timer_.stop();
        }
    }

    void end_when_idle() {
        if (links_.empty() && !token_pending_) {
            end();
        }
    }

    // --- pump and ready timer ---
    void pump_tick() {
        if (!current() || !pump_) {
            pump_timer_.stop();
            return;
        }
        pump_->_caption_step(SteadyTime(SteadyClock::now()));
        // A dead input shows by what it does not deliver: looked at every tick.
        publish_status();
    }

    void announce_ready() {
        // An old run's timer that fires before Stop's close arrives must not turn the status green.
        if (!current() || !active_) {
            return;
        }
        if (queue_->backlog() >= READY_BACKLOG) {
            // Green once the audio of the outage has gone out.
            ready_when_drained_ = true;
            return;
        }
        ready_announced_ = true;
        status_.connection_ready();
        publish_status();
        report_dropped_audio();
    }

    // An outage longer than the queue holds lost its oldest audio: said once the run is back.
    void report_dropped_audio() {
        const std::chrono::milliseconds dropped = queue_->dropped();
        if (dropped <= reported_drop_) {
            return;
        }
        const QString seconds = QString::number((dropped - reported_drop_).count() / 1000.0, 'f', 1);
        qWarning().noquote() << QStringLiteral(
                                    "Live API: the outage outlasted the %1 s queue; %2 s of its oldest "
                                    "audio were not sent")
                                    .arg(MAX_QUEUED_AUDIO.count() / 1000)
                                    .arg(seconds);
        reported_drop_ = dropped;
    }

    // Failure path: any failure outside the connection itself.
    void fail(const QString& error) {
        if (shared_->run_gen.load() == gen_) {
            {
                std::lock_guard lock(shared_->session_mutex);
                shared_->session = 0;
            }
            if (shared_->is_running.load()) {
                status_.run_failed(error);
                publish_status();
            }
            shared_->is_running.store(false);
        }
        end();
    }

    std::shared_ptr<RunShared> shared_;
    std::shared_ptr<SessionLoop> loop_;
    const int device_index_;
    const QString source_;
    const QString target_;
    const int gen_;
    SessionSetup setup_;
    QString handle_; // the latest resumable handle of the run
    std::chrono::seconds backoff_{FIRST_BACKOFF};
    SessionPhase phase_ = SessionPhase::Connecting;

    std::shared_ptr<AudioCapture> capture_;
    std::shared_ptr<CaptureQueue> queue_;
    std::vector<std::unique_ptr<Link>> links_;
    Link* active_ = nullptr;
    std::unique_ptr<ResponseReader> reader_;
    std::unique_ptr<CaptionPump> pump_;
    bool token_pending_ = false;
    bool was_open_ = false;     // a connection of this run has been open
    bool refused_last_ = false; // the latest attempt that ended was refused by the service
    bool ready_when_drained_ = false;
    bool ready_announced_ = false;
    bool input_open_ = false; // the microphone has been opened for this run
    int open_tries_ = 0;      // failed tries to open it
    RunStatusTracker status_;
    QString posted_status_ = RunStatus{RunHealth::Connecting, RunStatusTracker::starting_text()}.queue_item();
    std::chrono::milliseconds reported_drop_{0}; // of queue_->dropped()
    QTimer pump_timer_;
    QTimer ready_timer_;
    QTimer backoff_timer_;
};

namespace {
// The session thread: builds its run on itself, runs the loop, and cleans up on itself.
class SessionThread : public QThread {
  public:
    SessionThread(std::shared_ptr<RunShared> shared, int device_index, QString source, QString target,
                  int gen)
        : shared_(std::move(shared)), device_index_(device_index), source_(std::move(source)),
          target_(std::move(target)), gen_(gen) {}
    // Deleted on the UI thread after finished. Pairs with run()'s final fetch_sub, so the end of
    // run() visibly happens before the delete (Qt's own hand-off is invisible to ThreadSanitizer).
    ~SessionThread() override { (void)shared_->live_threads.load(std::memory_order_acquire); }

  protected:
    void run() override {
        auto loop = std::make_shared<SessionLoop>();
        {
            SessionRun session(shared_, loop, device_index_, source_, target_, gen_);
            {
                std::lock_guard lock(loop->mutex);
                loop->context = &session;
                loop->running = true;
            }
            QMetaObject::invokeMethod(
                &session, [&session] { session.start(); }, Qt::QueuedConnection);
            exec();
            {
                std::lock_guard lock(loop->mutex);
                loop->context = nullptr;
                loop->running = false;
            }
        }
        // Let clients that were still closing go away on this thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shared_->live_threads.fetch_sub(1);
    }

  private:
    std::shared_ptr<RunShared> shared_;
    const int device_index_;
    const QString source_;
    const QString target_;
    const int gen_;
};
} // namespace

QThread* make_session_thread(std::shared_ptr<RunShared> shared, int device_index,
                             const QString& source_language, const QString& target_language, int gen) {
    shared->live_threads.fetch_add(1);
    auto* thread = new SessionThread(std::move(shared), device_index, source_language, target_language, gen);
    thread->setObjectName(QStringLiteral("session-%1").arg(gen));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return thread;
}

void close_session_on_loop(const std::shared_ptr<SessionLoop>& loop, quint64 connection) {
    loop->submit([ctx = loop, connection] {
        // Runs on the session thread, whose context is the SessionRun.
        if (auto* run = static_cast<SessionRun*>(ctx->context)) {
            run->close_session(connection);
        }
    });
}
