#include "engine_harness.h"

#include "engine/session_setup.h"

#include <QSemaphore>
#include <QSignalSpy>

using namespace std::chrono_literals;

class TestSessionSupervisor : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void backoff_sequence() {
        QList<int> waits;
        auto b = FIRST_BACKOFF;
        for (int i = 0; i < 8; ++i) {
            waits << static_cast<int>(b.count());
            b = next_backoff(b);
        }
        QCOMPARE(waits, (QList<int>{1, 2, 4, 8, 10, 10, 10, 10}));
    }

    void running_status_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("pp");
        QTest::addColumn<bool>("speech");
        QTest::addColumn<QString>("expected");
        // The key hints name F5, F6 and F9, and F2 only where overlay mode exists.
        QVERIFY(KEY_HINTS.contains("F5 clear") && KEY_HINTS.contains("F6 mute") &&
                KEY_HINTS.contains("F9 stop"));
#if !defined(__APPLE__) && !defined(_WIN32)
        QVERIFY(!KEY_HINTS.contains("F2"));
#endif
        QTest::newRow("all on") << "Swedish"
                                << "English" << true << true
                                << "🟢 Swedish → English | PP→on | 🔊" + KEY_HINTS;
        QTest::newRow("auto-detect, all off")
            << "Auto-detect"
            << "Icelandic" << false << false << "🟢 Speech → Icelandic" + KEY_HINTS;
        QTest::newRow("speech only") << "German"
                                     << "French" << false << true
                                     << "🟢 German → French | 🔊" + KEY_HINTS;
        QTest::newRow("name outside the catalogue as stored")
            << "Auto-detect"
            << "Klingon" << false << false << "🟢 Speech → Klingon" + KEY_HINTS;
    }

    // Through start_translation as the window calls it: the texts, the buttons, the flags.
    void running_status() {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, pp);
        QFETCH(bool, speech);
        QFETCH(QString, expected);
        EngineRig rig;
        rig.config.set("audio_out_enabled", speech);
        // ProPresenter and the speech player are other parts; check they are consulted.
        rig.presenter.on = pp;
        rig.set_token([] { return TokenAnswer{std::nullopt, QStringLiteral("held")}; });
        rig.make();
        rig.caption.with_state([](LiveCaptionState& s) {
            s.current_segment = "old caption ";
            s.pending_word = "wo";
        });
        rig.supervisor->start_translation(3, source, target);
        QCOMPARE(rig.supervisor->running_status().value_or(""), expected);
        QCOMPARE(rig.supervisor->status_base().value_or("") + KEY_HINTS, expected);
        QCOMPARE(rig.host.statuses.last(), STATUS_STARTING);
        QVERIFY(!rig.host.start_enabled);
        QVERIFY(rig.host.stop_enabled);
        QCOMPARE(rig.host.window_clears, 1);
        QCOMPARE(rig.caption.current_segment(), QString());
        QCOMPARE(rig.caption.pending_word(), QString());
        QCOMPARE(rig.supervisor->current_device().value_or(-1), 3);
        QCOMPARE(rig.supervisor->run_gen(), 1);
        QCOMPARE(rig.supervisor->audio_out_enabled(), speech);
        QCOMPARE(rig.speech.starts.load(), speech ? 1 : 0);
        QVERIFY(rig.wait_threads_ended());
        QVERIFY(rig.run.is_running.load()); // Halted by the held token: the flag is the app's own
        QCOMPARE(rig.run.run_gen.load(), 1);
    }

    void quick_start_rules() {
        EngineRig rig;
        rig.device = std::nullopt;
        rig.make();
        rig.supervisor->quick_start();
        QCOMPARE(rig.host.statuses, QStringList{STATUS_NO_INPUT});
        QVERIFY(!rig.supervisor->is_running());
        QCOMPARE(rig.supervisor->run_gen(), 0);

        // A device listing that fails counts as no device, never a crash.
        rig.listing_fails = true;
        rig.supervisor->quick_start();
        QCOMPARE(rig.host.statuses.last(), STATUS_NO_INPUT);
        QVERIFY(!rig.run.is_running.load());
        rig.listing_fails = false;
        rig.device = 5;
        rig.config.set("source_language", "Swedish");
        rig.config.set("target_language", "English");
        rig.supervisor->quick_start();
        QVERIFY(rig.supervisor->is_running());
        QCOMPARE(rig.supervisor->run_gen(), 1);
        QCOMPARE(rig.supervisor->current_device().value_or(-1), 5);
        QVERIFY(rig.supervisor->running_status()->startsWith("🟢 Swedish → English"));
        rig.supervisor->quick_start(); // a run is on: nothing happens
        QCOMPARE(rig.supervisor->run_gen(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QVERIFY(rig.supervisor->session_ready());
    }

    // A quick switch changed during a run: stopped, then started again in the new language on
    // the run's device, else on the one found now; with no device it stays stopped.
    void restart_run_rules_data() {
        QTest::addColumn<int>("current_device"); // -1: absent
        QTest::addColumn<int>("found_device");   // -1: none, -2: listing fails
        QTest::addColumn<QString>("source");     // "" = not set
        QTest::addColumn<int>("started_on");     // -1: stays stopped
        QTest::addColumn<QString>("status");
        QTest::newRow("on its device") << 3 << 4 << "" << 3 << "🟢 Speech → German";
        QTest::newRow("device found anew") << -1 << 7 << "" << 7 << "🟢 Speech → German";
        QTest::newRow("stored source language") << 2 << 4 << "Swedish" << 2 << "🟢 Swedish → German";
        QTest::newRow("no device, stays stopped") << -1 << -1 << "" << -1 << "";
        QTest::newRow("device listing fails, stays stopped") << -1 << -2 << "" << -1 << "";
    }

    void restart_run_rules() {
        QFETCH(int, current_device);
        QFETCH(int, found_device);
        QFETCH(QString, source);
        QFETCH(int, started_on);
        QFETCH(QString, status);
        EngineRig rig;
        rig.device = found_device >= 0 ? std::optional(found_device) : std::nullopt;
        rig.listing_fails = found_device == -2;
        rig.make();
        if (!source.isEmpty()) {
            rig.config.set("source_language", source.toStdString());
        }
        // A run is on (as far as the state tells; its thread is not needed for the rule).
        rig.run.is_running = true;
        if (current_device >= 0) {
            rig.run.current_device = current_device;
        }
        rig.supervisor->restart_run(QStringLiteral("German"));
        QVERIFY(rig.host.statuses.contains(STATUS_STOPPED));
        QCOMPARE(rig.run.is_running.load(), started_on >= 0);
        QCOMPARE(rig.host.stop_enabled, started_on >= 0);
        QCOMPARE(rig.run.run_gen.load(), started_on >= 0 ? 1 : 0);
        if (started_on >= 0) {
            QCOMPARE(rig.run.current_device.value_or(-1), started_on);
            QCOMPARE(rig.run.target_language.value_or(QString()), QStringLiteral("German"));
            QVERIFY2(rig.supervisor->running_status()->startsWith(status),
                     qPrintable(*rig.supervisor->running_status()));
        }
    }

    // A live run: setup as described, audio from the input, green 1.0 s after the tasks start.
    void live_run_and_stop() {
        EngineRig rig;
        rig.make();
        QSignalSpy setups(&rig.fake, &FakeLiveServer::setup_received);
        rig.supervisor->start_translation(7, "Swedish", "English");
        QVERIFY(setups.wait(20000));
        const auto opened_at = FakeLiveServer::Clock::now();
        const auto* c = rig.fake.connection(rig.fake.latest_connection());
        QCOMPARE(c->api_version, QStringLiteral("v1beta"));
        QCOMPARE(c->credential, QStringLiteral("AIzaTESTKEY"));
        QVERIFY(c->attempt.query.isEmpty());
        QCOMPARE(c->attempt.api_key_header, QByteArray("AIzaTESTKEY"));
        QCOMPARE(QString::fromStdString(c->setup->dump()),
                 QString::fromStdString(
                     setup_message(build_session_setup(rig.config, "Swedish", "English"))["setup"].dump()));
        QVERIFY(!rig.supervisor->session_ready());
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QVERIFY(seconds_between(opened_at, FakeLiveServer::Clock::now()) >= 0.9);
        QVERIFY(rig.supervisor->session_ready());
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.audio().size() >= 5, 20000);
        for (const auto& a : rig.fake.audio()) {
            QCOMPARE(a.pcm.size(), 2048);
            QCOMPARE(a.mime_type, QStringLiteral("audio/pcm;rate=16000"));
        }
        QVERIFY(rig.audio_level.load() > 0.3);
        QVERIFY2(rig.fake.faults().isEmpty(), qPrintable(rig.fake.faults().join('\n')));

        rig.fake.send_transcription(" everyone.");
        QTRY_COMPARE_WITH_TIMEOUT(rig.caption.current_segment(), QStringLiteral(" everyone."), 10000);

        const int posted_before = rig.drain().size();
        rig.supervisor->stop_translation();
        QCOMPARE(rig.host.statuses.last(), STATUS_STOPPED);
        QVERIFY(rig.host.start_enabled);
        QVERIFY(!rig.host.stop_enabled);
        auto eos = rig.audio_out_queue.try_take();
        QVERIFY(eos && eos->end_of_stream);
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake.open_connections(), 0, 10000);
        QVERIFY(rig.wait_threads_ended());
        QCOMPARE(rig.drain().size(), posted_before); // a stopped run posts nothing more
        QCOMPARE(rig.fake.connection_count(), 1);
        // Stop leaves the caption alone.
        QCOMPARE(rig.caption.current_segment(), QStringLiteral(" everyone."));
        // Stop with no run on: buttons only, but the end-of-stream marker always.
        rig.host.statuses.clear();
        rig.supervisor->stop_translation();
        QVERIFY(rig.host.statuses.isEmpty());
        QVERIFY(rig.audio_out_queue.try_take().has_value());
    }

    // The service drops an open connection: Receive, then Audio, then reconnecting; green again
    // 1.0 s after the new connection's tasks start.
    // A refusing service: attempts 1, 2, 4 s apart at the fake, the token source asked before each.
    // Stop during the back-off wait: the thread ends when the wait is over, with no other attempt.
    // Stop while the token source is being asked: the thread ends before it connects.
    void stop_during_token_request() {
        EngineRig rig;
        QSemaphore asked, release;
        rig.set_token([&] {
            asked.release();
            release.acquire();
            return TokenAnswer{QStringLiteral("AIzaTESTKEY"), {}};
        });
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QVERIFY(asked.tryAcquire(1, 20000));
        rig.supervisor->stop_translation();
        release.release();
        QVERIFY(rig.wait_threads_ended());
        QCOMPARE(rig.fake.connection_count(), 0);
        QVERIFY(rig.drain().isEmpty());
    }

    // A quick switch: stop then start at once. The old run posts nothing more; the new one
    // comes up green on its own connection.
    void quick_restart_leaves_old_run_silent() {
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        rig.posted.clear();
        rig.supervisor->stop_translation();
        rig.supervisor->start_translation(7, "Swedish", "English");
        QCOMPARE(rig.host.statuses.last(), STATUS_STARTING);
        QCOMPARE(rig.supervisor->run_gen(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.supervisor->live_session_threads(), 1, 20000);
        QTest::qWait(300);
        QCOMPARE(rig.drain(), QStringList{"[OK]"});
        QCOMPARE(rig.fake.connection_count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake.open_connections(), 1, 10000);
        QVERIFY(!rig.fake.connection(1)->open);
        QCOMPARE(rig.fake.connection(2)
                     ->setup->at("generationConfig")
                     .at("translationConfig")
                     .at("targetLanguageCode"),
                 FakeLiveServer::Json("en"));
    }

    // No credential: Halted. The thread ends; the run stays on (Start disabled, Stop enabled).
    void token_failure_halts() {
        EngineRig rig;
        rig.set_token([] { return TokenAnswer{std::nullopt, NO_API_KEY_TEXT}; });
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QVERIFY(rig.wait_threads_ended());
        QCOMPARE(rig.drain(), QStringList{NO_KEY});
        QVERIFY(rig.supervisor->is_running());
        QVERIFY(!rig.host.start_enabled);
        QVERIFY(rig.host.stop_enabled);
        QCOMPARE(rig.fake.connection_count(), 0);
        rig.supervisor->stop_translation();
        QCOMPARE(rig.host.statuses.last(), STATUS_STOPPED);
        QVERIFY(rig.host.start_enabled);
        QVERIFY(!rig.host.stop_enabled);
    }

    // A failure escaping the token source: Failed. is_running cleared, buttons left alone.
    void other_failure_fails_the_run() {
        EngineRig rig;
        rig.set_token([]() -> TokenAnswer { throw std::runtime_error("credentials file is locked"); });
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QVERIFY(rig.wait_threads_ended());
        QCOMPARE(rig.drain(), QStringList{"[ERROR]credentials file is locked"});
        QVERIFY(!rig.supervisor->is_running());
        QVERIFY(!rig.host.start_enabled);
        rig.host.statuses.clear();
        rig.supervisor->stop_translation();
        QVERIFY(rig.host.statuses.isEmpty()); // no run was on: no "Stopped" text
        QVERIFY(rig.host.start_enabled);
    }

    void ephemeral_token_uses_constrained_v1alpha() {
        EngineRig rig;
        rig.set_token([] { return TokenAnswer{QStringLiteral("auth_tokens/eph123"), {}}; });
        rig.make();
        QSignalSpy setups(&rig.fake, &FakeLiveServer::setup_received);
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QVERIFY(setups.wait(20000));
        const auto* c = rig.fake.connection(rig.fake.latest_connection());
        QCOMPARE(c->api_version, QStringLiteral("v1alpha"));
        QCOMPARE(c->method, QStringLiteral("BidiGenerateContentConstrained"));
        QCOMPARE(c->attempt.authorization, QByteArray("Token auth_tokens/eph123"));
        QVERIFY(c->attempt.api_key_header.isEmpty());
        QVERIFY(!c->attempt.query.contains("eph123"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
    }

    // The mend: one task failing while the connection is open closes it, so the usual
    // reconnect runs instead of a run that stands without captions.
    // Bad input from the service: the reader's failure path (and so a reconnect) or skipped;
    // never a crash, never a stall.
    // An input that cannot be opened: every attempt connects, fails to open, reconnects after
    // 1 s, asking the token source each time.
    // A service that accepts and never confirms the setup cannot hold the run: the attempt
    // times out and the loop goes on.
    // The service ends a session after goAway, the routine ten-minute end.
    // Muted: the level keeps moving, nothing is sent, the connection stays; green regardless.
    void muted_sends_nothing() {
        EngineRig rig;
        rig.muted = true;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.reads.load() > 5, 10000);
        QVERIFY(rig.audio_level.load() > 0.3);
        QCOMPARE(rig.fake.audio().size(), std::size_t(0));
        rig.muted = false;
        QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.audio().empty(), 10000);
        QCOMPARE(rig.fake.connection_count(), 1);
    }

    // Quit clears the flag only: no close, no marker; the thread ends on its own.
    void quit_only_clears_the_flag() {
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        rig.host.statuses.clear();
        rig.supervisor->quit();
        QVERIFY(!rig.supervisor->is_running());
        QVERIFY(rig.host.statuses.isEmpty());
        QVERIFY(rig.audio_out_queue.empty());
        QVERIFY(rig.wait_threads_ended());
    }
};

QTEST_GUILESS_MAIN(TestSessionSupervisor)
#include "test_session_supervisor.moc"
