#include "outputs/speech_player.h"

#include "audio/portaudio_lock.h"
#include "audio/speech_device.h"

#include <portaudio.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr auto IDLE_WAIT = std::chrono::milliseconds(200);

long write_block_frames(const SpeechOutputTiming& timing, int sample_rate) {
    return std::max(256L, std::lround(timing.write_block_s * sample_rate));
}

} // namespace

SpeechPlayer::SpeechPlayer(SpeechQueue& audio_out_queue, UiMessageQueue& text_queue,
                           const SettingsRecord& config, const std::atomic<bool>& is_running,
                           SpeechOutputTiming timing)
    : queue_(audio_out_queue), text_queue_(text_queue), config_(config), is_running_(is_running),
      timing_(timing) {}

SpeechPlayer::~SpeechPlayer() {
    shutting_down_ = true;
    // The latest worker has joined every earlier one before it started.
    if (audio_out_thread_.joinable()) {
        audio_out_thread_.join();
    }
}

int SpeechPlayer::alive_count() const {
    std::lock_guard lock(alive_mutex_);
    return static_cast<int>(alive_runs_.size());
}

std::vector<std::uint64_t> SpeechPlayer::alive_runs() const {
    std::lock_guard lock(alive_mutex_);
    return alive_runs_;
}

void SpeechPlayer::forget_run(std::uint64_t run) {
    std::lock_guard lock(alive_mutex_);
    alive_runs_.erase(std::remove(alive_runs_.begin(), alive_runs_.end(), run), alive_runs_.end());
}

void SpeechPlayer::stream_opened() {
    streams_opened_.fetch_add(1);
    const int now_open = open_streams_.fetch_add(1) + 1;
    int peak = peak_open_streams_.load();
    while (now_open > peak && !peak_open_streams_.compare_exchange_weak(peak, now_open)) {
    }
}

void SpeechPlayer::start_audio_output() {
    const std::uint64_t run = ++latest_run_;
    const std::vector<std::uint64_t> still_alive = alive_runs();
    // What is left from before is not played: chunks and markers alike. A worker still finishing
    // gets its own marker back, ahead of anything of the new run.
    while (queue_.try_take()) {
    }
    for (std::uint64_t earlier : still_alive) {
        SpeechChunk marker;
        marker.end_of_stream = true;
        marker.run = earlier;
        queue_.put(std::move(marker));
    }
    {
        std::lock_guard lock(alive_mutex_);
        alive_runs_.push_back(run);
    }

    // Fixed for this worker's life; an index PortAudio cannot have fails at the first chunk like
    // an unplugged device.
    const std::optional<long long> device = config_.integer(settings_keys::AUDIO_OUT_DEVICE);
    auto state = std::make_shared<std::atomic<State>>(State::starting);
    latest_state_ = state;
    audio_out_thread_ = std::thread(&SpeechPlayer::_audio_output_worker, this, device, run, state,
                                    std::move(audio_out_thread_));
}

void SpeechPlayer::end_of_stream() {
    SpeechChunk marker;
    marker.end_of_stream = true;
    marker.run = latest_run_;
    queue_.put(std::move(marker));
}

int SpeechPlayer::clear() {
    const std::vector<std::uint64_t> still_alive = alive_runs();
    std::vector<SpeechChunk> kept;
    int dropped = 0;
    while (auto item = queue_.try_take()) {
        if (!item->end_of_stream) {
            ++dropped;
        } else if (item->run == 0 ||
                   std::find(still_alive.begin(), still_alive.end(), item->run) != still_alive.end()) {
            kept.push_back(std::move(*item));
        }
    }
    for (auto& marker : kept) {
        queue_.put(std::move(marker));
    }
    return dropped;
}

