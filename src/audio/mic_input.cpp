#include "audio/mic_input.h"

#include "audio/audio_format.h"
#include "audio/portaudio_lock.h"

#include <portaudio.h>

#include <thread>

namespace {

QString pa_error_text(PaError err) {
    QString text = QString::fromUtf8(Pa_GetErrorText(err));
    if (err == paUnanticipatedHostError) {
        if (const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
            host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0') {
            text += QStringLiteral(": ") + QString::fromUtf8(host->errorText);
        }
    }
    return text;
}

void set_error(QString* error, const QString& text) {
    if (error != nullptr) {
        *error = text;
    }
}

} // namespace

MicInput::MicInput(void* stream, int device_index, int frames_per_read)
    : stream_(stream), device_index_(device_index), frames_(frames_per_read), arrival_(SAMPLE_RATE) {}

MicInput::~MicInput() {
    close();
}

std::unique_ptr<MicInput> MicInput::open(int device_index, QString* error, int frames_per_read) {
    if (frames_per_read <= 0) {
        set_error(error, QStringLiteral("Invalid block of %1 frames").arg(frames_per_read));
        return nullptr;
    }
    std::lock_guard pa_lock(portaudio_mutex());
    PaError err = initialise_portaudio();
    if (err != paNoError) {
        set_error(error, pa_error_text(err));
        return nullptr;
    }
    auto fail = [&](const QString& text, PaStream* stream) -> std::unique_ptr<MicInput> {
        if (stream != nullptr) {
            Pa_CloseStream(stream);
        }
        Pa_Terminate();
        set_error(error, text);
        return nullptr;
    };
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) {
        return fail(pa_error_text(count), nullptr);
    }
    if (device_index < 0 || device_index >= count) {
        return fail(
            QStringLiteral("Invalid input device %1 (there are %2 devices)").arg(device_index).arg(count),
            nullptr);
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device_index);
    if (info == nullptr || info->maxInputChannels < CHANNELS) {
        return fail(QStringLiteral("Device %1 has no input channels").arg(device_index), nullptr);
    }
    PaStreamParameters params{};
    params.device = device_index;
    params.channelCount = CHANNELS;
    params.sampleFormat = paInt16;
    // The high latency buys headroom against overflows when the machine is busy; a blocking
    // read still returns as soon as a chunk is there.
    params.suggestedLatency = info->defaultHighInputLatency;
    params.hostApiSpecificStreamInfo = nullptr;
    PaStream* stream = nullptr;
    err = Pa_OpenStream(&stream, &params, nullptr, SAMPLE_RATE, frames_per_read, paNoFlag, nullptr, nullptr);
    if (err != paNoError) {
        return fail(pa_error_text(err), nullptr);
    }
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        return fail(pa_error_text(err), stream);
    }
    return std::unique_ptr<MicInput>(new MicInput(stream, device_index, frames_per_read));
}

bool MicInput::read_chunk(QByteArray* out, QString* error) {
    std::lock_guard lock(read_mutex_);
    if (stream_ != nullptr) {
        // Asleep until the chunk is there, bounded, so that a device that stops delivering still
        // reaches PortAudio's own read and whatever it makes of that. The first chunk of a stream
        // can take a second or two while the sound server fills its first fragment.
        wait_for_chunk(std::chrono::seconds(3));
    }
    if (stream_ == nullptr || closing_.load()) {
        set_error(error, QStringLiteral("Stream closed"));
        return false;
    }
    QByteArray chunk(frames_ * CHANNELS * BYTES_PER_SAMPLE, Qt::Uninitialized);
    const PaError err = Pa_ReadStream(static_cast<PaStream*>(stream_), chunk.data(), frames_);
    arrival_.took(frames_);
    if (err != paNoError && err != paInputOverflowed) {
        set_error(error, pa_error_text(err));
        return false;
    }
    const long waiting = Pa_GetStreamReadAvailable(static_cast<PaStream*>(stream_));
    waiting_ = std::chrono::microseconds(waiting > 0 ? waiting * 1000000LL / SAMPLE_RATE : 0);
    if (out != nullptr) {
        *out = std::move(chunk);
    }
    return true;
}

void MicInput::wait_for_chunk(std::chrono::milliseconds limit) {
    // PortAudio's blocking read on the ALSA pulse plugin polls in a tight loop while the chunk
    // is not complete (the plugin keeps its descriptor readable), which costs a large share of a
    // core for nothing: the read starts only once the chunk is there.
    auto* stream = static_cast<PaStream*>(stream_);
    const auto deadline = FrameArrival::clock::now() + limit;
    while (!closing_.load()) {
        const auto now = FrameArrival::clock::now();
        const auto pause = arrival_.next_look(Pa_GetStreamReadAvailable(stream), frames_, now);
        if (pause.count() <= 0 || now >= deadline) {
            return;
        }
        std::this_thread::sleep_for(std::min<FrameArrival::clock::duration>(pause, deadline - now));
    }
}

void MicInput::close() {
    // Ends a wait in progress at its next wake-up, so that the lock below is free within about
    // one chunk's time.
    closing_.store(true);
    std::lock_guard lock(read_mutex_);
    if (stream_ == nullptr) {
        return;
    }
    auto* stream = static_cast<PaStream*>(stream_);
    stream_ = nullptr;
    std::lock_guard pa_lock(portaudio_mutex());
    // Failures here are of no use to anyone: the stream is gone either way.
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    Pa_Terminate();
}
