// Where the application's components meet: each is built here, and every connect of the
// application sits below, one block per subsystem. Components say what happened through their
// signals and take the state they read as references; none of them knows another.
#include "app/translation_display.h"

#include "app/run_captions.h"
#include "engine/language_runs.h"

#include "engine/caption_history.h"
#include "outputs/transcript_writer.h"

#include "app/remote_actions.h"
#include "audio/audio_devices.h"
#include "common/lan_addresses.h"
#include "common/language_catalogue.h"
#include "control/remote_control.h"
#include "engine/idle_meter_worker.h"
#include "engine/key_check.h"
#include "engine/live_api_client.h"
#include "engine/session_setup.h"
#include "engine/session_supervisor.h"
#include "engine/shared_microphone.h"
#include "outputs/caption_outputs.h"
#include "outputs/obs_server_controller.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "outputs/speech_player.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/audience_window.h"
#include "ui/caption_screen.h"
#include "ui/caption_text_area.h"
#include "ui/displays.h"
#include "ui/language_rows.h"
#include "ui/level_meter_driver.h"
#include "ui/on_air_light.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"
#include "ui/output_notice.h"
#include "ui/output_rows.h"
#include "ui/quit_guard.h"
#include "ui/update_check.h"
#include "ui/window_modes.h"

#include "common/look.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

namespace {
// The operator window as the caption screen needs it at a press: its inside on the desktop,
// its frame with the decorations the window manager adds, and the top of its control bar.
OperatorView operator_view(const OperatorWindow& window) {
    const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect frame = window.frameGeometry();
    const QMargins decorations(inside.left() - frame.left(), inside.top() - frame.top(),
                               frame.right() - inside.right(), frame.bottom() - inside.bottom());
    return {inside, OperatorPlace{frame, window.controls->mapToGlobal(QPoint(0, 0)).y(), decorations}};
}
} // namespace

void TranslationDisplay::place_beside_window(QWidget* window) {
    if (!window || !root->isVisible()) {
        return;
    }
    const OperatorView view = operator_view(*root);
    QScreen* screen = QGuiApplication::screenAt(view.place->frame.center());
    if (!screen) {
        screen = root->screen();
    }
    if (!screen) {
        return;
    }
    // Placed by its frame, sized by its inside: its decorations are taken to be the operator
    // window's. Clear of the control bar wherever the screen has room for it at its minimum;
    // on a screen too small for that it keeps its size, away from Start, Stop, Clear, Mute and
    // the status.
    const QMargins& decorations = view.place->decorations;
    const QSize minimum = window->minimumSize().expandedTo(QSize(1, 1));
    const QRect frame =
        frame_beside_operator(*view.place, screen->availableGeometry(), window->size().grownBy(decorations),
                              minimum.grownBy(decorations), ShortRoom::KeepSize);
    const QRect inside = frame.marginsRemoved(decorations);
    window->setMinimumSize(minimum.boundedTo(inside.size()));
    window->setGeometry(inside);
}

// --- building ---

void TranslationDisplay::build_runs_and_outputs(const QUrl& relay_url) {
    // The primary's run sends to ProPresenter and the speech player; the caption server, the
    // relay and the remote read every language's caption from the runs and the outputs' record.
    // Both are made first and handed to the outputs, which keep them.
    auto propresenter = std::make_unique<ProPresenterClient>();
    auto speech_player =
        std::make_unique<SpeechPlayer>(audio_out_queue_, text_queue_, config_, run_state_.is_running);
    const EngineServices services{.config = config_,
                                  .text_queue = text_queue_,
                                  .audio_out_queue = audio_out_queue_,
                                  .caption = live_caption_,
                                  .audio_level = audio_level_,
                                  .mic_gain = mic_gain_,
                                  .muted = muted_,
                                  .filter = caption_filter,
                                  .input = run_input_,
                                  .tokens = run_tokens_,
                                  .presenter = *propresenter,
                                  .speech = *speech_player};
    language_runs = std::make_unique<LanguageRuns>(run_state_, services);
    auto history = std::make_unique<CaptionHistory>();
    const auto captions = std::make_shared<RunCaptions>(*language_runs, live_caption_, *history);
    // The process's store lives until exit: shared without an owner.
    const std::shared_ptr<CredentialsStore> credentials(std::shared_ptr<void>(), &credentials_store());
    caption_outputs = std::make_unique<CaptionOutputs>(
        CaptionOutputFeeds{
            .config = config_, .hidden = live_caption_, .credentials = credentials, .relay_url = relay_url},
        std::move(history), std::move(propresenter), std::move(speech_player), captions);
    // Beside the status, never in it: trouble with ProPresenter must not hide the run's state.
    connect(&caption_outputs->propresenter(), &ProPresenterClient::trouble, root->output_notice,
            &OutputNotice::show_trouble);
    connect(&caption_outputs->propresenter(), &ProPresenterClient::recovered, root->output_notice,
            &OutputNotice::show_all_clear);
    // The server's start failure goes straight onto the status line.
    connect(&caption_outputs->caption_server(), &ObsServerController::status_changed, this,
            &TranslationDisplay::set_status);
    // The remote reads the same captions; its commands press this window's buttons.
    remote_actions = std::make_unique<WindowRemoteActions>(*this);
    remote_control = std::make_unique<RemoteControl>(config_, *remote_actions, captions);
}

