// The speech player against the real audio rig: PortAudio plays into the PulseAudio null sink
// "voice" through the ALSA device voice_out; parec records voice.monitor and sox measures it.
#include "audio/audio_devices.h"
#include "engine/live_caption.h"
#include "engine/response_reader.h"
#include "outputs/rig_sound.h"
#include "outputs/speech_player.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

using namespace rigsound;

SpeechChunk chunk(const QByteArray& pcm, int rate) {
    SpeechChunk c;
    c.pcm = pcm;
    c.sample_rate = rate;
    return c;
}

// Cut into pieces the way the service sends them.
void put_tone(SpeechQueue& queue, int rate, double frequency, double seconds, double amplitude = 0.3) {
    const QByteArray pcm = tone(rate, frequency, seconds, amplitude);
    const qsizetype piece = rate / 10 * 2; // 100 ms
    for (qsizetype at = 0; at < pcm.size(); at += piece) {
        queue.put(chunk(pcm.mid(at, piece), rate));
    }
}

int device_count() {
    return static_cast<int>(enumerate_devices().devices.size());
}

// The rig's ALSA-to-PulseAudio path loses a few tens of milliseconds where a stream starts and
// where it drains; lengths are compared with that in mind.
bool about(double measured_s, double expected_s) {
    return measured_s > expected_s - 0.15 && measured_s < expected_s + 0.1;
}

} // namespace

class TestSpeechPlayer : public QObject {
    Q_OBJECT

  private:
    std::atomic<bool> running{false};
    SpeechQueue* queue = nullptr;
    UiMessageQueue* text_queue = nullptr;
    SettingsRecord* config = nullptr;
    SpeechPlayer* player = nullptr;
    QTemporaryDir dir;
    int voice_out = -1;

    QStringList statuses() {
        QStringList all;
        while (auto text = text_queue->try_take()) {
            all << *text;
        }
        return all;
    }

    // The stop of a run: the flag, then the marker.
    void stop_run() {
        running = false;
        player->end_of_stream();
    }

