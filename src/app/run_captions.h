#pragma once

#include "engine/live_caption.h"
#include "outputs/audience_page.h"
#include "outputs/caption_handler.h"

class LanguageRuns;

// The captions the local caption server (and the relay, vMix and the remote) answer with, by
// language, as LanguageRuns keys them: on the language each run really runs. Read on the
// server's threads; LanguageRuns::caption_for and LiveCaption guard themselves.
class RunCaptions : public ServedCaptions {
  public:
    // `primary`: the primary's caption (also whether captions are hidden); `history`: the run's
    // finished captions, for the audience page.
    RunCaptions(const LanguageRuns& runs, const LiveCaption& primary, const CaptionHistory& history);

    QString primary_caption() const override;
    std::optional<QString> caption_for(std::string_view code) const override;
    std::optional<std::string> audience_captions(std::string_view target) const override;

  private:
    AudienceFeed audience_;
    const LanguageRuns& runs_;
    const LiveCaption& primary_;
};
