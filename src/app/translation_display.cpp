#include "app/translation_display.h"

#include "engine/language_runs.h"

#include "engine/caption_history.h"
#include "outputs/transcript_writer.h"
#include "ui/audience_window.h"

#include "app/remote_actions.h"
#include "app/status_line.h"
#include "app/transient_status.h"
#include "audio/audio_devices.h"
#include "common/language_catalogue.h"
#include "common/look.h"
#include "common/message_box.h"
#include "common/queue_item.h"
#include "common/vendor_urls.h"
#include "common/when_finished.h"
#include "control/remote_control.h"
#include "engine/idle_meter_worker.h"
#include "engine/key_check.h"
#include "engine/live_api_client.h"
#include "engine/session_setup.h"
#include "engine/session_supervisor.h"
#include "outputs/caption_outputs.h"
#include "outputs/obs_server_controller.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "outputs/speech_player.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/ai_notice.h"
#include "ui/app_icon.h"
#include "ui/caption_screen.h"
#include "ui/caption_text_area.h"
#include "ui/elided_label.h"
#include "ui/help_window.h"
#include "ui/level_meter_driver.h"
#include "ui/on_air_light.h"
#include "ui/operator_controls.h"
#include "ui/operator_window.h"
#include "ui/output_notice.h"
#include "ui/quit_guard.h"
#include "ui/status_dot.h"
#include "ui/window_modes.h"
#include "ui/window_placement.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {
constexpr int FIRST_DRAIN_MS = 100;
constexpr int DRAIN_INTERVAL_MS = 50;
// A drain hands the loop back after this long, so input, painting and a quit signal are never
// kept waiting more than about one item beyond it.
constexpr auto DRAIN_BUDGET = std::chrono::milliseconds(15);
constexpr int DROP_NOTICE_MS = 1000;

QString settings_trouble_status(const QString& error) {
    return QStringLiteral("🟡 %1 — using the defaults; the file is left as it is (%2)")
        .arg(error, QDir::toNativeSeparators(config_file_path()));
}
} // namespace

TranslationDisplay::TranslationDisplay() : TranslationDisplay(QUrl(CLOUD_OVERLAY_URL)) {}

TranslationDisplay::TranslationDisplay(const QUrl& relay_url)
    : TranslationDisplay(std::make_unique<OperatorWindow>(), relay_url) {}

TranslationDisplay::TranslationDisplay(std::unique_ptr<OperatorWindow> window)
    : TranslationDisplay(std::move(window), QUrl(CLOUD_OVERLAY_URL)) {}

