// Start and Stop of the real window drive the run supervisor: the buttons, the status line,
// the green status after "[OK]", and the caption reaching the live caption record.
#include "app/translation_display.h"
#include "common/look.h"
#include "engine/caption_history.h"
#include "engine/language_run.h"
#include "engine/language_runs.h"
#include "engine/session_supervisor.h"
#include "fakes/fake_live_server.h"
#include "outputs/caption_outputs.h"
#include "outputs/obs_server_controller.h"
#include "outputs/raw_http.h"
#include "outputs/transcript_writer.h"
#include "session_waits.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/caption_screen.h"
#include "ui/caption_text_area.h"
#include "ui/language_rows.h"
#include "ui/on_air_light.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"
#include "ui/status_dot.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString target_of(const FakeLiveServer& fake, int id) {
    const auto* c = fake.connection(id);
    if (!c || !c->setup) {
        return {};
    }
    return QString::fromStdString(c->setup->value(
        "/generationConfig/translationConfig/targetLanguageCode"_json_pointer, std::string()));
}

// Ids run from 1 to connection_count(), and the search goes from the newest down, so after a
// reconnect it finds the replacement and not the dropped connection. 0 means no connection asked
// for that code. A closed connection can still be found, which is why callers also test `open`.
int connection_for(const FakeLiveServer& fake, const QString& code) {
    for (int id = fake.connection_count(); id >= 1; --id) {
        if (target_of(fake, id) == code) {
            return id;
        }
    }
    return 0;
}

// The QFile closes as it goes out of scope, so the text is on disk once this returns and a display
// may be built.
bool write_settings(const QString& json) {
    QFile settings(config_file_path());
    if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    settings.write(json.toUtf8());
    return true;
}

QByteArray settings_bytes() {
    QFile settings(config_file_path());
    return settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
}
} // namespace

