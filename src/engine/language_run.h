#pragma once

#include "common/speech_chunk.h"
#include "common/ui_message_queue.h"
#include "engine/live_caption.h"
#include "engine/run_state.h"
#include "engine/session_supervisor.h"
#include "filter/caption_filter.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <mutex>
#include <optional>

class SharedMicrophone;

// How an extra language's run is doing, as its row in the operator window shows it.
enum class LanguageHealth {
    Off,        // not running (grey)
    Connecting, // starting, or reconnecting after a cut (amber)
    Live,       // set up and taking the audio (green)
    Failed,     // the run reported an error (red)
};

// One extra target language of the run (LanguageRuns keeps them beside the primary): a run of
// its own (its RunState, its supervisor with the connection loop, back-off and resumption, its
// live caption, its profanity filter built for its language, its message queue) on the
// microphone the primary shares. Nothing it does reaches the primary's status line, caption
// area, ProPresenter or speech. UI thread, but caption_for, which the caption server's threads
// call.
class LanguageRun : public QObject {
    Q_OBJECT
  public:
    // `base`: the primary's services; the token source, the input and the operator's live
    // controls are shared, everything that holds run state is this language's own, and it has
    // no ProPresenter and no speech.
    LanguageRun(const EngineServices& base, std::shared_ptr<SharedMicrophone> microphone,
                SupervisorTiming timing = {}, QObject* parent = nullptr);
    ~LanguageRun() override;

    // Starts a run into `language` (a catalogue name) on `device_index`, replacing the one on.
    void start(int device_index, const QString& source_language, const QString& language);
    // Stops the run; its caption stays served until the language is changed or cleared.
    void stop();
    // No language any more: stops, and /caption?lang= for its code answers nothing.
    void clear();

    // The caption for `code` (caseless) when this run's language has that code. Any thread.
    std::optional<QString> caption_for(QStringView code) const;

    QString language() const { return language_; }
    LanguageHealth health() const { return health_; }
    // What the run last said about itself (the reason for amber or red), for the hover.
    QString reason() const { return reason_; }
    // The end of the latest caption.
    QString last_line() const { return last_line_; }
    // Its connection was lost and it is reconnecting (amber, after having been live).
    bool reconnecting() const;
    const RunState& run() const { return run_state_; }
    SessionSupervisor& supervisor() { return *supervisor_; }
    const LiveCaption& caption() const { return caption_; }
    LiveCaption& caption() { return caption_; }

  Q_SIGNALS:
    // health, reason or last line changed.
    void changed();

  private:
    void drain();
    void set_health(LanguageHealth health, const QString& reason);
    void on_status(const QString& text);

    RunState run_state_;
    LiveCaption caption_;
    UiMessageQueue text_queue_;
    SpeechQueue speech_queue_; // never played: an extra language does not speak
    CaptionFilter filter_;
    std::unique_ptr<SessionSupervisor> supervisor_;
    QTimer drain_timer_;

    mutable std::mutex code_mutex_;
    QString code_; // the translation code served, under code_mutex_

    QString language_;
    LanguageHealth health_ = LanguageHealth::Off;
    QString reason_;
    QString last_line_;
};
