/*
 * Accepts WebSocket clients on loopback, checks each one's path and credential, then its first
 * frame as a setup, and answers or closes as the settings say. A new connection is entered in
 * connections_ under its id and stays there after it closes, so its record can still be read. Its
 * first frame goes through on_client_setup, and audio frames after setupComplete go to
 * record_audio. A non-zero close_code marks a connection this side has ended, and further frames
 * on it are ignored. Handles and sessions outlive connections, which is how a later setup can
 * continue an earlier one.
 */
#include "fakes/fake_live_server.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

namespace {
using Json = FakeLiveServer::Json;

const QString SERVICE = QStringLiteral("/ws/google.ai.generativelanguage.");
// What the service says when it refuses a key and a handle.
const QString WRONG_KEY_REASON = QStringLiteral("API key not valid. Please pass a valid API key.");
const QString UNKNOWN_HANDLE_REASON =
    QStringLiteral("Session not found: the resumption handle is invalid or has expired.");

// The service reads its own lowerCamelCase names and also snake_case inside nested objects.
const Json* member(const Json& object, const char* camel, const char* snake = nullptr) {
    // A value that is not an object gives null instead of throwing, so nested lookups need only
    // one check at the end of the chain.
    if (!object.is_object()) {
        return nullptr;
    }
    // The camelCase name wins when both spellings are present. The pointer returned leads into the
    // caller's object and lasts only as long as that object is unchanged.
    auto it = object.find(camel);
    if (it != object.end()) {
        return &*it;
    }
    if (snake) {
        it = object.find(snake);
        if (it != object.end()) {
            return &*it;
        }
    }
    return nullptr;
}

// Tries the standard alphabet first, then the URL-safe one. Both abort on a foreign character;
// without that flag Qt skips such characters and would return damaged audio as a success. For
// example "-_8=" fails the first pass and decodes in the second to the bytes FB FF. Empty text
// decodes to an empty array, not to nullopt.
std::optional<QByteArray> decode_base64(const std::string& text) {
    const QByteArray raw = QByteArray::fromStdString(text);
    auto standard = QByteArray::fromBase64Encoding(raw, QByteArray::Base64Encoding |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (standard) {
        return *standard;
    }
    auto url = QByteArray::fromBase64Encoding(raw, QByteArray::Base64UrlEncoding |
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (url) {
        return *url;
    }
    return std::nullopt;
}
} // namespace

FakeLiveServer::FakeLiveServer(QObject* parent)
    : QObject(parent), server_(QStringLiteral("fake-live-api"), QWebSocketServer::NonSecureMode) {
    connect(&server_, &QWebSocketServer::newConnection, this, &FakeLiveServer::on_new_connection);
}

// The sockets are children of this object, so QObject's destructor deletes them after the members
// here are gone. Disconnecting each one before the abort keeps its disconnected handler from
// touching connections_ or emitting client_closed during the teardown.
FakeLiveServer::~FakeLiveServer() {
    for (auto& [id, c] : connections_) {
        if (c.socket) {
            c.socket->disconnect(this);
            c.socket->abort();
        }
    }
    server_.close();
}

bool FakeLiveServer::listen(quint16 port) {
    return server_.listen(QHostAddress::LocalHost, port);
}

// Gives the real port only once listen() has succeeded, so ws_base() and http_base() must be asked
// for after it too.
quint16 FakeLiveServer::port() const {
    return server_.serverPort();
}

QString FakeLiveServer::ws_base() const {
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

QString FakeLiveServer::http_base() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeLiveServer::pause_accepting(std::chrono::milliseconds pause) {
    server_.pauseAccepting();
    // Each call starts its own timer and the first to fire resumes accepting, so overlapping
    // pauses do not add up. With this object as the timer's context, a pause still running at
    // destruction is dropped.
    QTimer::singleShot(pause, this, [this] { server_.resumeAccepting(); });
}

void FakeLiveServer::refuse_connections(int count, int code, const QString& reason) {
    // Only stored here; on_new_connection reads it for each new client, so connections already
    // open are not affected. A count of 0 ends the refusing.
    refuse_count_ = count;
    refuse_code_ = code;
    refuse_reason_ = reason;
}

// The pointer stays valid while the server lives, because map nodes do not move and entries are
// not erased.
const FakeLiveServer::Connection* FakeLiveServer::connection(int id) const {
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

int FakeLiveServer::open_connections() const {
    int n = 0;
    for (const auto& [id, c] : connections_) {
        // The flag falls when the socket reports disconnected, so a connection whose close
        // handshake is still running counts as open.
        n += c.open ? 1 : 0;
    }
    return n;
}

FakeLiveServer::Connection* FakeLiveServer::pick(int connection) {
    // Ids only grow, so walking the map backwards meets the newest connection first. With ids 1, 2
    // and 3 and only 3 closed, -1 picks 2. An explicit id needs just a socket that still exists,
    // not an open connection.
    if (connection < 0) {
        for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
            if (it->second.open && it->second.socket) {
                return &it->second;
            }
        }
        return nullptr;
    }
    auto it = connections_.find(connection);
    return it == connections_.end() || !it->second.socket ? nullptr : &it->second;
}

void FakeLiveServer::on_new_connection() {
    // One signal may stand for several waiting clients, so the queue is emptied each time.
    while (QWebSocket* socket = server_.nextPendingConnection()) {
        // Ids start at 1, which leaves 0 free to mean "none" in latest_ and resumed_from.
        const int id = next_id_++;
        Connection& c = connections_[id];
        c.id = id;
        c.socket = socket;
        socket->setParent(this);
        const QNetworkRequest request = socket->request();
        const QUrl url = request.url();
        c.attempt.at = Clock::now();
        c.attempt.path = url.path();
        // The SDK sends "//ws/google.ai…" (base and path joined with a doubled slash). Qt reads
        // that request target as a network-path reference, takes "ws" for a host and then
        // replaces the host, leaving "/google.ai…". Put the path back as it was sent.
        if (c.attempt.path.startsWith(QLatin1String("/google.ai.generativelanguage."))) {
            c.attempt.path = QStringLiteral("//ws") + c.attempt.path;
        }
        c.attempt.query = url.query();
        c.attempt.api_key_header = request.rawHeader("x-goog-api-key");
        c.attempt.authorization = request.rawHeader("Authorization");
        latest_ = id;

        // The handlers capture the id and look the connection up again when they run. Text is
        // turned back into UTF-8 bytes so that on_frame has one parser for both frame kinds.
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, id](const QString& text) { on_frame(id, text.toUtf8(), true); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, id](const QByteArray& bytes) { on_frame(id, bytes, false); });
        // Runs whichever side ended the connection, so client_closed also follows a refusal, a
        // fault or a drop. The open flag limits it to one signal per connection.
        connect(socket, &QWebSocket::disconnected, this, [this, id] {
            auto it = connections_.find(id);
            if (it != connections_.end() && it->second.open) {
                it->second.open = false;
                Q_EMIT client_closed(id);
            }
        });

        if (refuse_count_ != 0) {
            // A positive count goes down by one for each client: with 2, the first two are refused
            // and the third passes. A negative count is left alone and so refuses without end.
            if (refuse_count_ > 0) {
                --refuse_count_;
            }
            // Set before the push_back, because attempts_ stores a copy and a later change to
            // c.attempt would not show in it.
            c.attempt.refused = true;
            attempts_.push_back(c.attempt);
            c.close_code = refuse_code_;
            socket->close(static_cast<QWebSocketProtocol::CloseCode>(refuse_code_), refuse_reason_);
            Q_EMIT attempted(id);
            continue;
        }
        attempts_.push_back(c.attempt);

        // The SDK joins its base and path with a doubled slash; the service does not mind.
        QString path = c.attempt.path;
        // Works on a copy, so the recorded attempt keeps the path as sent. One pass is not enough
        // for longer runs: "///" becomes "//" first and "/" on the second pass.
        while (path.contains(QLatin1String("//"))) {
            path.replace(QLatin1String("//"), QLatin1String("/"));
        }
        const QUrlQuery query(url);
        QString problem;
        if (path == SERVICE + QLatin1String("v1beta.GenerativeService.BidiGenerateContent")) {
            c.api_version = QStringLiteral("v1beta");
            c.method = QStringLiteral("BidiGenerateContent");
            // The header takes precedence; a key in the query is looked at only when the header is
            // absent or empty, and credential_in_query records that case.
            if (!c.attempt.api_key_header.isEmpty()) {
                c.credential = QString::fromUtf8(c.attempt.api_key_header);
            } else if (query.hasQueryItem(QStringLiteral("key"))) {
                c.credential = query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
                c.credential_in_query = true;
            }
            if (c.credential.startsWith(QLatin1String("auth_tokens/"))) {
                problem = QStringLiteral("an ephemeral token on the unconstrained method");
            }
        } else if (path ==
                   SERVICE + QLatin1String("v1alpha.GenerativeService.BidiGenerateContentConstrained")) {
            c.api_version = QStringLiteral("v1alpha");
            c.method = QStringLiteral("BidiGenerateContentConstrained");
            // The scheme name and its space are six characters, which mid(6) removes. Another
            // scheme falls through to the access_token in the query.
            if (c.attempt.authorization.startsWith("Token ")) {
                c.credential = QString::fromUtf8(c.attempt.authorization.mid(6));
            } else if (query.hasQueryItem(QStringLiteral("access_token"))) {
                c.credential = query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
                c.credential_in_query = true;
            }
        } else {
            problem = QStringLiteral("unknown path %1").arg(c.attempt.path);
        }
        // Checked only when nothing else is wrong, so an unknown path is reported as such and not
        // as a missing credential.
        if (problem.isEmpty() && c.credential.isEmpty()) {
            problem = QStringLiteral("no credential");
        }
        // Emitted before a fault closes the socket, when path, method and credential are already
        // filled in for listeners.
        Q_EMIT attempted(id);
        if (!problem.isEmpty()) {
            fault(c, problem, 1008);
        }
    }
}

// Ends a connection for a mistake in the client's protocol and keeps a line about it for faults().
// Setting close_code makes on_frame ignore whatever the client still sends, so one mistake does
// not lead to a string of further faults.
void FakeLiveServer::fault(Connection& c, const QString& text, int close_code) {
    faults_ << QStringLiteral("connection %1: %2").arg(c.id).arg(text);
    c.close_code = close_code;
    if (c.socket) {
        // A close frame has 123 bytes for the reason, so the text is cut here while faults_ keeps
        // it whole.
        c.socket->close(static_cast<QWebSocketProtocol::CloseCode>(close_code), text.left(120));
    }
}

void FakeLiveServer::on_frame(int id, const QByteArray& frame, bool text) {
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second.close_code != 0) {
        return;
    }
    Connection& c = it->second;
    // Counted before the frame is checked, so the setup brings this to 1 and messages - 1 is the
    // index of the current message, counted from 0.
    ++c.messages;
    // With exceptions off, broken JSON yields a discarded value. That is not an object, so the
    // next check catches it together with arrays, numbers and objects of the wrong size.
    const Json message = Json::parse(frame.constBegin(), frame.constEnd(), nullptr, false);
    if (!message.is_object() || message.size() != 1) {
        fault(c, QStringLiteral("a client frame that is not a JSON object with one member"), 1007);
        return;
    }
    if (!c.setup) {
        if (!message.contains("setup")) {
            fault(c, QStringLiteral("the first frame is not a setup"), 1007);
            return;
        }
        on_client_setup(c, message["setup"]);
        return;
    }
    // A setup that fails its check or is refused also sets close_code and never gets this far;
    // this catches a client that sends on while set_stall_setup holds the answer back.
    if (!c.setup_complete_sent) {
        fault(c, QStringLiteral("a frame before setupComplete"), 1007);
        return;
    }
    if (const Json* input = member(message, "realtimeInput")) {
        if (const Json* audio = member(*input, "audio")) {
            const Json* data = member(*audio, "data");
            const Json* mime = member(*audio, "mimeType", "mime_type");
            if (!data || !data->is_string() || !mime || !mime->is_string()) {
                fault(c, QStringLiteral("an audio blob without data or mimeType"), 1007);
                return;
            }
            auto pcm = decode_base64(data->get<std::string>());
            if (!pcm) {
                fault(c, QStringLiteral("audio data that is not base64"), 1007);
                return;
            }
            record_audio(c, std::move(*pcm), QString::fromStdString(mime->get<std::string>()), text);
            Q_EMIT audio_received(id);
            return;
        }
    }
    // Anything without an audio blob ends here and is no fault, including a realtimeInput that
    // carries something else.
    other_frames_ << frame;
}

