// The control API's rules without sockets: routes, messages, OSC, who may ask, and the limit
// on refused callers.
#include "control/control_protocol.h"
#include "settings/credentials_store.h"

#include <QtTest>

#include <lo/lo.h>

#include <vector>

// Feeds requests, WebSocket texts, OSC packets and caller details to the control API's functions
// and checks the command, status or refusal that comes back. The larger tests come in pairs: a
// function ending in _data fills a table, and its namesake runs once per row and fetches the
// columns by name. In the two message tables an empty action stands for a refusal, which must also
// leave an error text. Time is passed to the failure limiter as an argument, so its tests never
// sleep. The metatype declaration lets a QTest column hold ControlRoute::Kind and has to stand
// outside any namespace.
Q_DECLARE_METATYPE(ControlRoute::Kind)

namespace {

using Kind = ControlRoute::Kind;

// An OSC packet as a sender makes it (liblo's own serialiser).
QByteArray osc_packet(const char* path, const char* types = "", const char* text = nullptr, int number = 0) {
    // Each letter in types adds one argument: s adds text, i and f add number, and other letters
    // add nothing. A caller that passes an s must pass a text too, since the default is null.
    lo_message message = lo_message_new();
    for (const char* t = types; *t != '\0'; ++t) {
        if (*t == 's') {
            lo_message_add_string(message, text);
        } else if (*t == 'i') {
            lo_message_add_int32(message, number);
        } else if (*t == 'f') {
            lo_message_add_float(message, static_cast<float>(number));
        }
    }
    // The length covers the padded path, the type tags and the arguments. For /vannor/start
    // without arguments that is 16 bytes for the 13 characters and their NUL padding, plus 4 for
    // the empty type tag, so 20.
    std::size_t size = lo_message_length(message, path);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    // Given a buffer, liblo writes into it instead of allocating one, so the buffer must already
    // have the full length.
    lo_message_serialise(message, path, bytes.data(), &size);
    // The serialised bytes are a copy, so the message can go; nothing else would free it.
    lo_message_free(message);
    return bytes;
}

} // namespace

