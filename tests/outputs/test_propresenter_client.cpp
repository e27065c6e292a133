/*
 * Drives a ProPresenterClient over real loopback HTTP against a FakeProPresenter and compares the
 * exact requests, bodies and status reports that come out. A test typically hands the client a
 * SettingsRecord, lets discovery of the "Translation" Message end, empties the fake's request log,
 * then sends captions or a clear and reads the log again. The client works asynchronously, so
 * settle() has to come between an action and the checks on its outcome. Status texts gather in two
 * lists that init() empties and that the client's trouble and recovered signals fill. The helpers
 * ahead of the class build message lists and the request lines expected for a uuid.
 */
#include "fakes/fake_propresenter.h"
#include "outputs/propresenter_client.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

using OJson = nlohmann::ordered_json;

namespace {

// Method and path without host or HTTP version, the form in which the fake's request lines are
// compared.
const QByteArray STAGE_PUT = "PUT /v1/stage/message";
const QByteArray STAGE_DELETE = "DELETE /v1/stage/message";
const QString UUID = QStringLiteral("8E7C4D2A-1F3B-4C5D-9E6F-7A8B9C0D1E2F");

// One entry of the message list. A null name leaves out the "name" member and null tokens leave
// out "tokens", which is a different case from an empty token array; the discovery rows use both
// kinds of token-less Message.
OJson message(const OJson& name, const QString& uuid, const OJson& tokens) {
    OJson id = OJson::object();
    if (!name.is_null()) {
        id["name"] = name;
    }
    id["uuid"] = uuid.toStdString();
    id["index"] = 0;
    // nlohmann turns a brace list of pairs that start with a string into an object, so this is
    // {"id": {...}} and not an array.
    OJson m = {{"id", id}};
    if (!tokens.is_null()) {
        m["tokens"] = tokens;
    }
    m["theme"] = {{"name", "Lower third"}, {"uuid", "theme-1"}};
    return m;
}

// One token of a Message. A null pointer gives a token without a "name" member, the case in which
// the Message is found but captions have no token to fill.
OJson token(const char* name) {
    OJson t = OJson::object();
    if (name) {
        t["name"] = name;
    }
    t["text"] = {{"text", ""}};
    return t;
}

// The Translation Message as ProPresenter lists it, between two others.
OJson message_list_with_translation() {
    // The match sits in the middle so that taking the first or last entry would fail, and it has
    // two tokens so that the bodies show which one is filled: "Caption", the first.
    return OJson::array({message("Welcome", "uuid-welcome", OJson::array({token("Title")})),
                         message("Translation", UUID, OJson::array({token("Caption"), token("Second")})),
                         message("Offering", "uuid-offering", OJson::array())});
}

// The uuid goes in as it stands, without percent-encoding. A uuid with reserved characters
// therefore needs its expected line written out by hand, as uuid_stays_one_path_segment does.
QByteArray trigger_line(const QString& uuid = UUID) {
    return "POST /v1/message/" + uuid.toLatin1() + "/trigger";
}

QByteArray clear_line(const QString& uuid = UUID) {
    return "GET /v1/message/" + uuid.toLatin1() + "/clear";
}

// A loopback port with nothing listening on it.
quint16 unused_port() {
    // Port 0 lets the system pick a free port. The number is read while the probe still listens;
    // the probe closes as it leaves scope, after which a connection to that port finds no
    // listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Qt Test calls each private slot as a test, and a slot named like another plus "_data" supplies
// its rows. init() and cleanup() run around every row, so no row sees the client, the fake or the
// statuses of another.
class TestProPresenterClient : public QObject {
    Q_OBJECT

  private:
    // Both are created in init() and deleted in cleanup(); they are valid only while a test runs.
    FakeProPresenter* fake = nullptr;
    ProPresenterClient* client = nullptr;
    // What the client told: "trouble: …" and "recovered: …", in order.
    QStringList statuses;
    // The what-to-check line of each trouble told.
    QStringList hints;

    // Settings that point at the loopback address. Port 0 stands for the port of the running fake,
    // so the fake must have been started; tests that need a dead or a second server pass their own
    // port. The port is stored as text, like the value a user types.
    SettingsRecord settings(const QString& target = QStringLiteral("Audience + Stage"), bool enabled = true,
                            quint16 port = 0) {
        return SettingsRecord(OJson{{"pp_enabled", enabled},
                                    {"pp_host", "127.0.0.1"},
                                    {"pp_port", QString::number(port ? port : fake->port()).toStdString()},
                                    {"pp_max_chars", 80},
                                    {"pp_target", target.toStdString()}});
    }

    // Waits until every queued discovery, send and clear has ended; the client's signals of
    // those were queued before the count fell, so one pass of the event loop delivers them.
    bool settle() {
        (void)QTest::qWaitFor([this] { return client->pending_operations() == 0; }, 15000);
        // Without this pass the count could already be zero while the status lists still lack the
        // last report, and a comparison right after would see too little.
        QCoreApplication::processEvents();
        // The count is read afresh, so the result is false when the 15 s ran out and also when an
        // event just delivered has queued something new.
        return client->pending_operations() == 0;
    }

    // Leaves the discovery's GET in the fake's log, which is why callers empty the log before they
    // count the requests of a caption or a clear.
    void setup_and_discover(const SettingsRecord& cfg) {
        client->setup_propresenter(cfg);
        QVERIFY(settle());
    }

  private Q_SLOTS:
    // The fake has to listen before a test calls settings(), since that asks it for its port.
    void init() {
        fake = new FakeProPresenter;
        QVERIFY(fake->start());
        client = new ProPresenterClient;
        // What the last test's client told after its end is not this test's business.
        QCoreApplication::processEvents();
        statuses.clear();
        hints.clear();
        // With this object as context, a signal emitted on another thread is queued to the test's
        // thread, so the lists are changed on that thread alone. Each trouble adds one entry to
        // both lists, a recovery adds one to statuses only.
        connect(client, &ProPresenterClient::trouble, this, [this](const QString& text, const QString& hint) {
            statuses << QStringLiteral("trouble: ") + text;
            hints << hint;
        });
        connect(client, &ProPresenterClient::recovered, this,
                [this](const QString& text) { statuses << QStringLiteral("recovered: ") + text; });
    }

    void cleanup() {
        // The client goes first, so the server it may still be talking to outlives it.
        delete client;
        delete fake;
    }

    // The three regular choices, then stored values that name neither target in the expected
    // spelling. Those switch both targets off instead of falling back to a default.
    void targets_data() {
        QTest::addColumn<QString>("pp_target");
        QTest::addColumn<bool>("stage");
        QTest::addColumn<bool>("audience");
        QTest::newRow("audience + stage") << "Audience + Stage" << true << true;
        QTest::newRow("stage only") << "Stage only (speaker screen)" << true << false;
        QTest::newRow("audience only") << "Audience only" << false << true;
        QTest::newRow("neither word") << "Projector" << false << false;
        QTest::newRow("tests are case-sensitive") << "audience + stage" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }

    void targets() {
        QFETCH(QString, pp_target);
        QFETCH(bool, stage);
        QFETCH(bool, audience);
        // Sending is off here, yet the targets are expected to follow the setting: they are taken
        // over whether or not sending is enabled. They are also readable as soon as setup returns,
        // without settle().
        client->setup_propresenter(settings(pp_target, false));
        QCOMPARE(client->pp_to_stage(), stage);
        QCOMPARE(client->pp_to_audience(), audience);
    }

    // The state of a client that never saw settings: sending off, both targets on, 80 characters,
    // and no base address at all rather than a default one.
    void before_any_setup() {
        QCOMPARE(client->pp_enabled(), false);
        QCOMPARE(client->pp_to_stage(), true);
        QCOMPARE(client->pp_to_audience(), true);
        QCOMPARE(client->pp_max_chars(), 80);
        QVERIFY(!client->pp_base());
        // Sending never on since start-up: Clear sends nothing.
        client->_clear_propresenter();
        // Checked before settle(), which would bring the count to zero in any case: the clear must
        // not even have queued an operation.
        QCOMPARE(client->pending_operations(), 0);
        QVERIFY(settle());
        QVERIFY(fake->requests().isEmpty());
    }

    // The value arrives as JSON text so that a row can hold any JSON type. Text that reads as a
    // number is accepted, a fraction is cut and not rounded (50.7 gives 50), and zero, null or
    // unreadable text fall back to 80.
    void max_chars_data() {
        QTest::addColumn<QByteArray>("stored"); // JSON text; empty = absent
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << QByteArray() << true << 80;
        QTest::newRow("integer") << QByteArray("120") << true << 120;
        QTest::newRow("set while sending is off") << QByteArray("42") << false << 42;
        QTest::newRow("numeric text") << QByteArray("\"100\"") << true << 100;
        QTest::newRow("fraction") << QByteArray("50.7") << true << 50;
        QTest::newRow("not a number") << QByteArray("\"wide\"") << true << 80;
        QTest::newRow("zero") << QByteArray("0") << true << 80;
        QTest::newRow("null") << QByteArray("null") << true << 80;
    }

    void max_chars() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, enabled);
        QFETCH(int, expected);
        SettingsRecord cfg = settings(QStringLiteral("Audience + Stage"), enabled);
        if (stored.isEmpty()) {
            // settings() always stores 80, which is also the fallback. The member has to be
            // removed from a copy and the whole record replaced, or the "absent" row would only
            // test a stored 80.
            OJson all = cfg.snapshot();
            all.erase("pp_max_chars");
            cfg.replace(all);
        } else {
            cfg.set("pp_max_chars", OJson::parse(stored.toStdString()));
        }
        client->setup_propresenter(cfg);
        QCOMPARE(client->pp_max_chars(), expected);
        QCOMPARE(client->pp_enabled(), enabled);
        // The limit was compared right after setup, as it does not depend on discovery. This wait
        // lets the discovery of the rows with sending on end before cleanup() deletes the client.
        QVERIFY(settle());
    }