void TranslationDisplay::build_operator_controls() {
    OperatorControlWidgets widgets;
    widgets.text_display = root->text_display;
    widgets.clear_btn = root->clear_btn;
    widgets.mute_btn = root->mute_btn;
    widgets.lang_menu = root->lang_menu;
    widgets.speak_chk = root->speak_chk;
    widgets.gain_label = root->gain_label;
    widgets.gain_scale = root->gain_scale;
    const OperatorControlState state{run_state_, live_caption_, muted_, mic_gain_, config_};
    operator_controls_ = std::make_unique<OperatorControls>(widgets, state, root.get());

    // First redraw 100 ms from now, then every 100 ms.
    level_meter_driver =
        std::make_unique<LevelMeterDriver>(root->level_canvas, audio_level_, idle_later_level);

    window_modes_ = std::make_unique<WindowModes>(root.get(), root->text_display, root->controls);

    caption_screen_ = std::make_unique<CaptionScreen>(run_state_, live_caption_);
}

void TranslationDisplay::start_idle_meter() {
    // The saved input, else the default, resolved anew each time the meter opens a stream.
    // The worker measures only while the meter is in view: not before the window is first on
    // screen (its device probe stays off the start-up path) and not while it is minimised.
    idle_meter = IdleMeterWorker::start(
        IdleMeterShared{run_state_, mic_gain_, audio_level_, idle_later_level},
        std::make_unique<MicrophoneMeterInput>(config_), level_meter_driver->in_view());
    connect(level_meter_driver.get(), &LevelMeterDriver::in_view_changed, this,
            [worker = idle_meter.get()](bool in_view) { worker->set_watched(in_view); });
    // What a first start lacks is looked for once the window is first on screen, with the
    // meter's own probe.
    auto first_view = std::make_shared<QMetaObject::Connection>();
    *first_view = connect(level_meter_driver.get(), &LevelMeterDriver::in_view_changed, this,
                          [this, first_view](bool in_view) {
                              if (in_view) {
                                  disconnect(*first_view);
                                  _check_first_start();
                              }
                          });
}

// --- wiring ---

void TranslationDisplay::wire_supervisor() {
    connect(root->start_btn, &QPushButton::clicked, this, &TranslationDisplay::quick_start);
    connect(root->stop_btn, &QPushButton::clicked, this, &TranslationDisplay::stop_translation);
    connect(&language_runs->primary(), &SessionSupervisor::status_changed, this,
            &TranslationDisplay::set_status);
    connect(&language_runs->primary(), &SessionSupervisor::running_changed, this, [this](bool running) {
        root->start_btn->setEnabled(!running);
        root->stop_btn->setEnabled(running);
        // The run's clock counts from Start to Stop; a restart in between (a quick switch, the
        // dialog's Start during a run) stops and starts at once and keeps it.
        if (running && !root->on_air->clock_running()) {
            root->on_air->start_clock(OnAirLight::Clock::now());
        } else if (!running) {
            QTimer::singleShot(0, this, [this] {
                if (!run_state_.is_running.load()) {
                    _run_over();
                }
            });
        }
        _update_status_dot();
    });
    connect(&language_runs->primary(), &SessionSupervisor::run_started, root->text_display,
            &CaptionTextArea::clear);
}

