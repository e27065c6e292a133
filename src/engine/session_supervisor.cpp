/*
 * Starts, stops and restarts translation runs from the UI thread while the connection work happens
 * on a separate thread for each run. Starting fills in the run state, raises the run number and
 * launches a session thread; stopping clears the running flag and asks that thread to close its
 * connection, without waiting for it. A stopped run's thread may therefore still be alive when the
 * next run begins, and the run number tells them apart. Supervisor and threads share one RunShared
 * object, whose flags refer to the same RunState atomics that are written here.
 */
#include "engine/session_supervisor.h"

#include "engine/session_run.h"
#include "engine/shared_microphone.h"

#include "common/language_catalogue.h"

#include <QThread>

#include <exception>
#include <stdexcept>

// Builds the services of an additional target language. Settings, microphone controls, input and
// tokens come from the primary run, while the queues, caption and filter are the caller's, so the
// texts of two languages don't mix. With speaks false, start_translation leaves speech output off
// whatever the setting says.
EngineServices extra_language_services(const EngineServices& primary, UiMessageQueue& text_queue,
                                       SpeechQueue& audio_out_queue, LiveCaption& caption,
                                       CaptionFilter& filter) {
    // Stateless, so one of each serves every extra run.
    static NoCaptionOutput no_presenter;
    static NoSpeechOutput no_speech;
    return EngineServices{.config = primary.config,
                          .text_queue = text_queue,
                          .audio_out_queue = audio_out_queue,
                          .caption = caption,
                          .audio_level = primary.audio_level,
                          .mic_gain = primary.mic_gain,
                          .muted = primary.muted,
                          .filter = filter,
                          .input = primary.input,
                          .tokens = primary.tokens,
                          .presenter = no_presenter,
                          .speech = no_speech,
                          .speaks = false};
}

// For example, "Auto-detect" to "German" with pp_enabled set and audio output off gives "🟢 Speech
// → German | PP→on".
QString status_base_text(const QString& source_language, const QString& target_language, bool pp_enabled,
                         bool audio_out_enabled) {
    const QString src = source_language == AUTO_DETECT ? QStringLiteral("Speech") : source_language;
    return QStringLiteral("🟢 %1 → %2%3%4")
        .arg(src, target_language, pp_enabled ? QStringLiteral(" | PP→on") : QString(),
             audio_out_enabled ? QStringLiteral(" | 🔊") : QString());
}

namespace {
std::shared_ptr<SharedMicrophone> own_microphone(const EngineServices& s) {
    return std::make_shared<SharedMicrophone>(s.config, s.mic_gain, s.muted, s.audio_level, s.input);
}
} // namespace

// The services are copied, not moved, into the delegated call: arguments have no fixed evaluation
// order, so a move could empty them before own_microphone reads them.
SessionSupervisor::SessionSupervisor(RunState& run, EngineServices services, SupervisorTiming timing,
                                     QObject* parent)
    : SessionSupervisor(run, services, own_microphone(services), timing, parent) {}

SessionSupervisor::SessionSupervisor(RunState& run, EngineServices services,
                                     std::shared_ptr<SharedMicrophone> microphone, SupervisorTiming timing,
                                     QObject* parent)
    : QObject(parent), run_(run),
      shared_(std::make_shared<RunShared>(run, std::move(services), std::move(microphone), timing)) {}

std::shared_ptr<SharedMicrophone> SessionSupervisor::microphone() const {
    return shared_->microphone;
}

SessionSupervisor::~SessionSupervisor() {
    // Threads still running find their run no longer current and end by themselves.
    run_.is_running.store(false);
}

bool SessionSupervisor::is_running() const {
    return run_.is_running.load();
}
int SessionSupervisor::run_gen() const {
    return run_.run_gen.load();
}
bool SessionSupervisor::session_ready() const {
    return run_.session_ready.load();
}
bool SessionSupervisor::audio_out_enabled() const {
    return run_.speech_on.load();
}
int SessionSupervisor::live_session_threads() const {
    return shared_->live_threads.load();
}

std::optional<int> SessionSupervisor::find_input_device() const {
    const EngineServices& s = shared_->services;
    try {
        return s.input.find_device();
    } catch (...) {
        // The audio library could not list devices: as good as none.
        return std::nullopt;
    }
}

