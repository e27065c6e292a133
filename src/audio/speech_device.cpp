/*
 * Opens the blocking output stream and, at the end, waits for it to empty. open_speech_stream
 * hands back a started stream or a null one with the reason; play_out then takes that stream and
 * polls its free space until it matches the figure the caller noted when it was new.
 */
#include "audio/speech_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// After the stream's buffer has drained, the device's own latency still holds the last of it.
constexpr auto DEVICE_TAIL = std::chrono::milliseconds(60);
// However the device behaves, a stop never waits longer than the buffer and this.
constexpr auto PLAY_OUT_SLACK = std::chrono::milliseconds(700);

} // namespace

QString speech_device_error_text(PaError err) {
    QString text = QString::fromUtf8(Pa_GetErrorText(err));
    if (err == paUnanticipatedHostError) {
        if (const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
            info && info->errorText && *info->errorText) {
            text += QStringLiteral(" (%1)").arg(QString::fromUtf8(info->errorText));
        }
    }
    return text;
}

SpeechStream open_speech_stream(std::optional<long long> device_index, int sample_rate, double buffer_s,
                                unsigned long period_frames) {
    if (!device_index && Pa_GetDefaultOutputDevice() == paNoDevice) {
        return {nullptr, QStringLiteral("no default output device")};
    }
    // Kept as long long until the range check has passed: cast first, an index of 4294967296 would
    // wrap to device 0. A negative device count, PortAudio's way to report an error, fails the
    // same check.
    const long long wanted = device_index ? *device_index : Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = wanted >= 0 && wanted < Pa_GetDeviceCount()
                                   ? Pa_GetDeviceInfo(static_cast<PaDeviceIndex>(wanted))
                                   : nullptr;
    if (!info) {
        return {nullptr, QStringLiteral("%1 (output device %2)")
                             .arg(speech_device_error_text(paInvalidDevice))
                             .arg(wanted)};
    }
    const auto device = static_cast<PaDeviceIndex>(wanted);
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    // Speech needs no low latency; a deep buffer rides out a loaded machine and wakes us seldom.
    params.suggestedLatency = buffer_s > 0 ? buffer_s : info->defaultHighOutputLatency;
    params.hostApiSpecificStreamInfo = nullptr;
    PaStream* stream = nullptr;
    PaError err =
        Pa_OpenStream(&stream, nullptr, &params, sample_rate, period_frames, paNoFlag, nullptr, nullptr);
    if (err != paNoError) {
        return {nullptr, speech_device_error_text(err)};
    }
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        // The caller gets a null stream and so could not close this one itself.
        Pa_CloseStream(stream);
        return {nullptr, speech_device_error_text(err)};
    }
    return {stream, {}};
}

void play_out(PaStream* stream, long empty_frames, int sample_rate, const std::atomic<bool>& shutting_down) {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream);
    // With a latency of 0.5 s the limit is 500 + 700 = 1200 ms from now; without stream info it is
    // 700 ms.
    const auto limit = std::chrono::steady_clock::now() + PLAY_OUT_SLACK +
                       std::chrono::milliseconds(std::lround((info ? info->outputLatency : 0.0) * 1000));
    while (!shutting_down && std::chrono::steady_clock::now() < limit) {
        const long available = Pa_GetStreamWriteAvailable(stream);
        if (available < 0 || available >= empty_frames) {
            break; // drained, or run dry (an underflow) already
        }
        // With 4800 empty frames, 2400 available and 24000 Hz, 100 ms are left. The lower clamp
        // keeps a remainder that rounds to 0 from spinning; the upper one bounds how late
        // `shutting_down` is noticed.
        const auto left = std::chrono::milliseconds((empty_frames - available) * 1000 / sample_rate);
        std::this_thread::sleep_for(
            std::clamp(left, std::chrono::milliseconds(5), std::chrono::milliseconds(100)));
    }
    if (!shutting_down) {
        std::this_thread::sleep_for(DEVICE_TAIL);
    }
}
