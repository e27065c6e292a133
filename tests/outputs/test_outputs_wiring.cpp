// The caption server and the relay publisher wired the way TranslationDisplay wires them: to the
// real live caption record and the real credentials file (in this test's own HOME).

#include "app/run_captions.h"
#include "engine/live_caption.h"
#include "outputs/obs_server_controller.h"
#include "outputs/relay_publisher.h"
#include "settings/credentials_store.h"

#include "fakes/fake_relay.h"
#include "outputs/raw_http.h"

#include <QtTest>

class TestOutputsWiring : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void server_and_relay_follow_the_live_caption() {
        QVERIFY(QDir::homePath().contains(QStringLiteral("vannor-test-home"))); // never the tester's own
        // Shared, so a worker finishing its last pass after this function never reads freed memory.
        auto live = std::make_shared<LiveCaption>();
        LiveCaption& live_caption = *live;
        SettingsRecord config(Json{{"obs_enabled", true}, {"cloud_overlay_enabled", true}, {"target_language", "German"}});
        const quint16 port = rawhttp::free_port();
        config.set("obs_port", std::to_string(port));
        QStringList status;
        FakeRelay relay;
        QVERIFY(relay.listen());

        ObsServerController obs(config, std::make_shared<RunCaptions>(live_caption, config),
                                [&status](const QString& s) { status << s; });
        RelayPublisher cloud(config, [live] { return live->output_text(); },
                             [] { return read_credential(RELAY_KEY); }, relay.url());
        obs.start_obs_server();
        cloud.start_cloud_overlay();
        QVERIFY(obs.is_serving());

        live_caption.with_state([](LiveCaptionState& s) { s.current_segment = QStringLiteral("  Guten Abend "); });
        QCOMPARE(rawhttp::get(port, "/caption?_=1")->body, QByteArray(R"({"text": "Guten Abend"})"));
        // The primary by its translation code too (caseless); a language not running is blank.
        QCOMPARE(rawhttp::get(port, "/caption?lang=de")->body, QByteArray(R"({"text": "Guten Abend"})"));
        QCOMPARE(rawhttp::get(port, "/caption?lang=DE&_=2")->body, QByteArray(R"({"text": "Guten Abend"})"));
        QCOMPARE(rawhttp::get(port, "/caption?lang=fr")->body, QByteArray(R"({"text": ""})"));

        // No relay key yet: nothing goes out. Once one is stored, the current text does.
        QTest::qWait(800);
        QCOMPARE(relay.connections(), 0);
        QVERIFY(write_credentials({{RELAY_KEY, QStringLiteral("relay-secret")}}));
        QTRY_COMPARE_WITH_TIMEOUT(relay.count(), 1, 10000);
        QCOMPARE(relay.requests().last().body, QByteArray(R"({"text": "Guten Abend"})"));
        QCOMPARE(relay.requests().last().header("Authorization"), QByteArray("Bearer relay-secret"));

        // Clear blanks both; Show brings the caption back on both.
        live_caption.set_captions_hidden(true);
        QCOMPARE(rawhttp::get(port, "/caption")->body, QByteArray(R"({"text": ""})"));
        QTRY_COMPARE_WITH_TIMEOUT(relay.count(), 2, 10000);
        QCOMPARE(relay.requests().last().body, QByteArray(R"({"text": ""})"));
        live_caption.set_captions_hidden(false);
        QCOMPARE(rawhttp::get(port, "/caption")->body, QByteArray(R"({"text": "Guten Abend"})"));
        QTRY_COMPARE_WITH_TIMEOUT(relay.count(), 3, 10000);

        cloud.stop_cloud_overlay();
        obs.stop_obs_server();
        QVERIFY(status.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOutputsWiring)
#include "test_outputs_wiring.moc"
