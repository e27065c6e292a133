// The caption server and the relay publisher of the real application object: both follow its
// live caption, the relay reads its key from the credentials file (in this test's own HOME) and
// posts to a fake relay on loopback, and the Clear/Show button blanks and brings back both.

#include "app/translation_display.h"
#include "common/look.h"
#include "engine/live_caption.h"
#include "outputs/obs_server_controller.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"

#include "fakes/fake_relay.h"
#include "outputs/raw_http.h"

#include <QFile>
#include <QPushButton>
#include <QtTest>

class TestDisplayOutputsWiring : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void server_and_relay_follow_the_live_caption() {
        QVERIFY(QDir::homePath().contains(QStringLiteral("vannor-test-home"))); // never the tester's own
        const quint16 port = rawhttp::free_port();
        FakeRelay relay;
        QVERIFY(relay.listen());
        const Json settings{{"ai_notice_shown", true},
                            {"obs_enabled", true},
                            {"obs_port", std::to_string(port)},
                            {"cloud_overlay_enabled", true},
                            {"target_language", "German"}};
        QFile file(config_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(settings.dump()));
        file.close();

        // Both outputs start with the application, as the settings ask.
        TranslationDisplay display(relay.url());
        QVERIFY(display.obs_server->is_serving());
        const QString status_at_start = display.status_var;

        const auto set_segment = [&](const QString& text) {
            display.live_caption.with_state([&](LiveCaptionState& s) { s.current_segment = text; });
        };
        set_segment(QStringLiteral("  Guten Abend "));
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

        // Clear blanks both, and captions that arrive while hidden reach neither.
        display.root->clear_btn->click();
        QCOMPARE(rawhttp::get(port, "/caption")->body, QByteArray(R"({"text": ""})"));
        QTRY_COMPARE_WITH_TIMEOUT(relay.count(), 2, 10000);
        QCOMPARE(relay.requests().last().body, QByteArray(R"({"text": ""})"));
        set_segment(QStringLiteral("Gute Nacht"));
        QCOMPARE(rawhttp::get(port, "/caption?_=3")->body, QByteArray(R"({"text": ""})"));
        // Show starts from nothing; the next caption reaches both.
        display.root->clear_btn->click();
        QCOMPARE(rawhttp::get(port, "/caption?_=4")->body, QByteArray(R"({"text": ""})"));
        set_segment(QStringLiteral("Bis morgen"));
        QCOMPARE(rawhttp::get(port, "/caption?_=5")->body, QByteArray(R"({"text": "Bis morgen"})"));
        QTRY_COMPARE_WITH_TIMEOUT(relay.requests().last().body, QByteArray(R"({"text": "Bis morgen"})"), 10000);

        // Neither output had anything to say on the status line.
        QCOMPARE(status_at_start, READY_STATUS);
        QCOMPARE(display.status_var, IDLE_STATUS);
        display.stop_cloud_overlay();
        display.stop_obs_server();
        QFile::remove(config_file_path());
    }
};

QTEST_MAIN(TestDisplayOutputsWiring)
#include "test_display_outputs_wiring.moc"
