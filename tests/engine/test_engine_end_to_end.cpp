// The whole engine on real audio: speech played into the rig's room sink, heard through the
// saved input room_mic, a run started with quick_start, and the fake service on the far side.
#include "engine_harness.h"

#include "audio/audio_devices.h"
#include "audio/audio_format.h"
#include "audio/audio_signal.h"
#include "engine/session_setup.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {
// Waits on the event loop, not in waitForFinished: the fake service lives on this thread and
// must go on answering the run (its keep-alive gives up after a few silent seconds).
bool run(const QString& program, const QStringList& args, int timeout_ms = 30000) {
    QProcess p;
    QSignalSpy finished(&p, &QProcess::finished);
    p.start(program, args);
    return p.waitForStarted() && finished.wait(timeout_ms) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

// Gives one level per whole chunk. A shorter rest at the end is left out, so every level covers
// the same length of sound.
QList<double> chunk_levels(const QByteArray& pcm) {
    QList<double> levels;
    for (qsizetype at = 0; at + CHUNK_BYTES <= pcm.size(); at += CHUNK_BYTES) {
        levels << chunk_level(pcm.mid(at, CHUNK_BYTES));
    }
    return levels;
}

// Pairs b[i] with a[i + offset]. With a = 0, 0, 1, 2 and b = 1, 2, offset 2 pairs equal values:
// cov, va and vb are all 0.5 and the result is 1.
double correlation(const QList<double>& a, const QList<double>& b, int offset) {
    // Pearson correlation of b against a shifted by offset, over their overlap.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int i = 0; i < b.size(); ++i) {
        const int j = i + offset;
        if (j < 0 || j >= a.size()) {
            continue;
        }
        sa += a[j];
        sb += b[i];
        saa += a[j] * a[j];
        sbb += b[i] * b[i];
        sab += a[j] * b[i];
        ++n;
    }
    // With few pairs a high value can come about by chance, so an overlap below half of b counts
    // as no match.
    if (n < b.size() / 2) {
        return -1;
    }
    // These are sums, not averages; the missing division by n cancels out in the final ratio.
    const double cov = sab - sa * sb / n;
    const double va = saa - sa * sa / n;
    const double vb = sbb - sb * sb / n;
    // A flat stretch has no variance, and rounding can even push it below zero, so this keeps the
    // square root and the division defined.
    return va <= 0 || vb <= 0 ? -1 : cov / std::sqrt(va * vb);
}

// What the operator window would append: every posted item that is caption text.
QStringList captions(const QStringList& posted) {
    QStringList out;
    for (const QString& p : posted) {
        if (!p.startsWith("[ERROR]") && !p.startsWith("[STATUS]") && p != "[OK]") {
            out << p;
        }
    }
    return out;
}
} // namespace

