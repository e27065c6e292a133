// The settings dialog's "Stream & meeting" tab, and what the caption outputs add to the result
// and to the stored secrets.
#include "ui/settings_dialog.h"

#include "common/message_box.h"
#include "common/when_finished.h"
#include "settings/credentials_store.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "ui/settings_dialog_parts.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMap>
#include <QVBoxLayout>

using namespace settings_dialog_parts;

// Both secret fields are made empty here; show_output_secrets fills them once the stored
// credentials have been read. The check boxes and language pickers take their first values from
// config_data straight away.
QWidget* SettingsDialog::build_platforms_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    stream_captions_chk = new QCheckBox(QStringLiteral("Live-stream captions (POST captions to URL)"));
    stream_captions_chk->setChecked(saved_flag(config_data, keys::STREAM_CAPTIONS_ENABLED));
    place(layout, stream_captions_chk, PADX, 16, PADX, 4);
    stream_captions_url_entry = secret_entry();
    layout->addWidget(labelled_row({{QStringLiteral("Caption URL:"), stream_captions_url_entry}}));
    stream_captions_lang_combo = output_language_picker(config_data, keys::STREAM_CAPTIONS_LANGUAGE);
    layout->addWidget(labelled_row({{QStringLiteral("Language:"), stream_captions_lang_combo}}));
    _hint(tab,
          QStringLiteral("YouTube Studio → the stream's settings → Closed captions → POST captions to URL: "
                         "copy the ingestion URL here. One language per stream (the platform takes one "
                         "caption feed); any script."));

    place(layout, separator(), PADX, 16, PADX, 16);
    meeting_captions_chk = new QCheckBox(QStringLiteral("Meeting captions (caption API token)"));
    meeting_captions_chk->setChecked(saved_flag(config_data, keys::MEETING_CAPTIONS_ENABLED));
    place(layout, meeting_captions_chk, PADX, 0, PADX, 4);
    meeting_captions_url_entry = secret_entry();
    layout->addWidget(labelled_row({{QStringLiteral("API token:"), meeting_captions_url_entry}}));
    meeting_captions_lang_combo = output_language_picker(config_data, keys::MEETING_CAPTIONS_LANGUAGE);
    layout->addWidget(labelled_row({{QStringLiteral("Language:"), meeting_captions_lang_combo}}));
    _hint(tab,
          QStringLiteral("Zoom: Captions → Set up manual captioner → Copy the API token, and paste it here. "
                         "Captions show once the meeting has started."));
    _hint(tab,
          QStringLiteral("Both addresses are secrets: kept like the API key, never in the settings file."));
    // editingFinished comes on Return or when the field loses focus, not at each character, so a
    // store is asked for once per edit.
    connect(stream_captions_url_entry, &QLineEdit::editingFinished, this, [this] { store_credentials(); });
    connect(meeting_captions_url_entry, &QLineEdit::editingFinished, this, [this] { store_credentials(); });
    // The stretch takes the spare height, so the rows stay together at the top of a tall dialog.
    layout->addStretch(1);
    return tab;
}

// Writes the switches, addresses and languages of the caption outputs under their settings names.
// The OBS password, the caption URL and the meeting token are left out on purpose: they travel
// through add_changed_output_secrets. The widgets are used without a null check, so the tabs that
// make them must be built first.
void SettingsDialog::add_caption_outputs_result(Json& record) const {
    // A field that is blank after trimming gives the key's fallback, so spaces alone in the vMix
    // address store VMIX_URL.fallback and never an empty string; " Title " stores "Title".
    const auto text_or = [](const QLineEdit* entry, const SettingKey<QString>& key) {
        const QString typed = entry->text().trimmed();
        return (typed.isEmpty() ? key.fallback : typed).toStdString();
    };
    record[keys::OBS_CAPTIONS_ENABLED.name] = obs_captions_chk->isChecked();
    record[keys::OBS_WEBSOCKET_URL.name] = text_or(obs_websocket_url_entry, keys::OBS_WEBSOCKET_URL);
    record[keys::OBS_CAPTIONS_LANGUAGE.name] = chosen_language(obs_captions_lang_combo).toStdString();
    record[keys::VMIX_ENABLED.name] = vmix_chk->isChecked();
    record[keys::VMIX_URL.name] = text_or(vmix_url_entry, keys::VMIX_URL);
    record[keys::VMIX_INPUT.name] = text_or(vmix_input_entry, keys::VMIX_INPUT);
    record[keys::VMIX_FIELD.name] = text_or(vmix_field_entry, keys::VMIX_FIELD);
    record[keys::VMIX_LANGUAGE.name] = chosen_language(vmix_lang_combo).toStdString();
    record[keys::STREAM_CAPTIONS_ENABLED.name] = stream_captions_chk->isChecked();
    record[keys::STREAM_CAPTIONS_LANGUAGE.name] = chosen_language(stream_captions_lang_combo).toStdString();
    record[keys::MEETING_CAPTIONS_ENABLED.name] = meeting_captions_chk->isChecked();
    record[keys::MEETING_CAPTIONS_LANGUAGE.name] = chosen_language(meeting_captions_lang_combo).toStdString();
}

