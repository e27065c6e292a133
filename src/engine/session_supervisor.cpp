#include "engine/session_supervisor.h"

#include "engine/session_run.h"

#include "engine/language_catalogue.h"

#include <QThread>

#include <exception>
#include <stdexcept>

ChunkSourceFactory microphone_factory() {
    return [](int device_index, QString* error) -> std::unique_ptr<ChunkSource> { return MicInput::open(device_index, error); };
}

std::chrono::seconds next_backoff(std::chrono::seconds backoff) {
    return std::min(backoff * 2, MAX_BACKOFF);
}

QString status_base_text(const QString& source_language, const QString& target_language, bool pp_enabled,
                         bool audio_out_enabled) {
    const QString src = source_language == AUTO_DETECT ? QStringLiteral("Speech") : source_language;
    return QStringLiteral("🟢 %1 → %2%3%4")
        .arg(src, target_language, pp_enabled ? QStringLiteral(" | PP→on") : QString(),
             audio_out_enabled ? QStringLiteral(" | 🔊") : QString());
}

SessionSupervisor::SessionSupervisor(SupervisorHost& host, EngineServices services, SupervisorTiming timing,
                                     QObject* parent)
    : QObject(parent), host_(host), shared_(std::make_shared<RunShared>(std::move(services), timing)) {}

SessionSupervisor::~SessionSupervisor() {
    // Threads still running find their run no longer current and end by themselves.
    shared_->is_running.store(false);
}

bool SessionSupervisor::is_running() const { return shared_->is_running.load(); }
int SessionSupervisor::run_gen() const { return shared_->run_gen.load(); }
bool SessionSupervisor::session_ready() const { return shared_->session_ready.load(); }
bool SessionSupervisor::audio_out_enabled() const { return shared_->audio_out_enabled.load(); }
int SessionSupervisor::live_session_threads() const { return shared_->live_threads.load(); }

void SessionSupervisor::quick_start() {
    if (shared_->is_running.load()) {
        return;
    }
    EngineServices& s = shared_->services;
    std::optional<int> device;
    try {
        device = s.find_device ? s.find_device() : std::nullopt;
    } catch (...) {
        // The audio library could not list devices: as good as none for this Start.
        device = std::nullopt;
    }
    if (!device) {
        host_.set_status(STATUS_NO_INPUT);
        return;
    }
    if (s.setup_propresenter) {
        s.setup_propresenter();
    }
    start_translation(*device, s.config.text("source_language", AUTO_DETECT),
                      s.config.text("target_language", DEFAULT_TARGET_LANGUAGE));
}

void SessionSupervisor::start_translation(int device_index, const QString& source_language,
                                          const QString& target_language) {
    EngineServices& s = shared_->services;
    shared_->is_running.store(true);                         // 1
    current_device_ = device_index;                          // 2
    const int gen = shared_->run_gen.fetch_add(1) + 1;       // 3
    host_.set_start_enabled(false);                          // 4
    host_.set_stop_enabled(true);
    if (s.build_censor) {                                    // 5
        s.build_censor(target_language, s.config.flag("profanity_filter", true));
    }
    s.caption.with_state([](LiveCaptionState& st) { st.pending_word.clear(); }); // 6
    shared_->session_ready.store(false);                     // 7
    const bool pp = s.pp_enabled && s.pp_enabled();          // 8
    const bool speech = s.config.flag("audio_out_enabled", false); // 9
    shared_->audio_out_enabled.store(speech);
    status_base_ = status_base_text(source_language, target_language, pp, speech); // 10, 11
    running_status_ = *status_base_ + KEY_HINTS;
    host_.run_started(device_index, *status_base_, *running_status_);
    host_.set_status(STATUS_STARTING);                       // 12
    host_.clear_window_text();                               // 13
    s.caption.with_state([](LiveCaptionState& st) { st.current_segment.clear(); });
    host_.run_languages(source_language, target_language);
    if (speech && s.start_audio_output) {                    // 14
        s.start_audio_output();
    }
    start_session_thread(shared_, device_index, source_language, target_language, gen); // 15
}

void SessionSupervisor::stop_translation() {
    const bool was_running = shared_->is_running.exchange(false); // 1
    host_.set_start_enabled(true);                                 // 2
    host_.set_stop_enabled(false);
    if (was_running) {                                             // 3
        host_.set_status(STATUS_STOPPED);
        host_.run_stopped();
    }
    if (shared_->services.end_audio_output) {                      // 4
        shared_->services.end_audio_output();
    } else {
        shared_->services.audio_out_queue.put(SpeechChunk{QByteArray(), 0, true});
    }
    quint64 session = 0;                                           // 5
    std::shared_ptr<SessionLoop> loop;
    {
        std::lock_guard lock(shared_->session_mutex);
        session = shared_->session;
        loop = shared_->session_loop;
    }
    if (session != 0 && loop) {
        close_session_on_loop(loop, session);
    }
}

void SessionSupervisor::quit() {
    shared_->is_running.store(false);
}
