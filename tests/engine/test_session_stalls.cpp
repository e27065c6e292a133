// A network that goes silent: a relay between the run and the service keeps both sockets open
// and moves no byte. The run must find the loss within the keep-alive's timeout, go amber, and
// lose no speech over it.
#include "engine_harness.h"

#include "fakes/stall_relay.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSignalSpy>

namespace {
// Distinct chunks the fake received: the scripted microphone makes every chunk different.
int distinct_chunks(const FakeLiveServer& fake) {
    QSet<QByteArray> seen;
    for (const auto& chunk : fake.audio()) {
        seen.insert(chunk.pcm);
    }
    return static_cast<int>(seen.size());
}
} // namespace

class TestSessionStalls : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // With and without the consumed index (the enterprise form and the Developer API).
    void silent_stall_is_found_and_loses_no_speech_data() {
        QTest::addColumn<bool>("consumed_index");
        QTest::newRow("developer api") << false;
        QTest::newRow("enterprise form") << true;
    }

    void silent_stall_is_found_and_loses_no_speech() {
        QFETCH(bool, consumed_index);
        EngineRig rig;
        rig.fake.set_consumed_index(consumed_index);
        StallRelay relay;
        QVERIFY(relay.listen(rig.fake.port()));
        rig.config.set("live_api_url", QStringLiteral("ws://127.0.0.1:%1").arg(relay.port()).toStdString());
        rig.make();
        rig.supervisor->start_translation(7, "Auto-detect", "Icelandic");
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);
        // The service speaks all along, to its newest open connection.
        int said = 0;
        QTimer speaker;
        speaker.setInterval(250);
        connect(&speaker, &QTimer::timeout, &rig.fake,
                [&] { rig.fake.send_transcription(QStringLiteral("w%1 ").arg(++said)); });
        speaker.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.audio().size() >= 30, 10000);

        relay.stall();
        const std::size_t handles_at_stall = rig.fake.connection(1)->handles_sent.size();
        QElapsedTimer since_stall;
        since_stall.start();
        const int said_at_stall = said;
        // Found, and said in amber, within the timeout and a check.
        QTRY_VERIFY_WITH_TIMEOUT(rig.count_posted(RECONNECTING_MESSAGE) == 1, 15000);
        const double found_s = since_stall.elapsed() / 1000.0;
        QVERIFY2(found_s <= 5.5, qPrintable(QString::number(found_s))); // 5 s, and a loaded machine
        QVERIFY2(!rig.run.session_ready.load() || rig.count_posted("[OK]") == 2,
                 qPrintable(rig.posted.join(" / ")));
        QVERIFY(rig.index_of_prefix("[ERROR]Receive: keep-alive ping timed out") >= 0);

        // Back on a new connection through the relay: the captions go on within 8 s of the stall.
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.fake.connection_count() >= 2 && rig.fake.connection(2)->setup_complete_sent, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.caption.with_state([&](LiveCaptionState& st) {
            for (int n = said_at_stall + 1; n <= said; ++n) {
                if (st.current_segment.contains(QStringLiteral("w%1 ").arg(n))) {
                    return true;
                }
            }
            return false;
        }),
                                 15000);
        const double gap_s = since_stall.elapsed() / 1000.0;
        QVERIFY2(gap_s <= 8.0, qPrintable(QString::number(gap_s)));
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 2, 20000);
        // Resumed with the newest handle that got through before the stall (the fake may have
        // had one more on its way then).
        const auto& handles = rig.fake.connection(1)->handles_sent;
        const QString& resumed = rig.fake.connection(2)->resumption_handle;
        QVERIFY2(handles_at_stall >= 2 &&
                     (resumed == handles[handles_at_stall - 1] || resumed == handles[handles_at_stall - 2]),
                 qPrintable(resumed));

        // Every chunk captured reached the service: what went into the silent connection was
        // sent again on the new one (the last two chunks may still be on their way).
        QTRY_VERIFY_WITH_TIMEOUT(distinct_chunks(rig.fake) >= rig.reads.load() - 2, 10000);
        QCOMPARE(relay.stalled(), 1);
        QVERIFY(rig.fake.faults().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSessionStalls)
#include "test_session_stalls.moc"
