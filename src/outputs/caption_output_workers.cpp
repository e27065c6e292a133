/*
 * Delivers captions to OBS over a WebSocket, to a vMix title over HTTP, and to a live stream or
 * meeting by HTTP POST. In each worker begin() returns early while an active setup is unchanged;
 * otherwise it calls end() and starts anew. OBS and the posting worker queue what line() brings
 * and drop what has grown stale, whereas the vMix worker polls the served caption. Each worker has
 * at most one request in flight, and its answer or a timer starts the next step. HTTP callbacks
 * compare a generation number, so an answer to an ended setup changes nothing.
 */
#include "outputs/caption_output_workers.h"

#include "outputs/caption_output_formats.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocketHandshakeOptions>

#include <cstdlib>

namespace {

// Never the reply's own error text: it may carry the address, and the address is a secret.
QString network_failure(QNetworkReply::NetworkError error) {
    // The transfer timeout ends a request by aborting it, which can arrive as
    // OperationCanceledError, so both codes read as a missing answer.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("no answer within %1 s").arg(OUTPUT_REQUEST_TIMEOUT_MS / 1000);
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the connection was closed");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("the secure connection failed");
    default:
        return QStringLiteral("network error %1").arg(static_cast<int>(error));
    }
}

// Uses the same output_backoff() as the retry timers, so the message and the real pause agree as
// long as the caller has counted the failure already. For failures 3 it says 4 s.
QString again_in(int failures) {
    return QStringLiteral(" (trying again in %1 s)").arg(output_backoff(failures).count() / 1000);
}

} // namespace

// Starts the request and returns at once; `done` runs later, when the reply finishes, and not at
// all once `context` is gone. Any method but GET is sent as a POST with a text/plain body; for GET
// the body is ignored.
void http_request(QNetworkAccessManager& nam, QObject* context, const QByteArray& method, const QUrl& url,
                  const QByteArray& body, std::function<void(const HttpAnswer&)> done) {
    QNetworkRequest request(url);
    request.setTransferTimeout(OUTPUT_REQUEST_TIMEOUT_MS);
    // A redirect would carry the caption (and the secret address) somewhere else: a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nullptr;
    if (method == "GET") {
        reply = nam.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        reply = nam.post(request, body);
    }
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
        reply->deleteLater();
        HttpAnswer answer;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status no HTTP response arrived, and only then is `failure` set. A 404 or 500
        // has a status and so comes back with `failure` empty, which is why callers have to test
        // both fields.
        if (!status.isValid()) {
            answer.failure = network_failure(reply->error());
        } else {
            answer.status = status.toInt();
            answer.body = reply->readAll();
        }
        done(answer);
    });
}

// --- OBS ---

ObsCaptionWorker::ObsCaptionWorker(CredentialsStore& credentials)
    : CaptionOutputWorker(credentials), reconnect_(this), pace_(this), answer_deadline_(this) {
    // All three timers are single-shot: each is armed for one reconnection, one pause or one
    // awaited answer, and started again where the next one is needed.
    reconnect_.setSingleShot(true);
    pace_.setSingleShot(true);
    answer_deadline_.setSingleShot(true);
    connect(&reconnect_, &QTimer::timeout, this, &ObsCaptionWorker::connect_now);
    connect(&pace_, &QTimer::timeout, this, &ObsCaptionWorker::send_next);
    // No Hello, Identified or answer in time: the connection is dropped and made again.
    connect(&answer_deadline_, &QTimer::timeout, this, [this] {
        // Only aborts. The retry itself comes from on_closed(), which the socket's disconnected
        // signal calls.
        if (socket_) {
            socket_->abort();
        }
    });
}

