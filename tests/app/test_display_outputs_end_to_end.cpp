// The real window's run with its outputs on: ProPresenter (a fake on loopback) gets the worked
// examples' captions in order and no faster than the caption tick, and the service's speech
// parts come out of the rig's voice_out (recorded from voice.monitor, measured with sox).
#include "app/translation_display.h"
#include "audio/audio_devices.h"
#include "engine/language_runs.h"
#include "engine/session_supervisor.h"
#include "fakes/fake_live_server.h"
#include "fakes/fake_propresenter.h"
#include "outputs/rig_sound.h"
#include "session_waits.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace rigsound;

// Runs the whole application object against a fake speech service and a fake ProPresenter, and
// checks what leaves it at both ends. Settings and credentials are written first, then the display
// is built and started by a click on its own button. Text fragments sent by the fake service must
// come back as stage messages in an exact order and at a limited rate. A tone sent the same way is
// recorded from the sound system and measured. Stopping must then close the connection and end the
// sessions. The steps share one running session, so their order matters.
class TestDisplayOutputsEndToEnd : public QObject {
    Q_OBJECT

    QStringList stage_messages(const FakeProPresenter& pp,
                               QList<std::chrono::steady_clock::time_point>* times = nullptr) {
        QStringList out;
        for (const auto& request : pp.requests()) {
            if (request.line() != "PUT /v1/stage/message") {
                continue;
            }
            // Parsing runs with exceptions off: a malformed body gives a discarded value, which is
            // not a string, so it ends up as empty text and is skipped below.
            const auto body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
            const QString text =
                body.is_string() ? QString::fromStdString(body.get<std::string>()) : QString();
            // Empty messages, such as a blanked stage, are left out. Text and time are added in
            // the same branch, so index i in one list matches index i in the other.
            if (!text.isEmpty()) {
                out << text;
                if (times) {
                    *times << request.at;
                }
            }
        }
        return out;
    }

