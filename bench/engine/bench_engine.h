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

struct BenchEngine {
    SettingsRecord config;
    UiMessageQueue text_queue;
    SpeechQueue speech;
    LiveCaption caption;
    std::atomic<double> level{0}, gain{1.0};
    std::atomic<bool> muted{false};
    RunState run;
    BenchHost host;
    EngineServices services{config, text_queue, speech, caption, level, gain, muted};

    BenchEngine() {
        services.token_source = [] { return TokenAnswer{QStringLiteral("AIzaBENCH"), {}}; };
    }
};
