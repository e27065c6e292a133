#pragma once

#include "engine/live_caption.h"
#include "engine/run_state.h"
#include "outputs/audience_page.h"
#include "outputs/caption_handler.h"
#include "settings/settings_record.h"

#include <memory>
#include <vector>

class ExtraLanguageRun;

// The captions the local caption server answers with, by language: the primary, known by the
// code of the language its run really translates into (before the first run, that of
// `target_language`), and each extra language that has a run. Read on the server's threads;
// LiveCaption, RunState::caption_code, SettingsRecord and ExtraLanguageRun::caption_for each
// guard themselves.
class RunCaptions : public ServedCaptions {
  public:
    // `history`: the run's finished captions, for the audience page.
    // `extras`: the extra languages' runs, made before the server starts and kept.
    // `primary_run`: the primary's run, whose language names its caption.
    RunCaptions(const LiveCaption& primary, const RunState& primary_run, const SettingsRecord& config,
                const CaptionHistory& history,
                const std::vector<std::unique_ptr<ExtraLanguageRun>>& extras = no_extras());

    QString primary_caption() const override;
    std::optional<QString> caption_for(std::string_view code) const override;
    std::optional<std::string> audience_captions(std::string_view target) const override;

    static const std::vector<std::unique_ptr<ExtraLanguageRun>>& no_extras();

  private:
    AudienceFeed audience_;
    const LiveCaption& primary_;
    const RunState& primary_run_;
    const SettingsRecord& config_;
    const std::vector<std::unique_ptr<ExtraLanguageRun>>& extras_;
};
