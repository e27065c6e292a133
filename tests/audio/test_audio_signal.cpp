/*
 * Checks the two PCM helpers, apply_gain and chunk_level, on 16-bit little-endian byte arrays
 * built from plain sample lists. pcm_of turns the integers into bytes and samples_of turns results
 * back, so the gain table can state input and expected output as numbers. A function ending in
 * _data fills the rows that its namesake then runs once per row. The last test chains the two
 * helpers, gain first and then level, and ties the result to the 0.15 mark.
 */
#include "audio/audio_format.h"
#include "audio/audio_signal.h"

#include <QtEndian>
#include <QtTest>

#include <cmath>

namespace {

QByteArray pcm_of(const QList<int>& samples) {
    QByteArray out(samples.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples.size(); ++i) {
        qToLittleEndian<qint16>(static_cast<qint16>(samples[i]), out.data() + 2 * i);
    }
    return out;
}

QList<int> samples_of(const QByteArray& pcm) {
    QList<int> out;
    // Testing i + 1 keeps the two-byte read inside the array, so a trailing odd byte is dropped.
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        out.append(qFromLittleEndian<qint16>(pcm.constData() + i));
    }
    return out;
}

QByteArray constant_chunk(int value, int count = CHUNK_SIZE) {
    return pcm_of(QList<int>(count, value));
}

} // namespace

