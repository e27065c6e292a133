#pragma once

#include "common/fifo_queue.h"

#include <QByteArray>

#include <cstdint>

// One item of the speech queue: 16-bit mono PCM at `sample_rate`, or the end-of-stream
// marker that ends the speech player's worker.
struct SpeechChunk {
    QByteArray pcm;
    int sample_rate = 24000;
    bool end_of_stream = false;
    // For a marker: the player run it ends (SpeechPlayer::end_of_stream sets it), so that a
    // marker of one run never ends the worker of the next. 0 ends whichever worker takes it.
    std::uint64_t run = 0;
};

using SpeechQueue = FifoQueue<SpeechChunk>;
