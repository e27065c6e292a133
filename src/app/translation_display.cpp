#include "app/translation_display.h"

#include "app/extra_language_run.h"

#include "engine/caption_history.h"
#include "outputs/transcript_writer.h"
#include "ui/audience_window.h"

#include "ui/caption_text_area.h"
#include "ui/elided_label.h"
#include "common/look.h"
#include "ui/operator_window.h"
#include "app/queue_item.h"
#include "ui/status_dot.h"
#include "app/status_line.h"
#include "app/transient_status.h"
#include "common/when_finished.h"
#include "engine/idle_meter_worker.h"
#include "app/remote_actions.h"
#include "control/remote_control.h"
#include "outputs/caption_outputs.h"
#include "outputs/obs_server_controller.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "outputs/speech_player.h"
#include "settings/language_catalogue.h"
#include "engine/key_check.h"
#include "engine/live_api_client.h"
#include "engine/session_setup.h"
#include "engine/session_supervisor.h"
#include "settings/audio_devices.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "ui/ai_notice.h"
#include "ui/app_icon.h"
#include "ui/help_window.h"
#include "ui/on_air_light.h"
#include "common/message_box.h"
#include "common/vendor_urls.h"
#include "ui/caption_screen.h"
#include "ui/level_meter_driver.h"
#include "ui/operator_controls.h"
#include "ui/quit_guard.h"
#include "ui/window_modes.h"
#include "ui/window_placement.h"