void SessionSupervisor::quick_start() {
    if (run_.is_running.load()) {
        return;
    }
    EngineServices& s = shared_->services;
    const std::optional<int> device = find_input_device();
    // Leaves before any run state is touched, so a failed start neither raises the run number nor
    // sets the running flag.
    if (!device) {
        Q_EMIT status_changed(STATUS_NO_INPUT);
        return;
    }
    // Has to come before start_translation, which asks the presenter whether it is enabled when it
    // builds the status text. restart_run skips this step and keeps the presenter as it was set
    // up.
    s.presenter.setup(s.config);
    start_translation(*device, s.config.text(settings_keys::SOURCE_LANGUAGE),
                      s.config.text(settings_keys::TARGET_LANGUAGE));
}

void SessionSupervisor::restart_run(const QString& target_language) {
    // Stopping doesn't clear current_device, so a restart stays on the device of the last run and
    // searches only if none was ever set.
    std::optional<int> device = run_.current_device;
    if (!device) {
        device = find_input_device();
    }
    stop_translation();
    if (device) {
        start_translation(*device, shared_->services.config.text(settings_keys::SOURCE_LANGUAGE),
                          target_language);
    }
}

void SessionSupervisor::start_translation(int device_index, const QString& source_language,
                                          const QString& target_language) {
    EngineServices& s = shared_->services;
    run_.is_running.store(true);        // 1
    run_.current_device = device_index; // 2
    run_.target_language = target_language;
    run_.set_caption_code(translation_code(target_language));
    // fetch_add returns the old value, so the run after number 4 gets 5. The session thread
    // carries this number to check through RunShared::current whether its run is still the current
    // one.
    const int gen = run_.run_gen.fetch_add(1) + 1;                                          // 3
    // Directly connected slots run inside this call, so the device, target language and run number
    // are already set. The status texts are not yet; they are ready by the time run_started is
    // emitted.
    Q_EMIT running_changed(true);                                                           // 4
    s.filter.build_censor(target_language, s.config.flag(settings_keys::PROFANITY_FILTER)); // 5
    s.caption.with_state([](LiveCaptionState& st) { st.pending_word.clear(); });            // 6
    // Clears what an earlier run may have left, before the new thread exists to report its own
    // readiness.
    run_.session_ready.store(false);                                                        // 7
    const bool pp = s.presenter.enabled();                                                  // 8
    const bool speech = s.speaks && s.config.flag(settings_keys::AUDIO_OUT_ENABLED);        // 9
    run_.speech_on.store(speech);
    run_.status_base = status_base_text(source_language, target_language, pp, speech); // 10, 11
    run_.running_status = *run_.status_base + KEY_HINTS;
    Q_EMIT status_changed(STATUS_STARTING); // 12
    Q_EMIT run_started();                   // 13
    s.caption.with_state([](LiveCaptionState& st) { st.end_segment(); });
    if (speech) { // 14
        s.speech.start();
    }
    QThread* thread = make_session_thread(shared_, device_index, source_language, target_language, gen); // 15
    // Connected before the start, so that no end goes unseen. Queued: the thread has counted
    // itself out before its finished signal reaches this thread.
    connect(thread, &QThread::finished, this, &SessionSupervisor::on_session_thread_ended,
            Qt::QueuedConnection);
    thread->start();
}

void SessionSupervisor::stop_translation() {
    // The exchange reads and clears the flag in one step, so a repeated stop doesn't announce the
    // stopped status again. The other steps run regardless of the flag.
    const bool was_running = run_.is_running.exchange(false); // 1
    Q_EMIT running_changed(false);                            // 2
    if (was_running) {                                        // 3
        Q_EMIT status_changed(STATUS_STOPPED);
    }
    shared_->services.speech.end(); // 4
    quint64 session = 0;            // 5
    std::shared_ptr<SessionLoop> loop;
    {
        // Number and loop are copied under one lock so that they belong to the same connection.
        // The lock is released before the close is handed over, and the shared pointer keeps the
        // loop object valid even if its thread ends meanwhile.
        std::lock_guard lock(shared_->session_mutex);
        session = shared_->session;
        loop = shared_->session_loop;
    }
    // Zero means that no connection is registered, as connection numbers start at 1.
    if (session != 0 && loop) {
        close_session_on_loop(loop, session);
    }
}

// Runs once for each ended thread. After a quick restart two threads can be alive: the old one's
// end finds a count of 1 and stays silent, and the last end finds 0 and emits the signal.
void SessionSupervisor::on_session_thread_ended() {
    if (shared_->live_threads.load() == 0) {
        Q_EMIT sessions_ended();
    }
}

void SessionSupervisor::quit() {
    // Unlike stop_translation, this emits no signal, leaves speech output alone and requests no
    // close of the connection.
    run_.is_running.store(false);
}
