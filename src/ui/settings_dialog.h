#pragma once

#include "audio/audio_devices.h"
#include "settings/blocklist_file.h"
#include "settings/credentials_store.h"
#include "settings/settings_record.h"

#include <QDialog>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QVBoxLayout;

// Where the dialog gets its device lists: the system's (SystemDeviceLists); tests give fixed
// ones. Both may throw AudioDeviceError, which leaves the picker empty. UI thread.
class DeviceLists {
  public:
    virtual ~DeviceLists() = default;
    // The input picker for the settings in `config_data`, with the saved input chosen.
    virtual PickerSelection inputs(const Json& config_data) const = 0;
    // The output picker, with the saved output (else the default) chosen.
    virtual PickerSelection outputs(std::optional<int> saved_index) const = 0;
};

// The devices the audio library lists (load_devices, load_output_devices).
class SystemDeviceLists final : public DeviceLists {
  public:
    PickerSelection inputs(const Json& config_data) const override { return ::load_devices(config_data); }
    PickerSelection outputs(std::optional<int> saved_index) const override {
        return ::load_output_devices(saved_index);
    }
};
std::shared_ptr<const DeviceLists> system_device_lists();

// The value "Max chars:" stores: the entry read as a decimal whole number (optional sign,
// blanks around it ignored), at least 20; 80 for anything else.
int read_max_chars(const QString& entry_text);