TranslationDisplay::TranslationDisplay(std::unique_ptr<OperatorWindow> window, const QUrl& relay_url) {
    // 2. The operator window; its caption area and control bar (5-8) come with it.
    root = window ? std::move(window) : std::make_unique<OperatorWindow>();
    _set_app_icon();
    prepare_window_for_overlay(root.get());
    // 3. The settings record, and the window where the operator left it (on a display that
    // is still there; otherwise where the system puts it).
    const QString settings_trouble = load_config();
    window_placement_ = std::make_unique<WindowPlacement>(root.get(), config_, config_file_path());
    window_placement_->restore();

    mic_gain_ = read_mic_gain(config_.get(settings_keys::MIC_GAIN));
    {
        const QSignalBlocker block(root->gain_scale);
        root->gain_scale->setValue(gain_to_slider(mic_gain_));
    }
    root->gain_label->setText(gain_label_text(mic_gain_));
    // The outputs and the engine's run supervisor, before the controls that use them.
    build_runs_and_outputs(relay_url);
    // 8-9. The live controls (with the quick switches), the level meter's 100 ms redraw, window
    // modes, caption screen.
    build_operator_controls();
    start_idle_meter();

    // 10. Status row.
    transient_timer_.setSingleShot(true);
    transient_timer_.setTimerType(Qt::PreciseTimer);
    connect(&transient_timer_, &QTimer::timeout, this, &TranslationDisplay::_transient_status_over);
    first_start_recheck_.setSingleShot(true);
    first_start_recheck_.setInterval(FIRST_START_RECHECK);
    connect(&first_start_recheck_, &QTimer::timeout, this, [this] {
        first_start_rechecking_ = true;
        _check_first_start();
    });
    outage_tick_.setInterval(1000);
    outage_tick_.setTimerType(Qt::CoarseTimer);
    connect(&outage_tick_, &QTimer::timeout, this, &TranslationDisplay::_update_status_dot);
    // A settings file that could not be read is said once, in place of Ready, until the
    // operator starts (the file is never written over: every write refuses it).
    set_status(settings_trouble.isEmpty() ? READY_STATUS : settings_trouble_status(settings_trouble));

    // 12. Keys, buttons and the close request.
    wire_supervisor();
    wire_operator_controls();
    wire_window_modes_and_caption_screen();
    wire_caption_record();
    wire_caption_outputs();
    wire_extra_languages();
    wire_remote_control();
    wire_settings_and_help();
    bind_keys();

    // 13. First drain of the UI message queue; later ones come as soon as an item arrives in the
    // empty queue (a word's caption waits for no tick), but no sooner than DRAIN_INTERVAL_MS after
    // the drain before, so a burst is drawn at most 20 times a second. The timer runs only while
    // an item waits for that: a drain that would find nothing is never woken for.
    // Coarse: the drain may come a few milliseconds late, and in return shares its wake-up.
    drain_timer_.setSingleShot(true);
    drain_timer_.setTimerType(Qt::CoarseTimer);
    connect(&drain_timer_, &QTimer::timeout, this, &TranslationDisplay::poll_queue);
    connect(
        &text_queue_, &UiMessageQueue::arrived, this,
        [this] {
            if (drain_timer_.isActive()) {
                return;
            }
            const auto since = std::chrono::steady_clock::now() - last_drain_;
            const auto interval = std::chrono::milliseconds(DRAIN_INTERVAL_MS);
            if (since >= interval) {
                poll_queue();
            } else {
                drain_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(interval - since));
            }
        },
        Qt::QueuedConnection);
    drop_notice_timer_.setSingleShot(true);
    drop_notice_timer_.setInterval(DROP_NOTICE_MS);
    connect(&drop_notice_timer_, &QTimer::timeout, this, [this] {
        if (dropped_pending_.any()) {
            _show_drop_notice();
        } else {
            // A second without a drop: the flood is over, the next one counts from nought.
            dropped_shown_ = {};
        }
    });
    QTimer::singleShot(FIRST_DRAIN_MS, this, &TranslationDisplay::poll_queue);

    // 14-15. Caption server and relay publisher, when enabled.
    start_outputs_at_start_up();

    // 16-17. The AI notice and the update check.
    _start_notice_and_update_check();
}

TranslationDisplay::~TranslationDisplay() {
    // Only tests destroy the application object (quit ends the process at once): make sure the
    // detached meter thread never reaches a destroyed field.
    if (idle_meter) {
        idle_meter->request_stop();
    }
}

void TranslationDisplay::run() {
    root->show();
    QApplication::exec();
}

void TranslationDisplay::quit() {
    // Before anything ends: where the window is now, for the next start.
    window_placement_->remember();
    language_runs->quit();
    // As Stop does: what is on show is the run's last caption, and the run's files are made.
    // A log-out waits for no one: what is not written within a second (a long run's files) is
    // made from the run's record, already on disk, at the next start.
    end_caption_record();
    caption_outputs->transcripts().wait_until_written(std::chrono::seconds(1));
    // exit() rather than quit(): quit() would first ask every window to close, and the
    // operator window turns a close request into this very call.
    QCoreApplication::exit(0);
}

QString TranslationDisplay::load_config() {
    ConfigFileLoad load = load_config_file_checked();
    config_.replace(std::move(load.record));
    return load.error;
}

void TranslationDisplay::poll_queue() {
    // Drains what is queued for at most DRAIN_BUDGET; what is left waits for the next drain,
    // which comes at once but after the events that came meanwhile.
    last_drain_ = std::chrono::steady_clock::now();
    const auto deadline = last_drain_ + DRAIN_BUDGET;
    bool out_of_time = false;
    while (auto item = text_queue_.try_take()) {
        handle_queue_item(*item);
        if (std::chrono::steady_clock::now() >= deadline) {
            out_of_time = true;
            break;
        }
    }
    _note_dropped(text_queue_.take_dropped());
    if (out_of_time && !text_queue_.empty()) {
        drain_timer_.start(0);
        return;
    }
    // Emptied: the next item into the queue asks for the next drain (`arrived`).
}

void TranslationDisplay::_note_dropped(const UiMessageQueue::Dropped& dropped) {
    if (!dropped.any()) {
        return;
    }
    dropped_pending_.fragments += dropped.fragments;
    dropped_pending_.status_lines += dropped.status_lines;
    // Said at once, then at most once a second while the flood lasts.
    if (!drop_notice_timer_.isActive()) {
        _show_drop_notice();
    }
}