void TranslationDisplay::wire_operator_controls() {
    // Clear/Show, Mute, the quick switches and the gain slider connect themselves to their
    // widgets (OperatorControls); what they do reaches the rest from here.
    connect(operator_controls_.get(), &OperatorControls::status_changed, this,
            &TranslationDisplay::set_status);
    // Speech player: drop queued speech, keeping the end markers of live workers; ProPresenter:
    // blank stage and audience messages in the background.
    connect(operator_controls_.get(), &OperatorControls::outputs_cleared, this, [this] {
        caption_outputs->speech_player().clear();
        _clear_propresenter();
        // The operator's line goes from every language with the primary's caption.
        for (std::size_t i = 0; i < language_runs->extra_count(); ++i) {
            language_runs->extra(i).caption().set_operator_line(QString());
        }
    });
    // The operator's own line (Return in the entry too) and the Test caption.
    const auto send_line = [this] { send_operator_line(root->line_entry->text()); };
    connect(root->send_line_btn, &QPushButton::clicked, this, send_line);
    connect(root->line_entry, &QLineEdit::returnPressed, this, send_line);
    connect(root->test_caption_btn, &QPushButton::clicked, this, [this] { send_test_caption(); });
    // The supervisor restarts on the run's device, else the one found now; the quick language
    // switch restarts the primary alone, the extra languages run on (restart_primary).
    connect(operator_controls_.get(), &OperatorControls::restart_requested, this,
            &TranslationDisplay::restart_primary);
    // Settings store: the one-key write that keeps the file's other keys; failures are silent
    // (the record in memory holds the value all the same).
    connect(operator_controls_.get(), &OperatorControls::setting_changed, this,
            [](const std::string& key, const Json& value) { save_config_key_queued(key, value); });
}

void TranslationDisplay::wire_window_modes_and_caption_screen() {
    connect(window_modes_.get(), &WindowModes::status_changed, this, &TranslationDisplay::set_status);
    connect(caption_screen_.get(), &CaptionScreen::status_changed, this, &TranslationDisplay::set_status);
    connect(caption_screen_.get(), &CaptionScreen::qr_code_wanted, this,
            [this] { show_qr_on_caption_screen(); });
    connect(root->screen_btn, &QPushButton::clicked, this, &TranslationDisplay::toggle_caption_screen);
}

void TranslationDisplay::wire_caption_record() {
    connect(&language_runs->primary(), &SessionSupervisor::run_started, this,
            &TranslationDisplay::begin_caption_record);
    connect(&language_runs->primary(), &SessionSupervisor::running_changed, this, [this](bool running) {
        if (!running) {
            end_caption_record();
            empty_outputs();
        }
    });
    // Captions finish on the session thread; the writer only queues them for its own thread.
    connect(&caption_outputs->history(), &CaptionHistory::run_begun, &caption_outputs->transcripts(),
            &TranscriptWriter::begin_run, Qt::DirectConnection);
    connect(&caption_outputs->history(), &CaptionHistory::caption_finished, &caption_outputs->transcripts(),
            &TranscriptWriter::add, Qt::DirectConnection);
    connect(&caption_outputs->history(), &CaptionHistory::run_ended, &caption_outputs->transcripts(),
            &TranscriptWriter::end_run, Qt::DirectConnection);
    connect(&caption_outputs->transcripts(), &TranscriptWriter::write_failed, this,
            &TranslationDisplay::set_status);
    connect(root->audience_btn, &QPushButton::clicked, this, &TranslationDisplay::show_audience_window);
    connect(root->transcripts_btn, &QPushButton::clicked, this, &TranslationDisplay::open_transcripts_folder);
}

void TranslationDisplay::wire_caption_outputs() {
    // The broadcast and platform outputs take the run's finished lines where the transcripts
    // take them, start with its first caption record and stop with its end.
    connect(&caption_outputs->history(), &CaptionHistory::run_begun, caption_outputs.get(),
            &CaptionOutputs::begin_run, Qt::DirectConnection);
    connect(&caption_outputs->history(), &CaptionHistory::caption_finished, caption_outputs.get(),
            &CaptionOutputs::add_caption, Qt::DirectConnection);
    connect(&caption_outputs->history(), &CaptionHistory::run_ended, caption_outputs.get(),
            &CaptionOutputs::end_run, Qt::DirectConnection);
    // Their rows sit beside the run's status, never in it.
    connect(caption_outputs.get(), &CaptionOutputs::rows_changed, root->output_rows,
            [this] { root->output_rows->show_rows(caption_outputs->rows()); });
    root->output_rows->show_rows(caption_outputs->rows());
}

