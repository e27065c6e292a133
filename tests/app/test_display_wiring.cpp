// Start and Stop of the real window drive the run supervisor: the buttons, the status line,
// the green status after "[OK]", and the caption reaching the live caption record.
#include "app/translation_display.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"
#include "engine/session_supervisor.h"
#include "fakes/fake_live_server.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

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
        settings.write(QStringLiteral(R"({"ai_notice_shown": true, "audio_in_name": "room_mic", "source_language": "Swedish", "target_language": "English", "live_api_url": "%1"})")
                           .arg(fake.ws_base())
                           .toUtf8());
        settings.close();

        TranslationDisplay display;
        QVERIFY(display.root->start_btn->isEnabled());
        QVERIFY(!display.root->stop_btn->isEnabled());
        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);
        display.root->start_btn->click();
        QVERIFY(display.run_state.is_running.load());
        QCOMPARE(display.status_var, STATUS_STARTING);
        QVERIFY(!display.root->start_btn->isEnabled());
        QVERIFY(display.root->stop_btn->isEnabled());
        QVERIFY(setups.wait(30000));
        QVERIFY2(fake.faults().isEmpty(), qPrintable(fake.faults().join('\n')));
        QTRY_COMPARE_WITH_TIMEOUT(display.status_var,
                                  (QStringLiteral("🟢 Swedish → English") + KEY_HINTS), 20000);
        QVERIFY(display.run_state.session_ready.load());
        QCOMPARE(display.run_state.running_status.value_or(""), display.status_var);

        fake.send_transcription("Good morning everyone. ");
        QTRY_COMPARE_WITH_TIMEOUT(display.caption_output_text(), QStringLiteral("Good morning everyone."), 10000);

        display.root->stop_btn->click();
        QCOMPARE(display.status_var, STATUS_STOPPED);
        QVERIFY(display.root->start_btn->isEnabled());
        QVERIFY(!display.root->stop_btn->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(display.supervisor->live_session_threads(), 0, 20000);
        QCOMPARE(display.caption_output_text(), QStringLiteral("Good morning everyone."));
    }
};

QTEST_MAIN(TestDisplayWiring)
#include "test_display_wiring.moc"