    void base_address() {
        // Host and port are left out, so the address must come from the defaults, localhost and
        // 1025. Whether something answers there depends on the machine, so this test compares no
        // statuses.
        SettingsRecord cfg(OJson{{"pp_enabled", true}});
        client->setup_propresenter(cfg);
        QCOMPARE(client->pp_base(), QStringLiteral("http://localhost:1025"));
        client->setup_propresenter(settings());
        QCOMPARE(client->pp_base(), QStringLiteral("http://127.0.0.1:%1").arg(fake->port()));
        // Sending off: the address stays what the last setup with sending on made it.
        SettingsRecord off(OJson{{"pp_enabled", false}, {"pp_host", "elsewhere"}, {"pp_port", "9"}});
        client->setup_propresenter(off);
        QCOMPARE(client->pp_base(), QStringLiteral("http://127.0.0.1:%1").arg(fake->port()));
        QVERIFY(settle());
    }

    // Each "Send to" choice, with the audience Message found and not found.
    void send_to_data() {
        QTest::addColumn<QString>("pp_target");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QList<QByteArray>>("expected");
        QTest::newRow("audience + stage, found")
            << "Audience + Stage" << true << QList<QByteArray>{STAGE_PUT, trigger_line()};
        QTest::newRow("audience + stage, not found")
            << "Audience + Stage" << false << QList<QByteArray>{STAGE_PUT};
        QTest::newRow("stage only, found")
            << "Stage only (speaker screen)" << true << QList<QByteArray>{STAGE_PUT};
        QTest::newRow("stage only, not found")
            << "Stage only (speaker screen)" << false << QList<QByteArray>{STAGE_PUT};
        QTest::newRow("audience only, found") << "Audience only" << true << QList<QByteArray>{trigger_line()};
        QTest::newRow("audience only, not found") << "Audience only" << false << QList<QByteArray>{};
        QTest::newRow("neither word, found") << "Projector" << true << QList<QByteArray>{};
    }

