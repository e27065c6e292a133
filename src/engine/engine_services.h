#pragma once

#include "audio/meter_input.h"
#include "common/speech_chunk.h"
#include "common/ui_message_queue.h"
#include "engine/caption_output.h"
#include "engine/live_caption.h"
#include "engine/speech_output.h"
#include "engine/token_source.h"
#include "filter/caption_filter.h"
#include "settings/settings_record.h"

#include <atomic>
#include <chrono>

// Everything a run reaches beyond its own state: the state it shares with the application, and
// the components it talks to, each through the interface the engine declares for it. All are
// owned by the application object, which lives for the whole process (session threads may
// outlive a stop). Built with designated initializers, in this order.
struct EngineServices {
    SettingsRecord& config;
    UiMessageQueue& text_queue;
    SpeechQueue& audio_out_queue;
    LiveCaption& caption;
    std::atomic<double>& audio_level;
    std::atomic<double>& mic_gain;
    std::atomic<bool>& muted;
    // The run's profanity filter: built for the target language at each start, applied to every
    // caption the run shows.
    CaptionFilter& filter;
    // The microphone: found at Start and at a restart (the saved input, else the default), opened
    // by the run's capture.
    MeterInput& input;
    // The credential, asked before every connection attempt.
    TokenProvider& tokens;
    // ProPresenter; NoCaptionOutput for a run without one.
    CaptionOutput& presenter;
    // The speech player; NoSpeechOutput for a run that never speaks.
    SpeechOutput& speech;
    // The primary language's run speaks the translation when audio_out_enabled is on; the run
    // of an extra language never does.
    bool speaks = true;
};

// The services of an extra target language's run beside the primary's: the same settings,
// microphone, level, gain, mute and credential; its own queues, caption and filter; no
// ProPresenter and no speech.
EngineServices extra_language_services(const EngineServices& primary, UiMessageQueue& text_queue,
                                       SpeechQueue& audio_out_queue, LiveCaption& caption,
                                       CaptionFilter& filter);

// Timings of a run; only tests change them.
struct SupervisorTiming {
    std::chrono::milliseconds ready_delay{1000};
    std::chrono::milliseconds pump_interval{500};
    std::chrono::milliseconds open_timeout{10000};
    // A ping this often; a connection the service has said nothing on for keepalive_timeout is
    // taken for lost (checked every eighth of the shorter), so a silent network is found
    // within 5 s.
    std::chrono::milliseconds keepalive_interval{2000};
    std::chrono::milliseconds keepalive_timeout{4500};
};