class TestEngineEndToEnd : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void speech_to_captions() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the audio rig");
        }
        QTemporaryDir dir;
        const QString wav = dir.filePath("speech.wav");
        const QString raw = dir.filePath("speech.raw");
        QVERIFY(run("espeak-ng", {"-v", "sv", "-s", "150", "-w", wav,
                                  "God morgon allihopa. Tack för att ni kom hit i dag."}));
        // 16 kHz s16le mono, with a second of silence after, so the level has to fall again.
        QVERIFY(run("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                            raw, "pad", "0", "1"}));
        QFile f(raw);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray played = f.readAll();
        QVERIFY(played.size() > 16000 * 2 * 2);

        EngineRig rig;
        rig.use_microphone = true;
        rig.config.set("audio_in_name", "room_mic");
        rig.config.set("source_language", "Swedish");
        rig.config.set("target_language", "English");
        rig.set_token([] { return TokenAnswer{QStringLiteral("AIzaE2EKEY"), {}}; });
        rig.make();
        QSignalSpy setups(&rig.fake, &FakeLiveServer::setup_received);
        rig.supervisor->quick_start();
        QVERIFY2(rig.supervisor->is_running(), qPrintable(rig.host.statuses.join(" / ")));

        QVERIFY(setups.wait(30000));
        const FakeLiveServer::Json setup = *rig.fake.connection(rig.fake.latest_connection())->setup;
        QCOMPARE(setup["model"], "models/gemini-3.5-live-translate-preview");
        QCOMPARE(setup["generationConfig"]["responseModalities"], FakeLiveServer::Json::array({"AUDIO"}));
        QCOMPARE(setup["generationConfig"]["translationConfig"]["targetLanguageCode"], "en");
        QCOMPARE(setup["generationConfig"]["speechConfig"]["languageCode"], "en-US");
        QCOMPARE(setup["realtimeInputConfig"]["automaticActivityDetection"]["endOfSpeechSensitivity"],
                 "END_SENSITIVITY_LOW");
        QCOMPARE(setup["realtimeInputConfig"]["automaticActivityDetection"]["silenceDurationMs"], 800);
        QCOMPARE(QString::fromStdString(setup["systemInstruction"]["parts"][0]["text"].get<std::string>()),
                 "The speaker is speaking Swedish. Translate their Swedish speech to English. " +
                     DEFAULT_RULES);
        QVERIFY(setup["inputAudioTranscription"].is_object() && setup["inputAudioTranscription"].empty());
        QVERIFY(setup["outputAudioTranscription"].is_object() && setup["outputAudioTranscription"].empty());
        QTRY_COMPARE_WITH_TIMEOUT(rig.count_posted("[OK]"), 1, 20000);

        // Speech into the room; the microphone hears it about two seconds later.
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.audio().size() >= 10, 20000);
        const std::size_t before = rig.fake.audio().size();
        QVERIFY(run("paplay",
                    {"--device=room", "--raw", "--rate=16000", "--channels=1", "--format=s16le", raw},
                    60000));
        const std::size_t wanted = before + played.size() / CHUNK_BYTES + 50;
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake.audio().size() >= wanted, 30000);

        QByteArray heard;
        for (const auto& chunk : rig.fake.audio()) {
            QCOMPARE(chunk.pcm.size(), CHUNK_BYTES);
            QCOMPARE(chunk.mime_type, QStringLiteral("audio/pcm;rate=16000"));
            heard += chunk.pcm;
        }
        // The level of what the service got follows the speech: same envelope, found at one offset.
        const QList<double> sent_levels = chunk_levels(heard);
        const QList<double> speech_levels = chunk_levels(played);
        double best = -1;
        for (int offset = 0; offset + speech_levels.size() / 2 < sent_levels.size(); ++offset) {
            best = std::max(best, correlation(sent_levels, speech_levels, offset));
        }
        // A busy machine can drop or repeat a chunk in the rig's sound server, which blurs the
        // envelope a little; silence or unrelated audio correlates far below this.
        QVERIFY2(best > 0.8, qPrintable(QString("envelope correlation %1").arg(best)));
        QVERIFY(*std::max_element(sent_levels.begin(), sent_levels.end()) > 0.3);
        QVERIFY(sent_levels.first() < 0.05); // silence before the speech
        QVERIFY(sent_levels.last() < 0.05);  // and after it

        // Worked example 1.
        struct Row {
            QString fragment; // "<turn>" for turnComplete
            QStringList posted;
            QString pending;
            QString segment;
        };
        auto play = [&rig](const QList<Row>& rows) {
            for (const Row& row : rows) {
                rig.drain();
                const int mark = rig.posted.size();
                if (row.fragment == "<turn>") {
                    rig.fake.send_turn_complete();
                    QTRY_COMPARE_WITH_TIMEOUT(rig.caption.current_segment(), row.segment, 10000);
                } else {
                    const auto stamp = rig.caption.last_text_time();
                    rig.fake.send_transcription(row.fragment);
                    QTRY_VERIFY_WITH_TIMEOUT(rig.caption.last_text_time() != stamp, 10000);
                }
                QTest::qWait(50);
                QCOMPARE(captions(rig.drain().mid(mark)), row.posted);
                QCOMPARE(rig.caption.pending_word(), row.pending);
                QCOMPARE(rig.caption.current_segment(), row.segment);
            }
        };
        rig.drain();
        const int window_from = rig.posted.size();
        play({{"Good", {}, "Good", ""},
              {" morning", {"Good "}, "morning", "Good "},
              {" everyone.", {"morning everyone."}, "", "Good morning everyone."},
              {"<turn>", {}, "", ""}});
        QCOMPARE(captions(rig.posted.mid(window_from)).join(""), QStringLiteral("Good morning everyone."));

        // Worked example 2: the silence gap lets the held word go.
        const int window2 = rig.posted.size();
        play({{"Thank", {}, "Thank", ""}, {" you", {"Thank "}, "you", "Thank "}});
        QTRY_COMPARE_WITH_TIMEOUT(rig.caption.pending_word(), QString(), 6000);
        QCOMPARE(rig.caption.current_segment(), QString());
        QCOMPARE(captions(rig.drain().mid(window2)), (QStringList{"Thank ", "you"}));
        QCOMPARE(captions(rig.posted.mid(window_from)).join(""),
                 QStringLiteral("Good morning everyone.Thank you"));
        QVERIFY2(rig.index_of_prefix("[ERROR]") == -1, qPrintable(rig.posted.join(" / ")));
        QVERIFY2(rig.fake.faults().isEmpty(), qPrintable(rig.fake.faults().join('\n')));

        rig.supervisor->stop_translation();
        QVERIFY(rig.wait_threads_ended());
    }
};

QTEST_GUILESS_MAIN(TestEngineEndToEnd)
#include "test_engine_end_to_end.moc"