void FakeLiveServer::record_audio(Connection& c, QByteArray pcm, const QString& mime, bool text) {
    // The index follows from the message count, so frames that are not audio leave gaps between
    // the indexes of chunks.
    AudioChunk chunk{c.id, Clock::now(), std::move(pcm), mime, text, c.messages - 1, false};
    // After a resume the client may send again what the old connection received last (it
    // cannot know how much of it arrived); those are the same speech, counted once.
    if (c.resend_run && c.resumed_from != 0) {
        const Connection* old = connection(c.resumed_from);
        bool same = false;
        if (old) {
            // Among the old connection's latest chunks (a client resends seconds, not minutes).
            const std::size_t n = old->audio_at.size();
            // Looks from the newest chunk back through at most 1000. With n = 1500, i runs from
            // 1500 down to 501. The sum i + 1000 is used because n - 1000 would wrap round, being
            // unsigned, when the old connection has fewer chunks.
            for (std::size_t i = n; i > 0 && i + 1000 > n && !same; --i) {
                same = audio_[old->audio_at[i - 1]].pcm == chunk.pcm;
            }
        }
        if (same) {
            chunk.resent = true;
        } else {
            // The first chunk not found ends the comparison for good. Otherwise new speech that
            // happens to have the same bytes as an old chunk, such as silence, would later be
            // taken for a resend.
            c.resend_run = false;
        }
    }
    // Taken before the push_back, when the size is exactly the index the new chunk will get.
    c.audio_at.push_back(audio_.size());
    audio_.push_back(std::move(chunk));
}