class TestAudioSignal : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void format_constants() {
        QCOMPARE(SAMPLE_RATE, 16000);
        QCOMPARE(CHANNELS, 1);
        QCOMPARE(CHUNK_SIZE, 1024);
        QCOMPARE(CHUNK_BYTES, 2048);
        QCOMPARE(QByteArray(INPUT_MIME_TYPE), QByteArray("audio/pcm;rate=16000"));
    }

    void apply_gain_samples_data() {
        QTest::addColumn<double>("gain");
        QTest::addColumn<QList<int>>("in");
        QTest::addColumn<QList<int>>("expected");
        // With 20000 in the list even a gain of 1.005 would show if it were applied, as 20100; the
        // rows expect it untouched.
        const QList<int> mixed{100, 20000, -20000, 3, -3, 0, 32767, -32768};
        QTest::newRow("gain 1.005 is the no-op band") << 1.005 << mixed << mixed;
        QTest::newRow("gain 0.995 is the no-op band") << 0.995 << mixed << mixed;
        QTest::newRow("gain 0 means absent") << 0.0 << mixed << mixed;
        QTest::newRow("gain 1.0") << 1.0 << mixed << mixed;
        QTest::newRow("gain NaN leaves it") << std::nan("") << mixed << mixed;
        QTest::newRow("gain inf leaves it") << HUGE_VAL << mixed << mixed;
        QTest::newRow("gain 2 clips")
            << 2.0 << QList<int>{100, 20000, -20000} << QList<int>{200, 32767, -32768};
        // 3 * 1.5 = 4.5 becomes 4 and -4.5 becomes -4; rounding down would give -5 for the second.
        QTest::newRow("gain 1.5 truncates toward zero")
            << 1.5 << QList<int>{3, -3, 1, -1} << QList<int>{4, -4, 1, -1};
        QTest::newRow("gain 1.01 acts") << 1.01 << QList<int>{1000, -1000} << QList<int>{1010, -1010};
        QTest::newRow("gain 0.5 halves")
            << 0.5 << QList<int>{101, -101, -32768} << QList<int>{50, -50, -16384};
        // -32768 * -1.5 = 49152 and 32767 * -1.5 = -49150.5 both leave the 16-bit range, so they
        // stop at 32767 and -32768.
        QTest::newRow("negative gain inverts and clips")
            << -1.5 << QList<int>{-32768, 32767, 10} << QList<int>{32767, -32768, -15};
        // The products lie far outside the range of the built-in integer types, so the limit has
        // to be applied before the conversion to an integer.
        QTest::newRow("huge gain clips, no overflow")
            << 1e300 << QList<int>{1, -1, 0} << QList<int>{32767, -32768, 0};
        QTest::newRow("empty chunk") << 2.0 << QList<int>{} << QList<int>{};
    }
    void apply_gain_samples() {
        QFETCH(double, gain);
        QFETCH(QList<int>, in);
        QFETCH(QList<int>, expected);
        const QByteArray out = apply_gain(pcm_of(in), gain);
        QCOMPARE(out.size(), in.size() * 2);
        QCOMPARE(samples_of(out), expected);
    }

    void apply_gain_odd_length_unchanged() {
        const QByteArray odd("\x10\x20\x30", 3);
        QCOMPARE(apply_gain(odd, 2.0), odd);
    }

    void apply_gain_no_op_band_shares_data() {
        // Within the no-op band the chunk is handed back without a copy.
        const QByteArray chunk = constant_chunk(1234);
        const QByteArray out = apply_gain(chunk, 1.004);
        // Compares addresses, not contents; constData() does not detach, so asking for the pointer
        // makes no copy itself.
        QCOMPARE(out.constData(), chunk.constData());
    }

    void chunk_level_values_data() {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<double>("expected");
        QTest::newRow("empty") << QByteArray() << 0.0;
        QTest::newRow("all zero") << constant_chunk(0) << 0.0;
        QTest::newRow("odd length") << QByteArray("\x7f\x7f\x7f", 3) << 0.0;
        // The expected levels follow sqrt(rms / 8000), capped at 1: 180 gives sqrt(0.0225) = 0.15,
        // 2000 gives sqrt(0.25) = 0.5, and 20000 would give 1.58.
        QTest::newRow("rms 180") << constant_chunk(180) << 0.15;
        QTest::newRow("rms 180 negative") << constant_chunk(-180) << 0.15;
        QTest::newRow("rms 2000") << constant_chunk(2000) << 0.5;
        QTest::newRow("rms 8000") << constant_chunk(8000) << 1.0;
        QTest::newRow("above 8000 caps") << constant_chunk(20000) << 1.0;
        QTest::newRow("full scale") << constant_chunk(-32768) << 1.0;
        QTest::newRow("single sample") << pcm_of({2000}) << 0.5;
        // Alternating ±2000 still has rms 2000.
        QList<int> alt;
        for (int i = 0; i < CHUNK_SIZE; ++i) {
            alt.append(i % 2 ? 2000 : -2000);
        }
        QTest::newRow("alternating sign") << pcm_of(alt) << 0.5;
        // rms of {0, 4000}: sqrt(8e6) = 2828.4; level sqrt(2828.4/8000).
        QTest::newRow("mixed") << pcm_of({0, 4000}) << std::sqrt(std::sqrt(8e6) / 8000.0);
    }
    void chunk_level_values() {
        QFETCH(QByteArray, pcm);
        QFETCH(double, expected);
        const double level = chunk_level(pcm);
        QVERIFY2(std::abs(level - expected) < 1e-9,
                 qPrintable(QStringLiteral("level %1, expected %2").arg(level).arg(expected)));
    }

    // 2^20 samples of -32768 have squares that sum to 2^50, far beyond 32 bits; with 180 the sum
    // is about 3.4e10, which is also too large for them.
    void chunk_level_long_full_scale_does_not_overflow() {
        // Far more samples than a chunk: the sum must not wrap.
        QCOMPARE(chunk_level(constant_chunk(-32768, 1 << 20)), 1.0);
        QVERIFY(std::abs(chunk_level(constant_chunk(180, 1 << 20)) - 0.15) < 1e-9);
    }

    void gain_then_level() {
        // A raised gain raises the level the gate compares.
        const QByteArray quiet = constant_chunk(90);
        QVERIFY(chunk_level(quiet) < 0.15);
        // 90 alone gives sqrt(90 / 8000) = 0.106; doubled to 180 it lands right on 0.15, hence the
        // small allowance for rounding.
        QVERIFY(chunk_level(apply_gain(quiet, 2.0)) >= 0.15 - 1e-9);
    }
};

QTEST_GUILESS_MAIN(TestAudioSignal)
#include "test_audio_signal.moc"
