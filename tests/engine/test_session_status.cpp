#include "engine_harness.h"

#include <QRegularExpression>
#include <QSignalSpy>

using namespace std::chrono_literals;

// What the run says of itself as its connections and its microphone go: green only while a
// connection is set up and the input is read, red while a cause stands, amber otherwise; and
// what goes on regardless (the microphone from Start, the silence gap with nothing open).
class TestSessionStatus : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // goAway, and the service refuses the next connection once (1011, "unavailable"): red with
    // its reason while it stands, then the retry is set up and the run is green again, with one
    // connection open and captions flowing.
    void handover_retry_turns_green_again() {
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QSignalSpy completed(&rig.fake, &FakeLiveServer::setup_completed);
        rig.fake.refuse_connections(1);
        rig.fake.send_go_away("3s", 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted(REFUSED + "The service is currently unavailable."), 1,
                                  10000);
        QVERIFY(!rig.run.session_ready.load());
        QVERIFY(completed.wait(10000));
        QCOMPARE(completed.last()[0].toInt(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 10000);
        QCOMPARE(rig.posted.last(), QStringLiteral("[OK]"));
        QVERIFY(rig.run.session_ready.load());
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake.open_connections(), 1, 10000);
        rig.fake.send_transcription("still here.");
        QTRY_VERIFY_WITH_TIMEOUT(rig.caption.current_segment().endsWith("still here."), 5000);
        QCOMPARE(rig.drain().filter(QRegularExpression("^\\[(OK|STATUS|ERROR)\\]")).last(),
                 QStringLiteral("[OK]"));
    }

    // goAway, the next connection cannot be made (the service refuses it and every one after),
    // and the old one then ends: nothing is open, so the run is not green.
    void handover_failing_then_the_old_connection_ending_is_not_green() {
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        QSignalSpy attempted(&rig.fake, &FakeLiveServer::attempted);
        rig.fake.refuse_connections(-1);
        rig.fake.send_go_away("3s", 1);
        QVERIFY(attempted.wait(10000));
        rig.fake.close_connection(1011, "Deadline expired before operation could complete.", 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake.open_connections(), 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.run.session_ready.load(), 5000);
        QTest::qWait(1500); // past the ready delay: still not green
        QVERIFY(!rig.run.session_ready.load());
        QCOMPARE(rig.count_posted("[OK]"), 1);
        QVERIFY2(rig.posted.last() != QStringLiteral("[OK]"), qPrintable(rig.posted.join(" / ")));
        QVERIFY(rig.supervisor->is_running());
    }

    // A gate setting that cannot be used is red, and stays red through a drop and the
    // reconnect (nothing is sent meanwhile); once it is fixed the run is green again.
    void broken_input_stays_red_across_a_reconnect() {
        EngineRig rig;
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        rig.config.set("noise_gate", true);
        rig.config.set("gate_threshold", "loud");
        const QString error = QStringLiteral("[ERROR]Audio: gate_threshold is not a number: \"loud\"");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted(error), 1, 10000);
        QVERIFY(!rig.run.session_ready.load());
        QSignalSpy completed(&rig.fake, &FakeLiveServer::setup_completed);
        rig.fake.drop(1);
        QVERIFY(completed.wait(20000));
        QTest::qWait(1500); // past the ready delay of the new connection
        QCOMPARE(rig.count_posted("[OK]"), 1);
        QCOMPARE(rig.posted.last(), error);
        QVERIFY(!rig.run.session_ready.load());
        rig.config.set("gate_threshold", 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 10000);
        QVERIFY(rig.run.session_ready.load());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.connection(2)->audio_at.empty(), 10000);
    }

    // A microphone that delivers nothing (its read never returns) is never green: red once
    // nothing has come for 3 s, from the start or in the middle of a run; green again once
    // chunks come.
    void dead_microphone_is_not_green_data() {
        QTest::addColumn<bool>("from_start");
        QTest::newRow("dead from the start") << true;
        QTest::newRow("dies mid-run") << false;
    }

    void dead_microphone_is_not_green() {
        QFETCH(bool, from_start);
        EngineRig rig;
        rig.stall_reads = from_start;
        rig.make();
        QSignalSpy completed(&rig.fake, &FakeLiveServer::setup_completed);
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QVERIFY(completed.wait(20000));
        if (!from_start) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
            rig.stall_reads = true;
        }
        const QString dead =
            QStringLiteral("[ERROR]Audio: nothing from the input for 3 s — check the microphone");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted(dead), 1, 10000);
        QVERIFY(!rig.run.session_ready.load());
        QCOMPARE(rig.count_posted("[OK]"), from_start ? 0 : 1);
        QCOMPARE(rig.fake.connection_count(), 1);
        const std::size_t sent = rig.fake.audio().size();
        rig.stall_reads = false; // it delivers again
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), from_start ? 1 : 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.audio().size() > sent + 5, 10000);
        QCOMPARE(rig.count_posted(dead), 1);
    }

    // The silence gap ends a caption with no connection open: the service gone and refusing
    // every reconnect, the caption is blank 2.5 s after its last text and its record ends then.
    void caption_ends_while_no_connection_is_open() {
        EngineRig rig;
        rig.make();
        std::mutex ended_mutex;
        QList<EndedCaption> ended;
        QObject::connect(
            &rig.caption, &LiveCaption::caption_ended, &rig.caption,
            [&](const EndedCaption& caption) {
                std::lock_guard lock(ended_mutex);
                ended << caption;
            },
            Qt::DirectConnection);
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        rig.fake.send_transcription("and then we ");
        QTRY_COMPARE_WITH_TIMEOUT(rig.caption.output_text(), QStringLiteral("and then we"), 10000);
        const SteadyTime last_text = rig.caption.last_text_time().value();
        rig.fake.refuse_connections(-1);
        rig.fake.drop(1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.fake.open_connections(), 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.caption.output_text(), QString(), 10000);
        const double blank_after = std::chrono::duration<double>(SteadyClock::now() - last_text).count();
        QVERIFY2(blank_after >= 2.5 && blank_after < 4.5, qPrintable(QString::number(blank_after)));
        QCOMPARE(rig.fake.open_connections(), 0);
        QVERIFY(!rig.run.session_ready.load());
        std::lock_guard lock(ended_mutex);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0].text, QStringLiteral("and then we"));
        const double cue_end = std::chrono::duration<double>(ended[0].end - last_text).count();
        QVERIFY2(cue_end >= 2.5 && cue_end < 4.5, qPrintable(QString::number(cue_end)));
    }

    // The microphone opens at Start: what is said while the first connection is being made
    // waits, and reaches the service once it is set up, from the first chunk on, in order.
    void speech_during_the_first_handshake_is_sent() {
        EngineRig rig;
        rig.fake.pause_accepting(1500ms);
        rig.make();
        QSignalSpy completed(&rig.fake, &FakeLiveServer::setup_completed);
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QVERIFY(completed.wait(20000));
        const int said_before = rig.reads.load();
        QVERIFY2(said_before >= 10, qPrintable(QString::number(said_before)));
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.audio().size() >= std::size_t(said_before), 10000);
        const auto& audio = rig.fake.audio();
        for (int n = 0; n < said_before; ++n) {
            QVERIFY2(audio[n].pcm == ScriptedSource::tone(n), qPrintable(QString("chunk %1").arg(n)));
            QCOMPARE(audio[n].connection, 1);
        }
        QVERIFY2(rig.fake.faults().isEmpty(), qPrintable(rig.fake.faults().join('\n')));
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
    }
};

QTEST_GUILESS_MAIN(TestSessionStatus)
#include "test_session_status.moc"