void TranslationDisplay::_show_drop_notice() {
    dropped_shown_.fragments += std::exchange(dropped_pending_.fragments, 0);
    dropped_shown_.status_lines += std::exchange(dropped_pending_.status_lines, 0);
    const QString notice = queue_dropped_status(dropped_shown_.fragments, dropped_shown_.status_lines);
    qWarning().noquote() << notice.mid(3);
    set_status(notice);
    drop_notice_timer_.start();
}

void TranslationDisplay::handle_queue_item(const QString& raw) {
    const QueueItem item = classify_queue_item(raw);
    switch (item.kind) {
    case QueueItemKind::Error:
        set_status(item.text);
        // A run that ended by itself leaves nothing on the outputs either.
        if (!run_state_.is_running.load()) {
            empty_outputs();
            _run_over();
        }
        break;
    case QueueItemKind::Status:
        set_status(item.text);
        break;
    case QueueItemKind::Ready:
        if (run_state_.running_status && !run_state_.running_status->isEmpty()) {
            set_status(*run_state_.running_status);
        }
        break;
    case QueueItemKind::Caption:
        // Also while captions are hidden: the operator keeps following, dimmed (the outputs
        // stay blank through the live caption state).
        root->text_display->append_caption(item.text);
        break;
    }
}

void TranslationDisplay::set_status(const QString& text) {
    status_var_ = text;
    status_rule_.set(text, TransientStatus::Clock::now());
    if (status_rule_.transient_shown()) {
        transient_timer_.start(static_cast<int>(TransientStatus::TRANSIENT_HOLD.count()));
    } else {
        transient_timer_.stop();
    }
    _update_status_dot();
}

void TranslationDisplay::_transient_status_over() {
    const auto now = TransientStatus::Clock::now();
    if (!status_rule_.expire(now)) {
        // Woken a little early: wait out the rest.
        if (const auto until = status_rule_.expires_at()) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
            transient_timer_.start(static_cast<int>(std::max<long long>(1, rest.count())));
        }
        return;
    }
    set_status(status_rule_.lasting());
}

QFuture<void> TranslationDisplay::_check_first_start() {
    // The device probe runs on the pool (it may take a while, and never on the UI thread); the
    // key is read on the credentials worker, as the Account tab reads it. Whichever answers
    // last decides, on the UI thread.
    struct Answers {
        std::optional<bool> key_missing;
        std::optional<bool> microphone_missing;
        QPromise<void> decided;
    };
    auto answers = std::make_shared<Answers>();
    answers->decided.start();
    first_start_recheck_.stop();
    const std::uint64_t check = ++first_start_checks_;
    const auto decide = [this, answers, check] {
        if (!answers->key_missing || !answers->microphone_missing) {
            return;
        }
        const auto decided = qScopeGuard([&answers] { answers->decided.finish(); });
        if (check != first_start_checks_) {
            return; // a newer check decides
        }
        // Only over the idle status (Ready, or what a check said was missing), a note passing
        // over it kept: never over a run or the operator's news.
        const QString& lasting = status_rule_.lasting();
        if (run_state_.is_running.load() || (lasting != READY_STATUS && !is_first_start_status(lasting))) {
            return;
        }
        const QString missing = first_start_status(*answers->key_missing, *answers->microphone_missing);
        const QString now_true = missing.isEmpty() ? READY_STATUS : missing;
        if (now_true != lasting) {
            if (status_rule_.transient_shown()) {
                status_rule_.set_under_note(now_true);
            } else {
                set_status(now_true);
            }
        }
        if (*answers->microphone_missing) {
            first_start_recheck_.start();
        }
    };
    // Looking again while the level meter is in view and idle: its own search (every 3 s while
    // it holds no device) answers, so the devices are not probed twice over.
    const bool meter_answers = std::exchange(first_start_rechecking_, false) && idle_meter &&
                               idle_meter->watched() && idle_meter->state() != IdleMeterState::Released &&
                               idle_meter->state() != IdleMeterState::Unwatched;
    // A copy of the settings: the probe may outlive the application object.
    const QFuture<bool> microphone =
        meter_answers
            ? QtFuture::makeReadyFuture(idle_meter->state() != IdleMeterState::Reading)
            : QtConcurrent::run([settings = std::make_shared<const SettingsRecord>(config_.snapshot())] {
                  try {
                      return !find_device(*settings).has_value();
                  } catch (...) {
                      // Devices that cannot be listed: as good as none.
                      return true;
                  }
              });
    when_finished(this, microphone, [answers, decide](const QFuture<bool>& missing) {
        answers->microphone_missing = missing.resultCount() == 0 || missing.result();
        decide();
    });
    when_finished(this, read_stored_keys_queued(), [answers, decide](const QFuture<StoredKeys>& keys) {
        answers->key_missing =
            keys.resultCount() > 0 && keys.result().gemini_api_key.outcome == CredentialRead::Outcome::NotSet;
        decide();
    });
    return answers->decided.future();
}

