#include "engine_harness.h"

#include "engine/session_setup.h"

#include <QSemaphore>
#include <QSignalSpy>

using namespace std::chrono_literals;

class TestSessionReconnects : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void drop_reconnects() {
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QSignalSpy setups(&rig.fake, &FakeLiveServer::setup_received);
        rig.fake.drop();
        QVERIFY(setups.wait(20000));
        const auto reopened = FakeLiveServer::Clock::now();
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 20000);
        const double green_after = seconds_between(reopened, FakeLiveServer::Clock::now());
        QVERIFY2(green_after >= 0.9, qPrintable(QString::number(green_after)));
        const QStringList& p = rig.posted;
        const int receive = rig.index_of_prefix("[ERROR]Receive: ");
        const int audio = rig.index_of_prefix("[ERROR]Audio: ");
        const int lost = p.indexOf(RECONNECTING_MESSAGE);
        QVERIFY2(receive >= 0 && audio > receive && lost > audio, qPrintable(p.join(" / ")));
        QCOMPARE(p.lastIndexOf("[OK]"), p.size() - 1);
        QCOMPARE(p.count(RECONNECTING_MESSAGE), 1);
        QCOMPARE(rig.token_calls.load(), 2);
        QCOMPARE(rig.opens.load(), 2);
        QVERIFY(!rig.fake.attempts().empty());
        // The wait after a connection that had opened is 1 s.
        const auto& at = rig.fake.attempts();
        const double gap = seconds_between(at[0].at, at[1].at);
        QVERIFY(gap >= 0.9);
    }

    void refusing_backs_off() {
        EngineRig rig;
        rig.fake.refuse_connections(-1);
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.attempts().size() >= 4, 30000);
        const auto& at = rig.fake.attempts();
        const double expected[] = {1.0, 2.0, 4.0};
        for (int i = 0; i < 3; ++i) {
            const double gap = seconds_between(at[i].at, at[i + 1].at);
            // The fake stamps an attempt when its event loop gets to it, which a loaded machine
            // (or a sanitizer build) delays by a few hundred milliseconds either way.
            QVERIFY2(gap >= expected[i] - 0.3 && gap < expected[i] + 1.5,
                     qPrintable(QString("gap %1: %2 s").arg(i).arg(gap)));
        }
        QVERIFY(rig.token_calls.load() >= 4);
        QCOMPARE(rig.count_posted("[OK]"), 0);
        QCOMPARE(rig.index_of_prefix("[ERROR]"), -1); // refusals are never errors by themselves
        QVERIFY(rig.count_posted(RECONNECTING_MESSAGE) >= 4);
        QVERIFY(rig.supervisor->is_running());
    }

    void stop_during_backoff() {
        EngineRig rig;
        rig.fake.refuse_connections(-1);
        rig.make();
        QSignalSpy attempts(&rig.fake, &FakeLiveServer::attempted);
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QVERIFY(attempts.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted(RECONNECTING_MESSAGE), 1, 10000);
        rig.supervisor->stop_translation();
        QVERIFY(rig.wait_threads_ended());
        QTest::qWait(300);
        QCOMPARE(rig.fake.attempts().size(), std::size_t(1));
        QCOMPARE(rig.token_calls.load(), 1);
        QCOMPARE(rig.drain().size(), 1);
    }

    void one_task_failing_reconnects_data() {
        QTest::addColumn<bool>("microphone_fails");
        QTest::newRow("microphone unplugged mid-run") << true;
        QTest::newRow("a message that cannot be handled") << false;
    }

    void one_task_failing_reconnects() {
        QFETCH(bool, microphone_fails);
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QSignalSpy closed(&rig.fake, &FakeLiveServer::client_closed);
        QSignalSpy setups(&rig.fake, &FakeLiveServer::setup_received);
        if (microphone_fails) {
            rig.fail_reads = true;
        } else {
            rig.fake.send_raw("{\"serverContent\": tru", true);
        }
        QVERIFY(closed.wait(10000)); // the client closed it, the fake did not
        QCOMPARE(closed[0][0].toInt(), 1);
        QCOMPARE(rig.fake.connection(1)->close_code, 0);
        rig.fail_reads = false; // replugged
        QVERIFY(setups.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 20000);
        const QString error = microphone_fails ? "[ERROR]Audio: Device unavailable [PaErrorCode -9985]"
                                               : "[ERROR]Receive: ";
        const int e = rig.index_of_prefix(error);
        const int lost = rig.posted.indexOf(RECONNECTING_MESSAGE);
        QVERIFY2(e >= 0 && lost > e, qPrintable(rig.posted.join(" / ")));
        QCOMPARE(rig.index_of_prefix(microphone_fails ? "[ERROR]Receive" : "[ERROR]Audio"), -1);
        // Captions flow again on the new connection.
        rig.fake.send_transcription("back ");
        QTRY_VERIFY_WITH_TIMEOUT(rig.caption.current_segment().endsWith("back "), 10000);
    }

    // An input that cannot be opened: every attempt connects, fails to open, reconnects after
    // 1 s, asking the token source each time.
    void input_cannot_open() {
        EngineRig rig;
        rig.fail_open = true;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.attempts().size() >= 3, 30000);
        const auto& at = rig.fake.attempts();
        for (int i = 0; i < 2; ++i) {
            const double gap = seconds_between(at[i].at, at[i + 1].at);
            QVERIFY2(gap >= 0.95 && gap < 2.5, qPrintable(QString::number(gap)));
        }
        QVERIFY(rig.token_calls.load() >= 3);
        QVERIFY(rig.opens.load() >= 2);
        QCOMPARE(rig.count_posted("[OK]"), 0);
        QCOMPARE(rig.index_of_prefix("[ERROR]"), -1);
    }

    void stalled_setup_times_out() {
        EngineRig rig;
        rig.fake.set_stall_setup(true);
        SupervisorTiming timing;
        timing.open_timeout = 1500ms;
        rig.make(timing);
        QSignalSpy setups(&rig.fake, &FakeLiveServer::setup_received);
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QVERIFY(setups.wait(20000));
        rig.fake.set_stall_setup(false);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 30000);
        QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 1);
        QCOMPARE(rig.fake.connection_count(), 2);
    }

    void service_ends_session_after_go_away() {
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        rig.fake.send_go_away("1s");
        QTest::qWait(200);
        QCOMPARE(rig.index_of_prefix("[ERROR]"), -1);
        rig.fake.close_connection(1000, "");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 20000);
        QVERIFY(rig.index_of_prefix("[ERROR]Receive: ") >= 0);
        QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 1);
    }

};

QTEST_GUILESS_MAIN(TestSessionReconnects)
#include "test_session_reconnects.moc"
