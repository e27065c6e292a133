#pragma once

#include "audio/audio_format.h"
#include "audio/frame_arrival.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// A source of microphone chunks; MicInput is the real one, tests give their own.
class ChunkSource {
  public:
    virtual ~ChunkSource() = default;
    // Blocks until one block of frames (a run's stream: CHUNK_SIZE frames, CHUNK_BYTES bytes) is
    // in `out`; false with a description in `error` on failure.
    virtual bool read_chunk(QByteArray* out, QString* error) = 0;
    // After a read, on the reading thread: the audio captured since the chunk's last frame and
    // waiting in the stream's buffer, so that the chunk's own capture time can be told. Zero
    // when the source cannot say.
    virtual std::chrono::microseconds waiting_after_read() const { return {}; }
    // Stops and releases the device. Idempotent.
    virtual void close() = 0;
};

// A blocking PortAudio input stream: 16-bit mono at SAMPLE_RATE, `frames_per_read` frames per
// read (CHUNK_SIZE for a run), with its own PortAudio instance. Opening and closing run under
// portaudio_mutex(); the blocking read never does. Reads may run on a pool thread while the owner's event
// loop goes on; close() waits for a read in progress to return (at most about one chunk) so a stream is never
// closed under a read.
class MicInput final : public ChunkSource {
  public:
    // Opens and starts the stream on PortAudio device `device_index`. On failure returns null
    // and puts PortAudio's own description in `error`.
    static std::unique_ptr<MicInput> open(int device_index, QString* error, int frames_per_read = CHUNK_SIZE);

    ~MicInput() override;
    MicInput(const MicInput&) = delete;
    MicInput& operator=(const MicInput&) = delete;

    // An input overflow is not a failure: the chunk is used as delivered.
    bool read_chunk(QByteArray* out, QString* error) override;
    std::chrono::microseconds waiting_after_read() const override { return waiting_; }
    // Stop, close, Pa_Terminate. Also in the destructor.
    void close() override;

    int device_index() const { return device_index_; }

  private:
    MicInput(void* stream, int device_index, int frames_per_read);
    // Sleeps until a whole chunk is ready, `limit` has passed or close() has begun.
    void wait_for_chunk(std::chrono::milliseconds limit);

    std::mutex read_mutex_; // held for a read, and by close()
    std::atomic<bool> closing_{false};
    void* stream_ = nullptr; // PaStream*
    int device_index_ = -1;
    int frames_ = CHUNK_SIZE;              // per read
    FrameArrival arrival_;                 // under read_mutex_
    std::chrono::microseconds waiting_{0}; // after the last read; the reading thread's
};