// The settings dialog: prepares an event and starts translation. Modeless: the operator
// window's controls keep working while it is open. Start stores the result (settings file,
// blocked words) and closes it; Save stores it and stays; Close asks before dropping changes.
// The keys are stored as soon as their entry is left or any button is pressed. The dialog never changes the
// in-memory record: show_settings of the application merges `result` after the dialog has closed.
class SettingsDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int PADX = 22;
    static constexpr int ROWPAD = 8;
    static inline const char* const MUTED = "#888";
    static inline const QStringList PP_TARGETS = {QStringLiteral("Audience + Stage"),
                                                  QStringLiteral("Stage only (speaker screen)"),
                                                  QStringLiteral("Audience only")};

    SettingsDialog(QWidget* parent, const SettingsRecord& config,
                   std::shared_ptr<const DeviceLists> devices = system_device_lists());
    ~SettingsDialog() override;

    // The result record after a successful Start; nothing otherwise.
    const std::optional<Json>& result() const { return result_; }

    void start();
    // Stores the result as Start does, without starting or restarting a run; stays open.
    void save();
    // Closes, asking first when something was changed and not saved.
    void close_dialog();
    // Whether any field differs from what was saved (the keys are stored as they are left).
    bool has_unsaved_changes() const;
    // The Account tab's keys, stored when their entry is left and before any button acts,
    // whatever the rest of the dialog's checks say. Queued on the credentials worker and
    // returned from at once; the future (of the newest write) is false when the keys could be
    // stored neither in the keychain nor in the file.
    QFuture<bool> store_credentials();
    // Whether the stored keys have been read and shown (stored_keys_shown was emitted).
    bool stored_keys_known() const { return keys_read_; }
    // What the check of the key says, beside the Check key button.
    void show_key_check_result(bool accepted, const QString& text);
    void open_blocklist_file();
    void load_devices();
    void load_output_devices(std::optional<int> saved_index);

    // Building blocks: a field row (label `widthlabel` characters wide, then a holder that
    // takes the rest of the width; the holder is returned) and a muted, wrapped hint.
    QWidget* _field(QWidget* parent, const QString& label_text, int widthlabel = 16);
    QLabel* _hint(QWidget* parent, const QString& text);

    // --- widgets, by the names the product uses ---
    QPushButton* start_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QTabWidget* tabs = nullptr;
    // Language & AI
    QComboBox* from_combo = nullptr;
    QComboBox* lang_combo = nullptr;
    // "Also translate to": blank or a language, one picker per extra language.
    std::array<QComboBox*, MAX_EXTRA_TARGET_LANGUAGES> extra_lang_combos{};
    QCheckBox* profanity_chk = nullptr;
    QPushButton* open_file_btn = nullptr;
    QPlainTextEdit* blocklist_text = nullptr;
    // Shown under the box when the file had lines that were not UTF-8 or could not be read.
    QLabel* blocklist_notice = nullptr;
    QPlainTextEdit* rules_text = nullptr;
    // Audio
    QComboBox* device_combo = nullptr;
    QCheckBox* gate_chk = nullptr;
    QSlider* gate_scale = nullptr;
    QCheckBox* aout_chk = nullptr;
    QComboBox* aout_combo = nullptr;
    // ProPresenter / OBS
    QCheckBox* obs_chk = nullptr;
    QLineEdit* obs_port_entry = nullptr;
    QLabel* obs_url_label = nullptr;
    QLabel* audience_url_label = nullptr;
    QCheckBox* cloud_chk = nullptr;
    QCheckBox* transcripts_chk = nullptr;
    QCheckBox* pp_chk = nullptr;
    QLineEdit* pp_host_entry = nullptr;
    QLineEdit* pp_port_entry = nullptr;
    QLineEdit* pp_max_entry = nullptr;
    QComboBox* pp_target_combo = nullptr;
    // ProPresenter / OBS: Stream captions (OBS) and the vMix title. An empty language picker
    // means the run's primary language.
    QCheckBox* obs_captions_chk = nullptr;
    QLineEdit* obs_websocket_url_entry = nullptr;
    QLineEdit* obs_password_entry = nullptr;
    QComboBox* obs_captions_lang_combo = nullptr;
    QLabel* obs_captions_note = nullptr; // says when the chosen language cannot go to OBS
    QCheckBox* vmix_chk = nullptr;
    QLineEdit* vmix_url_entry = nullptr;
    QLineEdit* vmix_input_entry = nullptr;
    QLineEdit* vmix_field_entry = nullptr;
    QComboBox* vmix_lang_combo = nullptr;
    // Stream & meeting
    QCheckBox* stream_captions_chk = nullptr;
    QLineEdit* stream_captions_url_entry = nullptr;
    QComboBox* stream_captions_lang_combo = nullptr;
    QCheckBox* meeting_captions_chk = nullptr;
    QLineEdit* meeting_captions_url_entry = nullptr;
    QComboBox* meeting_captions_lang_combo = nullptr;
    // Account
    QLineEdit* api_key_entry = nullptr;
    QLineEdit* relay_key_entry = nullptr;
    QLabel* api_key_hint_label = nullptr; // says where the keys are kept
    QPushButton* check_key_btn = nullptr;
    QLabel* key_check_label = nullptr;
    // Remote
    QCheckBox* control_chk = nullptr;
    QLineEdit* control_port_entry = nullptr;
    QCheckBox* control_lan_chk = nullptr;
    QLineEdit* control_osc_allow_entry = nullptr;
    QLineEdit* control_token_entry = nullptr; // shown masked until "Show" is ticked
    QPushButton* control_new_token_btn = nullptr;
    QLabel* control_url_label = nullptr;

    // The gate slider works in millionths: to the operator it is continuous over 0.0 to 0.6,
    // and the stored value is rounded only once, to 3 places.
    static constexpr int GATE_STEPS_PER_UNIT = 1000000;
    double gate_threshold() const;
    void set_gate_threshold(double value);

  Q_SIGNALS:
    // Save: the result to apply to the record and the outputs, no run started or stopped.
    void saved(const Json& result);
    // Check key: the key as typed (already stored).
    void check_key_requested(const QString& key);
    // The stored keys have been read and shown in the Account tab.
    void stored_keys_shown();
    // A new control token was made and queued for storing: a remote with the old one is
    // refused from now on.
    void control_token_replaced();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* build_bottom_bar();
    // Each tab in a file of its own (settings_<tab>_tab.cpp), with what it reads and stores.
    QWidget* build_language_tab();
    QWidget* build_audio_tab();
    QWidget* build_outputs_tab();
    QWidget* build_account_tab();
    QWidget* build_remote_tab();
    void show_control_token(const CredentialRead& token);
    // The caption outputs for the broadcast and the platforms (their own block of the dialog).
    void build_broadcast_outputs(QWidget* tab, QVBoxLayout* layout);
    QWidget* build_platforms_tab();
    void add_caption_outputs_result(Json& record) const;
    void show_output_secrets(const StoredKeys& keys);
    // The outputs' secrets changed since they were read; `previous` gets what they were.
    void add_changed_output_secrets(QMap<QString, QString>& changed, QMap<QString, QString>& previous);
    void forget_unstored_output_secrets(const QMap<QString, QString>& changed,
                                        const QMap<QString, QString>& previous);
    void update_obs_captions_note();
    Json build_result() const;
    Json extra_languages_value() const;
    // What Start and Save store: the blocked words, then the settings file, through the
    // settings writer; the keys through the credentials worker. The future gives the problems
    // once all were written or refused (empty when everything was stored).
    QFuture<QStringList> store_result(const Json& result, QFuture<bool> keys_stored);
    // The box's text queued for the blocked-words file; the box learns what was written.
    QFuture<bool> save_blocklist_queued(const QString& typed_words);
    void show_stored_keys(const StoredKeys& keys);
    void mark_saved();

    Json config_data; // the settings record as it was when the dialog opened (read only)
    std::shared_ptr<const DeviceLists> devices_;
    std::optional<Json> result_;
    BlocklistBox blocklist_box_;
    QStringList loaded_extra_languages_; // what the pickers showed when the dialog opened
    QString loaded_primary_;             // and "Translate to:"
    QString loaded_api_key_;
    QString loaded_relay_key_;
    QMap<QString, QString> loaded_output_secrets_; // OBS password, stream and meeting URLs
    bool keys_read_ = false;                       // the stored keys have arrived
    QFuture<bool> last_keys_write_ = QtFuture::makeReadyFuture(true);
    Json saved_result_;
    QString saved_blocklist_;
    bool closing_confirmed_ = false;
};