// Checks the setup in order and reports the first obstacle, without opening a socket for it. The
// key covers everything that should force a new connection, so a setting read here later has to go
// into it too.
void ObsCaptionWorker::begin(const OutputSetup& setup) {
    secret_error_.clear(); // secret() tells afresh
    // Settings saved with nothing of this output changed: the connection stays (and a refused
    // password stays refused until it changes).
    const QByteArray key = setup_fingerprint({setup.code, setup.not_running,
                                              setup.config->text(settings_keys::OBS_WEBSOCKET_URL).trimmed(),
                                              secret(OBS_WEBSOCKET_PASSWORD)});
    // A setup turned down below leaves active_ false, so the same settings are checked and
    // reported again next time. A password refused by OBS leaves active_ true and returns here.
    if (active_ && key == setup_key_) {
        return;
    }
    // Comes before the key is stored, because end() clears setup_key_.
    end();
    setup_key_ = key;
    if (!setup.not_running.isEmpty()) {
        report(OutputState::refused, setup.not_running);
        return;
    }
    if (!cea608_carries(setup.code)) {
        report(OutputState::refused,
               QStringLiteral("OBS stream captions cannot carry %1; use the live-stream caption output")
                   .arg(setup.language));
        return;
    }
    url_ = setup.config->text(settings_keys::OBS_WEBSOCKET_URL).trimmed();
    const QUrl url(url_, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss")) ||
        url.host().isEmpty()) {
        report(OutputState::refused, QStringLiteral("the OBS address is not a ws:// address"));
        return;
    }
    password_ = secret(OBS_WEBSOCKET_PASSWORD);
    // Set before the call below, since connect_now() does nothing while the worker is inactive.
    active_ = true;
    connect_now();
}

// Returns the worker to its idle state and may be called at any time, also when nothing was
// started. last_send_ is left alone, so the pause between captions holds across a quick restart.
void ObsCaptionWorker::end() {
    setup_key_.clear();
    active_ = false;
    identified_ = false;
    refused_ = false;
    in_flight_ = false;
    failures_ = 0;
    pieces_.clear();
    reconnect_.stop();
    pace_.stop();
    answer_deadline_.stop();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
}

