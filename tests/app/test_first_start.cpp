// A first start says what is missing: no key, no microphone (an ALSA configuration whose only
// device is a card this machine does not have), both, or nothing, on the idle status line.
#include "app/status_line.h"
#include "app/translation_display.h"
#include "common/look.h"
#include "engine/idle_meter_worker.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/operator_window.h"
#include "ui/settings_dialog.h"
#include "ui/status_dot.h"

#include <QFile>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestFirstStart : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void says_what_is_missing_data() {
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing set up")
            << false << false
            << "🟡 Add your Gemini API key: F1 → Account · Choose a microphone: F1 → Audio";
        QTest::newRow("no key") << false << true << "🟡 Add your Gemini API key: F1 → Account";
        QTest::newRow("no microphone") << true << false << "🟡 Choose a microphone: F1 → Audio";
        QTest::newRow("ready") << true << true << READY_STATUS;
    }
    void says_what_is_missing() {
        QFETCH(bool, key);
        QFETCH(bool, microphone);
        QFETCH(QString, status);
        QTemporaryDir dir;
        const QString alsa = dir.filePath("asound.conf");
        QFile conf(alsa);
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(microphone ? "pcm.!default { type null }\n" : "pcm.!default { type hw; card 9 }\n");
        conf.close();
        qputenv("ALSA_CONFIG_PATH", alsa.toLocal8Bit());
        QFile::remove(credentials_file_path());
        if (key) {
            QVERIFY(write_credentials({{"gemini_api_key", "AIzaFIRST"}}));
        }
        QFile settings(config_file_path());
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(R"({"ai_notice_shown": true})");
        settings.close();

        TranslationDisplay display;
        QCOMPARE(display.status(), READY_STATUS);
        QFutureWatcher<void> decided;
        QSignalSpy finished(&decided, &QFutureWatcher<void>::finished);
        decided.setFuture(display._check_first_start());
        QVERIFY(finished.wait(20000));
        QCOMPARE(display.status(), status);
        // The next step is in the status's colour: amber, a thing to do before Start.
        if (status != READY_STATUS) {
            QCOMPARE(display.window().status_dot->colour(), QColor(STATE_AMBER));
        }
        qunsetenv("ALSA_CONFIG_PATH");
    }

    // What was missing at the start is looked for again: a key saved in Settings, then a
    // microphone plugged in later, each change the idle status to what is now true, without a
    // restart; the Save's own note is not cut short. With the window in view the level meter's
    // own search finds the microphone; hidden, the check looks itself.
    void says_what_is_still_missing_data() {
        QTest::addColumn<bool>("shown");
        QTest::newRow("window hidden") << false;
        QTest::newRow("window in view") << true;
    }
    void says_what_is_still_missing() {
        QFETCH(bool, shown);
        QTemporaryDir dir;
        const QString alsa = dir.filePath("asound.conf");
        const auto plug = [&alsa](bool microphone) {
            QFile conf(alsa);
            QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
            conf.write(microphone ? "pcm.!default { type null }\n" : "pcm.!default { type hw; card 9 }\n");
        };
        plug(false);
        qputenv("ALSA_CONFIG_PATH", alsa.toLocal8Bit());
        const auto unset = qScopeGuard([] { qunsetenv("ALSA_CONFIG_PATH"); });
        QFile::remove(credentials_file_path());
        QFile settings(config_file_path());
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(R"({"ai_notice_shown": true})");
        settings.close();

        TranslationDisplay display;
        if (shown) {
            display.window().show();
            QVERIFY(QTest::qWaitForWindowExposed(&display.window()));
        }
        QFutureWatcher<void> decided;
        QSignalSpy finished(&decided, &QFutureWatcher<void>::finished);
        decided.setFuture(display._check_first_start());
        QVERIFY(finished.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(display.status(), first_start_status(true, true), 20000);

        // The key, typed and saved in Settings → Account.
        display.show_settings();
        QVERIFY(display.settings_dialog());
        display.settings_dialog()->api_key_entry->setText(QStringLiteral("AIzaSAVEDLATER"));
        display.settings_dialog()->save_btn->click();
        QCOMPARE(display.status(), SAVED_STATUS);
        QTRY_COMPARE_WITH_TIMEOUT(display.status(), first_start_status(false, true), 20000);
        QCOMPARE(display.window().status_dot->colour(), QColor(STATE_AMBER));
        display.settings_dialog()->close();

        // A microphone turns up: found by a later look, without a press.
        plug(true);
        QTRY_COMPARE_WITH_TIMEOUT(display.status(), READY_STATUS, 20000);
        QCOMPARE(display.window().status_dot->colour(), QColor(GREY_DIM));
        if (shown) {
            QCOMPARE(display.idle_meter_worker()->state(), IdleMeterState::Reading);
        }
        // Nothing missing: no more looking.
        QTRY_VERIFY(!display.first_start_recheck().isActive());
    }
};

QTEST_MAIN(TestFirstStart)
#include "test_first_start.moc"
