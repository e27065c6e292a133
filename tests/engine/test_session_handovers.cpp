// Stop, a quick switch and an extra language's start pressed inside a planned handover, while
// the run holds two connections: the old one after goAway and the new one on its way.
#include "engine_harness.h"

#include <QSignalSpy>

namespace {

enum class Press { Stop, QuickSwitch, ExtraStart };
// Where in the handover the press lands.
enum class Moment {
    NewAttempted, // the new connection's handshake reached the service
    NewSetupRead, // its setup is read; no setupComplete yet
    NewOpen,      // set up and taking the audio; the old one still open
    OldClosing,   // as NewOpen, with the service's close of the old one in flight
};

// An extra language's run on the rig's microphone: its own state, queue and caption.
struct ExtraRun {
    RunState run;
    UiMessageQueue text_queue;
    SpeechQueue audio_out_queue;
    LiveCaption caption;
    CaptionFilter filter;
    QStringList posted;
    std::unique_ptr<SessionSupervisor> supervisor;

    ExtraRun(EngineRig& rig, SupervisorTiming timing) {
        const EngineServices services =
            extra_language_services(rig.services(), text_queue, audio_out_queue, caption, filter);
        supervisor = std::make_unique<SessionSupervisor>(run, services, rig.microphone, timing);
    }
    ~ExtraRun() {
        supervisor->stop_translation();
        wait_sessions_ended(*supervisor);
    }
    int count_posted(const QString& text) {
        while (auto item = text_queue.try_take()) {
            posted << *item;
        }
        return static_cast<int>(posted.count(text));
    }
};

} // namespace

Q_DECLARE_METATYPE(Press)
Q_DECLARE_METATYPE(Moment)

class TestSessionHandovers : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void press_inside_a_handover_data() {
        QTest::addColumn<Press>("press");
        QTest::addColumn<Moment>("moment");
        const std::pair<const char*, Press> presses[] = {{"stop", Press::Stop},
                                                         {"quick switch", Press::QuickSwitch},
                                                         {"extra language start", Press::ExtraStart}};
        const std::pair<const char*, Moment> moments[] = {{"new attempted", Moment::NewAttempted},
                                                          {"new setup read", Moment::NewSetupRead},
                                                          {"new open, old open", Moment::NewOpen},
                                                          {"new open, old closing", Moment::OldClosing}};
        for (const auto& [pname, press] : presses) {
            for (const auto& [mname, moment] : moments) {
                QTest::newRow(qPrintable(QStringLiteral("%1 / %2").arg(pname, mname))) << press << moment;
            }
        }
    }

    // The run survives the press, ends every connection it had, and a run started by the press
    // goes live on one connection of its own.
    void press_inside_a_handover() {
        QFETCH(Press, press);
        QFETCH(Moment, moment);
        EngineRig rig;
        SupervisorTiming timing;
        timing.ready_delay = std::chrono::milliseconds(100);
        rig.make(timing);
        ExtraRun extra(rig, timing);
        // The run under test: the primary language's, or an extra language's.
        SessionSupervisor& supervisor = press == Press::ExtraStart ? *extra.supervisor : *rig.supervisor;
        auto oks = [&] {
            return press == Press::ExtraStart ? extra.count_posted("[OK]") : rig.count_posted("[OK]");
        };
        supervisor.start_translation(7, "Auto-detect", "German");
        QTRY_COMPARE_WITH_TIMEOUT(oks(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.connection(1)->audio_at.size() >= 3, 10000);

        QSignalSpy attempted(&rig.fake, &FakeLiveServer::attempted);
        QSignalSpy setups(&rig.fake, &FakeLiveServer::setup_received);
        QSignalSpy audio(&rig.fake, &FakeLiveServer::audio_received);
        rig.fake.set_stall_setup(moment == Moment::NewAttempted || moment == Moment::NewSetupRead);
        rig.fake.send_resumption_update(1);
        rig.fake.send_go_away("3s", 1);
        switch (moment) {
        case Moment::NewAttempted:
            QVERIFY(attempted.wait(10000));
            break;
        case Moment::NewSetupRead:
            QVERIFY(setups.wait(10000));
            break;
        case Moment::NewOpen:
        case Moment::OldClosing:
            QTRY_VERIFY_WITH_TIMEOUT(
                rig.fake.connection_count() == 2 && rig.fake.connection(2)->audio_at.size() >= 1, 10000);
            QVERIFY(rig.fake.connection(1)->open);
            if (moment == Moment::OldClosing) {
                rig.fake.close_connection(1011, "Deadline expired before operation could complete.", 1);
            }
            break;
        }
        QCOMPARE(rig.fake.connection_count(), 2);

        switch (press) {
        case Press::Stop:
            supervisor.stop_translation();
            break;
        case Press::QuickSwitch:
            supervisor.restart_run(QStringLiteral("French"));
            break;
        case Press::ExtraStart:
            // What an extra language's row does when its language is chosen again.
            supervisor.stop_translation();
            supervisor.start_translation(7, "Auto-detect", "French");
            break;
        }
        rig.fake.set_stall_setup(false);

        // Both connections of the handover end.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.fake.connection(1)->open && !rig.fake.connection(2)->open, 10000);
        if (press == Press::Stop) {
            QVERIFY(wait_sessions_ended(supervisor));
            QTest::qWait(300);
            QCOMPARE(rig.fake.open_connections(), 0);
            QCOMPARE(rig.fake.connection_count(), 2);
            QVERIFY(!supervisor.is_running());
            return;
        }
        // The new run is live on a connection of its own, and the old run's thread has ended.
        QTRY_COMPARE_WITH_TIMEOUT(oks(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(supervisor.live_session_threads(), 1, 10000);
        QCOMPARE(rig.fake.open_connections(), 1);
        const int latest = rig.fake.latest_connection();
        QVERIFY(latest >= 3);
        QVERIFY(rig.fake.connection(latest)->resumption_handle.isEmpty()); // a new run starts afresh
        QVERIFY(supervisor.is_running());
        QVERIFY(rig.fake.faults().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSessionHandovers)
#include "test_session_handovers.moc"
