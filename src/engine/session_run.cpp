#include "engine/session_run.h"

#include "engine/audio_format.h"
#include "engine/audio_signal.h"
#include "engine/caption_pump.h"
#include "engine/language_catalogue.h"
#include "engine/live_api_client.h"
#include "engine/response_reader.h"
#include "engine/session_setup.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <exception>
#include <stdexcept>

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

struct ReadResult {
    bool ok = false;
    QByteArray chunk;
    QString error;
};

} // namespace

// One translation run on its session thread: the connection loop and the tasks of each
// connection. Lives and dies on that thread.
class SessionRun : public QObject {
  public:
    SessionRun(std::shared_ptr<RunShared> shared, std::shared_ptr<SessionLoop> loop, int device_index,
               QString source_language, QString target_language, int gen)
        : shared_(std::move(shared)), loop_(std::move(loop)), device_index_(device_index),
          source_(std::move(source_language)), target_(std::move(target_language)), gen_(gen) {
        pump_timer_.setInterval(shared_->timing.pump_interval);
        connect(&pump_timer_, &QTimer::timeout, this, &SessionRun::pump_tick);
        ready_timer_.setSingleShot(true);
        ready_timer_.setInterval(shared_->timing.ready_delay);
        connect(&ready_timer_, &QTimer::timeout, this, &SessionRun::announce_ready);
        backoff_timer_.setSingleShot(true);
        connect(&backoff_timer_, &QTimer::timeout, this, &SessionRun::next_attempt);
    }

    ~SessionRun() override { drop_connection_objects(); }

    // `translate`: setup once, then the connection loop.
    void start() {
        try {
            setup_ = setup_message_bytes(build_session_setup(s().config, source_, target_));
        } catch (...) {
            fail(exception_text(std::current_exception()));
            return;
        }
        backoff_ = FIRST_BACKOFF;
        next_attempt();
    }

    // Stop's close, run on this thread. Only the connection it was meant for is closed.
    void close_session(quint64 connection) {
        if (client_ && connection == connection_id_) {
            client_->close();
        }
    }

  private:
    EngineServices& s() { return shared_->services; }
    bool current() const { return shared_->current(gen_); }
    void post(const QString& text) { s().text_queue.put(text); }