// Takes the result of the credentials read into the three secret fields and records each stored
// value in loaded_output_secrets_, the baseline that add_changed_output_secrets compares with. The
// fields must exist by now.
void SettingsDialog::show_output_secrets(const StoredKeys& keys) {
    // The list holds pointers into keys, so it must not outlive this call.
    const QList<std::tuple<QLineEdit*, QString, const CredentialRead*>> secrets{
        {obs_password_entry, OBS_WEBSOCKET_PASSWORD, &keys.obs_websocket_password},
        {stream_captions_url_entry, STREAM_CAPTIONS_URL, &keys.stream_captions_url},
        {meeting_captions_url_entry, MEETING_CAPTIONS_URL, &keys.meeting_captions_url}};
    for (const auto& [entry, name, read] : secrets) {
        // A secret that is absent and one that could not be read both get an empty baseline; only
        // the placeholder tells them apart.
        const QString loaded = read->outcome == CredentialRead::Outcome::Found ? read->value : QString();
        // The baseline is recorded even when the field keeps its own text. With "abc" stored and
        // "xyz" typed before the read ended, the baseline is "abc", and the next store sees "xyz"
        // as a change.
        loaded_output_secrets_.insert(name, loaded);
        entry->setPlaceholderText(read->outcome == CredentialRead::Outcome::Unreadable
                                      ? QStringLiteral("Could not be read — %1").arg(read->error)
                                      : QStringLiteral("Not set"));
        // Text typed while the read was still running wins over the stored value; only a blank
        // field is filled.
        if (entry->text().trimmed().isEmpty()) {
            entry->setText(loaded);
        }
    }
}

// Collects the secrets that differ from the baseline, keyed by credential name: the new value goes
// into changed, the old one into previous. The caller has to keep both maps until the store has
// ended, because forget_unstored_output_secrets needs them to undo a failure.
void SettingsDialog::add_changed_output_secrets(QMap<QString, QString>& changed,
                                                QMap<QString, QString>& previous) {
    const QList<QPair<QLineEdit*, QString>> secrets{{obs_password_entry, OBS_WEBSOCKET_PASSWORD},
                                                    {stream_captions_url_entry, STREAM_CAPTIONS_URL},
                                                    {meeting_captions_url_entry, MEETING_CAPTIONS_URL}};
    for (const auto& [entry, name] : secrets) {
        if (!entry) {
            continue;
        }
        const QString typed = entry->text().trimmed();
        // A name with no baseline yet gives a null string, which compares equal to an empty one,
        // so an untouched empty field is no change.
        const QString loaded = loaded_output_secrets_.value(name);
        // An emptied field counts as a deletion only once keys_read_ is set. With baseline "abc"
        // and nothing typed, changed gets an empty value after that point and no entry before it.
        if (typed != loaded && (keys_read_ || !typed.isEmpty())) {
            changed.insert(name, typed);
            previous.insert(name, loaded);
            // The baseline moves on before the store is known to have worked, so a second call
            // with the same text does not collect it again.
            loaded_output_secrets_.insert(name, typed);
        }
    }
}

// Puts the baseline back for secrets whose store failed, so that the text still in the field
// differs from it again.
void SettingsDialog::forget_unstored_output_secrets(const QMap<QString, QString>& changed,
                                                    const QMap<QString, QString>& previous) {
    // Not stored: the next store tries again.
    for (auto it = previous.cbegin(); it != previous.cend(); ++it) {
        // Rolls back only if no later edit has moved the baseline. After a failed change from "a"
        // to "b" it returns to "a"; if "c" was collected meanwhile, the baseline is "c" and stays,
        // since it belongs to a newer store.
        if (loaded_output_secrets_.value(it.key()) == changed.value(it.key())) {
            loaded_output_secrets_.insert(it.key(), it.value());
        }
    }
}