// Opens a fresh socket for the first connection and for each retry. Queued pieces are kept, so
// captions that came in during a short outage still go out if they are not stale by then.
void ObsCaptionWorker::connect_now() {
    if (!active_ || refused_) {
        return;
    }
    identified_ = false;
    in_flight_ = false;
    if (socket_) {
        // Signals are cut before the abort. Otherwise the old socket's disconnected signal would
        // reach on_closed() while the worker is active, count a failure and schedule another
        // reconnection.
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(socket_, &QWebSocket::textMessageReceived, this, &ObsCaptionWorker::on_message);
    connect(socket_, &QWebSocket::disconnected, this, &ObsCaptionWorker::on_closed);
    QWebSocketHandshakeOptions options;
    // Asks for JSON in text frames; the worker listens to text messages only.
    options.setSubprotocols({QStringLiteral("obswebsocket.json")});
    // Runs from before the connection is made until Identified arrives, so it covers an
    // unreachable host as well as a server that accepts and then stays silent.
    answer_deadline_.start(OUTPUT_REQUEST_TIMEOUT_MS);
    socket_->open(QNetworkRequest(QUrl(url_)), options);
}

void ObsCaptionWorker::retry_later(const QString& reason) {
    // Counted first, so that the first failure waits 1 s and the message names the same pause as
    // the timer.
    ++failures_;
    report(OutputState::retrying, reason + again_in(failures_));
    reconnect_.start(output_backoff(failures_));
}

// Reached whenever the current socket closes, whether OBS ended it, the connection failed or the
// deadline aborted it. A piece already sent is not queued again, so a caption in flight at that
// moment is lost.
void ObsCaptionWorker::on_closed() {
    if (!active_ || !socket_) {
        return;
    }
    answer_deadline_.stop();
    pace_.stop();
    in_flight_ = false;
    // Kept before the flag is cleared: it tells a dropped session from a server that was never
    // reached.
    const bool was_identified = identified_;
    identified_ = false;
    const int code = socket_->closeCode();
    if (code == 4009) {
        // Trying again with the same password would be refused again: wait for a new one.
        refused_ = true;
        pieces_.clear();
        report(OutputState::refused, QStringLiteral("OBS refused the password"));
        return;
    }
    if (code == 4010) {
        // As with the password, the flag stops connect_now() and line() until a changed setup
        // makes begin() call end().
        refused_ = true;
        report(OutputState::refused,
               QStringLiteral("OBS's WebSocket server speaks another protocol version"));
        return;
    }
    retry_later(was_identified ? QStringLiteral("OBS closed the connection")
                               : QStringLiteral("OBS is not running or its WebSocket server is off"));
}

void ObsCaptionWorker::send_json(const QJsonObject& object) {
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

// Drives the session: Hello is answered with Identify, Identified opens the queue, and a request's
// answer frees the slot for the next piece. Messages of other kinds are ignored.
void ObsCaptionWorker::on_message(const QString& message) {
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
    if (!doc.isObject()) {
        return;
    }
    const QJsonObject object = doc.object();
    // The default of -1 matters: with 0 a message without "op" would be taken for a Hello.
    const int op = object.value(QLatin1String("op")).toInt(-1);
    const QJsonObject d = object.value(QLatin1String("d")).toObject();
    if (op == 0) { // Hello
        // Zero event subscriptions keep OBS from sending events, which this worker would have no
        // use for.
        QJsonObject identify{{QStringLiteral("rpcVersion"), 1}, {QStringLiteral("eventSubscriptions"), 0}};
        if (d.contains(QLatin1String("authentication"))) {
            if (password_.isEmpty()) {
                refused_ = true;
                report(OutputState::refused,
                       secret_error_.isEmpty()
                           ? QStringLiteral("OBS asks for a password and none is set")
                           : QStringLiteral("the OBS password could not be read: %1").arg(secret_error_));
                socket_->close();
                return;
            }
            const QJsonObject auth = d.value(QLatin1String("authentication")).toObject();
            identify.insert(QStringLiteral("authentication"),
                            obs_auth_string(password_, auth.value(QLatin1String("salt")).toString(),
                                            auth.value(QLatin1String("challenge")).toString()));
        }
        send_json({{QStringLiteral("op"), 1}, {QStringLiteral("d"), identify}});
        return;
    }
    if (op == 2) { // Identified
        answer_deadline_.stop();
        identified_ = true;
        // Reset only here, not when the socket opens, so a server that accepts and then drops the
        // connection still meets growing pauses.
        failures_ = 0;
        report(OutputState::ready, QStringLiteral("connected"));
        // Sends at once what was queued while the connection was down.
        send_next();
        return;
    }
    // The id has to match the request in flight, or an unrelated answer would free the slot and be
    // counted as this caption's result.
    if (op != 7 || !in_flight_ || d.value(QLatin1String("requestId")).toString() != request_id_) {
        return;
    }
    answer_deadline_.stop();
    in_flight_ = false;
    const QJsonObject status = d.value(QLatin1String("requestStatus")).toObject();
    const int code = status.value(QLatin1String("code")).toInt();
    if (code == 100) {
        report_delivered();
    } else if (code == 501) {
        // Captions of a stream that is not running are not kept for later.
        pieces_.clear();
        report(OutputState::waiting, QStringLiteral("waiting for the stream (OBS is not streaming)"));
    } else {
        // The refused piece has already left the queue, so it is not sent again; the next one gets
        // its own attempt.
        report(OutputState::retrying, QStringLiteral("OBS did not take a caption (code %1 %2)")
                                          .arg(code)
                                          .arg(status.value(QLatin1String("comment")).toString())
                                          .trimmed());
    }
    send_next();
}

void ObsCaptionWorker::line(const QString& text, const QDateTime& spoken) {
    (void)spoken;
    if (!active_ || refused_) {
        return;
    }
    // Each request replaces the whole caption on the viewer's screen: a line goes whole, in
    // pieces OBS does not cut.
    for (const QString& piece : split_caption_bytes(cea608_text(text), OBS_CAPTION_MAX_BYTES)) {
        // Every piece carries its own clock from here, which send_next() uses to drop it when it
        // gets too old. Text with no character the set carries yields no pieces.
        Piece p{piece, {}};
        p.queued.start();
        pieces_.push_back(std::move(p));
    }
    send_next();
}

// Called after each event that might allow a send: a new line, Identified, an answer or the end of
// a pause. The first test makes extra calls harmless and keeps one request in flight at a time.
void ObsCaptionWorker::send_next() {
    if (!active_ || !identified_ || in_flight_ || pace_.isActive() || !socket_) {
        return;
    }
    // Pieces are queued in order of arrival, so the front is the oldest and the loop can stop at
    // the first fresh one.
    while (!pieces_.empty() && pieces_.front().queued.elapsed() > OBS_STALE_MS) {
        pieces_.pop_front();
    }
    if (pieces_.empty()) {
        return;
    }
    if (last_send_.isValid() && last_send_.elapsed() < OUTPUT_PACE_MS) {
        // Waits only for the rest of the pause. While pace_ runs, further calls return early, so
        // the timer is not pushed back by new lines.
        pace_.start(static_cast<int>(OUTPUT_PACE_MS - last_send_.elapsed()));
        return;
    }
    const Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    request_id_ = QString::number(next_request_id_++);
    in_flight_ = true;
    last_send_.start();
    answer_deadline_.start(OUTPUT_REQUEST_TIMEOUT_MS);
    send_json({{QStringLiteral("op"), 6},
               {QStringLiteral("d"),
                QJsonObject{{QStringLiteral("requestType"), QStringLiteral("SendStreamCaption")},
                            {QStringLiteral("requestId"), request_id_},
                            {QStringLiteral("requestData"),
                             QJsonObject{{QStringLiteral("captionText"), piece.text}}}}}});
}

// --- vMix ---

VmixTitleWorker::VmixTitleWorker(CredentialsStore& credentials,
                                 std::shared_ptr<const ServedCaptions> captions)
    : CaptionOutputWorker(credentials), captions_(std::move(captions)), poll_(this), recheck_(this) {
    recheck_.setSingleShot(true);
    // Ten looks a second, but poll() sends a request only when the text has changed.
    poll_.setInterval(100);
    connect(&recheck_, &QTimer::timeout, this, &VmixTitleWorker::check_input);
    connect(&poll_, &QTimer::timeout, this, &VmixTitleWorker::poll);
}

void VmixTitleWorker::begin(const OutputSetup& setup) {
    // Any change to these five values restarts the worker, including the language code, which
    // decides whose caption is shown.
    const QByteArray key = setup_fingerprint(
        {setup.code, setup.not_running, setup.config->text(settings_keys::VMIX_URL),
         setup.config->text(settings_keys::VMIX_INPUT), setup.config->text(settings_keys::VMIX_FIELD)});
    if (active_ && key == setup_key_) {
        return;
    }
    end();
    setup_key_ = key;
    if (!setup.not_running.isEmpty()) {
        report(OutputState::refused, setup.not_running);
        return;
    }
    base_ = setup.config->text(settings_keys::VMIX_URL).trimmed();
    input_ = setup.config->text(settings_keys::VMIX_INPUT).trimmed();
    field_ = setup.config->text(settings_keys::VMIX_FIELD).trimmed();
    code_ = setup.code;
    // Tested once here, so check_input() can dereference the result for the same base_ without
    // another test.
    if (!vmix_state_url(base_)) {
        report(OutputState::refused,
               QStringLiteral("%1 is not a vMix address (http://host:port)").arg(base_));
        return;
    }
    if (input_.isEmpty() || field_.isEmpty()) {
        report(OutputState::refused, QStringLiteral("the vMix title's input and field must be set"));
        return;
    }
    // One manager per setup, so that end() can drop every open request by deleting it.
    nam_ = new QNetworkAccessManager(this);
    active_ = true;
    check_input();
}

void VmixTitleWorker::end() {
    setup_key_.clear();
    active_ = false;
    checked_ = false;
    busy_ = false;
    failures_ = 0;
    // Forgotten so that the next setup writes its text even if it equals the last one sent.
    last_sent_.reset();
    // Raised before the manager is deleted: a callback that still runs, then or later, finds
    // another number and returns.
    ++generation_;
    poll_.stop();
    recheck_.stop();
    delete nam_; // what was in flight is dropped with it
    nam_ = nullptr;
}

// Shared way back after a failed check or a failed update: polling stops, and the input has to be
// found again before more text is sent.
void VmixTitleWorker::failed(const QString& reason) {
    checked_ = false;
    poll_.stop();
    ++failures_;
    report(OutputState::retrying, reason + again_in(failures_));
    recheck_.start(output_backoff(failures_));
}

// Reads vMix's state and starts polling only if the wanted input is in it.
void VmixTitleWorker::check_input() {
    if (!active_ || busy_) {
        return;
    }
    // One flag for both the state request and the text updates, so the two never overlap.
    busy_ = true;
    const quint64 gen = generation_;
    http_request(*nam_, this, "GET", *vmix_state_url(base_), {}, [this, gen](const HttpAnswer& answer) {
        // Tested before busy_ is touched, because by now the flag may belong to a request of a
        // newer setup.
        if (gen != generation_) {
            return;
        }
        busy_ = false;
        if (!answer.failure.isEmpty()) {
            failed(QStringLiteral("vMix does not answer: %1").arg(answer.failure));
            return;
        }
        if (answer.status != 200) {
            failed(QStringLiteral("vMix answered HTTP %1").arg(answer.status));
            return;
        }
        const VmixInputs inputs = vmix_find_input(answer.body, input_);
        if (!inputs.parsed) {
            failed(QStringLiteral("vMix's answer is not its state"));
            return;
        }
        if (!inputs.found) {
            // Looked for again now and then, in case the operator adds it.
            ++failures_;
            report(OutputState::refused,
                   QStringLiteral("vMix has no input \"%1\" (inputs: %2)")
                       .arg(input_, inputs.titles.isEmpty() ? QStringLiteral("none")
                                                            : inputs.titles.join(QStringLiteral(", "))));
            recheck_.start(output_backoff(failures_));
            return;
        }
        // Set before poll() is called below, which returns while the input is unchecked. That
        // direct call shows the current caption without waiting for the first tick.
        checked_ = true;
        failures_ = 0;
        report(OutputState::ready, QStringLiteral("title \"%1\" found").arg(input_));
        poll_.start();
        poll();
    });
}

void VmixTitleWorker::poll() {
    if (!active_ || !checked_ || busy_) {
        return;
    }
    // The caption the overlay shows; "" while hidden, cleared or the language stopped.
    const QString text = captions_->caption_for(code_.toStdString()).value_or(QString()).trimmed();
    // last_sent_ has no value at first, so even an empty caption is sent once after a start; this
    // clears text left in the title. From then on only changes go out.
    if (last_sent_ && *last_sent_ == text) {
        return;
    }
    const auto url = vmix_set_text_url(base_, input_, field_, text);
    if (!url) {
        return;
    }
    busy_ = true;
    const quint64 gen = generation_;
    // Carries its own copy of the text, because the served caption may have changed before the
    // answer comes. last_sent_ has to hold what was really sent, and it moves only on HTTP 200.
    http_request(*nam_, this, "GET", *url, {}, [this, gen, text](const HttpAnswer& answer) {
        if (gen != generation_) {
            return;
        }
        busy_ = false;
        if (!answer.failure.isEmpty()) {
            failed(QStringLiteral("vMix does not answer: %1").arg(answer.failure));
        } else if (answer.status != 200) {
            failed(QStringLiteral("vMix answered HTTP %1").arg(answer.status));
        } else {
            last_sent_ = text;
            report_delivered();
            poll(); // the caption may have moved on meanwhile
        }
    });
}

// --- live stream and meeting ---

PostedCaptionWorker::PostedCaptionWorker(CredentialsStore& credentials, Kind kind)
    : CaptionOutputWorker(credentials), kind_(kind), next_(this) {
    next_.setSingleShot(true);
    // One timer serves both phases: until the sequence number is known it repeats the question,
    // afterwards it resumes posting.
    connect(&next_, &QTimer::timeout, this, [this] {
        if (!seq_known_) {
            read_seq();
        } else {
            pump();
        }
    });
}

void PostedCaptionWorker::begin(const OutputSetup& setup) {
    secret_error_.clear(); // secret() tells afresh
    // The language name is part of the key because the meeting's `lang` value is derived from it.
    const QByteArray key =
        setup_fingerprint({setup.code, setup.language, setup.not_running,
                           secret(kind_ == Kind::stream ? STREAM_CAPTIONS_URL : MEETING_CAPTIONS_URL)});
    if (active_ && key == setup_key_) {
        return;
    }
    end();
    setup_key_ = key;
    if (!setup.not_running.isEmpty()) {
        report(OutputState::refused, setup.not_running);
        return;
    }
    const bool stream = kind_ == Kind::stream;
    url_ = secret(stream ? STREAM_CAPTIONS_URL : MEETING_CAPTIONS_URL);
    if (url_.isEmpty()) {
        report(OutputState::refused,
               secret_error_.isEmpty()
                   ? QStringLiteral("no caption URL is set (Settings → Stream & meeting)")
                   : QStringLiteral("the caption URL could not be read: %1").arg(secret_error_));
        return;
    }
    if (!usable_caption_url(url_)) {
        report(OutputState::refused, QStringLiteral("the caption URL is not an http(s) address"));
        return;
    }
    nam_ = new QNetworkAccessManager(this);
    active_ = true;
    if (stream) {
        // The counter goes on from the last post to this URL, across runs and restarts.
        fingerprint_ = url_fingerprint(url_);
        last_seq_ = stored_seq_for(secret(STREAM_CAPTIONS_SEQ), fingerprint_);
        // A stream takes its number from the store and is ready at once. A meeting has to be
        // asked, and until it answers, lines wait in the queue.
        seq_known_ = true;
        report(OutputState::ready, QStringLiteral("ready"));
    } else {
        lang_ = meeting_lang_code(setup.language);
        read_seq();
    }
}

// Drops the queue and any open request. last_spoken_ and last_post_ stay, so caption times do not
// run backwards and the pause between posts holds across a restart.
void PostedCaptionWorker::end() {
    setup_key_.clear();
    active_ = false;
    seq_known_ = false;
    busy_ = false;
    refused_ = false;
    failures_ = 0;
    ++generation_;
    posts_.clear();
    next_.stop();
    delete nam_;
    nam_ = nullptr;
}

void PostedCaptionWorker::schedule(int ms) {
    // Starting a running timer replaces its deadline, so at most one wake-up is pending.
    next_.start(ms);
}

// Asks the meeting for the last number it took. pump() waits for this answer, since a guessed
// number could clash with captions posted earlier.
void PostedCaptionWorker::read_seq() {
    if (!active_ || busy_ || refused_) {
        return;
    }
    const auto url = meeting_seq_url(url_);
    if (!url) {
        return;
    }
    busy_ = true;
    const quint64 gen = generation_;
    http_request(*nam_, this, "GET", *url, {}, [this, gen](const HttpAnswer& answer) {
        if (gen != generation_) {
            return;
        }
        busy_ = false;
        if (answer.failure.isEmpty() && answer.status == 200) {
            bool ok = false;
            const qint64 seq = answer.body.trimmed().toLongLong(&ok);
            // An answer of "41" makes the next post 42. A body that is not a positive number
            // counts as 0, and the first post is then number 1.
            last_seq_ = ok && seq > 0 ? seq : 0;
            seq_known_ = true;
            failures_ = 0;
            report(OutputState::ready, QStringLiteral("the meeting takes captions"));
            pump();
        } else if (answer.status == 400) {
            report(OutputState::waiting, QStringLiteral("waiting for the meeting to start"));
            // A meeting that has not begun is no failure: the pause is fixed and the failure count
            // stays as it was.
            schedule(MEETING_NOT_STARTED_RETRY_MS);
        } else if (answer.status == 403) {
            // Ends all attempts until begin() gets a changed setup; with the same URL it returns
            // early and the refusal stands.
            refused_ = true;
            report(
                OutputState::refused,
                QStringLiteral("the meeting refused the caption URL (HTTP 403): copy the API token again"));
        } else {
            ++failures_;
            const QString why =
                answer.failure.isEmpty() ? QStringLiteral("HTTP %1").arg(answer.status) : answer.failure;
            report(OutputState::retrying,
                   QStringLiteral("the meeting does not answer: %1").arg(why) + again_in(failures_));
            schedule(static_cast<int>(output_backoff(failures_).count()));
        }
    });
}

void PostedCaptionWorker::line(const QString& text, const QDateTime& spoken) {
    if (!active_ || refused_) {
        return;
    }
    // The stream places captions by their times: they never go back, whatever a line's source.
    QDateTime when = spoken;
    // After a line spoken at 12:00:05, one marked 12:00:03 is sent as 12:00:05, and so is one
    // without a valid time.
    if (last_spoken_.isValid() && (!when.isValid() || when < last_spoken_)) {
        when = last_spoken_;
    }
    last_spoken_ = when;
    // Sequence 0 marks a post that has no number yet; post_front() assigns it at the first
    // attempt.
    Post post{text.trimmed(), when, {}, 0};
    post.queued.start();
    posts_.push_back(std::move(post));
    pump();
}

// Sends the next post when nothing stands in its way. The test of next_ matters most: without it a
// new line would cut short the pause after a failure.
void PostedCaptionWorker::pump() {
    if (!active_ || refused_ || busy_ || !seq_known_ || next_.isActive()) {
        return;
    }
    // A stale caption is worse than none.
    int dropped = 0;
    // This also limits retries: a post that keeps failing stays at the front until it is too old.
    // A number it already had is not given to another post.
    while (!posts_.empty() && posts_.front().queued.elapsed() > OUTPUT_STALE_MS) {
        posts_.pop_front();
        ++dropped;
    }
    if (dropped > 0) {
        report(OutputState::retrying, QStringLiteral("%1 caption(s) older than 30 s dropped").arg(dropped));
    }
    if (posts_.empty()) {
        return;
    }
    if (last_post_.isValid() && last_post_.elapsed() < OUTPUT_PACE_MS) {
        schedule(static_cast<int>(OUTPUT_PACE_MS - last_post_.elapsed()));
        return;
    }
    post_front();
}

void PostedCaptionWorker::store_seq() {
    // Written in the form that stored_seq_for() reads. The fingerprint is hex digits only, so the
    // blank splits the value into exactly two parts.
    credentials_.write({{STREAM_CAPTIONS_SEQ, QStringLiteral("%1 %2").arg(last_seq_).arg(fingerprint_)}});
}

// Sends the front of the queue, which must not be empty; pump() makes sure of that. The post stays
// in place until its answer decides whether it is repeated or removed.
void PostedCaptionWorker::post_front() {
    const bool stream = kind_ == Kind::stream;
    Post& post = posts_.front();
    if (post.seq == 0) {
        // A new post takes the next number; a retry keeps its own.
        post.seq = ++last_seq_;
        // Stored before the request goes out. If the program stops in between, a number is
        // skipped, which is better than using one twice for the same URL.
        if (stream) {
            store_seq();
        }
    }
    QList<std::pair<QString, QString>> items{{QStringLiteral("seq"), QString::number(post.seq)}};
    if (!stream) {
        items.append({QStringLiteral("lang"), lang_});
    }
    const auto url = with_query_items(url_, items);
    if (!url) {
        posts_.pop_front();
        return;
    }
    // A stream gets the time line and then the caption, a meeting the bare text.
    const QByteArray body = stream ? stream_caption_body(post.spoken, post.text) : post.text.toUtf8();
    busy_ = true;
    last_post_.start();
    const quint64 gen = generation_;
    http_request(*nam_, this, "POST", *url, body, [this, gen, stream](const HttpAnswer& answer) {
        if (gen != generation_) {
            return;
        }
        busy_ = false;
        const QString where = stream ? QStringLiteral("the stream") : QStringLiteral("the meeting");
        // Failures that may pass: no answer, 408, 429 and the 5xx codes. The post keeps its place
        // and its number, and next_ tries it again after the pause.
        if (!answer.failure.isEmpty() || answer.status == 408 || answer.status == 429 ||
            answer.status >= 500) {
            ++failures_;
            const QString why =
                answer.failure.isEmpty() ? QStringLiteral("HTTP %1").arg(answer.status) : answer.failure;
            report(OutputState::retrying,
                   QStringLiteral("%1 did not take a caption: %2").arg(where, why) + again_in(failures_));
            schedule(static_cast<int>(output_backoff(failures_).count()));
            return;
        }
        // Only a meeting uses 400 to say that it has not begun. From a stream it is a refusal and
        // falls through to the test for 300 and above.
        if (!stream && answer.status == 400) {
            report(OutputState::waiting, QStringLiteral("waiting for the meeting to start"));
            schedule(MEETING_NOT_STARTED_RETRY_MS);
            return;
        }
        if (!stream && answer.status == 403) {
            refused_ = true;
            posts_.clear();
            report(
                OutputState::refused,
                QStringLiteral("the meeting refused the caption URL (HTTP 403): copy the API token again"));
            return;
        }
        // Removed after a final refusal as well as after success, so one caption that the server
        // rejects does not hold up those behind it.
        posts_.pop_front();
        failures_ = 0;
        // Redirects land here too, since http_request() does not follow them: a 302 is reported as
        // a refusal.
        if (answer.status >= 300) {
            report(OutputState::refused,
                   QStringLiteral("%1 refused a caption (HTTP %2)").arg(where).arg(answer.status));
            pump();
            return;
        }
        QString note;
        if (stream) {
            if (const auto server = stream_server_time(answer.body)) {
                // Positive when this computer is ahead, and it includes the time the answer took
                // to arrive. With the server at 12:00:00 and this clock at 12:00:07 the difference
                // is 7000 ms, shown as 7 s if it exceeds the threshold.
                const qint64 off = server->msecsTo(QDateTime::currentDateTimeUtc());
                if (std::llabs(off) > CLOCK_SKEW_NOTE_MS) {
                    note = QStringLiteral("this computer's clock is %1 s off — captions may not show")
                               .arg(std::llabs(off) / 1000);
                }
            }
        }
        report_delivered(note);
        // Goes on with the queue; if the pause since the last post is not over, pump() sets the
        // timer for the rest of it.
        pump();
    });
}
