/*
 * Runs a KeyCheck against a FakeLiveServer listening on the same machine and reads the two values
 * of its finished signal: whether the key was accepted, and the text to show. The data rows choose
 * the key and whether the fake turns the connection away first, while a separate case passes a
 * blank key. Both cases create their QSignalSpy before calling start, because a spy does not see
 * signals emitted before it exists.
 */
#include "engine/key_check.h"
#include "engine/session_setup.h"
#include "fakes/fake_live_server.h"

#include <QSignalSpy>
#include <QtTest>

// Check key against the fake service: one connection carrying the key, ended once the
// service has answered; its verdict in words.
class TestKeyCheck : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void verdicts_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("text");
        QTest::newRow("right key") << "AIzaRIGHT" << false << true << KEY_ACCEPTED_TEXT;
        QTest::newRow("wrong key") << "AIzaWRONG" << false << false
                                   << "API key not valid. Please pass a valid API key. (close code 1007)";
        QTest::newRow("service refuses")
            << "AIzaRIGHT" << true << false << "The service is currently unavailable. (close code 1011)";
    }
    void verdicts() {
        QFETCH(QString, key);
        QFETCH(bool, refuse);
        QFETCH(bool, accepted);
        QFETCH(QString, text);
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_expected_credential("AIzaRIGHT");
        if (refuse) {
            fake.refuse_connections(1);
        }
        SettingsRecord config;
        KeyCheck check;
        QSignalSpy finished(&check, &KeyCheck::finished);
        check.start(fake.ws_base(), key,
                    setup_message_bytes(build_session_setup(config, "Auto-detect", "English")));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().at(0).toBool(), accepted);
        QCOMPARE(finished.first().at(1).toString(), text);
        QCOMPARE(fake.connection_count(), 1);
        QCOMPARE(fake.attempts().front().api_key_header, key.toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 5000);
        QVERIFY(!check.running());
    }

    void no_key_no_connection() {
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        KeyCheck check;
        QSignalSpy finished(&check, &KeyCheck::finished);
        // Three spaces must count as no key. The size is compared with no event loop run in
        // between, so finished has to be emitted inside start itself.
        check.start(fake.ws_base(), "   ", QByteArray("{}"));
        QCOMPARE(finished.size(), 1);
        QVERIFY(!finished.first().at(0).toBool());
        // Runs the event loop for a moment, so that a connection opened after all would reach the
        // fake before it is counted.
        QTest::qWait(100);
        QCOMPARE(fake.connection_count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestKeyCheck)
#include "test_key_check.moc"