    bool player_ended() {
        return QTest::qWaitFor([this] { return !player->worker_alive(); }, 20000);
    }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(qEnvironmentVariableIsSet("VANNOR_RIG_DIR"));
        QVERIFY(dir.isValid());
        voice_out = output_device_named(QStringLiteral("voice_out"));
        QVERIFY2(voice_out >= 0, "PortAudio does not list voice_out");
    }

    void init() {
        running = true;
        queue = new SpeechQueue;
        text_queue = new UiMessageQueue;
        config = new SettingsRecord(Json{{"audio_out_device", voice_out}});
        player = new SpeechPlayer(*queue, *text_queue, *config, running);
    }

    void cleanup() {
        running = false;
        delete player;
        delete config;
        delete text_queue;
        delete queue;
    }

    // Speech parts at 24000 Hz, queued by the response reader as the service sends them, come out
    // of voice_out as they went in.
    void plays_on_voice_out() {
        Recorder recorder(dir.filePath("plays.raw"), "voice.monitor", VOICE_RATE);
        QVERIFY(recorder.started());
        player->start_audio_output();
        LiveCaption caption;
        RunState run; // on, speaking
        run.is_running = true;
        run.speech_on = true;
        ResponseReader reader(caption, *text_queue, *queue, run, 0, {});
        const QByteArray pcm = tone(VOICE_RATE, 440, 1.0, 0.3);
        const qsizetype part = VOICE_RATE / 5 * 2; // 200 ms a message
        for (qsizetype at = 0; at < pcm.size(); at += part) {
            nlohmann::json message;
            message["serverContent"]["modelTurn"]["parts"] =
                nlohmann::json::array({{{"inlineData",
                                         {{"mimeType", "audio/pcm;rate=24000"},
                                          {"data", pcm.mid(at, part).toBase64().toStdString()}}}}});
            QVERIFY(!reader.handle_message(QByteArray::fromStdString(message.dump()), SteadyClock::now())
                         .failed());
        }
        QTRY_VERIFY_WITH_TIMEOUT(queue->empty(), 10000);
        stop_run();
        QVERIFY(player_ended());
        QVERIFY(recorder.record_on(0.4));
        recorder.stop();

        const Measured m = sox_stat(dir.filePath("plays.raw"), VOICE_RATE);
        QVERIFY2(about(m.length_s, 1.0), qPrintable(m.report));
        QVERIFY2(std::abs(m.rms - 0.3 / std::sqrt(2.0)) < 0.03, qPrintable(m.report));
        QVERIFY2(std::abs(m.frequency - 440) < 20, qPrintable(m.report));
        QCOMPARE(player->streams_opened(), 1);
        QCOMPARE(statuses(), QStringList());
        QCOMPARE(player->state(), SpeechPlayer::State::ended);
    }

    // The run stops the moment the last part is handed over, with a buffer of sound still to
    // play: it plays out before the stream stops, so the last utterance's final 0.25 s (a higher
    // tone, told apart by a band-pass) is heard to its end.
    void end_of_the_last_utterance_is_heard() {
        Recorder recorder(dir.filePath("tail.raw"), "voice.monitor", VOICE_RATE);
        QVERIFY(recorder.started());
        player->start_audio_output();
        put_tone(*queue, VOICE_RATE, 440, 0.6);
        queue->put(chunk(tone(VOICE_RATE, 1500, 0.25, 0.3), VOICE_RATE));
        QTRY_VERIFY_WITH_TIMEOUT(queue->empty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player->chunks_played(), 7, 10000);
        stop_run();
        QVERIFY(player_ended());
        QVERIFY(recorder.record_on(0.4));
        recorder.stop();
        const Measured whole = sox_stat(dir.filePath("tail.raw"), VOICE_RATE);
        QVERIFY2(whole.length_s > 0.75 && whole.length_s < 0.95, qPrintable(whole.report));
        // The band-pass leaves only the last tone; the silence around it is cut again.
        const Measured tail = sox_stat(dir.filePath("tail.raw"), VOICE_RATE,
                                       {"sinc", "1200-1800", "silence", "1", "0.01", "2%", "reverse",
                                        "silence", "1", "0.01", "2%", "reverse"});
        qInfo("whole %.3f s, last tone %.3f s", whole.length_s, tail.length_s);
        QVERIFY2(tail.length_s > 0.23 && tail.length_s < 0.3, qPrintable(tail.report));
        QVERIFY2(std::abs(tail.frequency - 1500) < 60, qPrintable(tail.report));
    }

    // A chunk at 16000 Hz stops, closes and reopens the stream at its own rate: it keeps its
    // length and pitch instead of playing fast and high.
    void rate_change_reopens_the_stream() {
        Recorder recorder(dir.filePath("rates.raw"), "voice.monitor", VOICE_RATE);
        QVERIFY(recorder.started());
        player->start_audio_output();
        put_tone(*queue, VOICE_RATE, 440, 0.5);
        put_tone(*queue, 16000, 660, 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(queue->empty(), 10000);
        stop_run();
        QVERIFY(player_ended());
        QVERIFY(recorder.record_on(0.4));
        recorder.stop();

        QCOMPARE(player->streams_opened(), 2);
        QCOMPARE(player->peak_open_streams(), 1);
        const Measured whole = sox_stat(dir.filePath("rates.raw"), VOICE_RATE);
        // 1.5 s of tone and the short gap of the reopen; played at the first rate it would be 1.17 s.
        QVERIFY2(whole.length_s > 1.35 && whole.length_s < 2.0, qPrintable(whole.report));
        // The last 0.4 s (reversed, so they come first) are the 660 Hz tone.
        const Measured tail =
            sox_stat(dir.filePath("rates.raw"), VOICE_RATE, {"reverse", "trim", "0", "0.4"});
        QVERIFY2(std::abs(tail.frequency - 660) < 30, qPrintable(tail.report));
        QCOMPARE(statuses(), QStringList());
    }

    // With no device chosen, the system's default output plays (on the rig, the sink "room").
    void default_output_device() {
        config->set("audio_out_device", nullptr);
        Recorder recorder(dir.filePath("default.raw"), "room.monitor", 16000);
        QVERIFY(recorder.started());
        player->start_audio_output();
        put_tone(*queue, VOICE_RATE, 500, 0.5);
        QTRY_VERIFY_WITH_TIMEOUT(queue->empty(), 10000);
        stop_run();
        QVERIFY(player_ended());
        QVERIFY(recorder.record_on(0.4));
        recorder.stop();
        const Measured m = sox_stat(dir.filePath("default.raw"), 16000);
        QVERIFY2(about(m.length_s, 0.5), qPrintable(m.report));
        QVERIFY2(std::abs(m.frequency - 500) < 25, qPrintable(m.report));
        QCOMPARE(statuses(), QStringList());
    }

    // A device that no longer exists: the error status at the first chunk, no crash, and what the
    // reader goes on queueing for the rest of the run is dropped instead of piling up.
    void missing_device_data() {
        QTest::addColumn<qint64>("index");
        QTest::newRow("index past the last device") << qint64(device_count() + 40);
        QTest::newRow("negative index") << qint64(-3);
        QTest::newRow("index beyond any int") << (qint64(1) << 40);
    }

    void missing_device() {
        QFETCH(qint64, index);
        config->set("audio_out_device", index);
        player->start_audio_output();
        put_tone(*queue, VOICE_RATE, 440, 0.3);
        QTRY_COMPARE_WITH_TIMEOUT(player->state(), SpeechPlayer::State::failed, 10000);
        const QStringList shown = statuses();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith("[STATUS]Audio output error: "), qPrintable(shown[0]));
        QVERIFY(player->worker_alive());

        for (int i = 0; i < 50; ++i) {
            queue->put(chunk(tone(VOICE_RATE, 440, 0.1, 0.3), VOICE_RATE));
        }
        QTRY_VERIFY_WITH_TIMEOUT(queue->empty(), 5000);
        QCOMPARE(statuses(), QStringList()); // reported once
        QCOMPARE(player->streams_opened(), 0);
        stop_run();
        QVERIFY(player_ended());
    }

    // Stop while idle: the worker ends by itself within its 0.2 s wait, marker or not.
    void stop_while_idle_data() {
        QTest::addColumn<bool>("with_marker");
        QTest::newRow("flag cleared only") << false;
        QTest::newRow("flag and marker") << true;
    }

    void stop_while_idle() {
        QFETCH(bool, with_marker);
        player->start_audio_output();
        QTRY_COMPARE_WITH_TIMEOUT(player->state(), SpeechPlayer::State::idle, 10000);
        running = false;
        if (with_marker) {
            player->end_of_stream();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!player->worker_alive(), 1000);
        QCOMPARE(player->state(), SpeechPlayer::State::ended);
    }

    // Clear/Show drops the queued speech; the chunk being written plays to its end.
    void clear_drops_queued_speech() {
        Recorder recorder(dir.filePath("clear.raw"), "voice.monitor", VOICE_RATE);
        QVERIFY(recorder.started());
        player->start_audio_output();
        // Long enough that the poll below sees it being written before it ends.
        queue->put(chunk(tone(VOICE_RATE, 440, 1.2, 0.3), VOICE_RATE));
        put_tone(*queue, VOICE_RATE, 880, 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(player->state(), SpeechPlayer::State::playing, 10000);
        QCOMPARE(player->clear(), 10);
        QVERIFY(queue->empty());
        QTRY_COMPARE_WITH_TIMEOUT(player->state(), SpeechPlayer::State::idle, 10000);
        stop_run();
        QVERIFY(player_ended());
        QVERIFY(recorder.record_on(0.4));
        recorder.stop();
        const Measured m = sox_stat(dir.filePath("clear.raw"), VOICE_RATE);
        QVERIFY2(about(m.length_s, 1.2), qPrintable(m.report));
        QVERIFY2(std::abs(m.frequency - 440) < 20, qPrintable(m.report));
    }

    // Speaking off for a run: its stop's marker waits in the queue; the next player start drops it
    // and its worker is not ended by it.
    void markers_of_runs_without_a_player() {
        player->end_of_stream();
        player->end_of_stream();
        QCOMPARE(queue->size(), std::size_t(2));
        player->start_audio_output();
        QVERIFY(queue->empty());
        QTRY_COMPARE_WITH_TIMEOUT(player->state(), SpeechPlayer::State::idle, 10000);
        QVERIFY(player->worker_alive());
        // Clear keeps the marker of a live worker, so the stop still ends it.
        player->end_of_stream();
        queue->put(chunk(QByteArray(4800, 0), VOICE_RATE));
        player->clear();
        QTRY_VERIFY_WITH_TIMEOUT(!player->worker_alive(), 5000);
        QVERIFY(running.load());
    }

    // A restart right after a stop, while the old worker still writes its last chunk: that chunk
    // plays to its end, then the new run's worker plays the new run's speech; never both at once.
    void restart_while_the_old_worker_finishes() {
        Recorder recorder(dir.filePath("restart.raw"), "voice.monitor", VOICE_RATE);
        QVERIFY(recorder.started());
        player->start_audio_output();
        queue->put(chunk(tone(VOICE_RATE, 440, 0.8, 0.3), VOICE_RATE));
        put_tone(*queue, VOICE_RATE, 440, 0.5); // left over at the stop: not played
        QTRY_COMPARE_WITH_TIMEOUT(player->state(), SpeechPlayer::State::playing, 10000);

        stop_run();
        running = true; // the quick switch starts the next run at once
        player->start_audio_output();
        QVERIFY(player->worker_alive());
        put_tone(*queue, VOICE_RATE, 660, 0.6);
        QTRY_VERIFY_WITH_TIMEOUT(queue->empty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player->state(), SpeechPlayer::State::idle, 10000);
        stop_run();
        QVERIFY(player_ended());
        QVERIFY(recorder.record_on(0.4));
        recorder.stop();

        QCOMPARE(player->streams_opened(), 2);
        QCOMPARE(player->peak_open_streams(), 1);
        QCOMPARE(player->chunks_played(), 1 + 6);
        const Measured whole = sox_stat(dir.filePath("restart.raw"), VOICE_RATE);
        QVERIFY2(whole.length_s > 1.25 && whole.length_s < 2.2, qPrintable(whole.report));
        const Measured tail =
            sox_stat(dir.filePath("restart.raw"), VOICE_RATE, {"reverse", "trim", "0", "0.4"});
        QVERIFY2(std::abs(tail.frequency - 660) < 30, qPrintable(tail.report));
        QCOMPARE(statuses(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSpeechPlayer)
#include "test_speech_player.moc"
