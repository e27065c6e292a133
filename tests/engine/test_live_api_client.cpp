/*
 * Tests how an endpoint is built from a base address and a credential, and how LiveApiClient
 * behaves over real local sockets, from the handshake to the end of a session. The session tests
 * share one path: connect_session takes the endpoint and the setup bytes, the client answers with
 * opened or open_failed, then passes on frames through message_received and ends with closed. Each
 * signal is counted by a QSignalSpy created before connecting, and the waits run the event loop
 * that the sockets need. The peer is a FakeLiveServer told beforehand how to behave, or a bare
 * QTcpServer where the handshake itself has to be malformed.
 */
#include "engine/live_api_client.h"
#include "engine/session_setup.h"
#include "fakes/fake_live_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <unistd.h>

namespace {
// The resident size of this process.
long rss_kib() {
    // The second field of statm counts resident pages, so it is multiplied by the page size in
    // KiB: with 4096-byte pages, 500 pages give 500 * 4 = 2000 KiB. A result of 0 means that no
    // reading was possible.
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Starts from a fresh SettingsRecord on every call, so session_roundtrip can call it a second time
// and compare the result with what the fake received.
QByteArray test_setup() {
    SettingsRecord config;
    return setup_message_bytes(build_session_setup(config, "Swedish", "English"));
}

// Makes 1024 samples of 16 bits, hence 2048 bytes, or 64 ms at 16000 Hz. The sign flips with each
// sample: tone_chunk(1000) starts -1000, 1000, -1000. Different amplitudes give different bytes,
// which lets a test tell which chunk arrived. The amplitude has to fit in a qint16.
QByteArray tone_chunk(int amplitude) {
    QByteArray pcm(2048, '\0');
    auto* s = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < 1024; ++i) {
        s[i] = static_cast<qint16>(i % 2 ? amplitude : -amplitude);
    }
    return pcm;
}
} // namespace

