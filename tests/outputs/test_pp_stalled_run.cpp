// A whole run of the real window with ProPresenter stalled (it takes every request and never
// answers): the running status stays on the status line throughout, the trouble shows once in
// the notice beside it, and "Stopped" stays after Stop while the last requests time out.
#include "app/translation_display.h"
#include "engine/language_runs.h"
#include "engine/session_supervisor.h"
#include "fakes/fake_live_server.h"
#include "fakes/fake_propresenter.h"
#include "outputs/caption_outputs.h"
#include "outputs/propresenter_client.h"
#include "session_waits.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/operator_window.h"
#include "ui/output_notice.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

class TestPpStalledRun : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void stalled_propresenter_for_a_whole_run() {
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_expected_credential("AIzaSTALLED");
        FakeProPresenter pp;
        QVERIFY(pp.start());
        pp.set_delay_ms(10 * 60 * 1000);
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaSTALLED"}}));
        nlohmann::ordered_json settings{{"ai_notice_shown", true},
                                        {"audio_in_name", "room_mic"},
                                        {"source_language", "Swedish"},
                                        {"target_language", "English"},
                                        {"live_api_url", fake.ws_base().toStdString()},
                                        {"pp_enabled", true},
                                        {"pp_host", "127.0.0.1"},
                                        {"pp_port", QString::number(pp.port()).toStdString()},
                                        {"pp_target", "Audience + Stage"}};
        QFile file(config_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(settings.dump()));
        file.close();

        TranslationDisplay display;
        // Every text the status line shows, as it changes.
        QStringList shown;
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (shown.isEmpty() || shown.last() != display.status()) {
                shown << display.status();
            }
        });
        watch.start();
        OutputNotice* notice = display.window().output_notice;
        QSignalSpy troubles(&display.outputs().propresenter(), &ProPresenterClient::trouble);

        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);
        display.window().start_btn->click();
        QVERIFY(setups.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(display.status().startsWith(QStringLiteral("🟢")), 20000);
        const QString running = display.status();

        // Captions keep coming while every request to ProPresenter hangs until its time-out.
        const QStringList words{"Good", " morning", " everyone,", " welcome",
                                " to",  " the",     " meeting",   " today."};
        for (const QString& word : words) {
            fake.send_transcription(word);
            QTest::qWait(600);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!notice->notice_text().isEmpty(), 10000);
        QVERIFY2(notice->notice_text().startsWith(QStringLiteral("ProPresenter")),
                 qPrintable(notice->notice_text()));
        // The whole reason, and under it what to check at the address in the settings.
        QCOMPARE(notice->findChild<QLabel*>("output_notice_reason")->text(),
                 QStringLiteral("🔔 ") + notice->notice_text());
        QVERIFY2(notice->notice_text().endsWith(QStringLiteral("(no answer within 3 s)")),
                 qPrintable(notice->notice_text()));
        QCOMPARE(notice->notice_hint(),
                 pp_what_to_check(PpTrouble::unreachable, QStringLiteral("127.0.0.1:%1").arg(pp.port())));
        QVERIFY(!notice->findChild<QLabel*>("output_notice_hint")->isHidden());
        QVERIFY(notice->accessibleName().contains(notice->notice_hint()));
        QVERIFY2(pp.requests().size() >= 3, "sends went on after the first time-out");
        QCOMPARE(display.status(), running);

        display.window().stop_btn->click();
        QCOMPARE(display.status(), STATUS_STOPPED);
        // The run's trouble goes with the run.
        QTRY_VERIFY(notice->isHidden());
        // The requests still out end by their time-outs; none of it reaches the status line.
        QTRY_COMPARE_WITH_TIMEOUT(display.outputs().propresenter().pending_operations(), 0, 15000);
        QTest::qWait(50);
        QCOMPARE(display.status(), STATUS_STOPPED);
        QCOMPARE(troubles.size(), 1);
        QVERIFY(notice->isHidden());
        for (const QString& text : shown) {
            QVERIFY2(!text.contains(QStringLiteral("ProPresenter")), qPrintable(text));
        }
        // While the run was live, the running status was on show from the first green to Stop.
        const qsizetype first_green = shown.indexOf(running);
        QVERIFY(first_green >= 0);
        QCOMPARE(shown.mid(first_green), (QStringList{running, STATUS_STOPPED}));
        QVERIFY(wait_sessions_ended(display.runs().primary()));
    }
};

QTEST_MAIN(TestPpStalledRun)
#include "test_pp_stalled_run.moc"