#include <QApplication>
#include <QPromise>
#include <QtConcurrent>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>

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
    window_placement = std::make_unique<WindowPlacement>(root.get(), config, config_file_path());
    window_placement->restore();

    mic_gain = read_mic_gain(config.get(settings_keys::MIC_GAIN));
    {
        const QSignalBlocker block(root->gain_scale);
        root->gain_scale->setValue(gain_to_slider(mic_gain));
    }
    root->gain_label->setText(gain_label_text(mic_gain));
    // The outputs and the engine's run supervisor, before the controls that use them.
    build_outputs(relay_url);
    build_supervisor();
    // 8-9. The live controls (with the quick switches), the level meter's 100 ms redraw, window
    // modes, caption screen.
    build_operator_controls();
    start_idle_meter();

    // 10. Status row.
    _transient_timer.setSingleShot(true);
    _transient_timer.setTimerType(Qt::PreciseTimer);
    connect(&_transient_timer, &QTimer::timeout, this, &TranslationDisplay::_transient_status_over);
    _outage_tick.setInterval(1000);
    _outage_tick.setTimerType(Qt::CoarseTimer);
    connect(&_outage_tick, &QTimer::timeout, this, &TranslationDisplay::_update_status_dot);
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
    // empty queue (a word's caption waits for no tick), then every DRAIN_INTERVAL_MS while items
    // keep coming, so a burst is drawn at most 20 times a second.
    // Coarse: the drain may come a few milliseconds late, and in return shares its wake-up.
    _drain_timer.setSingleShot(true);
    _drain_timer.setTimerType(Qt::CoarseTimer);
    _drain_timer.setInterval(DRAIN_INTERVAL_MS);
    connect(&_drain_timer, &QTimer::timeout, this, &TranslationDisplay::poll_queue);
    connect(&text_queue, &UiMessageQueue::arrived, this, [this] {
        if (!_drain_timer.isActive()) {
            poll_queue();
        }
    }, Qt::QueuedConnection);
    _drop_notice_timer.setSingleShot(true);
    _drop_notice_timer.setInterval(DROP_NOTICE_MS);
    connect(&_drop_notice_timer, &QTimer::timeout, this, [this] {
        if (_dropped_pending.any()) {
            _show_drop_notice();
        } else {
            // A second without a drop: the flood is over, the next one counts from nought.
            _dropped_shown = {};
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
    window_placement->remember();
    run_state.is_running = false;
    for (auto& run : extra_runs) {
        run->supervisor().quit();
    }
    // As Stop does: what is on show is the run's last caption, and the run's files are made.
    // A log-out waits for no one: what is not written within a second (a long run's files) is
    // made from the run's record, already on disk, at the next start.
    end_caption_record();
    transcripts->wait_until_written(std::chrono::seconds(1));
    // exit() rather than quit(): quit() would first ask every window to close, and the
    // operator window turns a close request into this very call.
    QCoreApplication::exit(0);
}

QString TranslationDisplay::load_config() {
    ConfigFileLoad load = load_config_file_checked();
    config.replace(std::move(load.record));
    return load.error;
}

void TranslationDisplay::poll_queue() {
    // Drains what is queued for at most DRAIN_BUDGET; what is left waits for the next drain,
    // which comes at once but after the events that came meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + DRAIN_BUDGET;
    bool any = false;
    bool out_of_time = false;
    while (auto item = text_queue.try_take()) {
        any = true;
        handle_queue_item(*item);
        if (std::chrono::steady_clock::now() >= deadline) {
            out_of_time = true;
            break;
        }
    }
    _note_dropped(text_queue.take_dropped());
    if (out_of_time && !text_queue.empty()) {
        _drain_timer.start(0);
        return;
    }
    // While items come the drain comes again; once one finds nothing it rests, and the next
    // item into the empty queue starts it (no wake-up every 50 ms for nothing while idle).
    if (any && !_drain_timer.isActive()) {
        _drain_timer.start(DRAIN_INTERVAL_MS);
    }
}

void TranslationDisplay::_note_dropped(const UiMessageQueue::Dropped& dropped) {
    if (!dropped.any()) {
        return;
    }
    _dropped_pending.fragments += dropped.fragments;
    _dropped_pending.status_lines += dropped.status_lines;
    // Said at once, then at most once a second while the flood lasts.
    if (!_drop_notice_timer.isActive()) {
        _show_drop_notice();
    }
}

void TranslationDisplay::_show_drop_notice() {
    _dropped_shown.fragments += std::exchange(_dropped_pending.fragments, 0);
    _dropped_shown.status_lines += std::exchange(_dropped_pending.status_lines, 0);
    const QString notice = queue_dropped_status(_dropped_shown.fragments, _dropped_shown.status_lines);
    qWarning().noquote() << notice.mid(3);
    set_status(notice);
    _drop_notice_timer.start();
}

void TranslationDisplay::handle_queue_item(const QString& raw) {
    const QueueItem item = classify_queue_item(raw);
    switch (item.kind) {
    case QueueItemKind::Error:
        set_status(item.text);
        // A run that ended by itself leaves nothing on the outputs either.
        if (!run_state.is_running.load()) {
            empty_outputs();
            _run_over();
        }
        break;
    case QueueItemKind::Status:
        set_status(item.text);
        break;
    case QueueItemKind::Ready:
        if (run_state.running_status && !run_state.running_status->isEmpty()) {
            set_status(*run_state.running_status);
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
    status_var = text;
    _status_rule.set(text, TransientStatus::Clock::now());
    if (_status_rule.transient_shown()) {
        _transient_timer.start(static_cast<int>(TransientStatus::TRANSIENT_HOLD.count()));
    } else {
        _transient_timer.stop();
    }
    _update_status_dot();
}

void TranslationDisplay::_transient_status_over() {
    const auto now = TransientStatus::Clock::now();
    if (!_status_rule.expire(now)) {
        // Woken a little early: wait out the rest.
        if (const auto until = _status_rule.expires_at()) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
            _transient_timer.start(static_cast<int>(std::max<long long>(1, rest.count())));
        }
        return;
    }
    set_status(_status_rule.lasting());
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
    const auto decide = [this, answers] {
        if (!answers->key_missing || !answers->microphone_missing) {
            return;
        }
        const QString missing = first_start_status(*answers->key_missing, *answers->microphone_missing);
        // Only over the idle status the start put up: never over a run or the operator's news.
        if (!missing.isEmpty() && status_var == READY_STATUS && !run_state.is_running.load()) {
            set_status(missing);
        }
        answers->decided.finish();
    };
    // A copy of the settings: the probe may outlive the application object.
    const QFuture<bool> microphone = QtConcurrent::run([settings = std::make_shared<const SettingsRecord>(config.snapshot())] {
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
    _outage_since.reset();
    _update_status_dot();
}

void TranslationDisplay::_update_status_dot() {
    const bool running = run_state.is_running.load();
    const bool ready = running && run_state.session_ready.load();
    // An outage lasts from the first word of trouble until the run is ready again or stops;
    // other news meanwhile (a receive error) does not end it.
    const SteadyTime now = SteadyClock::now();
    if (!running || ready) {
        _outage_since.reset();
    } else if (!_outage_since && is_outage_status(_status_rule.lasting())) {
        _outage_since = now;
    }
    std::optional<std::chrono::seconds> lasted;
    if (_outage_since) {
        lasted = std::chrono::duration_cast<std::chrono::seconds>(now - *_outage_since);
        if (!_outage_tick.isActive()) {
            _outage_tick.start();
        }
    } else {
        _outage_tick.stop();
    }
    root->text_display->set_stale(lasted ? stale_caption_note(*lasted) : QString());
    root->on_air->set_state(!running ? OnAirState::Off
                            : !ready ? OnAirState::Connecting
                            : muted.load() ? OnAirState::Muted
                                           : OnAirState::Live);

    StatusShown look = status_shown(status_var, _status_rule.transient_shown(), ready);
    if (!_status_rule.transient_shown()) {
        look.text = shown_status_text(look.text, lasted);
    }
    // An extra language reconnecting says so over a live primary, in amber; the dot keeps
    // describing the primary.
    const QString notice = ready && !_status_rule.transient_shown() ? extra_language_notice() : QString();
    if (!notice.isEmpty()) {
        look.text = notice;
        look.text_colour = QString::fromLatin1(STATE_AMBER);
    }
    status_text_var = look.text;
    // Cut to the room there is at every width, never widening the window; the whole text on
    // hover.
    root->status->set_full_text(status_text_var);
    if (root->status->property("text_colour").toString() != look.text_colour) {
        root->status->setProperty("text_colour", look.text_colour);
        root->status->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; }").arg(look.text_colour, BAR_BG));
    }
    root->status_dot->set_colour(QColor(look.dot_colour));
}

// --- settings dialog, help, notices, update check ---

void TranslationDisplay::_start_notice_and_update_check() {
    if (!config.flag(settings_keys::AI_NOTICE_SHOWN)) {
        QTimer::singleShot(AI_NOTICE_DELAY, this, &TranslationDisplay::_show_ai_notice);
    }
    _check_for_update();
}

void TranslationDisplay::show_settings() {
    if (_settings_dialog) {
        // Already open: one dialog, brought to the front.
        _settings_dialog->raise();
        _settings_dialog->activateWindow();
        return;
    }
    auto* dialog = new SettingsDialog(root.get(), config, settings_devices);
    _settings_dialog = dialog;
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
    connect(dialog, &SettingsDialog::check_key_requested, key_check, [this, dialog, key_check](const QString& key) {
        const SessionSetup setup =
            build_session_setup(config, dialog->from_combo->currentText(), dialog->lang_combo->currentText());
        key_check->start(live_api_base(config), key, setup_message_bytes(setup));
    });
    connect(key_check, &KeyCheck::finished, dialog, &SettingsDialog::show_key_check_result);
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
    const Json extras_before = config.get(settings_keys::EXTRA_TARGET_LANGUAGES);
    config.merge(result);
    const bool extras_changed = config.get(settings_keys::EXTRA_TARGET_LANGUAGES) != extras_before;
    // 3-4. The quick switches follow the dialog; set from code, their handlers stay quiet.
    const auto speak = result.find(settings_keys::AUDIO_OUT_ENABLED.name);
    operator_controls->set_quick_lang(text_of(settings_keys::TARGET_LANGUAGE.name));
    operator_controls->set_speak_var(speak != result.end() && json_truthy(*speak));
    // 5-7.
    setup_propresenter();
    restart_obs_server();
    restart_cloud_overlay();
    remote_control->restart_control_server();
    caption_outputs->restart();
    // Save says it did, and what waits for the next Start (a run's languages stay as started).
    if (!start_run) {
        set_status(extras_changed && run_state.is_running.load() ? SAVED_EXTRAS_LATER_STATUS : SAVED_STATUS);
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
        open_message_box(root.get(), QMessageBox::Information, QStringLiteral("Online guide"),
                         QStringLiteral("No web browser could be opened. The guide is at:\n%1").arg(GUIDE_URL));
    }
}

void TranslationDisplay::_show_ai_notice() {
    show_ai_notice(root.get(), config);
}

UpdateCheck* TranslationDisplay::_check_for_update() {
    auto* check = new UpdateCheck(update_helper_program(), this);
    const QString base = update_base_url(config.get(settings_keys::SERVER_URL), SERVER_URL);
    connect(check, &UpdateCheck::offer, this, [this](const UpdateOffer& offer) {
        // Counted from the moment the manifest was read; dropped if the application has gone.
        QTimer::singleShot(UPDATE_PROMPT_DELAY, this, [this, offer] { _show_update_prompt(offer); });
    });
    connect(check, &UpdateCheck::finished, check, &QObject::deleteLater);
    check->start(manifest_url(base), APP_VERSION, download_page_url());
    return check;
}

void TranslationDisplay::_show_update_prompt(const UpdateOffer& offer) {
    QMessageBox* box = open_message_box(
        root.get(), QMessageBox::Question, UPDATE_PROMPT_TITLE, update_prompt_body(offer),
        QMessageBox::Yes | QMessageBox::No, [this, offer](QMessageBox::StandardButton answer) {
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
