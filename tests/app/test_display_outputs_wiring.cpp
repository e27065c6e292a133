// The caption server and the relay publisher of the real application object: both follow its
// live caption, the relay reads its key from the credentials file (in this test's own HOME) and
// posts to a fake relay on loopback, and the Clear/Show button blanks and brings back both.

#include "app/translation_display.h"
#include "common/look.h"
#include "engine/language_run.h"
#include "engine/language_runs.h"
#include "engine/live_caption.h"
#include "outputs/caption_outputs.h"
#include "outputs/obs_server_controller.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"

#include "engine/response_reader.h"
#include "fakes/fake_propresenter.h"
#include "fakes/fake_relay.h"
#include "outputs/raw_http.h"
#include "ui/caption_screen.h"
#include "ui/caption_window.h"
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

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
        QVERIFY(display.outputs().caption_server().is_serving());
        const QString status_at_start = display.status();

        const auto set_segment = [&](const QString& text) {
            display.live_caption().with_state([&](LiveCaptionState& s) { s.current_segment = text; });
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
        display.window().clear_btn->click();
        QCOMPARE(rawhttp::get(port, "/caption")->body, QByteArray(R"({"text": ""})"));
        QTRY_COMPARE_WITH_TIMEOUT(relay.count(), 2, 10000);
        QCOMPARE(relay.requests().last().body, QByteArray(R"({"text": ""})"));
        set_segment(QStringLiteral("Gute Nacht"));
        QCOMPARE(rawhttp::get(port, "/caption?_=3")->body, QByteArray(R"({"text": ""})"));
        // Show starts from nothing; the next caption reaches both.
        display.window().clear_btn->click();
        QCOMPARE(rawhttp::get(port, "/caption?_=4")->body, QByteArray(R"({"text": ""})"));
        set_segment(QStringLiteral("Bis morgen"));
        QCOMPARE(rawhttp::get(port, "/caption?_=5")->body, QByteArray(R"({"text": "Bis morgen"})"));
        QTRY_COMPARE_WITH_TIMEOUT(relay.requests().last().body, QByteArray(R"({"text": "Bis morgen"})"),
                                  10000);

        // Neither output had anything to say on the status line.
        QCOMPARE(status_at_start, READY_STATUS);
        QCOMPARE(display.status(), IDLE_STATUS);
        display.stop_cloud_overlay();
        display.stop_obs_server();
        QFile::remove(config_file_path());
    }

    // The Test caption reaches every enabled output, as each one's peer sees it (the caption
    // server's answer, ProPresenter's stage message, the relay's post, the caption screen), and
    // the status says which answered. The operator's typed line then shows everywhere until
    // the next caption; Clear takes it away.
    void test_caption_and_the_operators_line() {
        const quint16 port = rawhttp::free_port();
        FakeRelay relay;
        QVERIFY(relay.listen());
        FakeProPresenter pp;
        QVERIFY(pp.start());
        QVERIFY(write_credentials({{RELAY_KEY, QStringLiteral("relay-secret")}}));
        const Json settings{{"ai_notice_shown", true},
                            {"obs_enabled", true},
                            {"obs_port", std::to_string(port)},
                            {"cloud_overlay_enabled", true},
                            {"pp_enabled", true},
                            {"pp_host", "127.0.0.1"},
                            {"pp_port", std::to_string(pp.port())},
                            {"pp_target", "Stage only (speaker screen)"},
                            {"target_language", "German"},
                            {"extra_target_languages", Json::array({"French"})}};
        QFile file(config_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(settings.dump()));
        file.close();
        TranslationDisplay display(relay.url());
        display.setup_propresenter();
        QVERIFY(display.outputs().caption_server().is_serving());
        display.toggle_caption_screen();
        QVERIFY(display.caption_screen()._capwin_label);

        const auto stage_texts = [&pp] {
            QStringList texts;
            for (const auto& request : pp.requests()) {
                if (request.line() == "PUT /v1/stage/message") {
                    const Json body = Json::parse(request.body.toStdString(), nullptr, false);
                    texts << (body.is_string() ? QString::fromStdString(body.get<std::string>()) : QString());
                }
            }
            return texts;
        };
        display.window().test_caption_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(display.status().startsWith(QStringLiteral("🔔 Test caption —")), 10000);
        const QString sample = display.live_caption().output_text();
        QVERIFY2(sample.startsWith(QStringLiteral("Test caption")), qPrintable(sample));
        QVERIFY2(display.status().contains(
                     QStringLiteral("answered: caption screen, caption server, ProPresenter")),
                 qPrintable(display.status()));
        QVERIFY2(display.status().contains(QStringLiteral("sent, no answer to wait for: relay")),
                 qPrintable(display.status()));
        const auto text_of = [](const QByteArray& body) {
            const Json json = Json::parse(body.toStdString(), nullptr, false);
            return json.is_object() ? QString::fromStdString(json.value("text", std::string())) : QString();
        };
        QCOMPARE(text_of(rawhttp::get(port, "/caption?_=t1")->body), sample);
        QVERIFY(stage_texts().contains(sample));
        QTRY_VERIFY_WITH_TIMEOUT(relay.count() > 0 && text_of(relay.requests().last().body) == sample, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(display.caption_screen()._capwin_label->text(), sample, 5000);

        // The operator's own line, on every language's output.
        display.window().line_entry->setText(QStringLiteral("  We'll be right back "));
        QTest::keyClick(display.window().line_entry, Qt::Key_Return);
        const QString line = QStringLiteral("We'll be right back");
        QCOMPARE(display.live_caption().output_text(), line);
        QVERIFY(rawhttp::get(port, "/caption?_=t2")->body.contains(line.toUtf8()));
        // Every extra language's caption carries it as well (what /caption?lang= serves in a run).
        for (const auto& extra : display.runs().extras()) {
            QCOMPARE(extra->caption().output_text(), line);
        }
        QTRY_VERIFY_WITH_TIMEOUT(stage_texts().contains(line), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(display.caption_screen()._capwin_label->text(), line, 5000);
        // It stays while no caption is built; the next caption's first words take over.
        display.live_caption().with_state([](LiveCaptionState& state) {
            release_fragment(state, QStringLiteral("Guten Abend "), SteadyClock::now(), {});
        });
        QCOMPARE(display.live_caption().output_text(), QStringLiteral("Guten Abend"));
        display.live_caption().with_state([](LiveCaptionState& state) { state.end_segment(); });
        QCOMPARE(display.live_caption().output_text(), QString());
        // Clear takes a line away too.
        display.send_operator_line(line);
        QCOMPARE(display.live_caption().output_text(), line);
        display.window().clear_btn->click();
        display.window().clear_btn->click();
        QCOMPARE(display.live_caption().output_text(), QString());
        for (const auto& extra : display.runs().extras()) {
            QCOMPARE(extra->caption().output_text(), QString());
        }
        QCOMPARE(rawhttp::get(port, "/caption?_=t4")->body, QByteArray(R"({"text": ""})"));

        display.close_caption_screen();
        display.stop_cloud_overlay();
        display.stop_obs_server();
        QFile::remove(config_file_path());
        QFile::remove(credentials_file_path());
    }
};

QTEST_MAIN(TestDisplayOutputsWiring)
#include "test_display_outputs_wiring.moc"
