#include "app/run_captions.h"

#include "app/extra_language_run.h"
#include "settings/language_catalogue.h"

const std::vector<std::unique_ptr<ExtraLanguageRun>>& RunCaptions::no_extras() {
    static const std::vector<std::unique_ptr<ExtraLanguageRun>> none;
    return none;
}

RunCaptions::RunCaptions(const LiveCaption& primary, const RunState& primary_run,
                         const SettingsRecord& config, const CaptionHistory& history,
                         const std::vector<std::unique_ptr<ExtraLanguageRun>>& extras)
    : audience_(history, *this, primary), primary_(primary), primary_run_(primary_run), config_(config),
      extras_(extras) {}

std::optional<std::string> RunCaptions::audience_captions(std::string_view target) const {
    return audience_.captions_body(target);
}

QString RunCaptions::primary_caption() const {
    return primary_.output_text();
}

std::optional<QString> RunCaptions::caption_for(std::string_view code) const {
    // Language tags are caseless ("zh-hant" is "zh-Hant").
    const QString wanted = QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
    QString primary_code = primary_run_.caption_code();
    if (primary_code.isEmpty()) {
        primary_code = translation_code(config_.text(settings_keys::TARGET_LANGUAGE));
    }
    if (wanted.compare(primary_code, Qt::CaseInsensitive) == 0) {
        return primary_caption();
    }
    for (const auto& extra : extras_) {
        if (std::optional<QString> caption = extra->caption_for(wanted)) {
            // Clear/Show hides every language's caption at once.
            return primary_.captions_hidden() ? QString() : *caption;
        }
    }
    return std::nullopt;
}
