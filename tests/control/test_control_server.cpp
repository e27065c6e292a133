// The control server over loopback: HTTP actions and state, the WebSocket's pushes and actions,
// OSC through liblo's own sender, the token in LAN mode, and the limits that keep a remote gone
// wrong from holding anything.
#include "control/control_server.h"

#include "outputs/caption_handler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <lo/lo.h>

#include <functional>
#include <mutex>
#include <vector>

namespace {

// Stands in for the application: carries a command out on the test's thread (as the
// application does on its UI thread) and answers with a state that counts the commands.
class RecordingDispatch : public QObject, public ControlDispatch {
  public:
    // The work is queued to this object's thread, so a command is recorded only once the test's
    // event loop turns. The lambda copies the command and takes over `done`, since both must
    // outlive this call.
    void dispatch(const ControlCommand& command, std::function<void(ControlReply)> done) override {
        QMetaObject::invokeMethod(
            this,
            [this, command, done = std::move(done)]() mutable {
                commands.push_back(command);
                // The command is already recorded when it is held back, so a test can see that it
                // arrived while the remote still waits for its answer.
                if (hold) {
                    held.push_back(std::move(done));
                    return;
                }
                ControlReply reply;
                if (command.action == ControlAction::Start && !start_possible) {
                    reply.status = 409;
                    reply.error = "Add your Gemini API key: F1 → Account";
                }
                // The count includes the command being answered, because it was pushed first: the
                // first mute after init() reads {"commands": 1}.
                reply.state_json = R"({"commands": )" + std::to_string(commands.size()) + "}";
                done(reply);
            },
            Qt::QueuedConnection);
    }
    std::vector<ControlCommand> commands; // the test's thread only
    bool start_possible = true;
    bool hold = false;
    // Answers parked while `hold` is set. A test calls them by hand, at a moment it chooses, even
    // after the server is gone.
    std::vector<std::function<void(ControlReply)>> held;
};

class FixedCaptions : public ServedCaptions {
  public:
    QString primary_caption() const override { return QStringLiteral("Guten Morgen"); }
    // No value means that no caption runs in that language, which is different from a running
    // caption with empty text; the HTTP answer shows it as "running": false.
    std::optional<QString> caption_for(std::string_view code) const override {
        if (code == "fr") {
            return QStringLiteral("Bonjour à tous");
        }
        return std::nullopt;
    }
};

// Status stays 0 when the reply carried no HTTP status, and `body` is an empty object when the
// bytes are not a JSON object.
struct Answer {
    int status = 0;
    QJsonObject body;
    QByteArray raw;
};

} // namespace

// The test functions share one dispatch and one HTTP client, and each starts a server of its own.
// Commands and HTTP replies are delivered through this thread's event loop, so a test has to wait
// with a spy or a QTRY macro before it checks them.
class TestControlServer : public QObject {
    Q_OBJECT

    RecordingDispatch dispatch_;
    QNetworkAccessManager http_;

    std::unique_ptr<ControlServer> start(ControlServerSettings settings = {}) {
        // Port 0 lets the system pick a free port, so tests don't collide with each other or with
        // a running program; server->port() tells which it was. A port set by the caller is
        // overwritten here.
        settings.port = 0;
        std::string error;
        auto server = ControlServer::start(settings, dispatch_, std::make_shared<FixedCaptions>(), error);
        // QVERIFY2 contains a bare `return`, which doesn't compile in a function that returns a
        // value. The lambda gives it a void function to leave; the failure is recorded, but this
        // function carries on.
        [&] { QVERIFY2(server, error.c_str()); }();
        return server;
    }