void TranslationDisplay::_run_over() {
    root->on_air->stop_clock();
    // An output's trouble was the run's; the next failure (the next Start, a Save) is told anew.
    root->output_notice->hide_notice();
    caption_outputs->propresenter().forget_trouble();
    outage_since_.reset();
    _update_status_dot();
}

void TranslationDisplay::_update_status_dot() {
    const bool running = run_state_.is_running.load();
    const bool ready = running && run_state_.session_ready.load();
    // An outage lasts from the first word of trouble until the run is ready again or stops;
    // other news meanwhile (a receive error) does not end it.
    const SteadyTime now = SteadyClock::now();
    if (!running || ready) {
        outage_since_.reset();
    } else if (!outage_since_ && is_outage_status(status_rule_.lasting())) {
        outage_since_ = now;
    }
    std::optional<std::chrono::seconds> lasted;
    if (outage_since_) {
        lasted = std::chrono::duration_cast<std::chrono::seconds>(now - *outage_since_);
        if (!outage_tick_.isActive()) {
            outage_tick_.start();
        }
    } else {
        outage_tick_.stop();
    }
    root->text_display->set_stale(lasted ? stale_caption_note(*lasted) : QString());
    root->on_air->set_state(!running        ? OnAirState::Off
                            : !ready        ? OnAirState::Connecting
                            : muted_.load() ? OnAirState::Muted
                                            : OnAirState::Live);

    StatusShown look = status_shown(status_var_, status_rule_.transient_shown(), ready);
    if (!status_rule_.transient_shown()) {
        look.text = shown_status_text(look.text, lasted);
    }
    // An extra language reconnecting says so over a live primary, in amber; the dot keeps
    // describing the primary.
    const QString notice = ready && !status_rule_.transient_shown() ? extra_language_notice() : QString();
    if (!notice.isEmpty()) {
        look.text = notice;
        look.text_colour = QString::fromLatin1(STATE_AMBER);
    }
    status_text_var_ = look.text;
    // Cut to the room there is at every width, never widening the window; the whole text on
    // hover.
    root->status->set_full_text(status_text_var_);
    if (root->status->property("text_colour").toString() != look.text_colour) {
        root->status->setProperty("text_colour", look.text_colour);
        root->status->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; }").arg(look.text_colour, BAR_BG));
    }
    root->status_dot->set_colour(QColor(look.dot_colour));
}

// --- settings dialog, help, notices, update check ---

void TranslationDisplay::_start_notice_and_update_check() {
    if (!config_.flag(settings_keys::AI_NOTICE_SHOWN)) {
        QTimer::singleShot(AI_NOTICE_DELAY, this, &TranslationDisplay::_show_ai_notice);
    }
    _check_for_update();
}

