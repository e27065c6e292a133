/*
 * Resolves the configured microphone and opens it as a MicInput stream with the block's frame
 * count.
 */
#include "audio/meter_input.h"

#include "audio/audio_devices.h"

std::optional<int> MicrophoneMeterInput::find_device() {
    return ::find_device(config_);
}

std::unique_ptr<ChunkSource> MicrophoneMeterInput::open(int device, ReadBlock block, QString* error) {
    return MicInput::open(device, error, frames_per_read(block));
}
