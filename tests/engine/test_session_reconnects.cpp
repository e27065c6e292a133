#include "engine_harness.h"

#include "engine/live_api_client.h"
#include "engine/session_setup.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>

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
        const int lost = p.indexOf(RECONNECTING_MESSAGE);
        QVERIFY2(receive >= 0 && lost > receive, qPrintable(p.join(" / ")));
        QCOMPARE(rig.index_of_prefix("[ERROR]Audio"), -1); // the microphone is not the connection
        QCOMPARE(p.lastIndexOf("[OK]"), p.size() - 1);
        QCOMPARE(p.count(RECONNECTING_MESSAGE), 1);
        QCOMPARE(rig.token_calls.load(), 2);
        QCOMPARE(rig.opens.load(), 1); // one input stream for the whole run
        // The new connection resumed the session with the latest handle.
        const auto* first = rig.fake.connection(1);
        const auto* second = rig.fake.connection(2);
        QVERIFY(first && second && !first->handles_sent.empty());
        QCOMPARE(second->resumption_handle, first->handles_sent.back());
        QVERIFY(!rig.fake.attempts().empty());
        // The wait after a connection that had opened is 1 s.
        const auto& at = rig.fake.attempts();
        const double gap = seconds_between(at[0].at, at[1].at);
        QVERIFY(gap >= 0.9);
    }

    // Nothing listens at the address: the run says it cannot reach the service, with the
    // socket's reason, and keeps trying; "Connection lost" waits for a connection that was open.
    void unreachable_service_is_not_a_lost_connection() {
        EngineRig rig;
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        rig.config.set("live_api_url", QStringLiteral("ws://127.0.0.1:%1").arg(port).toStdString());
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_VERIFY_WITH_TIMEOUT(rig.token_calls.load() >= 2, 20000);
        const int unreachable = rig.index_of_prefix(UNREACHABLE_PREFIX);
        QVERIFY2(unreachable >= 0, qPrintable(rig.posted.join(" / ")));
        QVERIFY2(rig.posted[unreachable].size() > UNREACHABLE_PREFIX.size() + 2,
                 qPrintable(rig.posted[unreachable]));
        QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 0);
        QVERIFY(rig.supervisor->is_running());

        // The service is back: live, and a later loss is a lost connection.
        rig.config.set("live_api_url", rig.fake.ws_base().toStdString());
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        rig.fake.drop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted(RECONNECTING_MESSAGE), 1, 20000);
    }

    // A refusal that repeats is asked again every 10 s, its reason in red each time.
    void refusing_backs_off_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1011 unavailable") << 1011 << "The service is currently unavailable.";
        // QWebSocket keeps neither the code nor the words of a 1013; the run says so plainly.
        QTest::newRow("1013 try again later") << 1013 << UNREADABLE_CLOSE_TEXT;
    }

    void refusing_backs_off() {
        QFETCH(int, code);
        QFETCH(QString, shown);
        EngineRig rig;
        rig.fake.refuse_connections(-1, code,
                                    code == 1011
                                        ? QStringLiteral("The service is currently unavailable.")
                                        : QStringLiteral("The model is overloaded. Please try again later."));
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.attempts().size() >= 4, 40000);
        const auto& at = rig.fake.attempts();
        const double expected[] = {1.0, 10.0, 10.0};
        for (int i = 0; i < 3; ++i) {
            const double gap = seconds_between(at[i].at, at[i + 1].at);
            // The fake stamps an attempt when its event loop gets to it, which a loaded machine
            // (or a sanitizer build) delays by a few hundred milliseconds either way.
            QVERIFY2(gap >= expected[i] - 0.3 && gap < expected[i] + 1.5,
                     qPrintable(QString("gap %1: %2 s").arg(i).arg(gap)));
        }
        QVERIFY(rig.token_calls.load() >= 4);
        QCOMPARE(rig.count_posted("[OK]"), 0);
        // Said in red with the service's reason, never as a lost connection.
        QVERIFY(rig.count_posted(REFUSED + shown) >= 4);
        QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 0);
        QVERIFY(rig.supervisor->is_running());
    }

    void stop_during_backoff() {
        EngineRig rig;
        rig.fake.refuse_connections(-1);
        rig.make();
        QSignalSpy attempts(&rig.fake, &FakeLiveServer::attempted);
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QVERIFY(attempts.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted(REFUSED + "The service is currently unavailable."), 1,
                                  10000);
        rig.supervisor->stop_translation();
        QVERIFY(rig.wait_threads_ended());
        QTest::qWait(300);
        QCOMPARE(rig.fake.attempts().size(), std::size_t(1));
        QCOMPARE(rig.token_calls.load(), 1);
        QCOMPARE(rig.drain().size(), 1);
    }

    // A message over the size bound ends the connection; the run reconnects.
    // A message larger than a client should take closes the connection from our side and the
    // run resumes on a new one. (A microphone that fails keeps its connection instead:
    // input_failure_keeps_the_connection.)
    void oversized_message_reconnects() {
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QSignalSpy closed(&rig.fake, &FakeLiveServer::client_closed);
        QSignalSpy setups(&rig.fake, &FakeLiveServer::setup_received);
        rig.fake.send_transcription(QString(MAX_SERVICE_MESSAGE_BYTES, QLatin1Char('a')));
        QVERIFY(closed.wait(10000)); // the client closed it, the fake did not
        QCOMPARE(closed[0][0].toInt(), 1);
        QCOMPARE(rig.fake.connection(1)->close_code, 0);
        QVERIFY(setups.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 20000);
        const int e = rig.index_of_prefix("[ERROR]Receive: ");
        const int lost = rig.posted.indexOf(RECONNECTING_MESSAGE + QStringLiteral(" (message too large)"));
        QVERIFY2(e >= 0 && lost > e, qPrintable(rig.posted.join(" / ")));
        QCOMPARE(rig.index_of_prefix("[ERROR]Audio"), -1);
        // Captions flow again on the new connection.
        rig.fake.send_transcription("back ");
        QTRY_VERIFY_WITH_TIMEOUT(rig.caption.current_segment().endsWith("back "), 10000);
    }

    // A microphone that stops delivering (and a gate setting that cannot be used) leaves its
    // red cause on the status line: the connection stays, nothing amber, and once the input
    // works again audio flows on the same connection and the status is green again.
    void input_failure_keeps_the_connection_data() {
        QTest::addColumn<bool>("device");
        QTest::newRow("microphone unplugged mid-run") << true;
        QTest::newRow("gate_threshold not a number") << false;
    }

    void input_failure_keeps_the_connection() {
        QFETCH(bool, device);
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        if (device) {
            rig.fail_reads = true;
        } else {
            rig.config.set("noise_gate", true);
            rig.config.set("gate_threshold", "loud");
        }
        const QString error = device ? "[ERROR]Audio: Device unavailable [PaErrorCode -9985]"
                                     : "[ERROR]Audio: gate_threshold is not a number: \"loud\"";
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted(error), 1, 10000);
        QTest::qWait(2500); // a device is tried again every second; still one red text
        QCOMPARE(rig.count_posted(error), 1);
        const std::size_t before = rig.fake.audio().size();
        if (device) {
            rig.fail_reads = false; // replugged
        } else {
            rig.config.set("gate_threshold", 0.0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.audio().size() > before + 5, 10000);
        QCOMPARE(rig.fake.connection_count(), 1);
        QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 0);
        if (device) {
            QVERIFY(rig.opens.load() >= 2); // opened again by the capture
        }
    }

    // An input that cannot be opened: its cause in red, said once and kept, tried again 1, 2,
    // 4, 8 s apart (after one quick retry while the idle meter lets go of the device), and no
    // connection to the service meanwhile; once it opens the run connects and turns green.
    void input_cannot_open() {
        EngineRig rig;
        rig.fail_open = true;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_VERIFY_WITH_TIMEOUT(rig.opens.load() >= 5, 30000);
        std::vector<FakeLiveServer::Clock::time_point> at;
        {
            std::lock_guard lock(rig.open_mutex);
            at = rig.open_times;
        }
        QVERIFY2(seconds_between(at[0], at[1]) < 0.9,
                 qPrintable(QString::number(seconds_between(at[0], at[1]))));
        const double expected[] = {1.0, 2.0, 4.0};
        for (int i = 0; i < 3; ++i) {
            const double gap = seconds_between(at[i + 1], at[i + 2]);
            QVERIFY2(gap >= expected[i] - 0.3 && gap < expected[i] + 1.5,
                     qPrintable(QString("gap %1: %2 s").arg(i).arg(gap)));
        }
        QCOMPARE(rig.fake.attempts().size(), std::size_t(0));
        QCOMPARE(rig.token_calls.load(), 0);
        const QString cause = QStringLiteral("[ERROR]Audio: the input cannot be opened (Invalid device)");
        QCOMPARE(rig.drain(), QStringList{cause});
        QVERIFY(!rig.run.session_ready.load());
        rig.fail_open = false; // plugged in: opened at the next step (8 s)
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QCOMPARE(rig.fake.connection_count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.audio().empty(), 10000);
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
        // Never set up, so nothing was lost: said as a connection that could not be made.
        QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 0);
        QVERIFY(rig.index_of_prefix(UNREACHABLE_PREFIX) >= 0);
        QCOMPARE(rig.fake.connection_count(), 2);
    }

    // goAway: the next connection is made at once with the latest handle; audio goes to the
    // old one until the new one is set up, then only to the new one; text the old one still
    // sends reaches the captions; nothing amber, nothing red, green throughout.
    void go_away_makes_before_it_breaks_data() {
        QTest::addColumn<bool>("service_closes");
        QTest::newRow("service closes the old connection") << true;
        QTest::newRow("old connection left open") << false;
    }

    void go_away_makes_before_it_breaks() {
        QFETCH(bool, service_closes);
        EngineRig rig;
        rig.fake.set_resumption_interval(std::chrono::milliseconds(0)); // only the update below
        rig.make();
        QSignalSpy completed(&rig.fake, &FakeLiveServer::setup_completed);
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.audio().size() >= 5, 10000);
        const QString handle = rig.fake.send_resumption_update(1);
        QTest::qWait(100);
        rig.fake.send_go_away("3s", 1);
        const auto go_away = FakeLiveServer::Clock::now();
        QVERIFY(completed.wait(10000));
        QCOMPARE(completed.last()[0].toInt(), 2);
        const double handover = seconds_between(go_away, FakeLiveServer::Clock::now());
        QVERIFY2(handover < 1.0, qPrintable(QString::number(handover)));
        QCOMPARE(rig.fake.connection(2)->resumption_handle, handle);
        rig.fake.send_transcription("late words ", 1); // still in flight on the old connection
        QTRY_VERIFY_WITH_TIMEOUT(rig.caption.current_segment().contains("late words "), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.connection(2)->audio_at.size() >= 5, 10000);
        if (service_closes) {
            rig.fake.close_connection(1011, "Deadline expired before operation could complete.", 1);
        }
        // The old connection goes (closed by the client within 5 s when the service does not).
        QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.connection(1)->open, 8000);
        // Audio to the old one stopped once the new one was set up: no chunk reached both, and
        // the chunks arrived in capture order, without a gap.
        const auto& old_audio = rig.fake.connection(1)->audio_at;
        const auto& new_audio = rig.fake.connection(2)->audio_at;
        QVERIFY(!old_audio.empty() && !new_audio.empty());
        QVERIFY(rig.fake.audio()[old_audio.back()].at <= rig.fake.audio()[new_audio.front()].at);
        QCOMPARE(rig.fake.unique_audio_ms(), 64.0 * rig.fake.audio().size());
        rig.fake.send_transcription("and on.");
        QTRY_VERIFY_WITH_TIMEOUT(rig.caption.current_segment().endsWith("and on."), 5000);
        QCOMPARE(rig.fake.connection_count(), 2);
        QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 0);
        QCOMPARE(rig.index_of_prefix("[ERROR]"), -1);
        QCOMPARE(rig.count_posted("[OK]"), 1);
        QVERIFY(rig.run.session_ready.load());
    }

    // An unplanned drop: the audio captured while no connection was open is sent, in order,
    // once the run has reconnected, after what the service had not confirmed: by a pong (the
    // Developer API says no more), or by the consumed index too (the enterprise form).
    void outage_audio_is_sent_after_the_reconnect_data() {
        QTest::addColumn<bool>("consumed_index");
        QTest::newRow("developer api") << false;
        QTest::newRow("enterprise form") << true;
    }

    void outage_audio_is_sent_after_the_reconnect() {
        QFETCH(bool, consumed_index);
        EngineRig rig;
        rig.fake.set_consumed_index(consumed_index);
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.audio().size() >= 10, 10000);
        rig.fake.send_resumption_update(1);
        QTest::qWait(300); // a few chunks the service never confirms
        const int reads_at_drop = rig.reads.load();
        rig.fake.refuse_connections(2); // down for a while: two attempts refused
        rig.fake.drop(1);
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.fake.connection_count() >= 4 && rig.fake.connection(4)->setup_complete_sent, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 20000);
        // Everything captured reached the service once.
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.unique_audio_ms() >= 64.0 * (rig.reads.load() - 2), 5000);
        QVERIFY(rig.fake.unique_audio_ms() <= 64.0 * rig.reads.load());
        QVERIFY(rig.reads.load() - reads_at_drop > 20); // the outage lasted more than a second
        QVERIFY(rig.fake.connection(4)->audio_at.size() > 20);
        // In the order it was captured: what the old connection got, then on the new one what
        // it had not confirmed, the outage's audio and the live chunks, no chunk missing.
        int expected = -1;
        for (const auto& chunk : rig.fake.audio()) {
            if (chunk.resent) {
                continue;
            }
            const int number = scripted_chunk_number(chunk.pcm);
            if (expected >= 0) {
                QCOMPARE(number, expected);
            }
            expected = number + 1;
        }
    }

    // A handle the service does not know (it lost its sessions, or the handle expired) is
    // dropped: the next attempt starts a fresh session.
    void unknown_handle_starts_afresh_data() {
        QTest::addColumn<bool>("expired");
        QTest::newRow("forgotten") << false;
        QTest::newRow("expired") << true;
    }

    void unknown_handle_starts_afresh() {
        QFETCH(bool, expired);
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        rig.fake.send_resumption_update(1);
        QTest::qWait(100);
        if (expired) {
            // Older than this by the time the run reconnects (a second after the drop).
            rig.fake.set_handle_lifetime(std::chrono::milliseconds(200));
        } else {
            rig.fake.forget_handles();
        }
        rig.fake.drop(1);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.connection_count() >= 3, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 20000);
        QVERIFY(!rig.fake.connection(2)->resumption_handle.isEmpty());
        QCOMPARE(rig.fake.refusals().size(), std::size_t(1));
        QCOMPARE(rig.fake.refusals()[0].code, 1008);
        QVERIFY(rig.fake.connection(3)->resumption_handle.isEmpty());
        QCOMPARE(rig.fake.connection_count(), 3);
        QCOMPARE(rig.index_of_prefix(REFUSED), -1);
    }

    // A wrong key: the service's reason in red at once, asked again every 10 s, never amber.
    void wrong_key_says_why() {
        EngineRig rig;
        rig.fake.set_expected_credential("AIzaRIGHTKEY");
        rig.make();
        const auto started = FakeLiveServer::Clock::now();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        const QString text = REFUSED + "API key not valid. Please pass a valid API key.";
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted(text), 1, 5000);
        QVERIFY(seconds_between(started, FakeLiveServer::Clock::now()) < 2.0);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.attempts().size() >= 3, 30000);
        const auto& at = rig.fake.attempts();
        for (int i = 0; i < 2; ++i) {
            const double gap = seconds_between(at[i].at, at[i + 1].at);
            QVERIFY2(gap >= 9.7 && gap < 11.5,
                     qPrintable(QString("gap %1: %2 s (%3)").arg(i).arg(gap).arg(rig.drain().join(" / "))));
        }
        QCOMPARE(rig.count_posted(RECONNECTING_MESSAGE), 0);
        QCOMPARE(rig.count_posted("[OK]"), 0);
        QCOMPARE(rig.fake.refusals()[0].code, 1007);
    }

    // A service that closes every connection right after setupComplete is asked again 1, 2, 4,
    // 8 s apart: only a connection that stayed up 10 s resets the wait.
    void backoff_grows_when_connections_die_young() {
        EngineRig rig;
        rig.make();
        QObject::connect(&rig.fake, &FakeLiveServer::setup_completed, &rig.fake, [&rig](int id) {
            rig.fake.close_connection(1011, "Internal error encountered.", id);
        });
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.attempts().size() >= 5, 40000);
        const auto& at = rig.fake.attempts();
        const double expected[] = {1.0, 2.0, 4.0, 8.0};
        QStringList gaps;
        for (int i = 0; i < 4; ++i) {
            gaps << QString::number(seconds_between(at[i].at, at[i + 1].at), 'f', 2);
        }
        for (int i = 0; i < 4; ++i) {
            const double gap = seconds_between(at[i].at, at[i + 1].at);
            QVERIFY2(gap >= expected[i] - 0.3 && gap < expected[i] + 1.5,
                     qPrintable(QString("gap %1: %2 s (%3; %4)")
                                    .arg(i)
                                    .arg(gap)
                                    .arg(gaps.join(", "), rig.drain().join(" / "))));
        }
    }
};

QTEST_GUILESS_MAIN(TestSessionReconnects)
#include "test_session_reconnects.moc"