    Answer request(const ControlServer& server, const QByteArray& method, const QString& path,
                   const QByteArray& body = {}, const QByteArray& token = {}) {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!token.isEmpty()) {
            req.setRawHeader("Authorization", "Bearer " + token);
        }
        QNetworkReply* reply = http_.sendCustomRequest(req, method, body);
        // Creating the spy after the send loses nothing: `finished` is emitted from the event
        // loop, which doesn't turn until wait(). The same loop runs RecordingDispatch's queued
        // commands, so the action behind the request is carried out during this wait.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        [&] { QVERIFY(finished.wait(5000)); }();
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.raw = reply->readAll();
        answer.body = QJsonDocument::fromJson(answer.raw).object();
        reply->deleteLater();
        return answer;
    }

    // A request written by hand, for what a well-behaved client never sends.
    QByteArray raw_exchange(const ControlServer& server, const QByteArray& bytes) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        [&] { QVERIFY(socket.waitForConnected(3000)); }();
        socket.write(bytes);
        QByteArray got;
        // Reads until the server closes the connection or three seconds pass without data. These
        // waits block the thread without turning its event loop, so a queued command cannot run
        // meanwhile: this fits requests that the server answers by itself, without the dispatch.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(3000)) {
            got += socket.readAll();
        }
        // Bytes that came in together with the close are still in the buffer after the loop ends.
        return got + socket.readAll();
    }

  private Q_SLOTS:
    // QtTest calls this before each test function and each data row, so no command, held answer or
    // flag carries over from the one before.
    void init() {
        dispatch_.commands.clear();
        dispatch_.start_possible = true;
        dispatch_.hold = false;
        dispatch_.held.clear();
    }

    void actions_answer_with_the_state_after_them() {
        auto server = start();
        Answer a = request(*server, "POST", "/api/mute");
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body["ok"].toBool(), true);
        QCOMPARE(a.body["state"].toObject()["commands"].toInt(), 1);
        a = request(*server, "POST", "/api/language", R"({"target": "German"})");
        QCOMPARE(a.status, 200);
        QCOMPARE(dispatch_.commands.size(), std::size_t{2});
        QCOMPARE(dispatch_.commands[1].action, ControlAction::Language);
        QCOMPARE(QString::fromStdString(dispatch_.commands[1].target), QStringLiteral("German"));
        // The state read back is the one the last action left.
        a = request(*server, "GET", "/api/state");
        QCOMPARE(a.status, 200);
        // A GET answers with the bare state, while an action wraps it under "state". The count is
        // still 2, so reading the state dispatched no command.
        QCOMPARE(a.body["commands"].toInt(), 2);
    }

    void what_cannot_be_done_now_is_409_with_the_reason() {
        dispatch_.start_possible = false;
        auto server = start();
        const Answer a = request(*server, "POST", "/api/start");
        QCOMPARE(a.status, 409);
        // The default of `true` makes a missing "ok" fail the check instead of passing as false.
        QCOMPARE(a.body["ok"].toBool(true), false);
        QCOMPARE(a.body["error"].toString(), QStringLiteral("Add your Gemini API key: F1 → Account"));
    }

    void wrong_requests_reach_nothing_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown path") << QByteArray("POST") << "/api/launch" << QByteArray() << 404;
        QTest::newRow("an action by GET") << QByteArray("GET") << "/api/stop" << QByteArray() << 405;
        // The JSON breaks off after the colon, so the path and method are right and the body alone
        // causes the 400.
        QTest::newRow("a bad body") << QByteArray("POST") << "/api/language" << QByteArray("{\"target\":")
                                    << 400;
        QTest::newRow("the site root") << QByteArray("GET") << "/" << QByteArray() << 404;
    }
    void wrong_requests_reach_nothing() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        auto server = start();
        const Answer a = request(*server, method, path, body);
        QCOMPARE(a.status, status);
        QCOMPARE(a.body["ok"].toBool(true), false);
        QVERIFY(!a.body["error"].toString().isEmpty());
        QVERIFY(dispatch_.commands.empty());
    }

    void the_caption_by_language() {
        auto server = start();
        Answer a = request(*server, "GET", "/api/caption?lang=fr");
        QCOMPARE(a.body["text"].toString(), QStringLiteral("Bonjour à tous"));
        QCOMPARE(a.body["running"].toBool(), true);
        a = request(*server, "GET", "/api/caption");
        QCOMPARE(a.body["text"].toString(), QStringLiteral("Guten Morgen"));
        // FixedCaptions has no "xx", so its empty optional must come out as not running with an
        // empty text, not as the primary caption.
        a = request(*server, "GET", "/api/caption?lang=xx");
        QCOMPARE(a.body["running"].toBool(true), false);
        QCOMPARE(a.body["text"].toString(), QString());
    }

    void a_web_page_cannot_press_a_button() {
        auto server = start();
        // A browser adds Origin to a cross-site POST, and that header is what marks this request
        // as a page's. "Connection: close" asks the server to hang up after answering, which ends
        // the read loop without its three-second wait.
        const QByteArray got = raw_exchange(*server, "POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                     "Origin: https://any.site\r\nContent-Length: 0\r\n"
                                                     "Connection: close\r\n\r\n");
        QVERIFY2(got.startsWith("HTTP/1.1 403"), got.constData());
        // There is no Origin this time, but Host carries a foreign name, as it would from a page
        // whose own domain had been pointed at this machine. The loopback address alone must not
        // be enough.
        const QByteArray rebound =
            raw_exchange(*server, "POST /api/stop HTTP/1.1\r\nHost: rebind.example:9899\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
        QVERIFY2(rebound.startsWith("HTTP/1.1 403"), rebound.constData());
        QVERIFY(dispatch_.commands.empty());
    }

    void lan_mode_asks_for_the_token() {
        ControlServerSettings settings;
        settings.lan = true;
        settings.token = "tok-123";
        auto server = start(settings);
        Answer a = request(*server, "POST", "/api/stop");
        QCOMPARE(a.status, 401);
        a = request(*server, "POST", "/api/stop", {}, "wrong");
        QCOMPARE(a.status, 401);
        QVERIFY(dispatch_.commands.empty());
        a = request(*server, "POST", "/api/stop", {}, "tok-123");
        QCOMPARE(a.status, 200);
        a = request(*server, "GET", "/api/state?token=tok-123");
        QCOMPARE(a.status, 200);
        // One command from four requests: both 401s were stopped before the dispatch, and reading
        // the state is no command.
        QCOMPARE(dispatch_.commands.size(), std::size_t{1});
    }

    void a_caller_that_keeps_guessing_is_held_back() {
        ControlServerSettings settings;
        settings.lan = true;
        settings.token = "tok-123";
        auto server = start(settings);
        // Five different wrong tokens, each still judged and answered 401; the sixth request is
        // the first to be held back.
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(request(*server, "GET", "/api/state", {}, "guess" + QByteArray::number(i)).status, 401);
        }
        // Even the right token waits out the window now: a guesser learns nothing more.
        QCOMPARE(request(*server, "GET", "/api/state", {}, "tok-123").status, 429);
        QVERIFY(dispatch_.commands.empty());
    }

    void malformed_and_oversized_requests_get_an_answer_and_a_close() {
        auto server = start();
        QByteArray got = raw_exchange(*server, "GARBAGE\r\n\r\n");
        QVERIFY2(got.startsWith("HTTP/1.1 400"), got.constData());
        // A single header of 20,000 bytes, more than the server accepts for a request, has to end
        // in an answer rather than in endless buffering.
        got = raw_exchange(*server, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " +
                                        QByteArray(20000, 'a') + "\r\n\r\n");
        QVERIFY2(got.startsWith("HTTP/1.1 400"), got.constData());
        // The server still serves.
        QCOMPARE(request(*server, "GET", "/api/state").status, 200);
    }

    void a_remote_cannot_pile_up_actions() {
        ControlServerSettings settings;
        settings.max_actions_in_flight = 2;
        dispatch_.hold = true;
        auto server = start(settings);
        std::vector<QNetworkReply*> replies;
        for (int i = 0; i < 2; ++i) {
            QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/api/mute").arg(server->port())));
            replies.push_back(http_.post(req, QByteArray()));
        }
        // Both actions must be in flight before the third is sent, or it could take one of the two
        // places and not get its 503.
        QTRY_COMPARE(dispatch_.held.size(), std::size_t{2});
        QCOMPARE(request(*server, "POST", "/api/unmute").status, 503);
        for (auto& done : dispatch_.held) {
            done(ControlReply{200, {}, "{}"});
        }
        for (QNetworkReply* reply : replies) {
            // Waiting for the first reply turns the event loop, which may finish the second as
            // well. A spy made after that would wait for a signal already gone.
            if (!reply->isFinished()) {
                QSignalSpy finished(reply, &QNetworkReply::finished);
                QVERIFY(finished.wait(5000));
            }
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
        }
    }

    void an_answer_after_the_end_goes_nowhere() {
        dispatch_.hold = true;
        auto server = start();
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/api/stop").arg(server->port())));
        QNetworkReply* reply = http_.post(req, QByteArray());
        QTRY_COMPARE(dispatch_.held.size(), std::size_t{1});
        // The action is still unanswered at this point. Its callback then runs with the server
        // destroyed, so it must not reach into the server; the client sees its connection end
        // without an answer, which is an error.
        server->shutdown_and_wait();
        server.reset();
        dispatch_.held.front()(ControlReply{200, {}, "{}"});
        dispatch_.held.clear();
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(reply->isFinished() || finished.wait(5000));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        reply->deleteLater();
    }

    void the_websocket_pushes_the_state_and_takes_actions() {
        auto server = start();
        // Published before anyone is connected: the socket must receive the current state on
        // connecting, without waiting for the next change.
        server->publish_state(R"({"running": false})");
        QWebSocket socket;
        QSignalSpy messages(&socket, &QWebSocket::textMessageReceived);
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/events").arg(server->port())));
        QVERIFY(messages.wait(5000));
        QCOMPARE(QJsonDocument::fromJson(messages.takeFirst()[0].toString().toUtf8())["running"].toBool(true),
                 false);

        // A burst of changes: pushed at most ten a second, the newest last.
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 50; ++i) {
            server->publish_state(R"({"level": )" + std::to_string(i) + "}");
        }
        QTRY_VERIFY(!messages.isEmpty() &&
                    QJsonDocument::fromJson(messages.last()[0].toString().toUtf8())["level"].toInt() == 49);
        // The bound allows one push at once, one for each full 100 ms, and one to spare. After 250
        // ms that is 1 + 2 + 1 = 4 messages, against 50 published states.
        QVERIFY2(messages.size() <= 1 + static_cast<int>(clock.elapsed() / 100) + 1,
                 qPrintable(QString::number(messages.size())));
        messages.clear();

        socket.sendTextMessage(QStringLiteral(R"({"action": "language", "target": "French"})"));
        QVERIFY(messages.wait(5000));
        const QJsonObject reply =
            QJsonDocument::fromJson(messages.takeFirst()[0].toString().toUtf8()).object();
        QCOMPARE(reply["ok"].toBool(), true);
        QCOMPARE(reply["action"].toString(), QStringLiteral("language"));
        QCOMPARE(dispatch_.commands.back().channel, ControlChannel::WebSocket);
        QCOMPARE(QString::fromStdString(dispatch_.commands.back().target), QStringLiteral("French"));

        // Text that isn't JSON gets a refusal on the same socket, so the connection outlives a bad
        // message.
        socket.sendTextMessage(QStringLiteral("nonsense"));
        QVERIFY(messages.wait(5000));
        QCOMPARE(QJsonDocument::fromJson(messages.takeFirst()[0].toString().toUtf8())["ok"].toBool(true),
                 false);
    }

    void the_websocket_in_lan_mode_needs_the_token() {
        ControlServerSettings settings;
        settings.lan = true;
        settings.token = "tok-123";
        auto server = start(settings);
        QWebSocket refused;
        // QWebSocket::error names both a getter and a signal; qOverload picks the signal by its
        // argument.
        QSignalSpy refused_error(&refused, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        QSignalSpy refused_messages(&refused, &QWebSocket::textMessageReceived);
        refused.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/events").arg(server->port())));
        QVERIFY(refused_error.wait(5000));
        QVERIFY(refused_messages.isEmpty());
        QWebSocket socket;
        QSignalSpy messages(&socket, &QWebSocket::textMessageReceived);
        // The token travels in the query because a browser's WebSocket cannot set an Authorization
        // header. No state was published here, so the message sent on connecting is itself the
        // proof of being let in.
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/events?token=tok-123").arg(server->port())));
        QVERIFY(messages.wait(5000));
    }

    void osc_commands_arrive_from_allowed_senders() {
        auto server = start();
        lo_address target = lo_address_new("127.0.0.1", std::to_string(server->port()).c_str());
        // OSC pads strings to four bytes including the terminating null: the 12-character address
        // takes 16 and the empty type tag "," takes 4, which makes 20.
        QCOMPARE(lo_send(target, "/vannor/mute", ""), 20); // bytes sent
        lo_send(target, "/vannor/language", "s", "German");
        lo_send(target, "/vannor/explode", "");
        lo_send(target, "/vannor/stop", "i", 1);
        lo_address_free(target);
        // Four messages were sent and three count: the unknown "explode" is dropped without
        // disturbing the stop behind it, and stop is accepted despite its unneeded integer
        // argument.
        QTRY_COMPARE(dispatch_.commands.size(), std::size_t{3});
        QCOMPARE(dispatch_.commands[0].action, ControlAction::Mute);
        QCOMPARE(dispatch_.commands[1].action, ControlAction::Language);
        QCOMPARE(QString::fromStdString(dispatch_.commands[1].target), QStringLiteral("German"));
        QCOMPARE(dispatch_.commands[2].action, ControlAction::Stop);
        QCOMPARE(dispatch_.commands[2].channel, ControlChannel::Osc);
    }

    void osc_in_lan_mode_only_from_the_list() {
        ControlServerSettings settings;
        settings.lan = true;
        settings.token = "tok-123";
        settings.osc_allow = {"10.9.9.9"};
        auto server = start(settings);
        lo_address target = lo_address_new("127.0.0.1", std::to_string(server->port()).c_str());
        lo_send(target, "/vannor/stop", "");
        lo_address_free(target);
        // An HTTP request behind it on the same server: by the time it is answered the OSC
        // packet, sent first, has been read and dropped.
        QCOMPARE(request(*server, "GET", "/api/state", {}, "tok-123").status, 200);
        QVERIFY(dispatch_.commands.empty());

        settings.osc_allow = {"127.0.0.1"};
        // The new server starts before the assignment destroys the old one. They don't clash
        // because each gets its own port, which is also why the OSC target is built again.
        server = start(settings);
        target = lo_address_new("127.0.0.1", std::to_string(server->port()).c_str());
        lo_send(target, "/vannor/stop", "");
        lo_address_free(target);
        QTRY_COMPARE(dispatch_.commands.size(), std::size_t{1});
    }

    void a_taken_port_is_reported() {
        auto first = start();
        ControlServerSettings settings;
        settings.port = first->port();
        std::string error;
        // Calls ControlServer::start directly, since the helper would replace the taken port with
        // 0. Failure is a null pointer plus a text in `error`, not an exception.
        auto second = ControlServer::start(settings, dispatch_, nullptr, error);
        QVERIFY(!second);
        QVERIFY(!error.empty());
    }
};

QTEST_MAIN(TestControlServer)
#include "test_control_server.moc"
