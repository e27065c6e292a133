// The fake Live API server against the service's official JavaScript SDK: if the SDK's own
// live.connect, sendRealtimeInput and callbacks work against the fake unchanged, the fake
// speaks what the service speaks (and our client, checked against the fake, does too).
#include "engine/session_setup.h"
#include "fakes/fake_live_server.h"

#include <QNetworkRequest>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QWebSocket>
#include <QtTest>

#include <algorithm>
#include <cstdio>

namespace {
const QString SDK_DIR = QStringLiteral(VANNOR_BINARY_DIR "/tests/engine/sdk");
// The exit code CTest counts as "skipped" for this test (its SKIP_RETURN_CODE).
constexpr int SDK_SKIPPED = 77;

nlohmann::json plain(const FakeLiveServer::Json& j) {
    return nlohmann::json::parse(j.dump());
}
} // namespace

// Why the check cannot run here; empty when it can.
QString sdk_missing() {
    if (QStandardPaths::findExecutable("node").isEmpty()) {
        return QStringLiteral("node is not installed");
    }
    if (!QFileInfo::exists(SDK_DIR + "/node_modules/@google/genai/package.json")) {
        return QStringLiteral("the SDK is not installed (npm ci in the build's tests/engine/sdk failed)");
    }
    return {};
}