double FakeLiveServer::unique_audio_ms() const {
    double bytes = 0;
    for (const AudioChunk& chunk : audio_) {
        if (!chunk.resent) {
            bytes += chunk.pcm.size();
        }
    }
    // 16000 samples of 2 bytes are 32 bytes a millisecond, so 3200 bytes count as 100 ms. The
    // chunk's mime type is not consulted.
    return bytes / 32.0; // 16 kHz, 2 bytes a sample
}

// For a client that spoke correctly but is turned away: it is listed in refusals_ and leaves
// faults_ untouched. As in fault(), close_code is set so that later frames are ignored.
void FakeLiveServer::refuse(Connection& c, int code, const QString& reason) {
    refusals_.push_back(Refusal{c.id, code, reason});
    c.close_code = code;
    if (c.socket) {
        c.socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    }
    Q_EMIT refused(c.id);
}

void FakeLiveServer::on_client_setup(Connection& c, const Json& setup) {
    // Stored before the check, so a faulty setup can be inspected too. Its presence is also what
    // tells on_frame that the first frame has been dealt with.
    c.setup = setup;
    const QString problem = check_setup(setup);
    if (!problem.isEmpty()) {
        fault(c, problem, 1007);
        return;
    }
    // Read before anyone hears of the setup: listeners log and check the handle it resumes.
    if (const Json* resumption = member(setup, "sessionResumption", "session_resumption")) {
        if (const Json* handle = member(*resumption, "handle"); handle && handle->is_string()) {
            c.resumption_handle = QString::fromStdString(handle->get<std::string>());
        }
    }
    Q_EMIT setup_received(c.id);
    // An empty credential was already turned away in on_new_connection, so with no expected one
    // set, whatever arrives here is accepted.
    if (!expected_credential_.isEmpty() && c.credential != expected_credential_) {
        refuse(c, 1007, WRONG_KEY_REASON);
        return;
    }
    if (!c.resumption_handle.isEmpty()) {
        auto known = handles_.find(c.resumption_handle);
        // The test against end() must come first, since the rest reads the entry. Using a handle
        // does not remove it, so it can be resumed from again until it expires or forget_handles()
        // is called.
        const bool expired = known != handles_.end() && handle_lifetime_.count() > 0 &&
                             Clock::now() - known->second.issued > handle_lifetime_;
        if (known == handles_.end() || expired) {
            refuse(c, 1008, UNKNOWN_HANDLE_REASON);
            return;
        }
        c.session = known->second.session;
        // If session 1 was given handles 1 and 2, a setup naming "session-1-handle-1" still
        // continues the session, but this is false.
        c.resumed_latest = latest_handle_[c.session] == c.resumption_handle;
        c.resumed_from = known->second.connection;
        c.consumed_at_resume = known->second.consumed;
    } else {
        c.session = next_session_++;
    }
    // The session is assigned by now, but setup_complete_sent stays false, so neither handles nor
    // audio are possible on this connection.
    if (stall_setup_) {
        return;
    }
    // Must be set before the first update below, because send_resumption_update sends nothing
    // while it is false.
    c.setup_complete_sent = true;
    send_json(Json{{"setupComplete", Json::object()}}, c.id);
    Q_EMIT setup_completed(c.id);
    if (resumption_updates_) {
        send_resumption_update(c.id);
        if (resumption_interval_.count() > 0) {
            // The timer belongs to the socket and goes with it. The interval is read once here, so
            // a later set_resumption_interval applies only to connections set up after it.
            auto* timer = new QTimer(c.socket);
            timer->setInterval(resumption_interval_);
            const int id = c.id;
            connect(timer, &QTimer::timeout, this, [this, id, timer] {
                const Connection* open = connection(id);
                if (!open || !open->open || open->close_code != 0) {
                    timer->stop();
                    return;
                }
                send_resumption_update(id);
            });
            timer->start();
        }
    }
}

