#pragma once

#include "app/fifo_queue.h"

#include <QByteArray>

// One item of the speech queue: 16-bit mono PCM at `sample_rate`, or the end-of-stream
// marker that ends the speech player's worker.
struct SpeechChunk {
    QByteArray pcm;
    int sample_rate = 24000;
    bool end_of_stream = false;
};

using SpeechQueue = FifoQueue<SpeechChunk>;
