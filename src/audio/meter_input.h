#pragma once

#include "audio/mic_input.h"
#include "settings/settings_record.h"

#include <QString>

#include <memory>
#include <optional>

// Frames per read of the idle meter's stream: 200 ms, two redraws of the meter
// (LevelMeterDriver::TICK_MS), one for each half's level (LaterLevel). The meter has no latency
// to keep (a standard level meter takes 300 ms to rise), so it reads in blocks larger than a
// run's chunk and wakes, with the sound server's client thread, five times a second.
inline constexpr int METER_BLOCK_FRAMES = SAMPLE_RATE / 5;

// What a stream is opened for, and so how much each read takes: a run sends every read as one
// message (CHUNK_SIZE frames, 64 ms); the idle meter only draws, in METER_BLOCK_FRAMES.
enum class ReadBlock { RunChunk, MeterBlock };

constexpr int frames_per_read(ReadBlock block) {
    return block == ReadBlock::RunChunk ? CHUNK_SIZE : METER_BLOCK_FRAMES;
}

// Where the microphone is found and opened: the device to use now and its stream. The idle level
// meter and every run (Start, restarts, the run's capture) take their input from one, each
// naming the block it reads. The application uses the microphone the settings choose
// (MicrophoneMeterInput); tests script one.
class MeterInput {
  public:
    virtual ~MeterInput() = default;
    // The device to use now, resolved anew at each call; may throw when the devices cannot be
    // listed (the meter counts that as no device).
    virtual std::optional<int> find_device() = 0;
    // Opens the input stream on `device`, each read `block` long; null, with the reason in
    // `error`, when it cannot.
    virtual std::unique_ptr<ChunkSource> open(int device, ReadBlock block, QString* error) = 0;
    // True when both go through the audio library: a pass then resolves and opens under one
    // instance of it, so the devices are probed once.
    virtual bool uses_audio_library() const { return false; }
};

// The microphone as the settings choose it: the saved input, else the preferred or default one
// (find_device), opened with MicInput in the block asked for. `config` outlives the input's calls.
class MicrophoneMeterInput final : public MeterInput {
  public:
    explicit MicrophoneMeterInput(const SettingsRecord& config) : config_(config) {}
    std::optional<int> find_device() override;
    std::unique_ptr<ChunkSource> open(int device, ReadBlock block, QString* error) override;
    bool uses_audio_library() const override { return true; }

  private:
    const SettingsRecord& config_;
};
