#pragma once

#include "engine/audio_capture.h"
#include "engine/microphone_sender.h"
#include "engine/run_state.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class SettingsRecord;

// The one microphone every target language of a run listens to. The first session of a run
// makes its AudioCapture; the sessions of the other languages, and the primary's next one after
// a quick language switch, join the capture that is already reading the device, so the device
// is opened and each chunk decided (gain, level, mute, gate) once however many languages run.
// Holds the noise gate's state, which survives connections, runs and languages.
class SharedMicrophone {
  public:
    SharedMicrophone(SettingsRecord& config, std::atomic<double>& mic_gain, std::atomic<bool>& muted,
                     std::atomic<double>& audio_level, MeterInput& input);

    struct Joined {
        std::shared_ptr<AudioCapture> capture;
        std::shared_ptr<CaptureQueue> queue; // gets the capture's chunks while the run is current
    };
    // The capture on `device_index` with a queue for run `gen` of `run`: the one in use when
    // there is one on that device, else a new one (not started; ensure_started opens it). Any
    // thread. The capture lives while a session holds it.
    Joined join(int device_index, const RunState& run, int gen);

  private:
    SettingsRecord& config_;
    std::atomic<double>& mic_gain_;
    std::atomic<bool>& muted_;
    std::atomic<double>& audio_level_;
    MeterInput& input_; // opens the device; outlives every capture
    MicrophoneSender gate_;
    std::mutex mutex_;
    std::weak_ptr<AudioCapture> current_;
};
