/*
 * Checks how one microphone chunk is judged: gain is applied, the level is measured, and mute and
 * the noise gate decide whether it is sent. The answer is a SenderDecision holding the send flag,
 * the level, the chunk and an error text. Chunks of one constant sample value give known levels,
 * and at() supplies made-up clock times, so the hold is tested without waiting. Each test makes
 * its own MicrophoneSender, because the gate's end time carries over from one process() call to
 * the next. Gate switch and threshold are passed directly or read from a parsed settings record.
 */
#include "audio/audio_format.h"
#include "audio/audio_signal.h"
#include "engine/microphone_sender.h"
#include "settings/settings_record.h"

#include <QtEndian>
#include <QtTest>

namespace {

// With the same value in each sample, the level depends on that value alone. The levels quoted in
// this file fit sqrt(value / 8000): 320 gives sqrt(0.04) = 0.2.
QByteArray constant_chunk(int value) {
    // The loop writes 2 * CHUNK_SIZE bytes, so the buffer is filled completely only while
    // CHUNK_BYTES is twice CHUNK_SIZE.
    QByteArray out(CHUNK_BYTES, Qt::Uninitialized);
    for (int i = 0; i < CHUNK_SIZE; ++i) {
        qToLittleEndian<qint16>(static_cast<qint16>(value), out.data() + 2 * i);
    }
    return out;
}

// Sample values of known level: 320 gives 0.2, 180 gives 0.15, 90 gives about 0.106.
const QByteArray LOUD = constant_chunk(320);
// By the same rule 10 gives about 0.035, well under the 0.15 threshold used below.
const QByteArray QUIET = constant_chunk(10);

const SteadyTime T0 = SteadyTime{} + std::chrono::hours(2);

SteadyTime at(double seconds) {
    return T0 + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

// One chunk fed to the sender. The steps of a row share one sender, so their order and spacing
// decide what is expected.
struct GateStep {
    double t;  // seconds after T0
    bool loud; // LOUD or QUIET chunk
    bool sent; // expected
};

} // namespace

// QFETCH and addColumn carry the type in a QVariant, which needs it declared. The macro
// specialises a Qt template and so must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(GateStep)
Q_DECLARE_METATYPE(QList<GateStep>)

class TestMicrophoneSender : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void gate_timeline_data() {
        QTest::addColumn<double>("threshold");
        QTest::addColumn<QList<GateStep>>("steps");
        // The loud chunk at 0.0 holds the gate open until 0.6. That end is exclusive: 0.5 passes,
        // exactly 0.6 does not.
        QTest::newRow("loud opens for 0.6 s")
            << 0.15
            << QList<GateStep>{
                   {0.0, true, true}, {0.5, false, true}, {0.6, false, false}, {0.7, false, false}};
        QTest::newRow("just inside the hold")
            << 0.15 << QList<GateStep>{{0.0, true, true}, {0.599, false, true}, {0.6001, false, false}};
        QTest::newRow("gate starts shut")
            << 0.15
            << QList<GateStep>{
                   {0.0, false, false}, {0.064, false, false}, {0.128, true, true}, {0.192, false, true}};
        // The loud chunk at 0.5 moves the end from 0.6 to 1.1, so the quiet one at 1.0 passes and
        // the one at 1.1 is dropped.
        QTest::newRow("each loud chunk extends the hold")
            << 0.15
            << QList<GateStep>{{0.0, true, true}, {0.5, true, true}, {1.0, false, true}, {1.1, false, false}};
        // No level is below 0, so even a quiet chunk reaches the threshold, however long the gap
        // before it.
        QTest::newRow("threshold 0 passes everything")
            << 0.0 << QList<GateStep>{{0.0, false, true}, {5.0, false, true}, {100.0, false, true}};
        // Reaching the threshold is enough: 0.2 against 0.2 opens the gate, and the quiet chunk at
        // 0.3 passes on the hold.
        QTest::newRow("level equal to threshold opens")
            << 0.2 << QList<GateStep>{{0.0, true, true}, {0.3, false, true}};
        QTest::newRow("threshold above the level stays shut")
            << 0.21 << QList<GateStep>{{0.0, true, false}, {0.1, true, false}};
    }
    void gate_timeline() {
        QFETCH(double, threshold);
        QFETCH(QList<GateStep>, steps);
        MicrophoneSender sender;
        for (const GateStep& step : steps) {
            const SenderDecision d =
                sender.process(step.loud ? LOUD : QUIET, at(step.t), false, 1.0, true, threshold);
            QVERIFY2(d.send == step.sent, qPrintable(QStringLiteral("chunk at t=%1").arg(step.t)));
            QVERIFY(d.error.isEmpty());
        }
    }

    // The end time stays empty until a chunk first reaches the threshold, and then counts from
    // that chunk's own time.
    void gate_open_until_recorded() {
        MicrophoneSender sender;
        QVERIFY(!sender.gate_open_until());
        sender.process(QUIET, at(0), false, 1.0, true, 0.15);
        QVERIFY(!sender.gate_open_until());
        sender.process(LOUD, at(1), false, 1.0, true, 0.15);
        QCOMPARE(sender.gate_open_until(), std::optional<SteadyTime>(at(1) + GATE_HOLD));
    }

    void gate_survives_between_connections() {
        // One sender object for the process: a connection that ends inside the hold leaves it open.
        MicrophoneSender sender;
        QVERIFY(sender.process(LOUD, at(0), false, 1.0, true, 0.15).send);
        QVERIFY(sender.process(QUIET, at(0.4), false, 1.0, true, 0.15).send);
    }