QString FakeLiveServer::send_resumption_update(int connection) {
    Connection* c = pick(connection);
    // After a goAway the timer keeps ticking, but its calls end here. The empty string tells the
    // caller that no handle was issued.
    if (!c || !c->setup_complete_sent || c->close_code != 0 || c->go_away_sent) {
        return {};
    }
    // Handle numbers run on across all sessions, so no two handles are alike even when sessions
    // alternate.
    const QString handle = QStringLiteral("session-%1-handle-%2").arg(c->session).arg(next_handle_++);
    // The index of the last message received: after a setup and five audio frames messages is 6
    // and this is 5. It is stored with the handle even when the update does not mention it.
    const long long consumed = c->messages - 1;
    handles_[handle] = Handle{c->session, c->id, consumed, Clock::now()};
    latest_handle_[c->session] = handle;
    c->handles_sent.push_back(handle);
    Json update{{"newHandle", handle.toStdString()}, {"resumable", true}};
    if (consumed_index_) {
        update["lastConsumedClientMessageIndex"] = std::to_string(consumed);
    }
    send_json(Json{{"sessionResumptionUpdate", update}}, c->id);
    return handle;
}

// Returns the first problem found, which on_client_setup turns into a fault with code 1007. A
// missing parent makes its children null, so a check on the innermost member covers the whole
// chain.
QString FakeLiveServer::check_setup(const Json& setup) {
    if (!setup.is_object()) {
        return QStringLiteral("setup is not an object");
    }
    const Json* model = member(setup, "model");
    if (!model || !model->is_string() ||
        !QString::fromStdString(model->get<std::string>()).startsWith(QLatin1String("models/"))) {
        return QStringLiteral("setup.model must be a string \"models/…\"");
    }
    const Json* generation = member(setup, "generationConfig", "generation_config");
    if (!generation || !generation->is_object()) {
        return QStringLiteral("setup.generationConfig missing");
    }
    const Json* modalities = member(*generation, "responseModalities", "response_modalities");
    // Compares the whole array, so ["AUDIO", "TEXT"] is rejected as well as a missing list.
    if (!modalities || *modalities != Json::array({"AUDIO"})) {
        return QStringLiteral("generationConfig.responseModalities must be [\"AUDIO\"]");
    }
    const Json* translation = member(*generation, "translationConfig", "translation_config");
    const Json* code =
        translation ? member(*translation, "targetLanguageCode", "target_language_code") : nullptr;
    if (!code || !code->is_string() || code->get<std::string>().empty()) {
        return QStringLiteral("generationConfig.translationConfig.targetLanguageCode missing");
    }
    // Optional as a whole, but once present it must name a language.
    if (const Json* speech = member(*generation, "speechConfig", "speech_config")) {
        const Json* locale = member(*speech, "languageCode", "language_code");
        if (!locale || !locale->is_string()) {
            return QStringLiteral("speechConfig.languageCode must be a string");
        }
    }
    const Json* instruction = member(setup, "systemInstruction", "system_instruction");
    const Json* parts = instruction ? member(*instruction, "parts") : nullptr;
    if (!parts || !parts->is_array() || parts->empty() || !(*parts)[0].is_object() ||
        !member((*parts)[0], "text") || !member((*parts)[0], "text")->is_string()) {
        return QStringLiteral("systemInstruction.parts[0].text missing");
    }
    const Json* realtime = member(setup, "realtimeInputConfig", "realtime_input_config");
    const Json* detection =
        realtime ? member(*realtime, "automaticActivityDetection", "automatic_activity_detection") : nullptr;
    if (!detection || !detection->is_object()) {
        return QStringLiteral("realtimeInputConfig.automaticActivityDetection missing");
    }
    const Json* sensitivity = member(*detection, "endOfSpeechSensitivity", "end_of_speech_sensitivity");
    if (!sensitivity || (*sensitivity != "END_SENSITIVITY_LOW" && *sensitivity != "END_SENSITIVITY_HIGH")) {
        return QStringLiteral("endOfSpeechSensitivity must be END_SENSITIVITY_LOW or END_SENSITIVITY_HIGH");
    }
    const Json* silence = member(*detection, "silenceDurationMs", "silence_duration_ms");
    // Both the string "500" and the number 500.0 fail here; only a JSON integer passes.
    if (!silence || !silence->is_number_integer()) {
        return QStringLiteral("silenceDurationMs must be an integer");
    }
    for (auto [camel, snake] : {std::pair{"inputAudioTranscription", "input_audio_transcription"},
                                std::pair{"outputAudioTranscription", "output_audio_transcription"}}) {
        // An empty object is enough: its presence is what is checked, not its content.
        const Json* t = member(setup, camel, snake);
        if (!t || !t->is_object()) {
            return QStringLiteral("%1 must be present").arg(QLatin1String(camel));
        }
    }
    if (const Json* resumption = member(setup, "sessionResumption", "session_resumption")) {
        if (!resumption->is_object()) {
            return QStringLiteral("sessionResumption must be an object");
        }
        const Json* handle = member(*resumption, "handle");
        // Leaving the handle out is how a client asks for a new session. An empty string or null
        // is a fault rather than a fresh start.
        if (handle && (!handle->is_string() || handle->get<std::string>().empty())) {
            return QStringLiteral("sessionResumption.handle must be a non-empty string");
        }
    }
    if (const Json* compression = member(setup, "contextWindowCompression", "context_window_compression")) {
        const Json* sliding = member(*compression, "slidingWindow", "sliding_window");
        if (!compression->is_object() || !sliding || !sliding->is_object()) {
            return QStringLiteral("contextWindowCompression.slidingWindow must be an object");
        }
    }
    return {};
}

