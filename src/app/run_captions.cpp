#include "app/run_captions.h"

#include "engine/language_catalogue.h"

RunCaptions::RunCaptions(const LiveCaption& primary, const SettingsRecord& config)
    : primary_(primary), config_(config) {}

QString RunCaptions::primary_caption() const { return primary_.output_text(); }

std::optional<QString> RunCaptions::caption_for(std::string_view code) const {
    // Language tags are caseless ("zh-hant" is "zh-Hant").
    const QString wanted = QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
    const QString primary_code = translation_code(config_.text("target_language", DEFAULT_TARGET_LANGUAGE));
    if (wanted.compare(primary_code, Qt::CaseInsensitive) == 0) {
        return primary_caption();
    }
    return std::nullopt;
}
