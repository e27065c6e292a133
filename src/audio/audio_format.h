#pragma once

#include <cstddef>
#include <string_view>

// The one audio format of the microphone side: signed 16-bit little-endian PCM, mono, 16 kHz,
// read and sent in chunks of 1024 frames (2048 bytes, 64 ms).
inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int CHANNELS = 1;
inline constexpr int BYTES_PER_SAMPLE = 2;
inline constexpr int CHUNK_SIZE = 1024;
inline constexpr int CHUNK_BYTES = CHUNK_SIZE * CHANNELS * BYTES_PER_SAMPLE;
inline constexpr char INPUT_MIME_TYPE[] = "audio/pcm;rate=16000";

// Translated speech arrives at the rate its MIME type names, this one when it names none.
inline constexpr int DEFAULT_SPEECH_RATE = 24000;

namespace audio_format_detail {
constexpr bool mime_names_sample_rate() {
    // The MIME type must carry SAMPLE_RATE; keep the two from drifting apart.
    std::string_view mime(INPUT_MIME_TYPE);
    std::string_view prefix("audio/pcm;rate=");
    if (mime.substr(0, prefix.size()) != prefix) {
        return false;
    }
    int rate = 0;
    for (char c : mime.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return false;
        }
        rate = rate * 10 + (c - '0');
    }
    return rate == SAMPLE_RATE;
}
} // namespace audio_format_detail

static_assert(audio_format_detail::mime_names_sample_rate(), "INPUT_MIME_TYPE must name SAMPLE_RATE");
static_assert(CHUNK_BYTES == 2048);
