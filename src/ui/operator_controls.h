#pragma once

#include "engine/live_caption.h"
#include "engine/run_state.h"
#include "settings/settings_record.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <string>

class CaptionTextArea;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QWidget;

// Texts of the live controls and the status lines they set.
inline const QString CLEAR_TEXT = QStringLiteral("✕ Clear");
inline const QString SHOW_TEXT = QStringLiteral("▷ Show");
inline const QString MUTE_TEXT = QStringLiteral("🔇 Mute");
inline const QString UNMUTE_TEXT = QStringLiteral("🔴 Unmute");
inline const QString CAPTIONS_HIDDEN_STATUS =
    QStringLiteral("Captions hidden — press ▷ Show to bring them back");
inline const QString MUTED_STATUS = QStringLiteral("🔇 Muted — nothing is translated until you press Unmute");

// The gain label after the slider has reported: "Gain 1.3×".
QString gain_report_text(double gain);
// The slider's report: its value with one decimal, as text.
QString gain_slider_report(int position);

// The widgets the controls act on (owned by the operator window).
struct OperatorControlWidgets {
    CaptionTextArea* text_display = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* mute_btn = nullptr;
    QComboBox* lang_menu = nullptr;
    QCheckBox* speak_chk = nullptr;
    QLabel* gain_label = nullptr;
    QSlider* gain_scale = nullptr;
};

// The application object's state the controls read and write; it outlives the controls.
struct OperatorControlState {
    const RunState& run;
    // Clear/Show empties it and keeps whether captions are hidden.
    LiveCaption& caption;
    std::atomic<bool>& muted;
    std::atomic<double>& mic_gain;
    SettingsRecord& config;
};

// Clear/Show, Mute, the quick language and voice switches and the gain slider. Only the
// operator's own actions run the handlers: the widgets' user signals (clicked, activated) are
// the ones connected, and setting the values from code goes through set_quick_lang and
// set_speak_var. What the controls hand on to other components goes out by signal.
class OperatorControls : public QObject {
    Q_OBJECT
  public:
    static constexpr int GAIN_SAVE_DELAY_MS = 600;

    // Sets the switches from the stored settings, silently. `window` is watched for its first show, when the
    // gain slider reports its position once.
    OperatorControls(const OperatorControlWidgets& widgets, const OperatorControlState& state,
                     QWidget* window, QObject* parent = nullptr);

    void clear_output();
    void toggle_mute();
    void _quick_lang_changed();
    void _quick_speak_changed();
    void _gain_changed(const QString& value);

    // Setting the switches from code (after the settings dialog): no handler runs.
    void set_quick_lang(const QString& name);
    void set_speak_var(bool on);
    // The quick switches as last picked or set (start with the stored settings).
    const QString& quick_lang() const { return quick_lang_; }
    bool speak_var() const { return speak_var_; }

    bool gain_save_pending() const { return _gain_save_job.isActive(); }

  Q_SIGNALS:
    // A status for the status line (captions hidden, muted, or the line put back).
    void status_changed(const QString& text);
    // Clear/Show blanked the outputs: queued speech and ProPresenter's messages go as well.
    void outputs_cleared();
    // A quick switch changed while a run is on: the run starts again for `target_language`,
    // the new switch already in the record.
    void restart_requested(const QString& target_language);
    // The operator changed `key` in the record; `value` is to be written to the settings file.
    void setting_changed(const std::string& key, const Json& value);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void restore_status();
    void save_gain_now();

    OperatorControlWidgets w_;
    OperatorControlState s_;
    QPointer<QWidget> window_;
    QString quick_lang_;
    bool speak_var_ = false;
    bool gain_reported_ = false;
    QTimer _gain_save_job;
};