class TestLiveApiClient : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void endpoint_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        const QString beta = "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";
        const QString alpha =
            "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContentConstrained";
        QTest::newRow("api key") << "wss://generativelanguage.googleapis.com"
                                 << "AIzaSECRET"
                                 << "wss://generativelanguage.googleapis.com" + beta
                                 << QByteArray("x-goog-api-key") << QByteArray("AIzaSECRET");
        QTest::newRow("ephemeral token")
            << "wss://generativelanguage.googleapis.com"
            << "auth_tokens/SECRET"
            << "wss://generativelanguage.googleapis.com" + alpha << QByteArray("Authorization")
            << QByteArray("Token auth_tokens/SECRET");
        // The slash that ends the base must be dropped, since the service path starts with one of
        // its own and the address would otherwise hold two in a row.
        QTest::newRow("trailing slash")
            << "ws://127.0.0.1:9/"
            << "AIzaSECRET"
            << "ws://127.0.0.1:9" + beta << QByteArray("x-goog-api-key") << QByteArray("AIzaSECRET");
        // An https base becomes wss, and its own path stays in front of the service path.
        QTest::newRow("http gateway with a path")
            << "https://gw.example/live"
            << "AIzaSECRET"
            << "wss://gw.example/live" + beta << QByteArray("x-goog-api-key") << QByteArray("AIzaSECRET");
        // The token prefix counts at the start of the credential and nowhere else, so this one
        // goes into the key header and uses the v1beta path.
        QTest::newRow("token-like text inside a key is a key")
            << "ws://h"
            << "xauth_tokens/SECRET"
            << "ws://h" + beta << QByteArray("x-goog-api-key") << QByteArray("xauth_tokens/SECRET");
    }

    void endpoint() {
        QFETCH(QString, base);
        QFETCH(QString, credential);
        QFETCH(QString, url);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        const LiveEndpoint e = live_endpoint(base, credential);
        QCOMPARE(e.url.toString(), url);
        QCOMPARE(e.auth_header, header);
        QCOMPARE(e.auth_value, value);
        // Each row's credential contains SECRET, which is what makes this check work for both
        // kinds. A new row needs that word in its credential too, or a leak into the address would
        // pass unnoticed.
        QVERIFY(!e.url.toString().contains("SECRET"));
        QCOMPARE(e.api_version, QString(is_ephemeral_token(credential) ? "v1alpha" : "v1beta"));
    }

    // The built-in address applies when the setting is absent, blank or not a string; 17 stands
    // for the last case. A usable string replaces it as it is.
    void base_address() {
        SettingsRecord config;
        QCOMPARE(live_api_base(config), QStringLiteral(VANNOR_LIVE_API_URL));
        config.set("live_api_url", "  ");
        QCOMPARE(live_api_base(config), QStringLiteral(VANNOR_LIVE_API_URL));
        config.set("live_api_url", "ws://127.0.0.1:4567");
        QCOMPARE(live_api_base(config), QStringLiteral("ws://127.0.0.1:4567"));
        config.set("live_api_url", 17);
        QCOMPARE(live_api_base(config), QStringLiteral(VANNOR_LIVE_API_URL));
    }

    // One session end to end against the fake: credential in the header only, the setup
    // verbatim, open only after setupComplete, audio as the service wants it, server frames
    // of both kinds handed over raw.
    void session_roundtrip_data() {
        QTest::addColumn<QString>("credential");
        QTest::addColumn<bool>("text_frames");
        QTest::newRow("api key, binary frames") << "AIzaKEY" << false;
        QTest::newRow("ephemeral token, text frames") << "auth_tokens/tok1" << true;
    }

    void session_roundtrip() {
        QFETCH(QString, credential);
        QFETCH(bool, text_frames);
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_expected_credential(credential);
        fake.set_text_frames(text_frames);
        fake.set_resumption_updates(false); // only what the test sends
        LiveApiClient client;
        QSignalSpy opened(&client, &LiveApiClient::opened);
        QSignalSpy failed(&client, &LiveApiClient::open_failed);
        QSignalSpy messages(&client, &LiveApiClient::message_received);
        QSignalSpy closed(&client, &LiveApiClient::closed);
        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);

        client.connect_session(live_endpoint(fake.ws_base(), credential), test_setup());
        // Once this has passed, the fake holds a parsed setup, which the dereference of c->setup
        // further down relies on.
        QVERIFY(setups.wait(10000));
        QVERIFY2(fake.faults().isEmpty(), qPrintable(fake.faults().join('\n')));
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 10000);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(messages.count(), 0); // setupComplete itself is not handed on

        const auto* c = fake.connection(fake.latest_connection());
        QVERIFY(c);
        QVERIFY(!c->credential_in_query);
        QVERIFY(c->attempt.query.isEmpty());
        QCOMPARE(c->credential, credential);
        QCOMPARE(c->api_version, QString(is_ephemeral_token(credential) ? "v1alpha" : "v1beta"));
        // The fake keeps the inner object, so it is wrapped in "setup" again before comparing.
        // Both sides are compared as text, so key order and spacing have to match what
        // setup_message_bytes produces.
        QCOMPARE(QString::fromStdString(Json{{"setup", *c->setup}}.dump()), QString::fromUtf8(test_setup()));

        QString error;
        QVERIFY(client.send_audio(tone_chunk(1000), &error));
        QVERIFY(client.send_audio(tone_chunk(2000), &error));
        QTRY_COMPARE_WITH_TIMEOUT(fake.audio().size(), std::size_t(2), 10000);
        QCOMPARE(fake.audio()[0].pcm, tone_chunk(1000));
        QCOMPARE(fake.audio()[1].pcm, tone_chunk(2000));
        QCOMPARE(fake.audio()[0].mime_type, QStringLiteral("audio/pcm;rate=16000"));
        QVERIFY(fake.audio()[0].text_frame);
        QVERIFY2(fake.faults().isEmpty(), qPrintable(fake.faults().join('\n')));

        fake.send_transcription(" morning");
        // Not JSON on purpose: the client has to hand over a payload it cannot parse instead of
        // dropping it or ending the session. The flag differs between the two send_raw calls so
        // that both frame kinds are covered.
        fake.send_raw("not json at all", true);
        fake.send_raw("{\"serverContent\":{}}", false);
        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 3, 10000);
        // The quotes are part of the search, so the space in front of the word must survive the
        // trip; it separates the fragment from the text before it.
        QVERIFY(messages[0][0].toByteArray().contains("\" morning\""));
        QCOMPARE(messages[1][0].toByteArray(), QByteArray("not json at all"));
        QCOMPARE(messages[2][0].toByteArray(), QByteArray("{\"serverContent\":{}}"));

        client.close();
        // Checked before the event loop runs again, so the flag has to be set by close() itself
        // and not when the closed signal arrives.
        QVERIFY(client.closed_locally());
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 10000);
        QVERIFY(!client.send_audio(tone_chunk(1), &error));
        QVERIFY(!error.isEmpty());
        client.close(); // idempotent
        // Gives a second closed signal time to show up before the count is compared again.
        QTest::qWait(50);
        QCOMPARE(closed.count(), 1);
    }

    // Every way a connect can end without a session gives open_failed with a readable reason,
    // never a hang and never an open.
    void connect_failures_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason_part");
        QTest::addColumn<QString>("refusal"); // the service's own reason, when it gave one
        QTest::addColumn<int>("refusal_code");
        QTest::newRow("refused by the service") << "refuse"
                                                << "currently unavailable"
                                                << "The service is currently unavailable." << 1011;
        // 1013 is a code QWebSocket rejects (it reports 1002 and words of its own).
        // 1013 is a code QWebSocket rejects: it reports 1002 and words of its own, keeping
        // neither the code nor the service's words. Said plainly instead of Qt's words.
        QTest::newRow("try again later") << "refuse 1013"
                                         << "cannot read" << UNREADABLE_CLOSE_TEXT << 1002;
        QTest::newRow("wrong key") << "wrong key"
                                   << "API key not valid"
                                   << "API key not valid. Please pass a valid API key." << 1007;
        // The service accepts the connection but never confirms the setup, so the reason has to
        // name the message that was missing. There are no service words or code to report, hence
        // the empty refusal and 0.
        QTest::newRow("setup never confirmed") << "stall"
                                               << "setupComplete"
                                               << "" << 0;
        QTest::newRow("nobody listening") << "no server"
                                          << "refused"
                                          << "" << 0;
    }

    // The mode string decides how the peer is prepared, and an unknown mode falls through to the
    // last branch, the one without a server. After that all modes share the same checks: one
    // open_failed, no opened, a reason free of the credential, and the client left in the Closed
    // state.
    void connect_failures() {
        QFETCH(QString, mode);
        QFETCH(QString, reason_part);
        QFETCH(QString, refusal);
        QFETCH(int, refusal_code);
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        QString base = fake.ws_base();
        if (mode == "refuse") {
            fake.refuse_connections(1, 1011, "The service is currently unavailable.");
        } else if (mode == "refuse 1013") {
            fake.refuse_connections(1, 1013, "The model is overloaded. Please try again later.");
        } else if (mode == "wrong key") {
            // The client connects with "some-key" below, so this is the wrong key for the fake.
            fake.set_expected_credential("right-key");
        } else if (mode == "stall") {
            fake.set_stall_setup(true);
        } else {
            // Port 0 lets the system pick a free port. Closing the probe at once leaves that port
            // without a listener, so the connection is refused instead of waiting for a timeout.
            // The fake still listens, but base no longer points to it.
            QTcpServer probe; // a port that was free a moment ago
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            base = QStringLiteral("ws://127.0.0.1:%1").arg(probe.serverPort());
            probe.close();
        }
        LiveApiClient client;
        QSignalSpy opened(&client, &LiveApiClient::opened);
        QSignalSpy failed(&client, &LiveApiClient::open_failed);
        // The short limit matters for the stall mode, where nothing but the timeout ends the
        // attempt; it has to stay well below the wait that follows.
        client.connect_session(live_endpoint(base, "some-key"), test_setup(),
                               std::chrono::milliseconds(1500));
        QVERIFY(failed.wait(15000));
        QCOMPARE(opened.count(), 0);
        const QString reason = failed[0][0].toString();
        QVERIFY(!reason.isEmpty());
        QVERIFY2(reason.contains(reason_part), qPrintable(reason));
        // The reason is meant for display, so the credential must not turn up in it in any of the
        // modes.
        QVERIFY(!reason.contains("some-key"));
        // A close code only where the service sent one.
        if (refusal_code == 0) {
            QVERIFY2(!reason.contains("close code"), qPrintable(reason));
        }
        QCOMPARE(client.state(), LiveApiClient::State::Closed);
        QCOMPARE(client.refusal(), refusal);
        QCOMPARE(client.refusal_code(), refusal_code);
    }

    // Dropped without a close frame, or closed by the service with a reason: closed() once,
    // with the service's own words when it gave some.
    void connection_end_data() {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("reason_part");
        const QString deadline = "Deadline expired before operation could complete.";
        // The code and the words go unused in this row, because the test calls drop instead of
        // close_connection.
        QTest::newRow("drop") << true << 0 << ""
                              << "";
        QTest::newRow("service closes") << false << 1011 << deadline << deadline + " (close code 1011)";
        QTest::newRow("service closes with 1013")
            << false << 1013 << "The model is overloaded. Please try again later." << UNREADABLE_CLOSE_TEXT;
    }

    void connection_end() {
        QFETCH(bool, drop);
        QFETCH(int, code);
        QFETCH(QString, words);
        QFETCH(QString, reason_part);
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        LiveApiClient client;
        QSignalSpy opened(&client, &LiveApiClient::opened);
        QSignalSpy closed(&client, &LiveApiClient::closed);
        client.connect_session(live_endpoint(fake.ws_base(), "k"), test_setup());
        QVERIFY(opened.wait(10000));
        if (drop) {
            fake.drop();
        } else {
            fake.close_connection(code, words);
        }
        QVERIFY(closed.wait(10000));
        // The end came from the other side, so the flag stays false; in session_roundtrip the
        // client's own close() turns it true.
        QVERIFY(!client.closed_locally());
        const QString reason = closed[0][0].toString();
        QVERIFY(!reason.isEmpty());
        QVERIFY2(reason.contains(reason_part), qPrintable(reason));
        if (drop) {
            // No close frame came: no close code is made up for it.
            QVERIFY2(!reason.contains("close code"), qPrintable(reason));
        }
        QString error;
        // After the service has ended the session, sending has to report failure through its
        // return value, just as after a local close.
        QVERIFY(!client.send_audio(tone_chunk(5), &error));
        QTest::qWait(50);
        QCOMPARE(closed.count(), 1);
    }

    // An answer to the handshake that never ends: "101", then header lines for ever, fast or
    // slow. The attempt fails once the answer passes its size bound or its time, whichever
    // first, and memory does not grow with what the peer sends.
    void endless_handshake_data() {
        QTest::addColumn<int>("line_interval_ms"); // 0: as fast as the socket takes them
        QTest::addColumn<QString>("reason_part");
        QTest::addColumn<double>("max_s");
        // 3 s is far below the 10 s that the test passes to connect_session, so this row passes
        // only if the size bound ends the attempt.
        QTest::newRow("fast") << 0 << "too large" << 3.0;
        // One line of 1012 bytes every 100 ms comes to about 71 kB in 7 s. The limit is below the
        // 10 s given to connect_session, so the handshake must be cut off by a shorter time of its
        // own.
        QTest::newRow("slow") << 100 << "timed out while connecting" << 7.0;
    }

    // The peer lives in this test's own thread and is driven by the event loop that failed.wait
    // runs. It answers the first bytes of the request with the start of a 101 response and then
    // keeps adding header lines, either whenever the socket has written some or at each timer
    // tick.
    void endless_handshake() {
        QFETCH(int, line_interval_ms);
        QFETCH(QString, reason_part);
        QFETCH(double, max_s);
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        qint64 written = 0;
        // Becomes null by itself when the socket is deleted, which is why feed tests it before
        // each use.
        QPointer<QTcpSocket> conn;
        const QByteArray line = "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
        // Tops the send buffer up to 256 KiB, or 262144 bytes. From an empty buffer, 259 lines
        // make 262108 bytes, so a 260th still goes in and the loop then stops. With an interval
        // set, it writes one line per call and leaves the pace to the timer.
        auto feed = [&] {
            // Keep a little in flight, so that the peer's own buffers stay small.
            while (conn && conn->state() == QAbstractSocket::ConnectedState &&
                   conn->bytesToWrite() < 256 * 1024) {
                written += conn->write(line);
                if (line_interval_ms > 0) {
                    break;
                }
            }
        };
        QTimer slow;
        slow.setInterval(line_interval_ms);
        connect(&peer, &QTcpServer::newConnection, this, [&] {
            conn = peer.nextPendingConnection();
            connect(conn, &QTcpSocket::readyRead, conn, [&] {
                conn->readAll();
                // The request may arrive in several pieces, each with its own readyRead. The count
                // of written bytes makes sure that the status line is sent and the feeding started
                // just once.
                if (written == 0) {
                    // No blank line follows, here or later, so the client never sees the end of
                    // the headers.
                    written += conn->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n");
                    if (line_interval_ms > 0) {
                        slow.start();
                    } else {
                        // Each time the socket has passed on some bytes, feed fills the gap, which
                        // keeps the stream running without a timer.
                        connect(conn, &QTcpSocket::bytesWritten, conn, feed);
                        feed();
                    }
                }
            });
        });
        connect(&slow, &QTimer::timeout, this, feed);
        // Taken before the client exists, so whatever it allocates counts towards the growth.
        const long rss_before = rss_kib();
        LiveApiClient client;
        QSignalSpy failed(&client, &LiveApiClient::open_failed);
        QElapsedTimer took;
        took.start();
        client.connect_session(live_endpoint(QStringLiteral("ws://127.0.0.1:%1").arg(peer.serverPort()), "k"),
                               test_setup(), std::chrono::seconds(10));
        QVERIFY(failed.wait(15000));
        const double seconds = took.elapsed() / 1000.0;
        slow.stop();
        const long grown_kib = rss_kib() - rss_before;
        qInfo("endless handshake: failed after %.2f s, RSS grew %ld KiB, the peer sent %lld bytes", seconds,
              grown_kib, static_cast<long long>(written));
        QVERIFY2(failed[0][0].toString().contains(reason_part), qPrintable(failed[0][0].toString()));
        QVERIFY2(seconds <= max_s, qPrintable(QString::number(seconds)));
        // The limit is 8 MiB. The peer runs in the same process, so its send buffer counts as
        // well; the cap in feed keeps that share small and leaves the figure to show what the
        // client stores.
        QVERIFY2(grown_kib < 8 * 1024,
                 qPrintable(QStringLiteral("RSS grew %1 KiB; %2 bytes sent").arg(grown_kib).arg(written)));
        QCOMPARE(client.state(), LiveApiClient::State::Closed);
    }

    // Closing before the session is open has to end in open_failed, so whoever waits for the
    // outcome of a connect still gets one.
    void close_while_connecting() {
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_stall_setup(true);
        LiveApiClient client;
        QSignalSpy failed(&client, &LiveApiClient::open_failed);
        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);
        client.connect_session(live_endpoint(fake.ws_base(), "k"), test_setup());
        // The setup must have reached the fake first. Without this wait there might be no
        // connection yet, and the count of 0 at the end would prove nothing.
        QVERIFY(setups.wait(10000));
        client.close();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 10000);
    }
};

QTEST_GUILESS_MAIN(TestLiveApiClient)
#include "test_live_api_client.moc"
