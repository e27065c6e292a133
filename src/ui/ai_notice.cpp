/*
 * Opens the bilingual notice about machine translation and records its dismissal both in the
 * settings record in memory and, through the queued writer, in the settings file.
 */
#include "ui/ai_notice.h"
#include "common/message_box.h"
#include "settings/settings_record.h"

const QString AI_NOTICE_TEXT = QStringLiteral(
    "Vannor Live översätter med AI. Kvaliteten är mycket hög men inte perfekt — enstaka ord, namn "
    "eller siffror kan bli fel.\n\n"
    "Se texten som ett stöd för åhörarna, inte som auktoriserad tolkning.\n\n"
    "AI translation is very good but not perfect — treat the captions as a support for the "
    "audience, not certified interpretation.");

QMessageBox* show_ai_notice(QWidget* parent, SettingsRecord& config, const QString& settings_path) {
    // The callback runs after this function has returned: it holds `config` by reference, so the
    // record must outlive the open box, while the path is copied.
    return open_message_box(parent, QMessageBox::Information, AI_NOTICE_TITLE, AI_NOTICE_TEXT,
                            QMessageBox::Ok, [&config, settings_path](QMessageBox::StandardButton) {
                                config.set(settings_keys::AI_NOTICE_SHOWN, true);
                                save_config_key_queued(settings_keys::AI_NOTICE_SHOWN.name, true,
                                                       settings_path);
                            });
}