    // Step 1: the credential, off the loop.
    void next_attempt() {
        if (!current()) {
            end();
            return;
        }
        auto source = s().token_source;
        auto* watcher = new QFutureWatcher<TokenResult>(this);
        connect(watcher, &QFutureWatcher<TokenResult>::finished, this, [this, watcher] {
            watcher->deleteLater();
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
                result.answer = source ? source() : TokenAnswer{std::nullopt, NO_API_KEY_TEXT};
            } catch (...) {
                result.failure = exception_text(std::current_exception());
            }
            return result;
        }));
    }

    void on_token(const TokenAnswer& answer) {
        if (!answer.credential || answer.credential->isEmpty()) {
            // Halted: the thread ends, the run stays on until Stop.
            if (current()) {
                post(QStringLiteral("[ERROR]") + (answer.error.isEmpty() ? NO_API_KEY_TEXT : answer.error));
            }
            end();
            return;
        }
        if (!current()) {
            end();
            return;
        }
        LiveEndpoint endpoint;
        try {
            endpoint = live_endpoint(live_api_base(s().config), *answer.credential);
            client_ = new LiveApiClient(this);
        } catch (...) {
            fail(exception_text(std::current_exception()));
            return;
        }
        connection_id_ = shared_->next_connection.fetch_add(1);
        client_->set_keepalive(shared_->timing.keepalive_interval, shared_->timing.keepalive_interval);
        connect(client_, &LiveApiClient::opened, this, &SessionRun::on_open);
        connect(client_, &LiveApiClient::open_failed, this, [this](const QString&) { connection_over(); });
        connect(client_, &LiveApiClient::message_received, this, &SessionRun::on_message);
        connect(client_, &LiveApiClient::closed, this, &SessionRun::on_closed);
        // While connecting, Stop can already reach this connection.
        register_session();
        client_->connect_session(endpoint, setup_, shared_->timing.open_timeout);
    }

    void register_session() {
        std::lock_guard lock(shared_->session_mutex);
        shared_->session = connection_id_;
        shared_->session_loop = loop_;
    }

    void unregister_session() {
        std::lock_guard lock(shared_->session_mutex);
        if (shared_->session == connection_id_) {
            shared_->session = 0;
        }
    }

    // Step 6 to 8: the session is open.
    void on_open() {
        if (!current()) {
            connection_over(/*end_thread=*/true);
            return;
        }
        backoff_ = FIRST_BACKOFF;
        QString error;
        try {
            ChunkSourceFactory factory = s().open_input ? s().open_input : microphone_factory();
            input_ = factory(device_index_, &error);
        } catch (...) {
            input_.reset();
        }
        if (!input_) {
            // No microphone: leave the connection and try again after the back-off.
            connection_over();
            return;
        }
        tasks_started_ = true;
        sender_done_ = false;
        reader_done_ = false;
        reader_ = std::make_unique<ResponseReader>(
            s().caption, s().text_queue, s().audio_out_queue,
            [shared = shared_] { return shared->audio_out_enabled.load(); }, s().censor,
            [this] { return current(); });
        pump_ = std::make_unique<CaptionPump>(s().caption, s().text_queue,
                                              CaptionPumpHooks{s().pp_enabled, s().pp_max_chars, s().pp_send, s().censor});
        read_next_chunk();
        pump_timer_.start();
        ready_timer_.start();
    }

    // --- the sender ---
    void read_next_chunk() {
        if (sender_done_) {
            return;
        }
        if (!current() || !client_ || !client_->is_open()) {
            sender_finished(QString(), /*quiet=*/true);
            return;
        }
        ChunkSource* input = input_.get();
        auto* watcher = new QFutureWatcher<ReadResult>(this);
        connect(watcher, &QFutureWatcher<ReadResult>::finished, this, [this, watcher] {
            watcher->deleteLater();
            read_pending_ = false;
            on_chunk(watcher->future().result());
        });
        read_pending_ = true;
        watcher->setFuture(QtConcurrent::run(engine_pool(), [input]() {
            ReadResult r;
            try {
                r.ok = input->read_chunk(&r.chunk, &r.error);
            } catch (...) {
                r.ok = false;
                r.error = exception_text(std::current_exception());
            }
            return r;
        }));
    }

    void on_chunk(const ReadResult& r) {
        if (sender_done_) {
            return;
        }
        if (!current()) {
            sender_finished(QString(), true);
            return;
        }
        if (!r.ok) {
            sender_finished(r.error, false);
            return;
        }
        const SenderDecision d =
            shared_->sender.process(r.chunk, SteadyClock::now(), s().muted.load(), s().mic_gain.load(), s().config);
        s().audio_level.store(d.level);
        if (!d.error.isEmpty()) {
            sender_finished(d.error, false);
            return;
        }
        if (d.send) {
            QString error;
            if (!client_ || !client_->send_audio(d.chunk, &error)) {
                sender_finished(error.isEmpty() ? QStringLiteral("the live session is closed") : error, false);
                return;
            }
        }
        read_next_chunk();
    }

    void sender_finished(const QString& error, bool quiet) {
        if (sender_done_) {
            return;
        }
        sender_done_ = true;
        // After a close of our own making (the other task failed), the lost send says nothing new.
        if (!quiet && current() && !closed_by_us_) {
            post(MicrophoneSender::audio_error(error));
        }
        if (quiet && !current() && !reader_done_ && client_ && client_->is_open()) {
            // The run is over (quit, or a stop whose close is still on its way): nothing more
            // is wanted from this connection.
            client_->close();
        } else if (!quiet && !reader_done_ && client_ && client_->is_open()) {
            // The reader would otherwise go on alone with no audio going out, until the service
            // ends the session minutes later. Close now so the usual reconnect brings it back.
            closed_by_us_ = true;
            client_->close();
        }
        maybe_teardown();
    }

    // --- the reader ---
    void on_message(const QByteArray& frame) {
        if (!tasks_started_ || reader_done_) {
            return;
        }
        ResponseReader::Result result;
        try {
            result = reader_->handle_message(frame, SteadyClock::now());
        } catch (...) {
            result.outcome = ResponseReader::Outcome::Failed;
            result.error_text = ResponseReader::receive_error(exception_text(std::current_exception()));
        }
        switch (result.outcome) {
        case ResponseReader::Outcome::Handled:
        case ResponseReader::Outcome::Skipped:
            return;
        case ResponseReader::Outcome::NotCurrent:
            reader_finished(QString(), true);
            return;
        case ResponseReader::Outcome::Failed:
            reader_finished(result.error_text, false);
            return;
        }
    }

    void on_closed(const QString& description) {
        if (!tasks_started_) {
            // Closed between setupComplete and the start of the tasks (Stop, or the input failed).
            connection_over();
            return;
        }
        if (reader_done_) {
            maybe_teardown();
            return;
        }
        const bool quiet = client_ && client_->closed_locally();
        reader_finished(quiet ? QString() : ResponseReader::receive_error(description), quiet);
    }

    void reader_finished(const QString& error_text, bool quiet) {
        if (reader_done_) {
            return;
        }
        reader_done_ = true;
        if (!quiet && current() && !closed_by_us_ && !error_text.isEmpty()) {
            post(error_text);
        }
        if (!quiet && !sender_done_ && client_ && client_->is_open()) {
            closed_by_us_ = true;
            client_->close();
        }
        maybe_teardown();
    }

    // --- pump and ready timer ---
    void pump_tick() {
        if (!current() || !pump_) {
            pump_timer_.stop();
            return;
        }
        pump_->_caption_step(SteadyClock::now());
    }

    void announce_ready() {
        // An old run's timer that fires before Stop's close arrives must not turn the status green.
        if (!current()) {
            return;
        }
        shared_->session_ready.store(true);
        post(QStringLiteral("[OK]"));
    }

    // --- the end of a connection ---
    void maybe_teardown() {
        if (!sender_done_ || !reader_done_ || read_pending_) {
            return;
        }
        connection_over();
    }

    // Teardown of whatever steps 6 to 8 did, in order, then steps 9 to 12.
    void connection_over(bool end_thread = false) {
        if (!client_) {
            return;
        }
        pump_timer_.stop();
        pump_.reset();
        ready_timer_.stop();
        shared_->session_ready.store(false);
        unregister_session();
        if (input_) {
            input_->close();
            input_.reset();
        }
        drop_connection_objects();
        reader_.reset();
        tasks_started_ = false;
        closed_by_us_ = false;

        if (end_thread || !current()) {
            end();
            return;
        }
        post(RECONNECTING_MESSAGE);
        const auto wait = backoff_;
        backoff_ = next_backoff(backoff_);
        backoff_timer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
    }

    // Leaves the connection. The client stays a child of the run while its close frame goes
    // out, then goes away; the run's end takes any that are left.
    void drop_connection_objects() {
        if (!client_) {
            return;
        }
        LiveApiClient* client = client_;
        client_ = nullptr;
        client->disconnect(this);
        client->close();
        QTimer::singleShot(2500, client, &QObject::deleteLater);
    }

    // Failure path: any failure outside the connection itself.
    void fail(const QString& error) {
        if (shared_->run_gen.load() == gen_) {
            {
                std::lock_guard lock(shared_->session_mutex);
                shared_->session = 0;
            }
            if (shared_->is_running.load()) {
                post(QStringLiteral("[ERROR]") + error);
            }
            shared_->is_running.store(false);
        }
        end();
    }

    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        pump_timer_.stop();
        ready_timer_.stop();
        backoff_timer_.stop();
        QThread::currentThread()->quit();
    }

    std::shared_ptr<RunShared> shared_;
    std::shared_ptr<SessionLoop> loop_;
    const int device_index_;
    const QString source_;
    const QString target_;
    const int gen_;
    QByteArray setup_;
    std::chrono::seconds backoff_{FIRST_BACKOFF};

    LiveApiClient* client_ = nullptr;
    quint64 connection_id_ = 0;
    std::unique_ptr<ChunkSource> input_;
    std::unique_ptr<ResponseReader> reader_;
    std::unique_ptr<CaptionPump> pump_;
    bool tasks_started_ = false;
    bool sender_done_ = true;
    bool reader_done_ = true;
    bool read_pending_ = false;
    bool closed_by_us_ = false;
    bool ended_ = false;
    QTimer pump_timer_;
    QTimer ready_timer_;
    QTimer backoff_timer_;
};

namespace {
// The session thread: builds its run on itself, runs the loop, and cleans up on itself.
class SessionThread : public QThread {
  public:
    SessionThread(std::shared_ptr<RunShared> shared, int device_index, QString source, QString target, int gen)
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
            QMetaObject::invokeMethod(&session, [&session] { session.start(); }, Qt::QueuedConnection);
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

void start_session_thread(std::shared_ptr<RunShared> shared, int device_index, const QString& source_language,
                          const QString& target_language, int gen) {
    shared->live_threads.fetch_add(1);
    auto* thread = new SessionThread(std::move(shared), device_index, source_language, target_language, gen);
    thread->setObjectName(QStringLiteral("session-%1").arg(gen));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void close_session_on_loop(const std::shared_ptr<SessionLoop>& loop, quint64 connection) {
    loop->submit([ctx = loop, connection] {
        // Runs on the session thread, whose context is the SessionRun.
        if (auto* run = static_cast<SessionRun*>(ctx->context)) {
            run->close_session(connection);
        }
    });
}
