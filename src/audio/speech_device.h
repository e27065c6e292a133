#pragma once

#include <portaudio.h>

#include <QString>

#include <atomic>
#include <optional>

// The output device the spoken translation plays on: one blocking stream of 16-bit mono PCM.

// PortAudio's words for `err`, with the host's own where it gave some.
QString speech_device_error_text(PaError err);

struct SpeechStream {
    PaStream* stream = nullptr; // started; null when it could not be opened
    QString error;              // why not
};

// Opens and starts a stream on output `device_index` (absent: the system's default) at
// `sample_rate`. With `buffer_s` above 0 that much sound is buffered, in periods of
// `period_frames`; at 0 the device's own (high) latency and PortAudio's period. Caller holds the
// PortAudio lock.
SpeechStream open_speech_stream(std::optional<long long> device_index, int sample_rate, double buffer_s,
                                unsigned long period_frames);

// PortAudio's ALSA host API drops what is still buffered when a stream stops, so the end of the
// last utterance would be cut: waits until the stream can take a whole buffer again (all of it
// has gone to the device), then for the device's own latency; at once once `shutting_down` is
// set. `empty_frames` is what the stream could take when it was new. Without the PortAudio lock.
void play_out(PaStream* stream, long empty_frames, int sample_rate, const std::atomic<bool>& shutting_down);