    void send_to() {
        QFETCH(QString, pp_target);
        QFETCH(bool, found);
        QFETCH(QList<QByteArray>, expected);
        fake->set_messages(
            found ? message_list_with_translation()
                  : OJson::array({message("Welcome", "uuid-welcome", OJson::array({token("T")}))}));
        setup_and_discover(settings(pp_target));
        // One list request is expected for every target, even for those that never trigger the
        // Message: discovery depends on sending being on, not on where captions go.
        QCOMPARE(fake->request_lines(), QList<QByteArray>{"GET /v1/messages"});
        QCOMPARE(client->pp_message_uuid().has_value(), found);
        fake->clear_requests();

        client->pp_send(QStringLiteral("Good morning"));
        QVERIFY(settle());
        QCOMPARE(fake->request_lines(), expected);
        // The two requests carry the caption differently: the PUT body is a bare JSON string, the
        // trigger body an array with one token object whose text is nested as {"text": {"text":
        // ...}}. Both are compared byte for byte, blanks after colon and comma included.
        for (const auto& request : fake->requests()) {
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            if (request.method == "PUT") {
                QCOMPARE(request.body, QByteArray("\"Good morning\""));
            } else {
                QCOMPARE(request.body,
                         QByteArray(R"([{"name": "Caption", "text": {"text": "Good morning"}}])"));
            }
        }
        // A Message that is not in the list is no trouble; nothing is reported for it.
        QCOMPARE(statuses, QStringList());
    }

    // The walk over the message list: trimmed, lower-cased, first match wins even without tokens.
    void discovery_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("uuid");       // empty = nothing found
        QTest::addColumn<QString>("token_name"); // "<none>" = found without a token name
        QTest::addColumn<QString>("status");     // the discovery report, empty = none

