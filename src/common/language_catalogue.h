#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The fixed catalogue of languages, keyed by English display name everywhere in the product.
struct LanguageRow {
    const char* name;
    const char* translation_code;
    const char* speech_locale;
};

// `LANGUAGE_TABLE`: the 78 rows in catalogue order.
const std::vector<LanguageRow>& language_table();

// The source choice that lets the service listen for any language (the source setting's default).
inline const QString AUTO_DETECT = QStringLiteral("Auto-detect");

// `LANGUAGES`, in table order.
QStringList languages();
// `LANGUAGES_SORTED`: plain code-point order of the whole name; what every picker shows.
QStringList languages_sorted();
// "Auto-detect" followed by `LANGUAGES_SORTED`.
QStringList source_choices();
// The target's translation code; "is" for a name not in the catalogue.
QString translation_code(const QString& name);
// The target's speech locale; nothing for a name not in the catalogue.
std::optional<QString> speech_locale(const QString& name);
bool is_catalogue_language(const QString& name);