void TranslationDisplay::wire_extra_languages() {
    // Clear/Show hides every language and blanks them on both presses: each extra caption ends
    // there as the primary's does, so nothing said while hidden shows once shown again.
    connect(operator_controls_.get(), &OperatorControls::outputs_cleared, this, [this] {
        const bool hidden = live_caption_.captions_hidden();
        // Where the primary's caption ended, so each language is cut at the same instant.
        const SteadyTime now = live_caption_.hidden_changed_at().value_or(SteadyClock::now());
        for (std::size_t i = 0; i < language_runs->extra_count(); ++i) {
            language_runs->extra(i).caption().end_caption_and_set_hidden(hidden, now);
        }
    });
    connect(language_runs.get(), &LanguageRuns::extra_changed, this, [this](std::size_t slot) {
        update_language_row(slot);
        _update_status_dot();
    });
    // The caption screen offers every language of the run on now.
    connect(language_runs.get(), &LanguageRuns::languages_changed, this, [this] {
        const QString primary =
            run_state_.target_language.value_or(config_.text(settings_keys::TARGET_LANGUAGE));
        std::vector<ShownLanguage> shown{{primary, &live_caption_}};
        for (std::size_t i = 0; i < language_runs->extra_count(); ++i) {
            LanguageRun& run = language_runs->extra(i);
            if (!run.language().isEmpty()) {
                shown.push_back({run.language(), &run.caption()});
            }
        }
        caption_screen_->set_languages(std::move(shown));
    });
}

void TranslationDisplay::wire_remote_control() {
    // A port taken goes onto the status line; a remote's command shows as a passing note over
    // what the command itself said ("Stopped from the remote").
    connect(remote_control.get(), &RemoteControl::status_changed, this, &TranslationDisplay::set_status);
    connect(remote_control.get(), &RemoteControl::remote_action, this, &TranslationDisplay::set_status);
}

void TranslationDisplay::wire_settings_and_help() {
    connect(root->settings_btn, &QPushButton::clicked, this, &TranslationDisplay::show_settings);
    connect(root->help_btn, &QPushButton::clicked, this, &TranslationDisplay::show_help);
    connect(root->guide_btn, &QPushButton::clicked, this, &TranslationDisplay::open_online_guide);
}

// The windows made on demand are wired as they are made.
void TranslationDisplay::wire_settings_dialog(SettingsDialog* dialog) {
    connect(dialog, &QDialog::finished, this, [this, dialog](int) {
        // A dialog closed without Start has no result: nothing is stored or changed. The
        // result is applied once the dialog has gone.
        if (const std::optional<Json> result = dialog->result()) {
            QTimer::singleShot(0, this, [this, record = *result] { apply_settings_result(record); });
        }
    });
    // Save applies the result to the record and the outputs, leaving the run as it is.
    connect(dialog, &SettingsDialog::saved, this,
            [this](const Json& record) { apply_settings_result(record, false); });
    // A new control token shuts the old one out at once: the server starts again with it.
    connect(dialog, &SettingsDialog::control_token_replaced, remote_control.get(),
            &RemoteControl::restart_control_server);
    // Check key: one connection with the key typed and the languages chosen so far.
    auto* key_check = new KeyCheck(dialog);
    connect(dialog, &SettingsDialog::check_key_requested, key_check,
            [this, dialog, key_check](const QString& key) {
                const SessionSetup setup = build_session_setup(config_, dialog->from_combo->currentText(),
                                                               dialog->lang_combo->currentText());
                key_check->start(live_api_base(config_), key, setup_message_bytes(setup));
            });
    connect(key_check, &KeyCheck::finished, dialog, &SettingsDialog::show_key_check_result);
}

void TranslationDisplay::wire_update_check(UpdateCheck* check) {
    connect(check, &UpdateCheck::offer, this, [this](const UpdateOffer& offer) {
        // Counted from the moment the manifest was read; dropped if the application has gone.
        QTimer::singleShot(UPDATE_PROMPT_DELAY, this, [this, offer] { _show_update_prompt(offer); });
    });
    connect(check, &UpdateCheck::finished, check, &QObject::deleteLater);
}

void TranslationDisplay::wire_audience_window(AudienceWindow* window) {
    connect(window, &AudienceWindow::turn_on_requested, this, [this] {
        // Asked for here, it stays on as if ticked in the settings.
        config_.set(settings_keys::OBS_ENABLED.name, true);
        save_config_key_queued(settings_keys::OBS_ENABLED.name, true);
        start_obs_server();
    });
    connect(window, &AudienceWindow::qr_on_screen_requested, this,
            &TranslationDisplay::show_qr_on_caption_screen);
}