void FakeLiveServer::send_raw(const QByteArray& bytes, bool binary, int connection) {
    Connection* c = pick(connection);
    // With no matching connection the message is silently dropped, and the send functions built on
    // this one behave the same.
    if (!c || !c->socket) {
        return;
    }
    if (binary) {
        c->socket->sendBinaryMessage(bytes);
    } else {
        // Bytes that are not valid UTF-8 are replaced in this conversion, so garbage that must
        // arrive unchanged has to go as binary.
        c->socket->sendTextMessage(QString::fromUtf8(bytes));
    }
}

void FakeLiveServer::send_json(const Json& message, int connection) {
    // dump() throws on strings that are not valid UTF-8; bytes of that kind go through send_raw
    // instead.
    send_raw(QByteArray::fromStdString(message.dump()), !text_frames_, connection);
}

void FakeLiveServer::send_transcription(const QString& text, int connection) {
    // Nested brace pairs become objects, so "hi" is sent as
    // {"serverContent":{"outputTranscription":{"text":"hi"}}}.
    send_json(Json{{"serverContent", {{"outputTranscription", {{"text", text.toStdString()}}}}}}, connection);
}

void FakeLiveServer::send_input_transcription(const QString& text, int connection) {
    send_json(Json{{"serverContent", {{"inputTranscription", {{"text", text.toStdString()}}}}}}, connection);
}

