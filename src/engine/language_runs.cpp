/*
 * Starts, stops and restarts the primary language and the extra ones together, all on one shared
 * microphone. The primary goes first, and start_extras then fits the extras to it:
 * extra_language_slots plans a language for each slot, and each run is started, left alone or
 * cleared to match. The extras depend on the primary's run state and device, so without a running
 * primary none is started. caption_for looks a language up by its code, the primary before the
 * extras.
 */
#include "engine/language_runs.h"

#include "common/language_catalogue.h"
#include "engine/shared_microphone.h"
#include "settings/settings_keys.h"

LanguageRuns::LanguageRuns(RunState& primary_run, const EngineServices& primary, SupervisorTiming timing,
                           QObject* parent)
    : QObject(parent), primary_run_(primary_run), primary_caption_(primary.caption), config_(primary.config),
      microphone_(std::make_shared<SharedMicrophone>(primary.config, primary.mic_gain, primary.muted,
                                                     primary.audio_level, primary.input)),
      primary_(std::make_unique<SessionSupervisor>(primary_run, primary, microphone_, timing)) {
    for (int i = 0; i < MAX_EXTRA_TARGET_LANGUAGES; ++i) {
        extras_.push_back(std::make_unique<LanguageRun>(primary, microphone_, timing));
        // The slot number is captured by value as each run is added, so the first run reports 0
        // and the next 1, whichever of them emits later.
        connect(extras_.back().get(), &LanguageRun::changed, this,
                [this, slot = extras_.size() - 1] { Q_EMIT extra_changed(slot); });
    }
}

LanguageRuns::~LanguageRuns() = default;

void LanguageRuns::quick_start() {
    if (primary_run_.is_running.load()) {
        return;
    }
    primary_->quick_start();
    // Needs no check that the primary really started: start_extras returns at once if it did not.
    start_extras(false);
}

void LanguageRuns::start(int device_index, const QString& source_language, const QString& target_language) {
    primary_->start_translation(device_index, source_language, target_language);
    start_extras(false);
}

void LanguageRuns::stop() {
    primary_->stop_translation();
    stop_extras();
}

void LanguageRuns::restart_primary(const QString& target_language) {
    primary_->restart_run(target_language);
    if (!primary_run_.is_running.load()) {
        // No device to restart on: the run stays stopped, every language with it.
        stop_extras();
        return;
    }
    // A new primary that is one of the extra languages takes over from that language's run;
    // the primary leaving one brings it back. The others run on untouched.
    start_extras(true);
}

void LanguageRuns::apply_extra_languages() {
    if (primary_run_.is_running.load()) {
        start_extras(true);
    }
}

void LanguageRuns::quit() {
    primary_run_.is_running = false;
    for (auto& run : extras_) {
        run->supervisor().quit();
    }
}

void LanguageRuns::start_extras(bool keep_running) {
    // This test also makes it valid to dereference current_device in the loop below.
    if (!primary_run_.is_running.load() || !primary_run_.current_device) {
        return;
    }
    // The whole plan is made before any slot is touched, because it reads each run's current
    // language, which clear() and start() change.
    const QStringList plan = extra_language_slots();
    const QString source = config_.text(settings_keys::SOURCE_LANGUAGE);
    for (std::size_t i = 0; i < extras_.size(); ++i) {
        LanguageRun& run = *extras_[i];
        const QString& language = plan[static_cast<qsizetype>(i)];
        // An unused slot is cleared, not just stopped, so that caption_for no longer answers for
        // its old language. A slot left alone must have the planned language and still be running.
        if (language.isEmpty()) {
            run.clear();
        } else if (!keep_running || language != run.language() || !run.run().is_running.load()) {
            run.start(*primary_run_.current_device, source, language);
        }
    }
    Q_EMIT languages_changed();
}

void LanguageRuns::stop_extras() {
    for (auto& run : extras_) {
        // stop() keeps the run's language, so the next start can give it the same slot again.
        run->stop();
    }
}

// Works in two passes. With two slots running German and French and the settings now listing
// Spanish and French, the first pass keeps French in slot 1 and the second puts Spanish in slot 0,
// so French need not restart. Wanted languages beyond the number of slots are left out, and slots
// left over stay empty.
QStringList LanguageRuns::extra_language_slots() const {
    // The target of the run itself comes before the setting, which may have been changed since.
    const QString primary =
        primary_run_.target_language.value_or(config_.text(settings_keys::TARGET_LANGUAGE));
    QStringList wanted =
        read_extra_target_languages(config_.get(settings_keys::EXTRA_TARGET_LANGUAGES), primary, languages());
    // A language keeps its slot (its run, row and caption) while it is still wanted; the
    // others take the free slots in the order the settings give them.
    QStringList plan(static_cast<qsizetype>(extras_.size()));
    for (std::size_t i = 0; i < extras_.size(); ++i) {
        const QString current = extras_[i]->language();
        if (!current.isEmpty() && wanted.contains(current)) {
            plan[static_cast<qsizetype>(i)] = current;
            // Taken off the list so that the second pass cannot give the same language another
            // slot.
            wanted.removeAll(current);
        }
    }
    for (QString& slot : plan) {
        if (slot.isEmpty() && !wanted.isEmpty()) {
            slot = wanted.takeFirst();
        }
    }
    return plan;
}

QString LanguageRuns::extra_language_notice() const {
    // Only the first reconnecting slot is reported, even if several are.
    for (const auto& run : extras_) {
        if (run->reconnecting()) {
            QString reason = run->reason();
            if (!reason.isEmpty()) {
                // The reason follows the language name and a colon, so its capital is dropped:
                // "Connection lost" becomes "connection lost".
                reason[0] = reason[0].toLower();
            }
            return QStringLiteral("🟡 %1: %2").arg(run->language(), reason);
        }
    }
    return {};
}

std::optional<QString> LanguageRuns::caption_for(QStringView code) const {
    // Language tags are caseless ("zh-hant" is "zh-Hant").
    QString primary_code = primary_run_.caption_code();
    if (primary_code.isEmpty()) {
        primary_code = translation_code(config_.text(settings_keys::TARGET_LANGUAGE));
    }
    if (code.compare(primary_code, Qt::CaseInsensitive) == 0) {
        return primary_caption_.output_text();
    }
    for (const auto& extra : extras_) {
        if (std::optional<QString> caption = extra->caption_for(code)) {
            // Clear/Show hides every language's caption at once.
            return primary_caption_.captions_hidden() ? QString() : *caption;
        }
    }
    // No value means no run has this language, unlike an empty caption, which means there is
    // nothing to show for it now.
    return std::nullopt;
}
