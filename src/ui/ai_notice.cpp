#include "ui/ai_notice.h"
#include "settings/settings_record.h"
#include "common/message_box.h"

const QString AI_NOTICE_TEXT = QStringLiteral(
    "Vannor Live översätter med AI. Kvaliteten är mycket hög men inte perfekt — enstaka ord, namn "
    "eller siffror kan bli fel.\n\n"
    "Se texten som ett stöd för åhörarna, inte som auktoriserad tolkning.\n\n"
    "AI translation is very good but not perfect — treat the captions as a support for the "
    "audience, not certified interpretation.");

QMessageBox* show_ai_notice(QWidget* parent, SettingsRecord& config, SaveConfigKey save_key) {
    return open_message_box(parent, QMessageBox::Information, AI_NOTICE_TITLE, AI_NOTICE_TEXT,
                            QMessageBox::Ok,
                            [&config, save_key = std::move(save_key)](QMessageBox::StandardButton) {
                                config.set(settings_keys::AI_NOTICE_SHOWN, true);
                                if (save_key) {
                                    save_key(settings_keys::AI_NOTICE_SHOWN.name, true);
                                }
                            });
}
