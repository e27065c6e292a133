#pragma once
// What the engine benchmarks share: a window-less host and the state a run needs, with a fixed
// key from the token source.
#include "engine/session_supervisor.h"

#include <cstdio>

struct BenchHost : SupervisorHost {
    bool print_status = false;
    void set_status(const QString& text) override {
        if (print_status) {
            std::fprintf(stderr, "status: %s\n", qPrintable(text));
        }
    }
    void set_start_enabled(bool) override {}
    void set_stop_enabled(bool) override {}
    void clear_window_text() override {}
};

struct BenchEngine {
    SettingsRecord config;
    UiMessageQueue text_queue;
    SpeechQueue speech;
    LiveCaption caption;
    std::atomic<double> level{0}, gain{1.0};
    std::atomic<bool> muted{false}, running{false}, ready{false};
    std::atomic<int> gen{0};
    BenchHost host;
    EngineServices services{config, text_queue, speech, caption, level, gain, muted, running, gen, ready};

    BenchEngine() {
        services.token_source = [] { return TokenAnswer{QStringLiteral("AIzaBENCH"), {}}; };
    }
};
