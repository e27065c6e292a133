#pragma once

#include "engine/language_run.h"
#include "engine/run_state.h"
#include "engine/session_supervisor.h"
#include "settings/settings_record.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class SharedMicrophone;

// A run of N languages, for the whole process: the microphone they all listen to, the primary
// (slot 0: its supervisor over the primary's RunState, the one run with ProPresenter and speech)
// and one LanguageRun per extra slot (idle while it has no language). Start, Stop and the
// restarts go through here, so every language starts, stops and restarts together as the rules
// below say. UI thread, but caption_for, which the caption server's threads call.
class LanguageRuns : public QObject {
    Q_OBJECT
  public:
    // `primary_run`, `primary`: the primary's state and services (its queue, caption, filter,
    // ProPresenter and speech; the settings, level, gain, mute, input and credential every
    // language shares). All outlive the runs.
    LanguageRuns(RunState& primary_run, const EngineServices& primary, SupervisorTiming timing = {},
                 QObject* parent = nullptr);
    ~LanguageRuns() override;
    LanguageRuns(const LanguageRuns&) = delete;
    LanguageRuns& operator=(const LanguageRuns&) = delete;

    // The Start button: nothing while a run is on; else the primary on the input found now, then
    // the extra languages.
    void quick_start();
    // Every language on `device_index`: the primary into `target_language`, then the extras.
    void start(int device_index, const QString& source_language, const QString& target_language);
    // Stop, and before a restart: every language.
    void stop();
    // The quick language and speech switches (and a Save that changes them): the primary alone
    // restarts (on the run's device, else the one found now; with none every language stops); an
    // extra language the new primary duplicates stops, one the primary left comes back, the
    // others run on untouched.
    void restart_primary(const QString& target_language);
    // The extra languages as the settings now list them, applied to a run on now (each language
    // keeping its slot); nothing while stopped.
    void apply_extra_languages();
    // After the primary has started: a run for each `extra_target_languages` entry a run reads
    // (the others idle), each started anew; none when the primary did not start.
    void start_extra_languages() { start_extras(false); }
    void stop_extra_languages() { stop_extras(); }
    // At quit: no session of any language reconnects any more.
    void quit();

    // The extra language each slot is to run (empty: idle): `extra_target_languages` as the run on
    // now reads it (never its primary), a language keeping the slot it runs in.
    QStringList extra_language_slots() const;
    // "🟡 German: connection lost — reconnecting…" while an extra language reconnects; empty
    // otherwise.
    QString extra_language_notice() const;

    // The caption of the language whose code is `code` (caseless), keyed on the language each run
    // really runs: the primary's under the code of the target it started with (before any run,
    // the configured target), an extra's under its own; none for a language no run has. While the
    // primary hides captions every language's is empty. Any thread.
    std::optional<QString> caption_for(QStringView code) const;

    SessionSupervisor& primary() { return *primary_; }
    const RunState& primary_run() const { return primary_run_; }
    std::size_t extra_count() const { return extras_.size(); }
    const std::vector<std::unique_ptr<LanguageRun>>& extras() const { return extras_; }
    LanguageRun& extra(std::size_t slot) { return *extras_[slot]; }
    const LanguageRun& extra(std::size_t slot) const { return *extras_[slot]; }

  Q_SIGNALS:
    // An extra slot's language, health, reason or last line changed (its row).
    void extra_changed(std::size_t slot);
    // The languages of the run on now changed (after a start or a restart).
    void languages_changed();

  private:
    // `keep_running`: extra languages already running in their slot are left alone.
    void start_extras(bool keep_running);
    void stop_extras();

    RunState& primary_run_;
    const LiveCaption& primary_caption_;
    SettingsRecord& config_;
    std::shared_ptr<SharedMicrophone> microphone_;
    std::unique_ptr<SessionSupervisor> primary_;
    // As many as can be chosen, made once (the caption server reads them from its threads).
    std::vector<std::unique_ptr<LanguageRun>> extras_;
};