void TranslationDisplay::bind_keys() {
    quit_guard_ = std::make_unique<QuitGuard>(root.get(), run_state_.is_running);
    connect(quit_guard_.get(), &QuitGuard::quit_confirmed, this, &TranslationDisplay::quit);
    const auto key = [this](Qt::Key k, auto&& action) {
        auto* shortcut = new QShortcut(QKeySequence(k), root.get());
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::forward<decltype(action)>(action));
    };
    key(Qt::Key_Escape, [this] { quit_guard_->request(QuitRequest::EscapeKey); });
    key(Qt::Key_F1, &TranslationDisplay::show_settings);
    key(Qt::Key_F2, &TranslationDisplay::toggle_overlay);
    key(Qt::Key_F11, &TranslationDisplay::toggle_fullscreen);
    // The keys press the buttons, so they do exactly what a click does and nothing while the
    // button is disabled.
    key(Qt::Key_F5, [this] { root->clear_btn->click(); });
    key(Qt::Key_F6, [this] { root->mute_btn->click(); });
    key(Qt::Key_F9, [this] {
        if (root->stop_btn->isEnabled()) {
            root->stop_btn->click();
        } else if (root->start_btn->isEnabled()) {
            root->start_btn->click();
        }
    });
    connect(root.get(), &OperatorWindow::close_requested, this,
            [this] { quit_guard_->request(QuitRequest::CloseButton); });
}

// --- operations handed on to their components ---

void TranslationDisplay::quick_start() {
    language_runs->quick_start();
}
void TranslationDisplay::start_translation(int device_index, const QString& source_language,
                                           const QString& target_language) {
    language_runs->start(device_index, source_language, target_language);
}
void TranslationDisplay::stop_translation() {
    language_runs->stop();
}
void TranslationDisplay::start_extra_languages() {
    language_runs->start_extra_languages();
}
void TranslationDisplay::stop_extra_languages() {
    language_runs->stop_extra_languages();
}
void TranslationDisplay::apply_extra_languages() {
    language_runs->apply_extra_languages();
}
void TranslationDisplay::restart_primary(const QString& target_language) {
    language_runs->restart_primary(target_language);
}
QStringList TranslationDisplay::extra_language_slots() const {
    return language_runs->extra_language_slots();
}
QString TranslationDisplay::extra_language_notice() const {
    return language_runs->extra_language_notice();
}

void TranslationDisplay::update_language_row(std::size_t index) {
    const LanguageRun& run = language_runs->extra(index);
    const int row = static_cast<int>(index);
    if (run.language().isEmpty()) {
        root->language_rows->hide_row(row);
        return;
    }
    const char* colour = GREY_DIM;
    switch (run.health()) {
    case LanguageHealth::Off:
        break;
    case LanguageHealth::Connecting:
        colour = STATE_AMBER;
        break;
    case LanguageHealth::Live:
        colour = STATE_GREEN;
        break;
    case LanguageHealth::Failed:
        colour = STATE_RED;
        break;
    }
    root->language_rows->show_row(row, run.language(), QColor(colour), run.reason(), run.last_line());
}

void TranslationDisplay::clear_output() {
    operator_controls_->clear_output();
}
void TranslationDisplay::toggle_mute() {
    operator_controls_->toggle_mute();
}
void TranslationDisplay::toggle_overlay() {
    window_modes_->toggle_overlay();
}
void TranslationDisplay::toggle_fullscreen() {
    window_modes_->toggle_fullscreen();
}
void TranslationDisplay::toggle_caption_screen() {
    caption_screen_->toggle_caption_screen(get_displays_in_window_pixels(), operator_view(*root));
}
void TranslationDisplay::close_caption_screen() {
    caption_screen_->close_caption_screen();
}
void TranslationDisplay::show_qr_on_caption_screen(const QString& audience_address) {
    QString address = audience_address;
    if (address.isEmpty()) {
        const std::optional<quint16> port = caption_outputs->caption_server().serving_port();
        const QString host = audience_window ? audience_window->current_address() : lan_addresses().value(0);
        if (port && !host.isEmpty()) {
            address = audience_url(host, *port);
        }
    }
    if (address.isEmpty()) {
        set_status(QR_NO_SERVER_STATUS);
        return;
    }
    caption_screen_->show_qr_code(address, get_displays_in_window_pixels(), operator_view(*root));
}
QString TranslationDisplay::caption_output_text() const {
    return live_caption_.output_text();
}
