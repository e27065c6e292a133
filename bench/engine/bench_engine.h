#pragma once
// What the engine benchmarks share: a window-less host and the state a run needs, with a fixed
// key from the token source.
#include "engine/session_supervisor.h"

#include <cstdio>

struct BenchHost {
    bool print_status = false;
    void watch(SessionSupervisor& supervisor) {
        QObject::connect(&supervisor, &SessionSupervisor::status_changed, [this](const QString& text) {
            if (print_status) {
                std::fprintf(stderr, "status: %s\n", qPrintable(text));
            }
        });
    }
};

// A fixed key.
struct BenchTokens final : TokenProvider {
    TokenAnswer fetch() const override { return TokenAnswer{QStringLiteral("AIzaBENCH"), {}}; }
};

struct BenchEngine {
    SettingsRecord config;
    UiMessageQueue text_queue;
    SpeechQueue speech;
    LiveCaption caption;
    std::atomic<double> level{0}, gain{1.0};
    std::atomic<bool> muted{false};
    RunState run;
    BenchHost host;
    CaptionFilter filter;
    // The microphone the settings choose, as the application finds and opens it.
    MicrophoneMeterInput microphone{config};
    BenchTokens tokens;
    NoCaptionOutput presenter;
    NoSpeechOutput speech_output;

    EngineServices services(MeterInput& input) {
        return EngineServices{.config = config,
                              .text_queue = text_queue,
                              .audio_out_queue = speech,
                              .caption = caption,
                              .audio_level = level,
                              .mic_gain = gain,
                              .muted = muted,
                              .filter = filter,
                              .input = input,
                              .tokens = tokens,
                              .presenter = presenter,
                              .speech = speech_output};
    }
    EngineServices services() { return services(microphone); }
};