        // Writes a list in compact JSON. The rows below that are not valid lists pass their bytes
        // directly, which is why the column holds bytes and not a JSON value.
        auto dump = [](const OJson& j) { return QByteArray::fromStdString(j.dump()); };
        const OJson tokens = OJson::array({token("Caption")});
        QTest::newRow("spaces around the name")
            << dump(OJson::array({message(" Translation ", "u-1", tokens)})) << "u-1"
            << "Caption"
            << "";
        QTest::newRow("capitals") << dump(OJson::array({message("TRANSLATION", "u-2", tokens)})) << "u-2"
                                  << "Caption"
                                  << "";
        QTest::newRow("tab and line break around the name")
            << dump(OJson::array({message("\tTranslation\n", "u-3", tokens)})) << "u-3"
            << "Caption"
            << "";
        // The whole trimmed name has to match; a name that merely begins with the word does not
        // count.
        QTest::newRow("Translation 2 is another Message")
            << dump(OJson::array({message("Translation 2", "u-4", tokens)})) << ""
            << ""
            << "";
        // The search ends at the first matching name. Since that one has no tokens, the result is
        // "nothing found", and the usable u-6 behind it is not taken. No trouble is told either.
        QTest::newRow("two named Translation, the first without tokens")
            << dump(OJson::array(
                   {message("Translation", "u-5", OJson::array()), message("Translation", "u-6", tokens)}))
            << ""
            << ""
            << "";
        QTest::newRow("the first without a tokens member")
            << dump(OJson::array(
                   {message("Translation", "u-7", OJson()), message("Translation", "u-8", tokens)}))
            << ""
            << ""
            << "";
        QTest::newRow("first of two with tokens wins")
            << dump(OJson::array({message("translation", "u-9", OJson::array({token("First")})),
                                  message("Translation", "u-10", tokens)}))
            << "u-9"
            << "First"
            << "";
        QTest::newRow("first token without a name")
            << dump(OJson::array(
                   {message("Translation", "u-11", OJson::array({token(nullptr), token("Second")}))}))
            << "u-11"
            << "<none>"
            << "";
        // An entry without "id" and one whose id has no name are skipped without a report, and the
        // search goes on to u-12. Contrast the last row, where a name of the wrong type ends the
        // discovery with a trouble.
        QTest::newRow("messages without id or name are passed over")
            << dump(OJson::array({OJson{{"tokens", tokens}}, OJson{{"id", OJson::object()}},
                                  message("Translation", "u-12", tokens)}))
            << "u-12"
            << "Caption"
            << "";
        QTest::newRow("empty list") << QByteArray("[]") << ""
                                    << ""
                                    << "";
        // From here on the answer itself is unusable, and each row expects its own reason in the
        // parentheses.
        QTest::newRow("not JSON")
            << QByteArray("<html>busy</html>") << ""
            << ""
            << "trouble: ProPresenter: could not list messages (the answer is not JSON)";
        QTest::newRow("not a list") << QByteArray(R"({"messages": []})") << ""
                                    << ""
                                    << "trouble: ProPresenter: could not list messages (the answer is not a "
                                       "list of messages)";
        QTest::newRow("tokens but no uuid")
            << QByteArray(R"([{"id": {"name": "Translation"}, "tokens": [{"name": "Caption"}]}])") << ""
            << ""
            << "trouble: ProPresenter: could not list messages (the Translation message has no uuid)";
        QTest::newRow("a name that is not text")
            << QByteArray(R"([{"id": {"name": 7, "uuid": "x"}, "tokens": []}])") << ""
            << ""
            << "trouble: ProPresenter: could not list messages (a message name is not text)";
    }

    void discovery() {
        QFETCH(QByteArray, list);
        QFETCH(QString, uuid);
        QFETCH(QString, token_name);
        QFETCH(QString, status);
        fake->set_messages_body(list);
        setup_and_discover(settings());
        QCOMPARE(statuses, status.isEmpty() ? QStringList() : QStringList{status});
        QCOMPARE(client->pp_message_uuid().value_or(QString()), uuid);
        // value_or() below turns "no token name" into an empty text, so the case of a found
        // Message with an unnamed token needs its own check that the uuid is there and the name is
        // not.
        if (token_name == QLatin1String("<none>")) {
            QVERIFY(client->pp_message_uuid());
            QVERIFY(!client->pp_token_name());
        } else {
            QCOMPARE(client->pp_token_name().value_or(QString()), token_name);
        }

        // What a caption then does: the trigger only with a named token, the stage message always.
        fake->clear_requests();
        client->pp_send(QStringLiteral("Hello"));
        QVERIFY(settle());
        // The stage message is expected even in the rows whose discovery failed: a caption on the
        // stage does not need the Message.
        QList<QByteArray> expected{STAGE_PUT};
        if (!uuid.isEmpty() && token_name != QLatin1String("<none>")) {
            expected << trigger_line(uuid);
        }
        QCOMPARE(fake->request_lines(), expected);
        // Two expected lines mean the trigger was sent, and it is the second request, so index 1
        // holds its body.
        if (expected.size() == 2) {
            QCOMPARE(fake->requests()[1].body, QByteArray(R"([{"name": ")" + token_name.toUtf8() +
                                                          R"(", "text": {"text": "Hello"}}])"));
        }
    }

    // The Message found, its first token without a name: captions go to the stage message only,
    // and Clear still clears the Message.
    void token_without_name() {
        // The only Message has the right name and one token without a name, so a uuid is found
        // while the token name stays unset.
        fake->set_messages(OJson::array({message("Translation", UUID, OJson::array({token(nullptr)}))}));
        setup_and_discover(settings());
        fake->clear_requests();
        client->pp_send(QStringLiteral("One"));
        QVERIFY(settle());
        QCOMPARE(fake->request_lines(), QList<QByteArray>{STAGE_PUT});
        fake->clear_requests();
        client->_clear_propresenter();
        QVERIFY(settle());
        QCOMPARE(fake->request_lines(), (QList<QByteArray>{STAGE_DELETE, clear_line()}));
        QCOMPARE(statuses, QStringList());
    }

    void exact_bodies() {
        fake->set_messages(message_list_with_translation());
        setup_and_discover(settings());
        fake->clear_requests();
        // Holds a quote, a line break, letters outside ASCII and an emoji beyond 16 bits, the
        // characters for which JSON writers differ.
        client->pp_send(QString::fromUtf8("He said \"amen\"\nÞórður 😀"));
        QVERIFY(settle());
        QCOMPARE(fake->request_lines(), (QList<QByteArray>{STAGE_PUT, trigger_line()}));
        // A copy of the log that lives to the end of the test, so the two references below stay
        // valid.
        const QList<HttpRequest> requests = fake->requests();
        const HttpRequest& put = requests[0];
        const HttpRequest& post = requests[1];
        // Written out with every backslash the wire carries.
        const QByteArray stage_body = "\"He said \\\"amen\\\"\\n\\u00de\\u00f3r\\u00f0ur \\ud83d\\ude00\"";
        // The trigger carries the same escaped text as the stage message. The emoji U+1F600
        // becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give d83d and
        // whose lower ten give de00, in lower-case hex.
        const QByteArray trigger_body = "[{\"name\": \"Caption\", \"text\": {\"text\": " + stage_body + "}}]";
        QCOMPARE(put.body, stage_body);
        QCOMPARE(post.body, trigger_body);
        QCOMPARE(put.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
        // The length counts the escaped bytes that are sent, not the characters of the caption.
        QCOMPARE(put.header("Content-Length"), QByteArray::number(put.body.size()));
    }

    void json_form_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("object") << QByteArray(R"({"a":1,"b":[true,null,"x"]})")
                                << QByteArray(R"({"a": 1, "b": [true, null, "x"]})");
        // "z" stands before "a" in input and output. A JSON type that sorts its members would swap
        // them, so the value must be parsed as ordered_json.
        QTest::newRow("members keep their order")
            << QByteArray(R"({"z":{"y":"é"},"a":""})") << QByteArray(R"({"z": {"y": "\u00e9"}, "a": ""})");
        QTest::newRow("control characters")
            << QByteArray(R"("tab\tcr\rbell\u0007")") << QByteArray(R"("tab\tcr\rbell\u0007")");
        QTest::newRow("slash and backslash") << QByteArray(R"("a/b\\c")") << QByteArray(R"("a/b\\c")");
    }

    void json_form() {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, written);
        QCOMPARE(pp_json(OJson::parse(value.toStdString())), written);
    }

    // Sending turned off after having been on: Clear still hides the stage message at the old
    // address, without the audience clear (that setup forgot the Message), and reports failures.
    void clear_after_sending_turned_off() {
        // The first clear, with sending still on, is the comparison: it makes both requests, the
        // stage DELETE and then the clear of the Message.
        fake->set_messages(message_list_with_translation());
        setup_and_discover(settings());
        fake->clear_requests();
        client->_clear_propresenter();
        QVERIFY(settle());
        QCOMPARE(fake->request_lines(), (QList<QByteArray>{STAGE_DELETE, clear_line()}));

        SettingsRecord off = settings();
        off.set("pp_enabled", false);
        // A different host is stored in the same step that turns sending off. The DELETEs below
        // still reach the fake, which shows that the client kept the address of the last setup
        // with sending on.
        off.set("pp_host", "192.0.2.1");
        client->setup_propresenter(off);
        QVERIFY(settle());
        fake->clear_requests();
        for (int press = 0; press < 2; ++press) { // Clear, then Show
            client->_clear_propresenter();
        }
        QVERIFY(settle());
        // Two presses give two DELETEs: a clear that waits is not merged with the one before it,
        // unlike captions. Neither is followed by the audience clear.
        QCOMPARE(fake->request_lines(), (QList<QByteArray>{STAGE_DELETE, STAGE_DELETE}));
        QCOMPARE(statuses, QStringList());

        // With the fake gone, the failure of a clear must be told although sending is off.
        fake->stop();
        client->_clear_propresenter();
        QVERIFY(settle());
        QCOMPARE(statuses.size(), 1);
        QVERIFY2(statuses[0].startsWith("trouble: ProPresenter clear failed: "), qPrintable(statuses[0]));
    }

    // Stored with neither word: nothing is sent anywhere, while Clear still blanks.
    void target_with_neither_word() {
        fake->set_messages(message_list_with_translation());
        // Discovery runs for this target too, so the uuid is known and the clear below can address
        // the Message that no caption was sent to.
        setup_and_discover(settings(QStringLiteral("Everywhere")));
        fake->clear_requests();
        client->pp_send(QStringLiteral("Nobody sees this"));
        QVERIFY(settle());
        QVERIFY(fake->requests().isEmpty());
        client->_clear_propresenter();
        QVERIFY(settle());
        QCOMPARE(fake->request_lines(), (QList<QByteArray>{STAGE_DELETE, clear_line()}));
        QCOMPARE(statuses, QStringList());
    }

    // ProPresenter not running at Start: the discovery failure is told once, the send failures
    // after it are not told again; once it runs, the first answer says so, stage messages arrive
    // again and the Message is used from the next Start.
    void down_at_start_then_up() {
        // The client is aimed at a port where nobody listens, while the fake runs on a port of its
        // own until it is moved here further down.
        const quint16 port = unused_port();
        fake->set_messages(message_list_with_translation());
        client->setup_propresenter(settings(QStringLiteral("Audience + Stage"), true, port));
        QVERIFY(settle());
        QCOMPARE(statuses.size(), 1);
        QVERIFY2(statuses[0].startsWith("trouble: ProPresenter: could not list messages ("),
                 qPrintable(statuses[0]));
        QVERIFY(statuses[0].endsWith(')'));

        statuses.clear();
        client->pp_send(QStringLiteral("First"));
        QVERIFY(settle());
        // The wait between the two captions makes each one go out and fail by itself; sent back to
        // back, the second could simply replace the first while it waits.
        client->pp_send(QStringLiteral("Second"));
        QVERIFY(settle());
        QCOMPARE(statuses, QStringList());

        // The fake moves to the port the client has been calling all along, so the client recovers
        // without a new setup.
        fake->stop();
        QVERIFY(fake->start(port));
        client->pp_send(QStringLiteral("Third"));
        QVERIFY(settle());
        // The target includes the audience, but the failed discovery left no uuid, so the third
        // caption reaches the stage only.
        QCOMPARE(fake->request_lines(), QList<QByteArray>{STAGE_PUT});
        QCOMPARE(statuses, QStringList{"recovered: ProPresenter answers again"});

        // Discovery is not retried; the next Start finds the Message.
        statuses.clear();
        client->setup_propresenter(settings(QStringLiteral("Audience + Stage"), true, port));
        QVERIFY(settle());
        fake->clear_requests();
        client->pp_send(QStringLiteral("Fourth"));
        QVERIFY(settle());
        QCOMPARE(fake->request_lines(), (QList<QByteArray>{STAGE_PUT, trigger_line()}));
        QCOMPARE(statuses, QStringList());

        // A second spell of trouble is told again, once; turning sending off ends it quietly.
        fake->stop();
        // Two failing operations, yet one report. The check below compares only the beginning of
        // the text, as the clear may drop the caption before it leaves, and then the failure told
        // is that of the clear.
        client->pp_send(QStringLiteral("Fifth"));
        client->_clear_propresenter();
        QVERIFY(settle());
        QCOMPARE(statuses.size(), 1);
        QVERIFY2(statuses[0].startsWith("trouble: ProPresenter "), qPrintable(statuses[0]));
        client->setup_propresenter(settings(QStringLiteral("Audience + Stage"), false, port));
        QVERIFY(settle());
        QCOMPARE(statuses.size(), 2);
        // Turning sending off ends the trouble with an empty text: a listener gets the signal and
        // can take down its warning, but has nothing to announce.
        QCOMPARE(statuses[1], QStringLiteral("recovered: "));
    }

    // ProPresenter's own error statuses are not reported for sends and clears; discovery reports them.
    void answer_statuses_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("204") << 204;
        QTest::newRow("400") << 400;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }

    void answer_statuses() {
        QFETCH(int, status);
        fake->set_messages(message_list_with_translation());
        setup_and_discover(settings());
        // Set after the discovery, so the Message is known and the trigger has somewhere to go.
        fake->set_status(status);
        fake->clear_requests();
        client->pp_send(QStringLiteral("Caption"));
        QVERIFY(settle());
        // An error status of the PUT does not skip the trigger.
        QCOMPARE(fake->request_lines(), (QList<QByteArray>{STAGE_PUT, trigger_line()}));
        client->_clear_propresenter();
        QVERIFY(settle());
        // Four requests: PUT and trigger of the caption, then DELETE and Message clear. An error
        // status stops neither pair halfway.
        QCOMPARE(fake->requests().size(), 4);
        QCOMPARE(statuses, QStringList());

        // The list has a status of its own. The 204 row uses 200 here, since an answer without
        // content could not carry the list.
        fake->set_messages_status(status == 204 ? 200 : status);
        client->setup_propresenter(settings());
        QVERIFY(settle());
        if (status >= 400) {
            QCOMPARE(statuses.size(), 1);
            QVERIFY2(
                statuses[0].startsWith(
                    QStringLiteral("trouble: ProPresenter: could not list messages (HTTP %1").arg(status)),
                qPrintable(statuses[0]));
            // A failed discovery also forgets the uuid that the setup before it had found.
            QVERIFY(!client->pp_message_uuid());
        } else {
            QCOMPARE(statuses, QStringList());
            QCOMPARE(client->pp_message_uuid(), UUID);
        }
    }

    // A stalled ProPresenter: each request is bounded by its time-out, one request is out at a
    // time, the newest caption replaces the waiting one, a Clear drops it, a failed PUT skips the
    // trigger, the trouble is told once, and the callers never wait.
    void stalled_answers() {
        fake->set_messages(message_list_with_translation());
        setup_and_discover(settings());
        fake->clear_requests();
        // Far longer than the client waits, so no request gets an answer. It is set after the
        // discovery, which has to succeed for a skipped trigger to mean something.
        fake->set_delay_ms(60000);

        QElapsedTimer handed_over;
        handed_over.start();
        client->pp_send(QStringLiteral("One"));
        // "One" has to be on its way before the next captions come; otherwise "Two" could replace
        // it and the list below would start differently.
        QTRY_COMPARE(fake->requests().size(), 1);
        client->pp_send(QStringLiteral("Two"));
        client->pp_send(QStringLiteral("Three"));
        client->_clear_propresenter();
        client->pp_send(QStringLiteral("Four"));
        // The limit lies under the 2 s time-out of a single request, so a call that waited for the
        // network could not stay below it.
        QVERIFY2(handed_over.elapsed() < 1000, "pp_send and the clear returned only after the network");

        QVERIFY(settle());
        QList<QByteArray> bodies;
        for (const auto& request : fake->requests()) {
            bodies << request.line() + ' ' + request.body;
        }
        // Traced: "One" is out when "Two" waits, "Three" replaces "Two", the clear drops "Three",
        // and "Four" queues behind the clear. The PUT of "One" times out, so its trigger is
        // skipped; the DELETE times out, so the Message clear is skipped as well; then "Four"
        // leaves.
        QCOMPARE(bodies,
                 (QList<QByteArray>{STAGE_PUT + " \"One\"", STAGE_DELETE + ' ', STAGE_PUT + " \"Four\""}));
        QCOMPARE(statuses, QStringList{"trouble: ProPresenter send failed: no answer within 2 s"});
        // Every request had its own 2 s, counted from when it left.
        const auto& r = fake->requests();
        for (int i = 1; i < r.size(); ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(r[i].at - r[i - 1].at);
            // The lower bound allows 50 ms of timer slack below 2 s. The upper one leaves room for
            // a busy machine but stays under 4 s, the gap that two time-outs in a row would make.
            QVERIFY2(gap.count() >= 1950 && gap.count() < 3500, qPrintable(QString::number(gap.count())));
        }

        // The fake still stalls, so this discovery times out too. It adds no report, because the
        // trouble told above has not ended, but the uuid found earlier is gone.
        client->setup_propresenter(settings());
        QVERIFY(settle());
        QCOMPARE(statuses.size(), 1); // still the same trouble
        QVERIFY(!client->pp_message_uuid());
    }

    // A ProPresenter that answers every request in 1.9 s, captions coming every 0.25 s: no
    // failure, never two requests out at once, and the newest caption is the one that is sent.
    void slow_but_answering_data() {
        QTest::addColumn<QString>("pp_target");
        QTest::addColumn<int>("per_caption");
        QTest::newRow("stage only") << "Stage only (speaker screen)" << 1;
        QTest::newRow("audience + stage") << "Audience + Stage" << 2;
    }

    void slow_but_answering() {
        QFETCH(QString, pp_target);
        QFETCH(int, per_caption);
        fake->set_messages(message_list_with_translation());
        setup_and_discover(settings(pp_target));
        fake->clear_requests();
        // Just under the 2 s time-out. Two requests of one caption take 3.8 s together, so a
        // time-out that covered the pair instead of each request would fail here.
        fake->set_delay_ms(1900);

        int sent = 0;
        QTimer captions;
        captions.setInterval(250);
        connect(&captions, &QTimer::timeout, this, [&] {
            client->pp_send(QStringLiteral("caption %1").arg(++sent));
            // Twelve ticks of 250 ms follow caption 0, so thirteen captions arrive within about 3
            // s while one answer takes 1.9 s.
            if (sent == 12) {
                captions.stop();
            }
        });
        client->pp_send(QStringLiteral("caption 0"));
        captions.start();
        QTRY_VERIFY_WITH_TIMEOUT(!captions.isActive(), 10000);
        QVERIFY(settle());
        QCOMPARE(statuses, QStringList());

        const auto& r = fake->requests();
        // A remainder would mean a caption whose trigger was left out. For the stage alone, about
        // three requests are to be expected: caption 0 at once, the newest at 1.9 s (about caption
        // 7), and caption 12 at 3.8 s.
        QVERIFY2(r.size() % per_caption == 0 && r.size() >= 2 * per_caption,
                 qPrintable(QString::number(r.size())));
        for (int i = 1; i < r.size(); ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(r[i].at - r[i - 1].at);
            // The fake holds each answer for 1900 ms; 50 ms less is allowed for timer slack. A
            // shorter gap would mean two requests were out together.
            QVERIFY2(gap.count() >= 1850, "a request left before the one before it was answered");
        }
        QCOMPARE(r.first().body,
                 pp_target.startsWith("Stage") ? QByteArray("\"caption 0\"") : QByteArray("\"caption 0\""));
        // Steps back over the last caption's requests to its first, the PUT. With six requests and
        // two per caption this is index 4, and index 5 is the trigger.
        const QByteArray last = r[r.size() - per_caption].body;
        QCOMPARE(last, QByteArray("\"caption 12\""));
        // Latest wins: far fewer requests than captions, in the order the captions came.
        QVERIFY(r.size() / per_caption < 13);
    }

    // The answer of an older setup's discovery arrives after a newer setup: it is dropped.
    void late_discovery_of_an_older_setup() {
        // A second server plays the address of the older setup; its list does contain a
        // Translation Message, so a late answer that was used would show up as "old-uuid".
        FakeProPresenter other;
        QVERIFY(other.start());
        other.set_messages(OJson::array({message("Translation", "old-uuid", OJson::array({token("Old")}))}));
        other.set_delay_ms(1000);
        client->setup_propresenter(settings(QStringLiteral("Audience + Stage"), true, other.port()));
        // The first discovery must have reached the other server before the second setup, or there
        // would be no late answer to drop.
        QTRY_COMPARE(other.requests().size(), 1);

        // This list has no matching Message, so a uuid at the end could only stem from the older
        // setup.
        fake->set_messages(OJson::array({message("Welcome", "w", OJson::array({token("T")}))}));
        client->setup_propresenter(settings());
        QVERIFY(settle());
        QVERIFY(!client->pp_message_uuid());
        QCOMPARE(statuses, QStringList());
    }

    // Whatever ProPresenter calls its Message, the request stays on ProPresenter's own paths.
    void uuid_stays_one_path_segment() {
        // The uuid holds the characters that would change the path if sent raw: a slash opens a
        // new segment, a question mark starts the query and a hash the fragment. They must arrive
        // as %2F, %3F and %23, while dots need no encoding.
        fake->set_messages(
            OJson::array({message("Translation", "../stage/message?x#y", OJson::array({token("C")}))}));
        setup_and_discover(settings());
        fake->clear_requests();
        client->pp_send(QStringLiteral("Hi"));
        QVERIFY(settle());
        QCOMPARE(fake->request_lines(),
                 (QList<QByteArray>{STAGE_PUT, "POST /v1/message/..%2Fstage%2Fmessage%3Fx%23y/trigger"}));
    }

    // Percent-encoding leaves dots alone, so ".." would stay a step up in the path even when
    // encoded. Such a uuid is treated like a missing one, with the same report.
    void dot_segment_uuid() {
        fake->set_messages(OJson::array({message("Translation", "..", OJson::array({token("C")}))}));
        setup_and_discover(settings());
        QCOMPARE(statuses,
                 QStringList{
                     "trouble: ProPresenter: could not list messages (the Translation message has no uuid)"});
        QVERIFY(!client->pp_message_uuid());
    }

    // Values from which no plain host and port can be made: a blank, a port that is no number or
    // lies above 65535, and hosts that bring along a path or a user name and so would alter the
    // address.
    void invalid_address_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::newRow("blank in the host") << "pro presenter"
                                           << "1025";
        QTest::newRow("port not a number") << "127.0.0.1"
                                           << "ten";
        QTest::newRow("port out of range") << "127.0.0.1"
                                           << "70000";
        QTest::newRow("path in the host") << "127.0.0.1/admin"
                                          << "1025";
        QTest::newRow("user in the host") << "me@127.0.0.1"
                                          << "1025";
    }

    // A host or port that makes no valid address fails like an unreachable one, told once.
    void invalid_address() {
        // settings() supplies a working address first; the row then replaces host and port, so
        // nothing but these two can cause the failure.
        QFETCH(QString, host);
        QFETCH(QString, port);
        SettingsRecord cfg = settings();
        cfg.set("pp_host", host.toStdString());
        cfg.set("pp_port", port.toStdString());
        client->setup_propresenter(cfg);
        QVERIFY(settle());
        QCOMPARE(statuses.size(), 1);
        QVERIFY2(statuses[0].startsWith("trouble: ProPresenter: could not list messages ("),
                 qPrintable(statuses[0]));
        // The same trouble: not told again.
        client->pp_send(QStringLiteral("x"));
        // Caption and clear both meet the same bad address, and neither adds a second report.
        client->_clear_propresenter();
        QVERIFY(settle());
        QCOMPARE(statuses.size(), 1);
    }

    // Each trouble says what to check, at the address the requests went to; once the run that
    // was told of it is over (forget_trouble), the same failure is told again.
    void what_to_check_data() {
        // The cause is a keyword that what_to_check() turns into a setup. The hint may hold %1 for
        // the port, which is known only at run time.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("hint");
        QTest::newRow("nothing listening")
            << "refused"
            << "Check that ProPresenter is running, with its network API turned on, at 127.0.0.1:%1 "
               "(Settings → ProPresenter, F1).";
        QTest::newRow("an error status to the list")
            << "404"
            << "Something answered at 127.0.0.1:%1, but not as ProPresenter's network API does: check the "
               "port "
               "against ProPresenter's network settings (Settings → ProPresenter, F1).";
        QTest::newRow("a web page for the list")
            << "html"
            << "Something answered at 127.0.0.1:%1, but not as ProPresenter's network API does: check the "
               "port "
               "against ProPresenter's network settings (Settings → ProPresenter, F1).";
        QTest::newRow("no address")
            << "address"
            << "Correct ProPresenter's host and port in Settings → ProPresenter (F1).";
    }
    void what_to_check() {
        QFETCH(QString, cause);
        QFETCH(QString, hint);
        // Only "refused" needs a port without a listener. The other causes use the fake, although
        // "address" then overwrites the port with text that is no number.
        const quint16 port = cause == "refused" ? unused_port() : fake->port();
        SettingsRecord cfg = settings(QStringLiteral("Audience + Stage"), true, port);
        if (cause == "refused") {
            // Nobody listens at the port.
        } else if (cause == "404") {
            fake->set_messages_status(404);
        } else if (cause == "html") {
            fake->set_messages_body("<html>busy</html>");
        } else {
            cfg.set("pp_port", "ten");
        }
        // The hint for a bad address names no port, and arg() on a text without a place marker
        // would only print a warning.
        const QString expected = hint.contains("%1") ? hint.arg(port) : hint;
        client->setup_propresenter(cfg);
        QVERIFY(settle());
        // The hint must name the address that was called, down to the port; the status text is
        // compared further down by its beginning only.
        QCOMPARE(hints, QStringList{expected});
        // The same failure within the run: told once.
        client->setup_propresenter(cfg);
        QVERIFY(settle());
        QCOMPARE(hints.size(), 1);
        // The run is over; the next Start's failure is told anew.
        client->forget_trouble();
        client->setup_propresenter(cfg);
        QVERIFY(settle());
        QCOMPARE(statuses.size(), 2);
        QVERIFY2(statuses[1].startsWith("trouble: ProPresenter: could not list messages ("),
                 qPrintable(statuses[1]));
        QCOMPARE(hints, (QStringList{expected, expected}));
    }

    // pp_send is safe from any thread; a burst of captions ends with the newest on the stage,
    // those in between may be skipped, and none is sent after a newer one.
    void send_from_another_thread() {
        fake->set_messages(message_list_with_translation());
        // With the stage as the only target each caption makes one request, so the bodies can be
        // compared as a plain sequence.
        setup_and_discover(settings(QStringLiteral("Stage only (speaker screen)")));
        fake->clear_requests();
        QThread* sender = QThread::create([this] {
            for (int i = 0; i < 5; ++i) {
                client->pp_send(QStringLiteral("caption %1").arg(i));
            }
        });
        sender->start();
        // Waiting blocks this thread's event loop, so a pp_send that needed that loop to return
        // would run into the 5 s here. The thread has to be finished before it is deleted.
        QVERIFY(sender->wait(5000));
        delete sender;
        QVERIFY(settle());
        QStringList bodies;
        for (const auto& request : fake->requests()) {
            bodies << QString::fromUtf8(request.body);
        }
        QVERIFY(!bodies.isEmpty());
        QCOMPARE(bodies.last(), QStringLiteral("\"caption 4\""));
        // Sorted order equals sending order because the numbers have a single digit; from "caption
        // 10" on, text order would no longer follow the count.
        QStringList sorted = bodies;
        sorted.sort();
        QCOMPARE(bodies, sorted);
        QCOMPARE(statuses, QStringList());
    }

    // A Clear pressed while a caption's stage message is on its way: the caption waiting behind
    // it is dropped and its audience trigger is not sent.
    void clear_overtakes_waiting_captions() {
        fake->set_messages(message_list_with_translation());
        setup_and_discover(settings());
        fake->clear_requests();
        // Long enough to keep the first PUT open while the next caption and the clear come in, and
        // far below the time-out, so that the PUT succeeds and the missing trigger is due to the
        // clear alone.
        fake->set_delay_ms(300);
        client->pp_send(QStringLiteral("Before the clear"));
        QTRY_COMPARE(fake->requests().size(), 1);
        client->pp_send(QStringLiteral("Also before"));
        client->_clear_propresenter();
        QVERIFY(settle());
        // The PUT already on its way is allowed to end; its trigger and the waiting caption are
        // gone, and the clear follows with both of its requests. The screens thus end up blank,
        // with nothing sent after the clear.
        QCOMPARE(fake->request_lines(), (QList<QByteArray>{STAGE_PUT, STAGE_DELETE, clear_line()}));
        QCOMPARE(fake->requests()[0].body, QByteArray("\"Before the clear\""));
        QCOMPARE(statuses, QStringList());
    }
};

// The main without a GUI still gives a QCoreApplication, whose event loop the sockets, timers and
// queued signals need. The moc output is included below because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestProPresenterClient)
#include "test_propresenter_client.moc"
