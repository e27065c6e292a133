#pragma once

#include "engine/live_caption.h"
#include "outputs/caption_handler.h"
#include "settings/settings_record.h"

// The captions the local caption server answers with, by language: today the run's one
// language (the primary), known by the catalogue's translation code of `target_language`.
// Read on the server's threads; LiveCaption and SettingsRecord each guard themselves.
class RunCaptions : public ServedCaptions {
  public:
    RunCaptions(const LiveCaption& primary, const SettingsRecord& config);

    QString primary_caption() const override;
    std::optional<QString> caption_for(std::string_view code) const override;

  private:
    const LiveCaption& primary_;
    const SettingsRecord& config_;
};