void SpeechPlayer::_audio_output_worker(std::optional<long long> device_index, std::uint64_t run,
                                        std::shared_ptr<std::atomic<State>> state, std::thread previous) {
    // Never two at once: the worker of the run before goes first.
    if (previous.joinable()) {
        previous.join();
    }

    bool library_up = false;
    PaStream* stream = nullptr;
    int stream_rate = 0;
    long empty_frames = 0;      // what the open stream could take while nothing was buffered
    bool written_since = false; // sound written since the stream last played out

    // What is buffered plays out first, unless the application is quitting. The wait is made
    // without the PortAudio lock, so other streams are not held up by it.
    auto close_stream = [&](bool wait_for_play_out) {
        if (!stream) {
            return;
        }
        if (wait_for_play_out && written_since) {
            play_out(stream, empty_frames, stream_rate, shutting_down_);
        }
        std::lock_guard lock(portaudio_mutex());
        if (wait_for_play_out) {
            Pa_StopStream(stream);
        } else {
            Pa_AbortStream(stream);
        }
        Pa_CloseStream(stream);
        stream = nullptr;
        written_since = false;
        stream_closed();
    };
    auto release = [&](bool wait_for_play_out) {
        close_stream(wait_for_play_out);
        std::lock_guard lock(portaudio_mutex());
        if (library_up) {
            Pa_Terminate();
            library_up = false;
        }
    };
    auto fail = [&](const QString& e) {
        text_queue_.put(QStringLiteral("[STATUS]Audio output error: %1").arg(e));
        release(false);
        state->store(State::failed);
    };

    {
        std::lock_guard lock(portaudio_mutex());
        const PaError err = initialise_portaudio();
        library_up = err == paNoError;
        if (!library_up) {
            // Reported like any other failure: the operator chose to hear the translation.
            text_queue_.put(
                QStringLiteral("[STATUS]Audio output error: %1").arg(speech_device_error_text(err)));
        }
    }
    state->store(library_up ? State::idle : State::failed);

    while (is_running_.load() && !shutting_down_) {
        std::optional<SpeechChunk> item = queue_.take_for(IDLE_WAIT);
        if (!item) {
            continue;
        }
        if (item->end_of_stream) {
            if (item->run == run || item->run == 0) {
                break;
            }
            continue; // the marker of a run that had no worker, or whose worker has ended
        }
        if (state->load() == State::failed) {
            continue; // dropped: nothing plays for the rest of this run
        }
        if (!stream || item->sample_rate != stream_rate) {
            close_stream(true);
            QString error;
            {
                std::lock_guard lock(portaudio_mutex());
                const unsigned long period =
                    timing_.buffer_s > 0
                        ? static_cast<unsigned long>(write_block_frames(timing_, item->sample_rate))
                        : paFramesPerBufferUnspecified;
                SpeechStream opened =
                    open_speech_stream(device_index, item->sample_rate, timing_.buffer_s, period);
                stream = opened.stream;
                error = opened.error;
                if (stream) {
                    stream_opened();
                    stream_rate = item->sample_rate;
                    empty_frames = Pa_GetStreamWriteAvailable(stream);
                }
            }
            if (!stream) {
                fail(error);
                continue;
            }
        }
        state->store(State::playing);
        // Blocking writes: the worker goes at the pace of playback. An odd trailing byte is no sample.
        const char* data = item->pcm.constData();
        long frames_left = static_cast<long>(item->pcm.size() / 2);
        const long block = write_block_frames(timing_, stream_rate);
        written_since = written_since || frames_left > 0;
        while (frames_left > 0 && !shutting_down_) {
            const long frames = std::min(frames_left, block);
            const PaError err = Pa_WriteStream(stream, data, static_cast<unsigned long>(frames));
            // Running dry between chunks is the silence between utterances, not a failure.
            if (err != paNoError && err != paOutputUnderflowed) {
                fail(speech_device_error_text(err));
                break;
            }
            data += frames * 2;
            frames_left -= frames;
        }
        if (state->load() == State::playing) {
            if (frames_left == 0) {
                chunks_played_.fetch_add(1);
            }
            state->store(State::idle);
        }
    }
    release(!shutting_down_);
    state->store(State::ended);
    forget_run(run);
}
