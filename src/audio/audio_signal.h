#pragma once

#include <QByteArray>

// Per-chunk signal arithmetic on signed 16-bit little-endian PCM. Both are pure and never fail.

// Scales every sample by `gain`, truncating toward zero and clipping to the 16-bit range.
// A gain of zero, a gain within 0.01 of 1.0, a gain that is not finite, and a chunk of odd
// length give the chunk back unchanged (no copy).
QByteArray apply_gain(const QByteArray& pcm, double gain);

// The chunk's level from 0.0 to 1.0: sqrt(rms / 8000), capped at 1.0. The double square root
// makes quiet speech visible on the meter (rms 180 gives 0.15, the default gate threshold).
// An empty chunk or one of odd length gives 0.0.
double chunk_level(const QByteArray& pcm);
