// Every script shows as it arrives, through the real pipeline: the fake service's fragments go
// through the real reader to the caption server's /caption, the operator window and the
// audience page's /captions, before the turn ends; a turn's end never carries text into the
// next turn's caption. Chinese, Japanese and Thai (written without spaces) beside spaced ones.
#include "app/translation_display.h"
#include "engine/caption_history.h"
#include "fakes/fake_live_server.h"
#include "outputs/caption_outputs.h"
#include "outputs/raw_http.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/caption_text_area.h"
#include "ui/operator_window.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <nlohmann/json.hpp>

namespace {

// One turn: each fragment with what every output shows after it ("" while the first word of a
// spaced script is held), and the turn's finished caption.
struct Turn {
    QList<QPair<QString, QString>> fragments;
    QString caption;
};

using rawhttp::caption_at;

nlohmann::json audience_at(quint16 port) {
    const auto r = rawhttp::get(port, "/captions");
    return r ? nlohmann::json::parse(r->body.toStdString(), nullptr, false) : nlohmann::json();
}

} // namespace

Q_DECLARE_METATYPE(QList<Turn>)

class TestEveryScriptLive : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void shows_before_the_turn_ends_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QList<Turn>>("turns");
        QTest::newRow("English")
            << "English"
            << QList<Turn>{{{{"Good", ""}, {" morning", "Good"}, {" everyone.", "Good morning everyone."}},
                            "Good morning everyone."},
                           {{{"Welcome", ""}, {" all", "Welcome"}}, "Welcome all"}};
        QTest::newRow("German") << "German"
                                << QList<Turn>{{{{"Guten", ""}, {" Morgen", "Guten"}}, "Guten Morgen"},
                                               {{{"Willkommen.", "Willkommen."}}, "Willkommen."}};
        QTest::newRow("Chinese") << "Chinese"
                                 << QList<Turn>{
                                        {{{"大家", "大"}, {"早上好。", "大家早上好。"}}, "大家早上好。"},
                                        {{{"欢迎", "欢"}, {"大家。", "欢迎大家。"}}, "欢迎大家。"}};
        QTest::newRow("Japanese")
            << "Japanese"
            << QList<Turn>{{{{"皆さん", "皆さ"}, {"おはよう", "皆さんおはよ"}}, "皆さんおはよう"},
                           {{{"ようこそ", "ようこ"}, {"。", "ようこそ。"}}, "ようこそ。"}};
        // A vowel mark stays with its consonant: the held part is the last whole character.
        QTest::newRow("Thai") << "Thai"
                              << QList<Turn>{{{{"สวัสดี", "สวัส"}, {"ครับ", "สวัสดีครั"}}, "สวัสดีครับ"},
                                             {{{"ยินดี", "ยิน"}, {"ต้อนรับ", "ยินดีต้อนรั"}}, "ยินดีต้อนรับ"}};
    }
    void shows_before_the_turn_ends() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        QFETCH(QString, target);
        QFETCH(QList<Turn>, turns);
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_expected_credential("AIzaSCRIPTS");
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaSCRIPTS"}}));
        const quint16 port = rawhttp::free_port();
        nlohmann::ordered_json settings{{"ai_notice_shown", true},
                                        {"audio_in_name", "room_mic"},
                                        {"source_language", "English"},
                                        {"target_language", target.toStdString()},
                                        {"live_api_url", fake.ws_base().toStdString()},
                                        {"obs_enabled", true},
                                        {"obs_port", std::to_string(port)}};
        QFile file(config_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(settings.dump()));
        file.close();

        TranslationDisplay display;
        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);
        display.window().start_btn->click();
        QVERIFY(setups.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(display.status().startsWith(QStringLiteral("🟢")), 20000);

        QStringList finished;
        for (const Turn& turn : turns) {
            for (const auto& [fragment, shown] : turn.fragments) {
                fake.send_transcription(fragment);
                if (shown.isEmpty()) {
                    continue; // nothing to wait for; the next fragment shows it
                }
                // Before the turn ends, on every output.
                QVERIFY2(
                    QTest::qWaitFor([&] { return caption_at(port) == shown; }, 10000),
                    qPrintable(QStringLiteral("/caption shows '%1', not '%2'").arg(caption_at(port), shown)));
                QVERIFY2(
                    QTest::qWaitFor(
                        [&] { return display.window().text_display->toPlainText().contains(shown); }, 10000),
                    qPrintable(display.window().text_display->toPlainText()));
                QVERIFY2(QTest::qWaitFor(
                             [&] {
                                 const auto a = audience_at(port);
                                 return a.is_object() && a["current"].is_string() &&
                                        QString::fromStdString(a["current"].get<std::string>()) == shown;
                             },
                             10000),
                         qPrintable(QString::fromStdString(audience_at(port).dump())));
            }
            fake.send_turn_complete();
            finished << turn.caption;
            // The turn's caption ends whole: nothing of it starts the next one.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             QStringList texts;
                             for (const FinishedCaption& c :
                                  display.outputs()
                                      .history()
                                      .captions_after(display.outputs().history().tracks().front().code, 0)
                                      .captions) {
                                 texts << c.text;
                             }
                             return texts == finished;
                         },
                         10000),
                     qPrintable(finished.join('|')));
        }
        display.window().stop_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 10000);
    }
};

QTEST_MAIN(TestEveryScriptLive)
#include "test_every_script_live.moc"
