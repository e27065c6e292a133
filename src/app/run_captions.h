#pragma once

#include "engine/live_caption.h"
#include "outputs/audience_page.h"
#include "outputs/caption_handler.h"
#include "settings/settings_record.h"

// The captions the local caption server answers with, by language: today the run's one
// language (the primary), known by the catalogue's translation code of `target_language`.
// Read on the server's threads; LiveCaption and SettingsRecord each guard themselves.
class RunCaptions : public ServedCaptions {
  public:
    // `history`: the run's finished captions, for the audience page.
    RunCaptions(const LiveCaption& primary, const SettingsRecord& config, const CaptionHistory& history);

    QString primary_caption() const override;
    std::optional<QString> caption_for(std::string_view code) const override;
    std::optional<std::string> audience_captions(std::string_view target) const override;

  private:
    AudienceFeed audience_;
    const LiveCaption& primary_;
    const SettingsRecord& config_;
};