class TestDisplayWiring : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void start_and_stop_buttons() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_expected_credential("AIzaWIRED");
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaWIRED"}}));
        QFile settings(config_file_path());
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(
            QStringLiteral(
                R"({"ai_notice_shown": true, "audio_in_name": "room_mic", "source_language": "Swedish", "target_language": "English", "live_api_url": "%1"})")
                .arg(fake.ws_base())
                .toUtf8());
        settings.close();

        TranslationDisplay display;
        QVERIFY(display.window().start_btn->isEnabled());
        QVERIFY(!display.window().stop_btn->isEnabled());
        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);
        display.window().start_btn->click();
        QVERIFY(display.run_state().is_running.load());
        QCOMPARE(display.status(), STATUS_STARTING);
        QVERIFY(!display.window().start_btn->isEnabled());
        QVERIFY(display.window().stop_btn->isEnabled());
        QVERIFY(setups.wait(30000));
        QVERIFY2(fake.faults().isEmpty(), qPrintable(fake.faults().join('\n')));
        QTRY_COMPARE_WITH_TIMEOUT(display.status(), (QStringLiteral("🟢 Swedish → English") + KEY_HINTS),
                                  20000);
        QVERIFY(display.run_state().session_ready.load());
        QCOMPARE(display.run_state().running_status.value_or(""), display.status());

        fake.send_transcription("Good morning everyone. ");
        QTRY_COMPARE_WITH_TIMEOUT(display.caption_output_text(), QStringLiteral("Good morning everyone."),
                                  10000);

        display.window().stop_btn->click();
        QCOMPARE(display.status(), STATUS_STOPPED);
        QVERIFY(display.window().start_btn->isEnabled());
        QVERIFY(!display.window().stop_btn->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 10000);
        QVERIFY(wait_sessions_ended(display.runs().primary()));
        // Stopped, the outputs show nothing; the operator's own window keeps what was said.
        QCOMPARE(display.caption_output_text(), QString());
        QVERIFY(
            display.window().text_display->toPlainText().contains(QStringLiteral("Good morning everyone.")));
    }

    // Stop empties every output at once (the overlay fades out as at a sentence's end): the
    // caption server of each language, the audience feed's current caption, a caption screen
    // opened afterwards. The next run's extra-language rows start empty.
    void stop_empties_every_output() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaWIRED"}}));
        const quint16 port = rawhttp::free_port();
        QVERIFY(write_settings(
            QStringLiteral(
                R"({"ai_notice_shown": true, "audio_in_name": "room_mic", "source_language": "Swedish", "target_language": "English", "extra_target_languages": ["German"], "obs_enabled": true, "obs_port": "%2", "live_api_url": "%1"})")
                .arg(fake.ws_base())
                .arg(port)));
        TranslationDisplay display;
        QVERIFY(display.outputs().caption_server().is_serving());
        LanguageRows& rows = *display.window().language_rows;
        display.window().start_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(fake.connection_count(), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(display.run_state().session_ready.load(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rows.row_dot(0), QColor(STATE_GREEN), 20000);
        fake.send_transcription(QStringLiteral("Good evening "), connection_for(fake, "en"));
        fake.send_transcription(QStringLiteral("Guten Abend "), connection_for(fake, "de"));
        QTRY_COMPARE_WITH_TIMEOUT(rows.row_line(0), QStringLiteral("Guten Abend"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rawhttp::get(port, "/caption")->body,
                                  QByteArray(R"({"text": "Good evening"})"), 10000);
        QCOMPARE(rawhttp::get(port, "/caption?lang=de")->body, QByteArray(R"({"text": "Guten Abend"})"));

        display.window().stop_btn->click();
        // The first answers after the press, well inside the overlay's fade.
        QCOMPARE(rawhttp::get(port, "/caption?_=1")->body, QByteArray(R"({"text": ""})"));
        QCOMPARE(rawhttp::get(port, "/caption?lang=de&_=2")->body, QByteArray(R"({"text": ""})"));
        const auto feed = rawhttp::get(port, "/captions?lang=en");
        QVERIFY(feed && feed->status == 200);
        const Json page = Json::parse(feed->body.toStdString(), nullptr, false);
        QVERIFY2(page.is_object() && page.value("current", std::string("?")).empty(), feed->body.constData());
        // What was on show went into the record all the same.
        QVERIFY2(feed->body.contains("Good evening"), feed->body.constData());
        display.toggle_caption_screen();
        QVERIFY(display.caption_screen()._capwin_label);
        QCOMPARE(display.caption_screen()._capwin_label->text(), QString());
        display.close_caption_screen();
        QVERIFY(wait_sessions_ended(display.runs().primary()));

        // The next run: German's row is empty until German speaks again.
        display.window().start_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(rows.row_dot(0), QColor(STATE_GREEN), 30000);
        QCOMPARE(rows.row_line(0), QString());
        display.window().stop_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 10000);
        QVERIFY(wait_sessions_ended(display.runs().primary()));
        for (const auto& extra : display.runs().extras()) {
            QVERIFY(wait_sessions_ended(extra->supervisor()));
        }
    }

    // On air at a glance, and trouble with its facts: the LIVE light and the run's clock, the
    // MUTED banner, an outage counted on the status line with the last caption marked as old,
    // and the light off after Stop.
    void the_show_at_a_glance() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaWIRED"}}));
        QVERIFY(write_settings(
            QStringLiteral(
                R"({"ai_notice_shown": true, "audio_in_name": "room_mic", "source_language": "Swedish", "target_language": "English", "live_api_url": "%1"})")
                .arg(fake.ws_base())));
        TranslationDisplay display;
        OnAirLight& light = *display.window().on_air;
        CaptionTextArea& area = *display.window().text_display;
        QCOMPARE(light.state(), OnAirState::Off);
        QCOMPARE(light.text(), QStringLiteral("OFF AIR"));
        display.window().start_btn->click();
        QCOMPARE(light.state(), OnAirState::Connecting);
        QTRY_COMPARE_WITH_TIMEOUT(light.state(), OnAirState::Live, 30000);
        QVERIFY2(light.text().startsWith(QStringLiteral("● LIVE 00:00:")), qPrintable(light.text()));
        QCOMPARE(display.window().status->property("text_colour").toString(),
                 QString::fromLatin1(STATE_GREEN));
        // The clock counts on its own.
        const QString first = light.clock_text();
        QTRY_VERIFY_WITH_TIMEOUT(light.clock_text() != first, 5000);

        display.window().mute_btn->click();
        QCOMPARE(light.state(), OnAirState::Muted);
        QVERIFY(area.mute_banner()->isVisibleTo(&area));
        QCOMPARE(area.mute_banner()->text(), MUTED_BANNER);
        display.window().mute_btn->click();
        QVERIFY(!area.mute_banner()->isVisibleTo(&area));
        QCOMPARE(light.state(), OnAirState::Live);

        fake.send_transcription(QStringLiteral("Good evening "));
        QTRY_COMPARE_WITH_TIMEOUT(display.caption_output_text(), QStringLiteral("Good evening"), 10000);
        QVERIFY(!area.stale());
        // The service goes away and refuses to come back for a while: the outage is counted.
        fake.refuse_connections(-1);
        fake.drop();
        QTRY_VERIFY_WITH_TIMEOUT(display.status_text().contains(QStringLiteral("no connection for 0:0")),
                                 10000);
        QVERIFY2(display.status_text().startsWith(QStringLiteral("Connection lost")),
                 qPrintable(display.status_text()));
        QCOMPARE(display.window().status->property("text_colour").toString(),
                 QString::fromLatin1(STATE_AMBER));
        QCOMPARE(light.state(), OnAirState::Connecting);
        QVERIFY(area.stale());
        QVERIFY(area.stale_note()->isVisibleTo(&area));
        QVERIFY(area.stale_note()->text().startsWith(QStringLiteral("NOT LIVE")));
        const QString counted = display.status_text();
        QTRY_VERIFY_WITH_TIMEOUT(display.status_text() != counted, 5000);
        QVERIFY(display.status_text().contains(QStringLiteral("no connection for 0:0")));
        // Back: live again, the note gone, the clock still that of the run.
        fake.refuse_connections(0);
        QTRY_COMPARE_WITH_TIMEOUT(light.state(), OnAirState::Live, 30000);
        QVERIFY(!area.stale());
        QVERIFY(!display.status_text().contains(QStringLiteral("no connection")));

        display.window().stop_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(light.state(), OnAirState::Off, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!light.clock_running(), 5000);
        QCOMPARE(light.text(), QStringLiteral("OFF AIR"));
        QVERIFY(wait_sessions_ended(display.runs().primary()));
    }

    // A refused key: red, with where to put it right.
    void wrong_key_says_where_to_fix_it() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_expected_credential("AIzaRIGHT");
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaWRONG"}}));
        QVERIFY(write_settings(
            QStringLiteral(
                R"({"ai_notice_shown": true, "audio_in_name": "room_mic", "target_language": "English", "live_api_url": "%1"})")
                .arg(fake.ws_base())));
        TranslationDisplay display;
        display.window().start_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(display.status_text().contains(QStringLiteral("Settings → Account (F1)")),
                                 30000);
        QVERIFY2(display.status_text().contains(QStringLiteral("API key not valid")),
                 qPrintable(display.status_text()));
        QVERIFY(!display.status_text().contains(QStringLiteral("AIzaWRONG")));
        QCOMPARE(display.window().status_dot->colour(), QColor(STATE_RED));
        QCOMPARE(display.window().status->property("text_colour").toString(), QString::fromLatin1(STATE_RED));
        display.stop_translation();
        QVERIFY(wait_sessions_ended(display.runs().primary()));
    }

    // 📄 Transcripts where no file manager can be started (PATH an empty folder): a box with
    // the folder's path, not silence.
    void transcripts_button_without_a_file_manager() {
        QTemporaryDir empty_bin;
        const QByteArray old_path = qgetenv("PATH");
        qputenv("PATH", empty_bin.path().toLocal8Bit());
        TranslationDisplay display;
        display.window().transcripts_btn->click();
        qputenv("PATH", old_path);
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (box = display.window().findChild<QMessageBox*>(QStringLiteral("transcripts_folder_box"))), 5000);
        QVERIFY2(box->text().contains(QDir::toNativeSeparators(display.outputs().transcripts().folder())),
                 qPrintable(box->text()));
        QVERIFY(QFileInfo(display.outputs().transcripts().folder()).isDir());
        box->close();
    }

    // Extra languages in the window: a row each with its dot and last line; a cut of one says
    // so on the status line only while it lasts, the primary's dot staying green; the caption
    // screen shows the language chosen on it; the quick switch restarts the primary alone.
    void extra_languages_in_the_window() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaWIRED"}}));
        QVERIFY(write_settings(
            QStringLiteral(
                R"({"ai_notice_shown": true, "audio_in_name": "room_mic", "source_language": "Swedish", "target_language": "English", "extra_target_languages": ["German", "French"], "live_api_url": "%1"})")
                .arg(fake.ws_base())));

        TranslationDisplay display;
        LanguageRows& rows = *display.window().language_rows;
        QVERIFY(!rows.row_shown(0) && !rows.row_shown(1));
        display.window().start_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(fake.connection_count(), 3, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(display.status(), (QStringLiteral("🟢 Swedish → English") + KEY_HINTS),
                                  20000);
        QTRY_COMPARE_WITH_TIMEOUT(rows.row_dot(0), QColor(STATE_GREEN), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rows.row_dot(1), QColor(STATE_GREEN), 20000);
        QCOMPARE(rows.row_name(0), QStringLiteral("German"));
        QCOMPARE(rows.row_name(1), QStringLiteral("French"));
        QVERIFY(!rows.row_shown(2));
        const int de = connection_for(fake, "de");
        const int fr = connection_for(fake, "fr");
        QVERIFY(de && fr && connection_for(fake, "en"));

        fake.send_transcription(QStringLiteral("Guten Morgen "), de);
        fake.send_transcription(QStringLiteral("Good morning "), connection_for(fake, "en"));
        QTRY_COMPARE_WITH_TIMEOUT(rows.row_line(0), QStringLiteral("Guten Morgen"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(display.caption_output_text(), QStringLiteral("Good morning"), 10000);
        QCOMPARE(rows.row_line(1), QString());
        // The audience page and the transcripts have a track per language, the primary first.
        QStringList codes;
        for (const HistoryTrack& track : display.outputs().history().tracks()) {
            codes << track.code;
        }
        QCOMPARE(codes.mid(0, 3), (QStringList{"en", "de", "fr"}));

        // The caption screen: the primary unless another language is chosen on it.
        CaptionScreen& screen = display.caption_screen();
        QCOMPARE(screen.languages(), (QStringList{"English", "German", "French"}));
        display.toggle_caption_screen();
        QVERIFY(screen._capwin_label);
        QTRY_COMPARE_WITH_TIMEOUT(screen._capwin_label->text(), QStringLiteral("Good morning"), 5000);
        std::unique_ptr<QMenu> menu = screen.language_menu();
        QCOMPARE(menu->actions().size(), 3);
        QVERIFY(menu->actions()[0]->isChecked());
        menu->actions()[1]->trigger();
        QCOMPARE(screen.language(), QStringLiteral("German"));
        QCOMPARE(screen._capwin_label->text(), QStringLiteral("Guten Morgen"));
        // Hiding captions blanks the screen whichever language it shows.
        display.live_caption().set_captions_hidden(true);
        QTRY_COMPARE_WITH_TIMEOUT(screen._capwin_label->text(), QString(), 5000);
        display.live_caption().set_captions_hidden(false);
        QTRY_COMPARE_WITH_TIMEOUT(screen._capwin_label->text(), QStringLiteral("Guten Morgen"), 5000);
        // Closed again: its opening note would hold the status line for a few seconds.
        display.close_caption_screen();

        // German's connection is cut: its row turns amber and the status line says so, over a
        // primary that stays green; once German is back, the line is the primary's again.
        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);
        fake.drop(de);
        const QString notice = QStringLiteral("🟡 German: connection lost — reconnecting…");
        QTRY_COMPARE_WITH_TIMEOUT(display.status_text(), notice, 10000);
        QCOMPARE(rows.row_dot(0), QColor(STATE_AMBER));
        QCOMPARE(rows.row_dot(1), QColor(STATE_GREEN));
        QCOMPARE(display.window().status_dot->colour(), QColor(STATE_GREEN));
        QVERIFY(setups.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(rows.row_dot(0), QColor(STATE_GREEN), 20000);
        QVERIFY(display.status_text() != notice);
        QVERIFY(display.status_text().startsWith(QStringLiteral("Swedish → English")));

        // The quick switch: a new primary, the same German and French connections.
        const int de2 = connection_for(fake, "de");
        display.window().lang_menu->setCurrentText(QStringLiteral("Spanish"));
        Q_EMIT display.window().lang_menu->activated(display.window().lang_menu->currentIndex());
        QTRY_VERIFY_WITH_TIMEOUT(connection_for(fake, "es") != 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(display.status(), (QStringLiteral("🟢 Swedish → Spanish") + KEY_HINTS),
                                  20000);
        QCOMPARE(connection_for(fake, "de"), de2);
        QCOMPARE(connection_for(fake, "fr"), fr);
        QVERIFY(fake.connection(de2)->open && fake.connection(fr)->open);
        QCOMPARE(rows.row_dot(1), QColor(STATE_GREEN));

        // The primary switched to German takes over from German's run; switched away again,
        // German comes back. French runs on untouched throughout.
        display.window().lang_menu->setCurrentText(QStringLiteral("German"));
        Q_EMIT display.window().lang_menu->activated(display.window().lang_menu->currentIndex());
        QTRY_COMPARE_WITH_TIMEOUT(display.status(), (QStringLiteral("🟢 Swedish → German") + KEY_HINTS),
                                  20000);
        QTRY_VERIFY_WITH_TIMEOUT(!fake.connection(de2)->open, 10000);
        QVERIFY(!rows.row_shown(0));
        QCOMPARE(rows.row_name(1), QStringLiteral("French"));
        QCOMPARE(screen.languages(), (QStringList{"German", "French"}));
        display.window().lang_menu->setCurrentText(QStringLiteral("English"));
        Q_EMIT display.window().lang_menu->activated(display.window().lang_menu->currentIndex());
        QTRY_COMPARE_WITH_TIMEOUT(rows.row_dot(0), QColor(STATE_GREEN), 20000);
        QCOMPARE(rows.row_name(0), QStringLiteral("German"));
        QVERIFY(connection_for(fake, "de") > de2);
        QCOMPARE(connection_for(fake, "fr"), fr);
        QVERIFY(fake.connection(fr)->open);
        QCOMPARE(screen.languages(), (QStringList{"English", "German", "French"}));

        // Stop ends every language; the rows stay, grey.
        display.window().stop_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 10000);
        QCOMPARE(rows.row_dot(0), QColor(GREY_DIM));
        QCOMPARE(rows.row_dot(1), QColor(GREY_DIM));
        for (const auto& extra : display.runs().extras()) {
            QVERIFY(wait_sessions_ended(extra->supervisor()));
        }
    }

    // A hand-written value that is not a list of catalogue names starts the primary alone,
    // and the file stays as the operator wrote it.
    void broken_extra_languages_start_the_primary_alone_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("a string") << R"("German")";
        QTest::newRow("not names") << R"([1, null])";
        QTest::newRow("unknown name") << R"(["Klingon"])";
        QTest::newRow("the primary") << R"(["English"])";
        QTest::newRow("an object") << R"({"German": true})";
    }
    void broken_extra_languages_start_the_primary_alone() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        QFETCH(QString, value);
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaWIRED"}}));
        QVERIFY(write_settings(
            QStringLiteral(
                R"({"ai_notice_shown": true, "audio_in_name": "room_mic", "target_language": "English", "extra_target_languages": %2, "live_api_url": "%1"})")
                .arg(fake.ws_base(), value)));
        const QByteArray written = settings_bytes();
        TranslationDisplay display;
        display.window().start_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(display.status(), (QStringLiteral("🟢 Speech → English") + KEY_HINTS),
                                  30000);
        QTest::qWait(500);
        QCOMPARE(fake.connection_count(), 1);
        QCOMPARE(target_of(fake, 1), QStringLiteral("en"));
        QVERIFY(!display.window().language_rows->isVisibleTo(&display.window()));
        display.window().stop_btn->click();
        QVERIFY(wait_sessions_ended(display.runs().primary()));
        QCOMPARE(settings_bytes(), written);
    }
};

QTEST_MAIN(TestDisplayWiring)
#include "test_display_wiring.moc"