  private Q_SLOTS:
    void run_with_propresenter_and_speech() {
        // Without a sound server named in the environment there is nothing to record from, so the
        // test is skipped, not failed.
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        const int voice_out = output_device_named(QStringLiteral("voice_out"));
        QVERIFY2(voice_out >= 0, "PortAudio does not list voice_out");
        QTemporaryDir dir;
        FakeLiveServer fake;
        QVERIFY(fake.listen());
        fake.set_expected_credential("AIzaOUTPUTS");
        FakeProPresenter pp;
        QVERIFY(pp.start());
        // This must be the same key that the fake service was told to expect above.
        QVERIFY(write_credentials({{"gemini_api_key", "AIzaOUTPUTS"}}));
        nlohmann::ordered_json settings{{"ai_notice_shown", true},
                                        {"audio_in_name", "room_mic"},
                                        {"source_language", "Swedish"},
                                        {"target_language", "English"},
                                        {"live_api_url", fake.ws_base().toStdString()},
                                        {"pp_enabled", true},
                                        {"pp_host", "127.0.0.1"},
                                        {"pp_port", QString::number(pp.port()).toStdString()},
                                        {"pp_target", "Stage only (speaker screen)"},
                                        {"audio_out_enabled", true},
                                        {"audio_out_device", voice_out}};
        QFile file(config_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(settings.dump()));
        file.close();

        // Declared after the fakes, so it is destroyed before them and its peers outlive it on an
        // early return from a failed check too.
        TranslationDisplay display;
        QSignalSpy setups(&fake, &FakeLiveServer::setup_received);
        display.window().start_btn->click();
        QVERIFY(display.run_state().is_running.load());
        QVERIFY(setups.wait(30000));
        // Checked before the longer waits, so that a bad setup message fails with the fake's own
        // explanation instead of a bare timeout.
        QVERIFY2(fake.faults().isEmpty(), qPrintable(fake.faults().join('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(display.run_state().session_ready.load(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(display.status().startsWith(QStringLiteral("🟢")), 20000);
        QVERIFY2(display.status().contains(QStringLiteral("🔊")), qPrintable(display.status()));

        // Worked examples 1 and 2 as the service sends them; "Good" is held as the pending word
        // until " morning" arrives, so the first push is "Good".
        auto wait_stage = [&](const QString& text) {
            // The match is on a whole message: "Good morning everyone." does not satisfy a wait
            // for "Good". Waiting this way keeps the event loop running, which the application
            // needs in order to push at all.
            return QTest::qWaitFor([&] { return stage_messages(pp).contains(text); }, 15000);
        };
        fake.send_transcription("Good");
        fake.send_transcription(" morning");
        QVERIFY2(wait_stage("Good"), qPrintable(stage_messages(pp).join(" | ")));
        fake.send_transcription(" everyone.");
        QVERIFY2(wait_stage("Good morning everyone."), qPrintable(stage_messages(pp).join(" | ")));
        // Ends the first caption, so that "Thank" starts a new text instead of growing the old
        // one.
        fake.send_turn_complete();
        QTest::qWait(1200);
        fake.send_transcription("Thank");
        fake.send_transcription(" you");
        QVERIFY2(wait_stage("Thank"), qPrintable(stage_messages(pp).join(" | ")));
        QVERIFY2(wait_stage("Thank you"), qPrintable(stage_messages(pp).join(" | ")));
        QList<std::chrono::steady_clock::time_point> times;
        // The waits above only prove that each text arrived at some point. This comparison also
        // rules out repeats, extra pushes and a wrong order, and it fills in the times for the
        // rate check.
        QCOMPARE(stage_messages(pp, &times),
                 (QStringList{"Good", "Good morning everyone.", "Thank", "Thank you"}));
        // At most two pushes in any second: every third push is at least a second after the first
        // (a little slack for the tick's own scheduling).
        for (int i = 0; i + 2 < times.size(); ++i) {
            // Four pushes give two comparisons, first with third and second with fourth.
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i + 2] - times[i]);
            QVERIFY2(gap.count() >= 950,
                     qPrintable(QString("pushes %1 and %2 %3 ms apart").arg(i).arg(i + 2).arg(gap.count())));
        }

        // The service's speech, a 440 Hz tone at 24000 Hz in 200 ms parts, comes out of voice_out.
        Recorder recorder(dir.filePath("voice.raw"), "voice.monitor", VOICE_RATE);
        // Recording has to be running before the first part is sent, or the start of the tone
        // would be lost and the length would come out short.
        QVERIFY(recorder.started());
        const QByteArray pcm = tone(VOICE_RATE, 440, 1.0, 0.3);
        // A fifth of a second in bytes, at two bytes a sample: 24000 / 5 * 2 = 9600. The
        // one-second tone therefore goes out in five parts, and the even size never splits a
        // sample.
        const qsizetype part = VOICE_RATE / 5 * 2;
        for (qsizetype at = 0; at < pcm.size(); at += part) {
            fake.send_speech(pcm.mid(at, part));
        }
        QVERIFY(recorder.record_on(1.6));
        QTRY_VERIFY_WITH_TIMEOUT(display.audio_out_queue().empty(), 10000);
        // An empty queue means the last part was handed on, not that it has been heard, so
        // recording goes on a little longer to catch the tail.
        QVERIFY(recorder.record_on(0.4));
        recorder.stop();
        const Measured m = sox_stat(dir.filePath("voice.raw"), VOICE_RATE);
        // One lost 200 ms part would leave about 0.8 s and fail the lower limit; long gaps between
        // parts would break the upper one.
        QVERIFY2(m.length_s > 0.85 && m.length_s < 1.1, qPrintable(m.report));
        // A sine with peak 0.3 has an RMS of 0.3 / √2, about 0.212, so 0.182 to 0.242 passes. A
        // wrong volume or silence falls outside.
        QVERIFY2(std::abs(m.rms - 0.3 / std::sqrt(2.0)) < 0.03, qPrintable(m.report));
        // Catches playback at the wrong rate: the same samples played at 48000 Hz would measure
        // 880 Hz.
        QVERIFY2(std::abs(m.frequency - 440) < 20, qPrintable(m.report));

        display.window().stop_btn->click();
        // Compared without waiting, so the status has to change within the click itself. The
        // connection closes later, which is why the next check polls.
        QCOMPARE(display.status(), STATUS_STOPPED);
        QTRY_COMPARE_WITH_TIMEOUT(fake.open_connections(), 0, 10000);
        QVERIFY(wait_sessions_ended(display.runs().primary()));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here for its slots to
// be found.
QTEST_MAIN(TestDisplayOutputsEndToEnd)
#include "test_display_outputs_end_to_end.moc"