void TranslationDisplay::show_settings() {
    if (settings_dialog_) {
        // Already open: one dialog, brought to the front.
        settings_dialog_->raise();
        settings_dialog_->activateWindow();
        return;
    }
    auto* dialog = new SettingsDialog(root.get(), config_, settings_devices_);
    settings_dialog_ = dialog;
    wire_settings_dialog(dialog);
    // Modeless and not waiting here: the operator window's controls, the UI thread's timers,
    // the queue drain and any running run carry on while the operator edits. Beside the
    // window, not over it: Stop, Clear, Mute and the status stay in sight.
    place_beside_window(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void TranslationDisplay::apply_settings_result(const Json& result, bool start_run) {
    if (!result.is_object()) {
        return;
    }
    const auto text_of = [&result](const char* key) {
        const auto it = result.find(key);
        return it != result.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                     : QString();
    };
    // 1. (Save leaves the run alone.)
    if (start_run) {
        stop_translation();
    }
    // 2. One change under the record's lock, device_index included.
    const Json extras_before = config_.get(settings_keys::EXTRA_TARGET_LANGUAGES);
    const bool speech_before = config_.flag(settings_keys::AUDIO_OUT_ENABLED);
    config_.merge(result);
    const bool extras_changed = config_.get(settings_keys::EXTRA_TARGET_LANGUAGES) != extras_before;
    // A Save that changes what the quick switches set does what they do during a run: the
    // primary restarts into the chosen target (and speech); until then every output keeps
    // serving the language the run is in.
    const QString target = text_of(settings_keys::TARGET_LANGUAGE.name);
    const bool restart_primary_run =
        !start_run && run_state_.is_running.load() &&
        ((!target.isEmpty() && target != run_state_.target_language.value_or(target)) ||
         config_.flag(settings_keys::AUDIO_OUT_ENABLED) != speech_before);
    // 3-4. The quick switches follow the dialog; set from code, their handlers stay quiet.
    const auto speak = result.find(settings_keys::AUDIO_OUT_ENABLED.name);
    operator_controls_->set_quick_lang(text_of(settings_keys::TARGET_LANGUAGE.name));
    operator_controls_->set_speak_var(speak != result.end() && json_truthy(*speak));
    // 5-7.
    setup_propresenter();
    restart_obs_server();
    restart_cloud_overlay();
    remote_control->restart_control_server();
    caption_outputs->restart();
    if (restart_primary_run) {
        // With the extra languages as now saved, as after a quick switch.
        restart_primary(config_.text(settings_keys::TARGET_LANGUAGE));
    }
    // Save says it did, and what waits for the next Start (a run's languages stay as started
    // unless the primary restarted).
    if (!start_run) {
        set_status(extras_changed && !restart_primary_run && run_state_.is_running.load()
                       ? SAVED_EXTRAS_LATER_STATUS
                       : SAVED_STATUS);
        // A key or a microphone just given: the idle status says what is still missing, if
        // anything (a run's status is the run's).
        if (!run_state_.is_running.load()) {
            _check_first_start();
        }
    }
    // 8. The device chosen in the dialog, not resolved again.
    const auto device = result.find(settings_keys::DEVICE_INDEX.name);
    if (start_run && device != result.end() && device->is_number_integer()) {
        start_translation(device->get<int>(), text_of(settings_keys::SOURCE_LANGUAGE.name),
                          text_of(settings_keys::TARGET_LANGUAGE.name));
    }
}

void TranslationDisplay::show_help() {
    ::show_help(root.get());
}

void TranslationDisplay::open_online_guide() {
    // With no browser to open it, the operator still gets the address.
    if (!QDesktopServices::openUrl(QUrl(GUIDE_URL))) {
        open_message_box(
            root.get(), QMessageBox::Information, QStringLiteral("Online guide"),
            QStringLiteral("No web browser could be opened. The guide is at:\n%1").arg(GUIDE_URL));
    }
}

void TranslationDisplay::_show_ai_notice() {
    show_ai_notice(root.get(), config_);
}

UpdateCheck* TranslationDisplay::_check_for_update() {
    auto* check = new UpdateCheck(update_helper_program(), this);
    const QString base = update_base_url(config_.get(settings_keys::SERVER_URL), SERVER_URL);
    wire_update_check(check);
    check->start(manifest_url(base), APP_VERSION, download_page_url());
    return check;
}

void TranslationDisplay::_show_update_prompt(const UpdateOffer& offer) {
    QMessageBox* box = open_message_box(root.get(), QMessageBox::Question, UPDATE_PROMPT_TITLE,
                                        update_prompt_body(offer), QMessageBox::Yes | QMessageBox::No,
                                        [this, offer](QMessageBox::StandardButton answer) {
                                            if (answer == QMessageBox::Yes) {
                                                QDesktopServices::openUrl(QUrl(offer.url));
                                            }
                                            set_status(update_status_text(offer.latest, vendor_site_host()));
                                        });
    // The manifest's words are shown as written: it cannot put a link or markup in the box.
    box->setTextFormat(Qt::PlainText);
}

void TranslationDisplay::_set_app_icon() {
    // A missing or unreadable icon keeps the platform's default, silently.
    _icon_img = load_app_icon();
    if (_icon_img.isNull()) {
        return;
    }
    root->setWindowIcon(_icon_img);
    QApplication::setWindowIcon(_icon_img);
}
