#pragma once

#include "settings/settings_record.h"

#include <QString>

#include <chrono>
#include <functional>

class QMessageBox;
class QWidget;

inline const QString AI_NOTICE_TITLE = QStringLiteral("Om AI-översättning / About AI translation");
extern const QString AI_NOTICE_TEXT;
inline constexpr std::chrono::milliseconds AI_NOTICE_DELAY{900};

// The notice's record: `ai_notice_shown` set in the in-memory record, then the per-key write.
// `save_key` is the per-key write of the settings file.
using SaveConfigKey = std::function<void(const std::string& key, const Json& value)>;

// `_show_ai_notice`: the information box about machine translation. However it is dismissed
// (OK, Escape, the window's close control), `ai_notice_shown` becomes true in `config` and is
// written with `save_key`, so the notice shows once per settings file. Returns the open box.
QMessageBox* show_ai_notice(QWidget* parent, SettingsRecord& config, SaveConfigKey save_key);