// Has no fields, so nothing carries over from one test function or row to the next.
class TestControlProtocol : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // A row streams its seven values in the order of these columns, and QTest checks each value's
    // type against its column, so a new column means a new value in every row.
    void routes_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<ControlRoute::Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("action"); // or the language asked for

        QTest::newRow("start") << "POST"
                               << "/api/start"
                               << "" << false << Kind::Action << 200 << "start";
        // The body is not looked at for an action that takes no arguments, so even broken JSON
        // gives 200.
        QTest::newRow("a body on an action without arguments is ignored")
            << "POST"
            << "/api/stop"
            << "not json" << false << Kind::Action << 200 << "stop";
        // The action's name is the whole path after /api/, inner slash included.
        QTest::newRow("speak on") << "POST"
                                  << "/api/speak/on"
                                  << "" << false << Kind::Action << 200 << "speak/on";
        QTest::newRow("screen") << "POST"
                                << "/api/screen/toggle"
                                << "{}" << false << Kind::Action << 200 << "screen/toggle";
        QTest::newRow("language") << "POST"
                                  << "/api/language"
                                  << R"({"target": "German"})" << false << Kind::Action << 200 << "language";
        // Well-formed JSON under the wrong key is still a missing argument: 400, not a command
        // with an empty target.
        QTest::newRow("language without a target")
            << "POST"
            << "/api/language"
            << R"({"lang": "German"})" << false << Kind::Refused << 400 << "";
        // A number is not turned into text; target has to be a JSON string.
        QTest::newRow("language, a number") << "POST"
                                            << "/api/language"
                                            << R"({"target": 3})" << false << Kind::Refused << 400 << "";
        QTest::newRow("language, no JSON") << "POST"
                                           << "/api/language"
                                           << "German" << false << Kind::Refused << 400 << "";
        QTest::newRow("languages") << "POST"
                                   << "/api/languages"
                                   << R"({"extra": ["French", "Polish"]})" << false << Kind::Action << 200
                                   << "languages";
        // An empty list is a valid argument and differs from a missing one.
        QTest::newRow("languages, none") << "POST"
                                         << "/api/languages"
                                         << R"({"extra": []})" << false << Kind::Action << 200 << "languages";
        // Refused for the count alone: the entries are proper strings, and a list of two passes
        // above.
        QTest::newRow("languages, four")
            << "POST"
            << "/api/languages"
            << R"({"extra": ["a","b","c","d"]})" << false << Kind::Refused << 400 << "";
        QTest::newRow("languages, not strings") << "POST"
                                                << "/api/languages"
                                                << R"({"extra": [1]})" << false << Kind::Refused << 400 << "";
        // The path is known and only the method is wrong, hence 405 and not 404.
        QTest::newRow("an action by GET") << "GET"
                                          << "/api/stop"
                                          << "" << false << Kind::Refused << 405 << "";
        QTest::newRow("state") << "GET"
                               << "/api/state"
                               << "" << false << Kind::State << 200 << "";
        // The query is split off before the path is matched, so an unknown parameter does no harm.
        QTest::newRow("state with a query") << "GET"
                                            << "/api/state?x=1"
                                            << "" << false << Kind::State << 200 << "";
        QTest::newRow("state by POST") << "POST"
                                       << "/api/state"
                                       << "" << false << Kind::Refused << 405 << "";
        QTest::newRow("caption") << "GET"
                                 << "/api/caption?lang=de"
                                 << "" << false << Kind::Caption << 200 << "de";
        // Without a lang parameter the route is still accepted, and lang stays empty.
        QTest::newRow("caption, primary") << "GET"
                                          << "/api/caption"
                                          << "" << false << Kind::Caption << 200 << "";
        QTest::newRow("events") << "GET"
                                << "/api/events"
                                << "" << true << Kind::Events << 200 << "";
        // Same method and target as the row above; the upgrade flag alone turns the accepted route
        // into a 400.
        QTest::newRow("events without upgrade") << "GET"
                                                << "/api/events"
                                                << "" << false << Kind::Refused << 400 << "";
        QTest::newRow("unknown action") << "POST"
                                        << "/api/explode"
                                        << "" << false << Kind::Refused << 404 << "";
        QTest::newRow("outside /api") << "GET"
                                      << "/"
                                      << "" << false << Kind::Refused << 404 << "";
        // The path must match as a whole. Matching by prefix would start the session here.
        QTest::newRow("a prefix is no action") << "POST"
                                               << "/api/start/now"
                                               << "" << false << Kind::Refused << 404 << "";
        // No route has this path, whether or not the dots are resolved, so it ends as an ordinary
        // 404.
        QTest::newRow("traversal") << "GET"
                                   << "/api/../etc/passwd"
                                   << "" << false << Kind::Refused << 404 << "";
    }
    void routes() {
        QFETCH(QString, method);
        QFETCH(QString, target);
        QFETCH(QString, body);
        QFETCH(bool, upgrade);
        QFETCH(ControlRoute::Kind, kind);
        QFETCH(int, status);
        QFETCH(QString, action);
        const ControlRoute route =
            route_control_request(method.toStdString(), target.toStdString(), body.toStdString(), upgrade);
        QCOMPARE(route.kind, kind);
        QCOMPARE(route.status, status);
        // What the action column means depends on the kind: the action's name, or the caption's
        // language. A refusal must explain itself, while State and Events rows are checked by kind
        // and status alone.
        if (kind == Kind::Action) {
            QCOMPARE(QString::fromUtf8(control_action_name(route.command.action)), action);
        } else if (kind == Kind::Caption) {
            QCOMPARE(QString::fromStdString(route.lang), action);
        } else if (kind == Kind::Refused) {
            QVERIFY(!route.error.empty());
        }
        // HTTP requires a 405 answer to name the methods that are allowed, so the route has to
        // supply them.
        if (status == 405) {
            QVERIFY(!route.allow.empty());
        }
    }

    void arguments_reach_the_command() {
        // The å takes two bytes in the UTF-8 body and must come back as one character, so this
        // also covers the decoding.
        auto route =
            route_control_request("POST", "/api/language", R"({"target": "Norwegian Bokmål"})", false);
        QCOMPARE(QString::fromStdString(route.command.target), QStringLiteral("Norwegian Bokmål"));
        route = route_control_request("POST", "/api/languages", R"({"extra": ["French", "Polish"]})", false);
        // Comparing vectors checks the order as well as the contents. The outer parentheses keep
        // the comma inside the braces from splitting the macro's arguments.
        QCOMPARE(route.command.extra, (std::vector<std::string>{"French", "Polish"}));
    }

    void websocket_messages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("action"); // empty: refused
        QTest::newRow("start") << R"({"action": "start"})"
                               << "start";
        // Keys that the action does not use are ignored, whatever their type: extra is a number
        // here, though languages takes a list under that key.
        QTest::newRow("mute") << R"({"action": "mute", "extra": 1})"
                              << "mute";
        QTest::newRow("language") << R"({"action": "language", "target": "German"})"
                                  << "language";
        QTest::newRow("language without target") << R"({"action": "language"})"
                                                 << "";
        QTest::newRow("unknown") << R"({"action": "reboot"})"
                                 << "";
        QTest::newRow("no action") << R"({"do": "start"})"
                                   << "";
        QTest::newRow("action not a string") << R"({"action": 1})"
                                             << "";
        // Valid JSON, but an array has no action key to read; only an object is accepted.
        QTest::newRow("not an object") << R"(["start"])"
                                       << "";
        QTest::newRow("not JSON") << "start"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void websocket_messages() {
        QFETCH(QString, text);
        QFETCH(QString, action);
        std::string error;
        // The parser reports failure twice, by an empty result and by filling error; both are
        // checked below.
        const auto command = parse_control_message(text.toStdString(), error);
        if (action.isEmpty()) {
            QVERIFY(!command);
            QVERIFY(!error.empty());
        } else {
            // Stops the row before command is dereferenced and shows the parser's own reason.
            QVERIFY2(command, error.c_str());
            QCOMPARE(QString::fromUtf8(control_action_name(command->action)), action);
            // The message does not name its channel; the parser sets it.
            QCOMPARE(command->channel, ControlChannel::WebSocket);
        }
    }

    void osc_messages_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<QString>("action"); // empty: dropped
        QTest::addColumn<QString>("target");
        QTest::newRow("start") << osc_packet("/vannor/start") << "start"
                               << "";
        // Control surfaces often send a value with each button press. An action without arguments
        // accepts the packet and leaves the value unread.
        QTest::newRow("a button's 1 is ignored") << osc_packet("/vannor/stop", "i", nullptr, 1) << "stop"
                                                 << "";
        QTest::newRow("a float too") << osc_packet("/vannor/mute", "f", nullptr, 1) << "mute"
                                     << "";
        QTest::newRow("language") << osc_packet("/vannor/language", "s", "German") << "language"
                                  << "German";
        // A packet with no arguments at all must be dropped before the first one is read.
        QTest::newRow("language needs its string") << osc_packet("/vannor/language") << ""
                                                   << "";
        QTest::newRow("language, a number") << osc_packet("/vannor/language", "i", nullptr, 3) << ""
                                            << "";
        // HTTP accepts languages as an action, so it is the OSC parser that has to turn it away.
        QTest::newRow("the extra languages are not OSC's")
            << osc_packet("/vannor/languages", "s", "French") << ""
            << "";
        QTest::newRow("another address space") << osc_packet("/other/start") << ""
                                               << "";
        QTest::newRow("unknown action") << osc_packet("/vannor/explode") << ""
                                        << "";
        QTest::newRow("empty") << QByteArray() << ""
                               << "";
        QTest::newRow("garbage") << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8) << ""
                                 << "";
        // These 13 bytes are the bare path without the NUL and padding that OSC demands.
        // QByteArray keeps a NUL just past its data, so a parser that read beyond the given size
        // would find a complete path and wrongly accept it.
        QTest::newRow("a path without its end") << QByteArray("/vannor/start", 13) << ""
                                                << "";
        QByteArray cut = osc_packet("/vannor/language", "s", "German");
        // German and its padding fill the last 8 bytes. Taking 4 away leaves Germ with no
        // terminator, while the path and the type tag still promise a whole string.
        cut.chop(4);
        QTest::newRow("a string cut short") << cut << ""
                                            << "";
        // A bundle header only: the marker with its NUL and an 8-byte time tag, 16 bytes together.
        // The length is given because the text would otherwise end at the first NUL. Bundles are
        // refused.
        QTest::newRow("a bundle") << QByteArray("#bundle\0\0\0\0\0\0\0\0\x01", 16) << ""
                                  << "";
    }
    void osc_messages() {
        QFETCH(QByteArray, packet);
        QFETCH(QString, action);
        QFETCH(QString, target);
        std::string error;
        // The size travels with the pointer because packets contain NULs and may lack a final one.
        const auto command =
            parse_control_osc(packet.constData(), static_cast<std::size_t>(packet.size()), error);
        if (action.isEmpty()) {
            QVERIFY(!command);
            QVERIFY(!error.empty());
        } else {
            QVERIFY2(command, error.c_str());
            QCOMPARE(QString::fromUtf8(control_action_name(command->action)), action);
            // For actions without arguments the expected target is empty, which shows that an
            // ignored value did not end up in it.
            QCOMPARE(QString::fromStdString(command->target), target);
            QCOMPARE(command->channel, ControlChannel::Osc);
        }
    }

    void access_data() {
        QTest::addColumn<bool>("lan");
        QTest::addColumn<QString>("authorization");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("access");
        // The results are kept as int, so ControlAccess needs no metatype declaration of its own.
        const int allowed = static_cast<int>(ControlAccess::Allowed);
        const int token = static_cast<int>(ControlAccess::NeedsToken);
        const int forbidden = static_cast<int>(ControlAccess::Forbidden);
        QTest::newRow("loopback, no token") << false << ""
                                            << "/api/start"
                                            << ""
                                            << "127.0.0.1:9899" << allowed;
        QTest::newRow("loopback, localhost") << false << ""
                                             << "/api/start"
                                             << ""
                                             << "localhost:9899" << allowed;
        QTest::newRow("loopback, IPv6") << false << ""
                                        << "/api/start"
                                        << ""
                                        << "[::1]:9899" << allowed;
        // HTTP/1.0 does not require a Host header, so an absent one must not count as a foreign
        // name.
        QTest::newRow("loopback, no Host (HTTP/1.0)") << false << ""
                                                      << "/api/start"
                                                      << ""
                                                      << "" << allowed;
        // The Host is right, but browsers add the page's origin to such a request, and a foreign
        // origin is enough to refuse it.
        QTest::newRow("loopback, a web page's request") << false << ""
                                                        << "/api/stop"
                                                        << "https://evil.example"
                                                        << "127.0.0.1:9899" << forbidden;
        QTest::newRow("loopback, a local tool's own origin") << false << ""
                                                             << "/api/events"
                                                             << "http://127.0.0.1:9899"
                                                             << "127.0.0.1:9899" << allowed;
        QTest::newRow("loopback, localhost origin") << false << ""
                                                    << "/api/stop"
                                                    << "http://localhost"
                                                    << "" << allowed;
        // The origin's host has to equal a loopback name in full; a check for how it begins would
        // let this one in.
        QTest::newRow("loopback, a look-alike origin") << false << ""
                                                       << "/api/stop"
                                                       << "http://127.0.0.1.evil.example"
                                                       << "" << forbidden;
        // In a URL the part before the @ is user information, so the host here is the name after
        // it.
        QTest::newRow("loopback, origin with credentials") << false << ""
                                                           << "/api/stop"
                                                           << "http://127.0.0.1@evil.example"
                                                           << "" << forbidden;
        // Browsers send the word null for pages with an opaque origin. It must not be treated like
        // an absent origin, which is allowed.
        QTest::newRow("loopback, null origin") << false << ""
                                               << "/api/stop"
                                               << "null"
                                               << "" << forbidden;
        // A foreign name can be made to resolve to the loopback address. There is no origin in
        // this request, so the Host header alone gives it away.
        QTest::newRow("loopback, a rebinding name") << false << ""
                                                    << "/api/stop"
                                                    << ""
                                                    << "evil.example:9899" << forbidden;
        QTest::newRow("lan, bearer") << true << "Bearer s3cret"
                                     << "/api/start"
                                     << ""
                                     << "10.0.0.2:9899" << allowed;
        // HTTP authentication schemes are compared without regard to case; the token after the
        // scheme is not covered by that.
        QTest::newRow("lan, bearer any case") << true << "bearer s3cret"
                                              << "/api/start"
                                              << ""
                                              << "" << allowed;
        // The query is a second way to hand over the token, for callers that cannot set a header.
        QTest::newRow("lan, query") << true << ""
                                    << "/api/state?token=s3cret"
                                    << ""
                                    << "" << allowed;
        QTest::newRow("lan, no token") << true << ""
                                       << "/api/start"
                                       << ""
                                       << "" << token;
        // One character short here and one too many in the next row: a match on the common
        // beginning is not enough in either direction.
        QTest::newRow("lan, wrong token") << true << "Bearer s3cre"
                                          << "/api/start"
                                          << ""
                                          << "" << token;
        QTest::newRow("lan, longer token") << true << "Bearer s3cret!"
                                           << "/api/start"
                                           << ""
                                           << "" << token;
        QTest::newRow("lan, wrong query") << true << ""
                                          << "/api/state?token=nope"
                                          << ""
                                          << "" << token;
        QTest::newRow("lan, basic auth") << true << "Basic czNjcmV0"
                                         << "/api/start"
                                         << ""
                                         << "" << token;
        // On the LAN the token decides. The same kind of foreign origin that is refused on
        // loopback passes once the token is right.
        QTest::newRow("lan, a web page with the token") << true << "Bearer s3cret"
                                                        << "/api/start"
                                                        << "https://panel.local"
                                                        << "" << allowed;
    }
    void access() {
        QFETCH(bool, lan);
        QFETCH(QString, authorization);
        QFETCH(QString, target);
        QFETCH(QString, origin);
        QFETCH(QString, host);
        QFETCH(int, access);
        const std::string a = authorization.toStdString(), t = target.toStdString(), o = origin.toStdString(),
                          h = host.toStdString();
        // The second argument is the configured token that the LAN rows are measured against; the
        // loopback rows are allowed or refused without presenting one.
        QCOMPARE(static_cast<int>(check_control_access(ControlCaller{lan, a, t, o, h}, "s3cret")), access);
    }

    void lan_without_a_token_refuses_everyone() {
        // The caller presents an empty token and the configured one is empty too. A plain
        // comparison would find them equal and let everyone in, so an unset token has to be
        // refused before comparing.
        QCOMPARE(check_control_access(ControlCaller{true, "Bearer ", "/api/start", "", ""}, ""),
                 ControlAccess::NeedsToken);
    }

    void tokens_are_long_and_new_each_time() {
        const QString a = make_secret_token();
        const QString b = make_secret_token();
        // 43 characters is the length of 32 bytes in unpadded base64url: 256 bits at 6 per
        // character, rounded up.
        QCOMPARE(a.size(), 43);
        QVERIFY(a != b);
        for (const QChar c : a) {
            // These characters need no escaping in a URL, which matters because the token may also
            // arrive in the query.
            QVERIFY(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'));
        }
    }

    void refused_callers_are_turned_away_for_a_while() {
        ControlFailureLimiter limiter;
        // The clock is read once and every later moment is worked out from it, so the outcome does
        // not depend on how fast the test runs.
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < ControlFailureLimiter::FAILURES_ALLOWED; ++i) {
            // Checked before each failure is recorded: if 5 were allowed, the caller would still
            // pass with 0 to 4 on record and be blocked once the fifth is in.
            QVERIFY(!limiter.blocked("10.0.0.9", t0));
            limiter.record_failure("10.0.0.9", t0);
        }
        QVERIFY(limiter.blocked("10.0.0.9", t0 + std::chrono::seconds(1)));
        QVERIFY(!limiter.blocked("10.0.0.10", t0)); // another address is not held back
        // The window's end is exclusive: at exactly t0 + WINDOW the address is free again.
        QVERIFY(!limiter.blocked("10.0.0.9", t0 + ControlFailureLimiter::WINDOW));
        // The count must restart with this failure. Added to the old ones, it would block the
        // address at once.
        limiter.record_failure("10.0.0.9", t0 + ControlFailureLimiter::WINDOW);
        QVERIFY(!limiter.blocked("10.0.0.9", t0 + ControlFailureLimiter::WINDOW)); // a new window
    }

    void the_limiter_stays_bounded() {
        ControlFailureLimiter limiter;
        const auto t0 = std::chrono::steady_clock::now();
        // Each i gives a different address, for example 300 ends in 1 and 44. All failures carry
        // the same time, so no entry has expired and the limit has to hold without help from
        // expiry.
        for (std::size_t i = 0; i < ControlFailureLimiter::MAX_ADDRESSES * 3; ++i) {
            limiter.record_failure("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0);
        }
        QVERIFY(limiter.remembered() <= ControlFailureLimiter::MAX_ADDRESSES);
    }

    void bodies() {
        // Compares the exact text: the state is already JSON and goes in unchanged, without being
        // parsed or quoted again.
        QCOMPARE(QString::fromStdString(control_ok_body(R"({"running":true})")),
                 QStringLiteral(R"({"ok": true, "state": {"running":true}})"));
        // The quotes in the message have to be escaped, or the body would not parse and the checks
        // below would fail.
        const auto error =
            QJsonDocument::fromJson(QByteArray::fromStdString(control_error_body("No \"key\"")));
        // The default of true makes a missing or non-boolean ok fail, where toBool() alone would
        // give false and pass.
        QCOMPARE(error["ok"].toBool(true), false);
        QCOMPARE(error["error"].toString(), QStringLiteral("No \"key\""));
        const auto reply = QJsonDocument::fromJson(
            QByteArray::fromStdString(control_ws_reply("mute", ControlReply{200, "", "{}"})));
        QCOMPARE(reply["ok"].toBool(), true);
        QCOMPARE(reply["action"].toString(), QStringLiteral("mute"));
        // The state text must be embedded as an object; put in as a quoted string it would fail
        // here.
        QVERIFY(reply["state"].isObject());
    }
};

QTEST_GUILESS_MAIN(TestControlProtocol)
#include "test_control_protocol.moc"
