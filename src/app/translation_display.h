#pragma once

#include "app/transient_status.h"
#include "app/ui_message_queue.h"
#include "engine/live_caption.h"
#include "filter/caption_filter.h"
#include "outputs/speech_chunk.h"
#include "settings/settings_dialog.h"
#include "settings/settings_record.h"
#include "ui/update_check.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class CaptionScreen;
class IdleMeterWorker;
class ObsServerController;
class ProPresenterClient;
class RelayPublisher;
class SpeechPlayer;
class CaptionTextArea;
class LevelMeterDriver;
class OperatorControls;
class WindowModes;
class QuitGuard;
struct CaptionScreenHooks;
struct OperatorControlHooks;
class OperatorWindow;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;
class LevelMeter;
class StatusDot;

// What applying the settings dialog's result calls in the engine and the outputs. Each is
// skipped while unset, so the dialog works before those parts are connected.
struct SettingsApplyHooks {
    std::function<void()> stop_translation;
    std::function<void(const Json& result)> setup_propresenter;
    std::function<void()> restart_obs_server;
    std::function<void()> restart_cloud_overlay;
    std::function<void(int device_index, const QString& source_language, const QString& target_language)>
        start_translation;
};

class SessionSupervisor;
class SupervisorHost;

// The application object: owns the operator window, the run state, the live caption state,
// the settings record and every output, for the whole process.

class TranslationDisplay : public QObject {
    Q_OBJECT
  public:
    TranslationDisplay();
    ~TranslationDisplay() override;

    // Shows the window and runs the UI event loop until quit.
    void run();
    // Clears is_running and ends the event loop; nothing else is torn down.
    void quit();

    void load_config();
    // One drain of the UI message queue; schedules the next one.
    void poll_queue();
    // The status hook: recolours the dot and sets the visible text from status_var.
    void _update_status_dot();
    // Writes status_var (UI thread only); the hook runs on every write.
    void set_status(const QString& text);

    // --- window and widgets ---
    std::unique_ptr<OperatorWindow> root;
    CaptionTextArea* text_display = nullptr;
    QFrame* controls = nullptr;
    QLabel* brand = nullptr;
    QPushButton* start_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* mute_btn = nullptr;
    QPushButton* screen_btn = nullptr;
    QPushButton* settings_btn = nullptr;
    QPushButton* help_btn = nullptr;
    QPushButton* guide_btn = nullptr;
    QComboBox* lang_menu = nullptr;
    QCheckBox* speak_chk = nullptr;
    QLabel* gain_label = nullptr;
    QSlider* gain_scale = nullptr;
    LevelMeter* level_canvas = nullptr;
    StatusDot* status_dot = nullptr;
    QLabel* status = nullptr;

    // --- state shared with workers ---
    SettingsRecord config;
    std::atomic<bool> is_running{false};
    bool overlay_mode = false;
    std::atomic<int> run_gen{0};
    UiMessageQueue text_queue;
    std::atomic<bool> captions_hidden{false};
    std::atomic<bool> muted{false};
    std::atomic<double> audio_level{0.0};
    std::atomic<double> mic_gain{1.0};
    double _meter_shown = 0.0;

    // --- quick switches ---
    QString quick_lang;
    bool speak_var = false;

    // --- status line ---
    QString status_var;
    QString status_text_var;
    std::optional<QString> _running_status;
    // Passing notes over the lasting status, and their 4 s (app/transient_status).
    TransientStatus _status_rule;
    QTimer _transient_timer;
    void _transient_status_over();

    // --- fields that come into being after start-up ---
    std::optional<int> current_device;
    std::atomic<bool> _session_ready{false};
    std::optional<QString> _status_base;

    // --- translation engine (engine/) ---
    LiveCaption live_caption;
    SpeechQueue audio_out_queue;
    CaptionFilter caption_filter;
    // The Start button.
    void quick_start();
    void start_translation(int device_index, const QString& source_language, const QString& target_language);
    // The Stop button; also before a restart.
    void stop_translation();
    std::unique_ptr<SupervisorHost> supervisor_host;
    std::unique_ptr<SessionSupervisor> supervisor;

    // --- caption outputs (outputs/) and the idle level meter ---
    void start_obs_server();
    void stop_obs_server();
    void restart_obs_server();
    void start_cloud_overlay();
    void stop_cloud_overlay();
    void restart_cloud_overlay();
    void setup_propresenter();
    void pp_send(const QString& text);
    void _clear_propresenter();
    void start_audio_output();
    std::unique_ptr<ProPresenterClient> propresenter;
    std::unique_ptr<SpeechPlayer> speech_player;
    std::unique_ptr<ObsServerController> obs_server;
    std::unique_ptr<RelayPublisher> cloud_overlay;
    std::shared_ptr<IdleMeterWorker> idle_meter;

    // --- settings dialog, help, notices, update check ---
    // Opens the settings dialog (F1, ⚙ Settings) and, after a Start, applies its result.
    void show_settings();
    // The eight steps after a Start: stop, merge into the record, the quick switches (set from
    // code, their handlers do not run), ProPresenter, caption server, relay, and a new run on
    // the chosen device. After a Save (`start_run` false) the run is neither stopped nor started.
    void apply_settings_result(const Json& result, bool start_run = true);
    void show_help();
    void open_online_guide();
    void _show_ai_notice();
    // Starts the one update check of this launch; the returned check is gone once it ends.
    UpdateCheck* _check_for_update();
    void _show_update_prompt(const UpdateOffer& offer);
    void _set_app_icon();

    SettingsApplyHooks settings_hooks;
    SettingsDialogDevices settings_devices;
    QPointer<SettingsDialog> _settings_dialog;
    QIcon _icon_img;
    // --- operator controls, window modes, caption screen (ui/) ---
    void clear_output();
    void toggle_mute();
    void toggle_overlay();
    void toggle_fullscreen();
    void toggle_caption_screen();
    void close_caption_screen();
    // The caption as every output shows it: trimmed, empty while captions are hidden.
    QString caption_output_text() const;
    // Built after the fields above, destroyed before them.
    std::unique_ptr<OperatorControls> operator_controls;
    std::unique_ptr<LevelMeterDriver> level_meter_driver;
    std::unique_ptr<WindowModes> window_modes;
    std::unique_ptr<CaptionScreen> caption_screen;
    // Escape and the close button: asks before ending a run (ui/quit_guard).
    std::unique_ptr<QuitGuard> quit_guard;

  private:
    // Where the controls meet the engine, the outputs and the settings store
    // (translation_display_controls.cpp).
    OperatorControlHooks operator_control_hooks();
    CaptionScreenHooks caption_screen_hooks();
    void build_operator_controls();
    void build_supervisor();
    // translation_display_outputs.cpp
    void build_outputs();
    void start_idle_meter();
    void start_outputs_at_start_up();
    void handle_queue_item(const QString& item);
    void bind_keys();
    void _wire_settings_and_help();
    void _start_notice_and_update_check();
};