    // With the gate off the 0.15 threshold has no effect, so a quiet chunk goes out. Mute wins
    // over both gate settings.
    void mute_and_gate_off_data() {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("gate");
        QTest::addColumn<bool>("loud");
        QTest::addColumn<bool>("sent");
        QTest::newRow("gate off, quiet sent") << false << false << false << true;
        QTest::newRow("gate off, loud sent") << false << false << true << true;
        QTest::newRow("muted, loud not sent") << true << false << true << false;
        QTest::newRow("muted with gate, loud not sent") << true << true << true << false;
        QTest::newRow("gate on, quiet first chunk dropped") << false << true << false << false;
    }
    void mute_and_gate_off() {
        QFETCH(bool, muted);
        QFETCH(bool, gate);
        QFETCH(bool, loud);
        QFETCH(bool, sent);
        MicrophoneSender sender;
        const SenderDecision d = sender.process(loud ? LOUD : QUIET, at(0), muted, 1.0, gate, 0.15);
        QCOMPARE(d.send, sent);
        // The level is there for every chunk, sent or not.
        QCOMPARE(d.level, chunk_level(loud ? LOUD : QUIET));
        QCOMPARE(d.chunk.size(), CHUNK_BYTES);
    }

    void muted_does_not_touch_the_gate() {
        MicrophoneSender sender;
        // Loud enough to open the gate, had it not been muted.
        sender.process(LOUD, at(0), true, 1.0, true, 0.15);
        QVERIFY(!sender.gate_open_until());
        // Unmuted, the next chunk is decided as usual.
        QVERIFY(sender.process(LOUD, at(0.064), false, 1.0, true, 0.15).send);
    }

    void gain_applied_before_level_and_gate() {
        MicrophoneSender sender;
        const QByteArray speech = constant_chunk(100); // level 0.112: under the threshold
        SenderDecision d = sender.process(speech, at(0), false, 1.0, true, 0.15);
        QVERIFY(!d.send);
        QCOMPARE(d.chunk, speech);
        // The first call left the gate shut, so only the doubled samples, 100 * 2 = 200, can open
        // it now.
        d = sender.process(speech, at(1), false, 2.0, true, 0.15); // 200: level 0.158
        QVERIFY(d.send);
        QCOMPARE(d.chunk, constant_chunk(200));
        QCOMPARE(d.level, chunk_level(constant_chunk(200)));
    }

    // A text threshold is converted, null or a missing one means the default, and anything else
    // gives an error and keeps the chunk back. The error appears only when the threshold is
    // needed: with the gate off or the microphone muted it stays empty.
    void settings_lookup_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("loud");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("error");
        QTest::newRow("no gate setting: off") << "{}" << false << false << true << "";
        QTest::newRow("gate false") << R"({"noise_gate": false})" << false << false << true << "";
        QTest::newRow("gate 0 is off") << R"({"noise_gate": 0})" << false << false << true << "";
        QTest::newRow("gate on, default threshold, quiet")
            << R"({"noise_gate": true})" << false << false << false << "";
        QTest::newRow("gate on, default threshold, loud")
            << R"({"noise_gate": true})" << false << true << true << "";
        QTest::newRow("gate on, threshold 0.3 keeps loud out")
            << R"({"noise_gate": true, "gate_threshold": 0.3})" << false << true << false << "";
        QTest::newRow("threshold as text")
            << R"({"noise_gate": true, "gate_threshold": "0.1"})" << false << true << true << "";
        QTest::newRow("threshold null is the default")
            << R"({"noise_gate": true, "gate_threshold": null})" << false << true << true << "";
        QTest::newRow("threshold not a number")
            << R"({"noise_gate": true, "gate_threshold": "loud"})" << false << true << false
            << "gate_threshold is not a number: \"loud\"";
        QTest::newRow("threshold a list") << R"({"noise_gate": true, "gate_threshold": [1]})" << false << true
                                          << false << "gate_threshold is not a number: [1]";
        QTest::newRow("bad threshold ignored while the gate is off")
            << R"({"noise_gate": false, "gate_threshold": "loud"})" << false << true << true << "";
        QTest::newRow("bad threshold ignored while muted")
            << R"({"noise_gate": true, "gate_threshold": "loud"})" << true << true << false << "";
    }
    void settings_lookup() {
        QFETCH(QString, config);
        QFETCH(bool, muted);
        QFETCH(bool, loud);
        QFETCH(bool, sent);
        QFETCH(QString, error);
        SettingsRecord record(Json::parse(config.toStdString()));
        MicrophoneSender sender;
        // The capture's own path: the record read as it reads it, then the chunk decided.
        const SenderDecision d =
            sender.process(loud ? LOUD : QUIET, at(0), muted, 1.0, read_gate_settings(record));
        QCOMPARE(d.send, sent);
        QCOMPARE(d.error, error);
        QCOMPARE(d.level, chunk_level(loud ? LOUD : QUIET));
    }

    // The start of the message as in the table above, "gate_threshold is not a number: ", takes 32
    // characters, leaving at most 47 for the 500 character value.
    void long_bad_threshold_is_shortened() {
        SettingsRecord record(Json{{"noise_gate", true}, {"gate_threshold", std::string(500, 'x')}});
        MicrophoneSender sender;
        const SenderDecision d = sender.process(LOUD, at(0), false, 1.0, read_gate_settings(record));
        QVERIFY(!d.error.isEmpty());
        QVERIFY(d.error.size() < 80);
    }

    void audio_error_text() {
        QCOMPARE(MicrophoneSender::audio_error(QStringLiteral("Stream closed")),
                 QStringLiteral("[ERROR]Audio: Stream closed"));
    }
};

// Runs the slots under a QCoreApplication, without a GUI. The moc include has to follow because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestMicrophoneSender)
#include "test_microphone_sender.moc"
