/*
 * Passes each caption question on to the audience feed, the primary caption or the language runs.
 */
#include "app/run_captions.h"

#include "common/language_catalogue.h"
#include "engine/language_run.h"
#include "engine/language_runs.h"

// audience_ is built first and receives *this while runs_ and primary_ are still unbound, so its
// constructor must not call back.
RunCaptions::RunCaptions(const LanguageRuns& runs, const LiveCaption& primary, const CaptionHistory& history)
    : audience_(history, *this, primary), runs_(runs), primary_(primary) {}

std::optional<std::string> RunCaptions::audience_captions(std::string_view target) const {
    return audience_.captions_body(target);
}

QString RunCaptions::primary_caption() const {
    return primary_.output_text();
}

std::optional<QString> RunCaptions::caption_for(std::string_view code) const {
    return runs_.caption_for(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())));
}
