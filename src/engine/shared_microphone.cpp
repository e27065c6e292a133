#include "engine/shared_microphone.h"

SharedMicrophone::SharedMicrophone(SettingsRecord& config, std::atomic<double>& mic_gain,
                                   std::atomic<bool>& muted, std::atomic<double>& audio_level,
                                   MeterInput& input)
    : config_(config), mic_gain_(mic_gain), muted_(muted), audio_level_(audio_level), input_(input) {}

SharedMicrophone::Joined SharedMicrophone::join(int device_index, const RunState& run, int gen) {
    std::lock_guard lock(mutex_);
    if (std::shared_ptr<AudioCapture> capture = current_.lock();
        capture && capture->device_index() == device_index) {
        if (std::shared_ptr<CaptureQueue> queue = capture->subscribe(run, gen)) {
            return {std::move(capture), std::move(queue)};
        }
    }
    // The capture is destroyed by whichever session lets go of it last, on that session's
    // thread: it belongs to no thread, it only emits (from its own reading thread).
    auto capture = std::make_shared<AudioCapture>(
        CaptureControls{config_, mic_gain_, muted_, audio_level_, gate_}, input_, device_index);
    capture->moveToThread(nullptr);
    std::shared_ptr<CaptureQueue> queue = capture->subscribe(run, gen);
    current_ = capture;
    return {std::move(capture), std::move(queue)};
}
