#pragma once

#include "settings/settings_record.h"
#include "settings/settings_store.h"

#include <QString>

#include <chrono>

class QMessageBox;
class QWidget;

inline const QString AI_NOTICE_TITLE = QStringLiteral("Om AI-översättning / About AI translation");
extern const QString AI_NOTICE_TEXT;
inline constexpr std::chrono::milliseconds AI_NOTICE_DELAY{900};

// `_show_ai_notice`: the information box about machine translation. However it is dismissed
// (OK, Escape, the window's close control), `ai_notice_shown` becomes true in `config` and is
// queued on the settings writer for the file at `settings_path`, so the notice shows once per
// settings file. Returns the open box.
QMessageBox* show_ai_notice(QWidget* parent, SettingsRecord& config,
                            const QString& settings_path = config_file_path());
