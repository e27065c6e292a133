// A first start says what is missing: no key, no microphone (an ALSA configuration whose only
// device is a card this machine does not have), both, or nothing, on the idle status line.
#include "app/status_line.h"
#include "app/translation_display.h"
#include "common/look.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/operator_window.h"
#include "ui/status_dot.h"

#include <QFile>
#include <QFutureWatcher>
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
        QCOMPARE(display.status_var, READY_STATUS);
        QFutureWatcher<void> decided;
        QSignalSpy finished(&decided, &QFutureWatcher<void>::finished);
        decided.setFuture(display._check_first_start());
        QVERIFY(finished.wait(20000));
        QCOMPARE(display.status_var, status);
        // The next step is in the status's colour: amber, a thing to do before Start.
        if (status != READY_STATUS) {
            QCOMPARE(display.window().status_dot->colour(), QColor(STATE_AMBER));
        }
        qunsetenv("ALSA_CONFIG_PATH");
    }
};

QTEST_MAIN(TestFirstStart)
#include "test_first_start.moc"
