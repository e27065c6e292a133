/*
 * Scales 16-bit PCM chunks and measures their loudness for a meter. Both functions decode samples
 * byte-wise as little-endian, so neither host byte order nor buffer alignment matters, and they
 * keep no state between chunks.
 */
#include "audio/audio_signal.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The RMS at which the level reaches 1.0; an RMS of 2000 gives sqrt(0.25) = 0.5.
constexpr double LEVEL_FULL_SCALE_RMS = 8000.0;

} // namespace

QByteArray apply_gain(const QByteArray& pcm, double gain) {
    if (!std::isfinite(gain) || gain == 0.0 || std::abs(gain - 1.0) < 0.01) {
        return pcm;
    }
    if (pcm.size() % 2 != 0) {
        return pcm;
    }
    // Leaving the buffer uninitialised is fine because the size is even and the loop writes both
    // bytes of each sample.
    QByteArray out(pcm.size(), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const uchar*>(pcm.constData());
    auto* dst = reinterpret_cast<uchar*>(out.data());
    const qsizetype samples = pcm.size() / 2;
    for (qsizetype i = 0; i < samples; ++i) {
        const double v = qFromLittleEndian<qint16>(in + 2 * i);
        // Clip in double before converting, so a large gain can never overflow the integer.
        double scaled = std::trunc(v * gain);
        // A sample of 20000 at gain 2 becomes 40000 and is stored as 32767.
        if (scaled > 32767.0) {
            scaled = 32767.0;
        } else if (scaled < -32768.0) {
            scaled = -32768.0;
        }
        qToLittleEndian<qint16>(static_cast<qint16>(scaled), dst + 2 * i);
    }
    return out;
}

double chunk_level(const QByteArray& pcm) {
    if (pcm.isEmpty() || pcm.size() % 2 != 0) {
        return 0.0;
    }
    const auto* in = reinterpret_cast<const uchar*>(pcm.constData());
    const qsizetype samples = pcm.size() / 2;
    // 64 bits: a full-scale chunk of 1024 samples already sums to about 1.1e12.
    std::uint64_t sum = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        const std::int64_t v = qFromLittleEndian<qint16>(in + 2 * i);
        sum += static_cast<std::uint64_t>(v * v);
    }
    // The empty check above keeps samples from being zero here.
    const double rms = std::sqrt(static_cast<double>(sum) / static_cast<double>(samples));
    return std::min(1.0, std::sqrt(rms / LEVEL_FULL_SCALE_RMS));
}