void FakeLiveServer::send_speech(const QByteArray& pcm, const QString& mime_type, int connection) {
    Json part = {
        {"inlineData", {{"mimeType", mime_type.toStdString()}, {"data", pcm.toBase64().toStdString()}}}};
    // Json::array makes parts a list of one element explicitly, leaving nothing to how a bare
    // brace list would be read.
    send_json(Json{{"serverContent", {{"modelTurn", {{"parts", Json::array({part})}}}}}}, connection);
}

void FakeLiveServer::send_turn_complete(int connection) {
    send_json(Json{{"serverContent", {{"turnComplete", true}}}}, connection);
}

void FakeLiveServer::send_go_away(const QString& time_left, int connection) {
    if (Connection* c = pick(connection)) {
        // Stops further handles on this connection but does not close it; that takes drop() or
        // close_connection().
        c->go_away_sent = true;
    }
    send_json(Json{{"goAway", {{"timeLeft", time_left.toStdString()}}}}, connection);
}

void FakeLiveServer::drop(int connection) {
    if (Connection* c = pick(connection)) {
        // Set before the abort, so a client_closed listener already finds it. 1006 is only
        // recorded: it stands for an end without a close frame and is not sent.
        c->close_code = 1006;
        c->socket->abort();
    }
}

void FakeLiveServer::close_connection(int code, const QString& reason, int connection) {
    if (Connection* c = pick(connection)) {
        // Recorded on the connection only; an end scripted this way appears in neither faults()
        // nor refusals().
        c->close_code = code;
        c->socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    }
}