class TestFakeLiveSdk : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void sdk_session_data() {
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QString>("api_version");
        QTest::addColumn<bool>("resumed");
        QTest::newRow("api key") << "AIzaFAKEKEY"
                                 << "v1beta" << false;
        QTest::newRow("ephemeral token") << "auth_tokens/faketoken"
                                         << "v1alpha" << false;
        QTest::newRow("api key, resumed") << "AIzaFAKEKEY"
                                          << "v1beta" << true;
    }

    void sdk_session() {
        QFETCH(QString, credential);
        QFETCH(QString, api_version);
        QFETCH(bool, resumed);
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_expected_credential(credential);
        // The enterprise form, so that the SDK's reading of the consumed index is checked too.
        fake.set_consumed_index(true);
        QString handle;
        if (resumed) {
            // A handle the fake issued on an earlier connection, which the SDK then resumes.
            handle = earlier_handle(fake, credential);
            QVERIFY(!handle.isEmpty());
        }
        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);
        // Whoever hears of a setup (the fake service's event log, the soak) sees what it resumes.
        QString handle_when_heard = QStringLiteral("(not heard)");
        connect(&fake, &FakeLiveServer::setup_received, this,
                [&](int id) { handle_when_heard = fake.connection(id)->resumption_handle; });

        QProcess node;
        node.setWorkingDirectory(SDK_DIR);
        node.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList args{SDK_DIR + "/live_check.mjs", fake.http_base(), credential, "5"};
        if (resumed) {
            args << "0" << handle;
        }
        node.start("node", args);
        QVERIFY(node.waitForStarted(10000));

        QVERIFY2(setups.wait(30000),
                 qPrintable(QString::fromUtf8(node.readAllStandardError()) + fake.faults().join(QChar(10)) +
                            QString::number(fake.attempts().size())));
        QVERIFY2(fake.faults().isEmpty(), qPrintable(fake.faults().join('\n')));
        const auto* c = fake.connection(fake.latest_connection());
        QVERIFY(c && c->setup);
        QCOMPARE(c->api_version, api_version);
        QCOMPARE(c->credential, credential);

        // The SDK's setup for the same run equals ours, field for field.
        SettingsRecord config;
        config.set("rules", "Be brief.");
        const auto ours = setup_message(build_session_setup(config, "Swedish", "English"), handle);
        QCOMPARE(QString::fromStdString(plain(*c->setup).dump()),
                 QString::fromStdString(plain(ours["setup"]).dump()));
        QCOMPARE(c->resumption_handle, handle);
        QCOMPARE(handle_when_heard, handle);
        QVERIFY(fake.refusals().empty());

        QTRY_COMPARE_WITH_TIMEOUT(fake.audio().size(), std::size_t(5), 20000);
        for (const auto& chunk : fake.audio()) {
            QCOMPARE(chunk.pcm.size(), 2048);
            QCOMPARE(chunk.mime_type, QStringLiteral("audio/pcm;rate=16000"));
        }
        QVERIFY2(fake.faults().isEmpty(), qPrintable(fake.faults().join('\n')));

        fake.send_transcription("Good");
        fake.send_transcription(" morning");
        fake.send_speech(QByteArray(960, '\x01'), "audio/pcm;rate=24000");
        fake.set_text_frames(true); // the SDK takes either kind of frame
        fake.send_turn_complete();
        fake.send_go_away("10s");
        fake.set_text_frames(false);
        QTest::qWait(300);
        fake.close_connection(1011, "Deadline expired before operation could complete.");
        QVERIFY2(node.waitForFinished(20000), qPrintable(QString::fromUtf8(node.readAllStandardError())));
        QCOMPARE(node.exitCode(), 0);

        QList<nlohmann::json> events;
        for (const QByteArray& line : node.readAllStandardOutput().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                events << nlohmann::json::parse(line.toStdString());
            }
        }
        // The fake's resumption updates come on their own clock; the SDK must hand them over
        // with the fields the client reads.
        QStringList kinds;
        QList<nlohmann::json> updates;
        for (const auto& e : events) {
            const QString kind = QString::fromStdString(e["event"].get<std::string>());
            if (kind == "resumption") {
                updates << e;
            } else {
                kinds << kind;
            }
        }
        QVERIFY(!updates.isEmpty());
        QCOMPARE(updates[0]["resumable"], true);
        QVERIFY(updates[0]["newHandle"].is_string());
        QCOMPARE(QString::fromStdString(updates[0]["newHandle"].get<std::string>()), c->handles_sent.front());
        QCOMPARE(updates[0]["lastConsumedClientMessageIndex"], "0");
        events.removeIf([](const nlohmann::json& e) { return e["event"] == "resumption"; });
        const QStringList expected{"open", "setupComplete", "connected",    "sent",   "text",
                                   "text", "speech",        "turnComplete", "goAway", "close"};
        QCOMPARE(kinds, expected);
        QCOMPARE(events[4]["text"], "Good");
        QCOMPARE(events[5]["text"], " morning");
        QCOMPARE(events[6]["mimeType"], "audio/pcm;rate=24000");
        QCOMPARE(events[6]["bytes"], 960);
        QCOMPARE(events[8]["timeLeft"], "10s");
        QCOMPARE(events[9]["code"], 1011);
        QCOMPARE(events[9]["reason"], "Deadline expired before operation could complete.");
    }

    // The SDK must fail the way it fails against the service when the fake refuses it: a wrong
    // key, and a resumption handle the service never issued.
    void sdk_refused_data() {
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QString>("handle");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong key") << "a-wrong-key"
                                   << "" << 1007 << "API key not valid. Please pass a valid API key.";
        QTest::newRow("unknown handle")
            << "the-right-key"
            << "session-9-handle-99" << 1008
            << "Session not found: the resumption handle is invalid or has expired.";
    }

    void sdk_refused() {
        QFETCH(QString, credential);
        QFETCH(QString, handle);
        QFETCH(int, code);
        QFETCH(QString, reason);
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_expected_credential("the-right-key");
        QProcess node;
        node.setWorkingDirectory(SDK_DIR);
        QStringList args{SDK_DIR + "/live_check.mjs", fake.http_base(), credential, "1"};
        if (!handle.isEmpty()) {
            args << "0" << handle;
        }
        node.start("node", args);
        QVERIFY(node.waitForStarted(10000));
        // connect() never resolves without setupComplete; the close callback still reports it.
        QByteArray seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen += node.readAllStandardOutput()).contains("\"close\""), 20000);
        node.kill();
        node.waitForFinished(5000);
        nlohmann::json close;
        for (const QByteArray& line : seen.split('\n')) {
            if (line.contains("\"close\"")) {
                close = nlohmann::json::parse(line.toStdString());
            }
        }
        QCOMPARE(close["code"].get<int>(), code);
        QCOMPARE(QString::fromStdString(close["reason"].get<std::string>()), reason);
        QVERIFY2(fake.faults().isEmpty(), qPrintable(fake.faults().join('\n')));
        QCOMPARE(fake.refusals().size(), std::size_t(1));
        QCOMPARE(fake.refusals()[0].code, code);
    }

  private:
    // Opens a session with our own client's setup and returns the first handle the fake gives.
    static QString earlier_handle(FakeLiveServer& fake, const QString& credential) {
        QWebSocket socket;
        QNetworkRequest request(
            QUrl(fake.ws_base() +
                 "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent"));
        request.setRawHeader("x-goog-api-key", credential.toUtf8());
        QString handle;
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [&](const QByteArray& frame) {
            const auto m = nlohmann::json::parse(frame.toStdString(), nullptr, false);
            if (m.contains("sessionResumptionUpdate")) {
                handle = QString::fromStdString(m["sessionResumptionUpdate"]["newHandle"].get<std::string>());
            }
        });
        QObject::connect(&socket, &QWebSocket::connected, [&] {
            SettingsRecord config;
            socket.sendTextMessage(
                QString::fromUtf8(setup_message_bytes(build_session_setup(config, "Swedish", "English"))));
        });
        QSignalSpy frames(&socket, &QWebSocket::binaryMessageReceived);
        socket.open(request);
        QDeadlineTimer deadline(10000);
        while (handle.isEmpty() &&
               frames.wait(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
        }
        socket.close();
        return handle;
    }
};

// A missing SDK is never a pass: CTest shows the test as skipped (SKIP_RETURN_CODE), and CI,
// which has node and the network, fails on a skipped must-run test.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (const QString why = sdk_missing(); !why.isEmpty()) {
        std::fprintf(stderr, "SKIP: %s\n", qPrintable(why));
        return SDK_SKIPPED;
    }
    TestFakeLiveSdk test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_fake_live_sdk.moc"
