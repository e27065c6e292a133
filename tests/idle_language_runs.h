#pragma once

#include "audio/meter_input.h"
#include "common/speech_chunk.h"
#include "common/ui_message_queue.h"
#include "engine/caption_output.h"
#include "engine/language_runs.h"
#include "engine/speech_output.h"
#include "engine/token_source.h"
#include "filter/caption_filter.h"

#include <atomic>

// The runs of an application that has not pressed Start, for tests of what reads their
// captions: every language's run is made as the application makes it, none is started, so the
// primary's caption is served under the configured target (or under `run`'s code once a test
// sets it, as a start does).
struct IdleLanguageRuns {
    UiMessageQueue text_queue;
    SpeechQueue speech_queue;
    std::atomic<double> audio_level{0.0};
    std::atomic<double> mic_gain{1.0};
    std::atomic<bool> muted{false};
    CaptionFilter filter;
    MicrophoneMeterInput input;
    TokenSource tokens;
    NoCaptionOutput presenter;
    NoSpeechOutput speech;
    LanguageRuns runs;

    IdleLanguageRuns(SettingsRecord& config, LiveCaption& caption, RunState& run)
        : input(config), runs(run, EngineServices{.config = config,
                                                  .text_queue = text_queue,
                                                  .audio_out_queue = speech_queue,
                                                  .caption = caption,
                                                  .audio_level = audio_level,
                                                  .mic_gain = mic_gain,
                                                  .muted = muted,
                                                  .filter = filter,
                                                  .input = input,
                                                  .tokens = tokens,
                                                  .presenter = presenter,
                                                  .speech = speech}) {}
};
