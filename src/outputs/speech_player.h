#pragma once

#include "common/speech_chunk.h"
#include "common/ui_message_queue.h"
#include "engine/speech_output.h"
#include "settings/settings_record.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Plays the translated speech of a run on a PortAudio output stream: one worker thread per run
// with speaking on, taking chunks from `audio_out_queue` in order and writing them in blocking
// mode, so it advances at the pace of playback while the queue absorbs what arrives faster.
//
// Runs follow each other closely (a quick language switch is a stop and a start at once), so a
// worker may still be finishing a write when the next run starts. Each end-of-stream marker
// carries the player run it ends; a start hands every worker still alive its own marker again
// and starts the new worker behind them, which waits for them to end before it takes anything.
// So every run has a worker of its own and never two play at once.
//
// A worker that failed (device gone, rate refused) releases the device, reports once, and from
// then on drops what is queued until its run ends, so speech does not pile up for hours.
//
// The stream keeps about 0.3 s buffered and is written a tenth of a second at a time: speech needs
// no low latency, and a deep buffer costs a tenth of the wake-ups of the device's usual one.
// Before a stream stops, what is buffered plays out, so the end of the last utterance is heard.

// How the output stream is buffered and written.
struct SpeechOutputTiming {
    // Sound buffered ahead of playback; 0 takes the device's own (high) default latency.
    double buffer_s = 0.3;
    // Sound handed over per blocking write, and the stream's period.
    double write_block_s = 0.1;
};

class SpeechPlayer final : public SpeechOutput {
  public:
    // What the latest worker is doing.
    // idle: waiting for speech (the stream, once open, stays open); failed: dropping speech.
    enum class State { none, starting, idle, playing, failed, ended };

    // `is_running`: the run flag of the application object (RunState::is_running), read by
    // the worker; the settings record supplies `audio_out_device` at each start. All three
    // outlive the player.
    SpeechPlayer(SpeechQueue& audio_out_queue, UiMessageQueue& text_queue, const SettingsRecord& config,
                 const std::atomic<bool>& is_running, SpeechOutputTiming timing = {});
    // At quit: ends the workers and waits for them (a write in progress is cut short).
    ~SpeechPlayer() override;
    SpeechPlayer(const SpeechPlayer&) = delete;
    SpeechPlayer& operator=(const SpeechPlayer&) = delete;

    // UI thread, at a run's start when speaking is on: drops what is queued from before, reads
    // `audio_out_device` and starts this run's worker. Returns at once.
    void start_audio_output();
    // UI thread, at every stop (also with speaking off or no run on): puts the marker that ends
    // the latest run's worker.
    void end_of_stream();
    // Clear/Show: drops the speech not yet played (the chunk being written finishes). Markers of
    // workers still alive stay. Returns how many chunks were dropped.
    int clear();

    // SpeechOutput, for the run: start_audio_output and end_of_stream.
    void start() override { start_audio_output(); }
    void end() override { end_of_stream(); }

    bool worker_alive() const { return alive_count() > 0; }
    State state() const { return latest_state_ ? latest_state_->load() : State::none; }
    // Streams opened by all workers so far, and the most that were ever open at once.
    int streams_opened() const { return streams_opened_.load(); }
    int peak_open_streams() const { return peak_open_streams_.load(); }
    // Chunks written to a stream to their end, by all workers so far.
    int chunks_played() const { return chunks_played_.load(); }

  private:
    void _audio_output_worker(std::optional<long long> device_index, std::uint64_t run,
                              std::shared_ptr<std::atomic<State>> state, std::thread previous);
    int alive_count() const;
    std::vector<std::uint64_t> alive_runs() const;
    void forget_run(std::uint64_t run);
    void stream_opened();
    void stream_closed() { open_streams_.fetch_sub(1); }

    SpeechQueue& queue_;
    UiMessageQueue& text_queue_;
    const SettingsRecord& config_;
    const std::atomic<bool>& is_running_;
    const SpeechOutputTiming timing_;

    // UI thread only.
    std::uint64_t latest_run_ = 0;
    std::thread audio_out_thread_;
    std::shared_ptr<std::atomic<State>> latest_state_;

    mutable std::mutex alive_mutex_;
    std::vector<std::uint64_t> alive_runs_;
    std::atomic<bool> shutting_down_{false};
    std::atomic<int> streams_opened_{0};
    std::atomic<int> open_streams_{0};
    std::atomic<int> peak_open_streams_{0};
    std::atomic<int> chunks_played_{0};
};
