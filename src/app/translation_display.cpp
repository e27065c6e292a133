#include "app/translation_display.h"

#include "app/caption_text_area.h"
#include "app/look.h"
#include "app/operator_window.h"
#include "app/queue_item.h"
#include "app/status_dot.h"
#include "app/status_line.h"
#include "app/transient_status.h"
#include "engine/idle_meter_worker.h"
#include "outputs/obs_server_controller.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "outputs/speech_player.h"
#include "engine/language_catalogue.h"
#include "engine/key_check.h"
#include "engine/live_api_client.h"
#include "engine/session_setup.h"
#include "engine/session_supervisor.h"
#include "settings/settings_store.h"
#include "ui/ai_notice.h"
#include "ui/app_icon.h"
#include "ui/help_window.h"
#include "ui/message_box.h"
#include "ui/vendor_urls.h"
#include "ui/caption_screen.h"
#include "ui/level_meter_driver.h"
#include "ui/operator_controls.h"
#include "ui/quit_guard.h"
#include "ui/window_modes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {
constexpr int FIRST_DRAIN_MS = 100;
constexpr int DRAIN_INTERVAL_MS = 50;
} // namespace

TranslationDisplay::TranslationDisplay() {
    // 2. The operator window.
    root = std::make_unique<OperatorWindow>();
    _set_app_icon();
    prepare_window_for_overlay(root.get());
    // 3. The settings record.
    load_config();
    // 5-8. Caption area and control bar, built by the window; this object keeps its widgets.
    text_display = root->text_display;
    controls = root->controls;
    brand = root->brand;
    start_btn = root->start_btn;
    stop_btn = root->stop_btn;
    clear_btn = root->clear_btn;
    mute_btn = root->mute_btn;
    screen_btn = root->screen_btn;
    settings_btn = root->settings_btn;
    help_btn = root->help_btn;
    guide_btn = root->guide_btn;
    lang_menu = root->lang_menu;
    speak_chk = root->speak_chk;
    gain_label = root->gain_label;
    gain_scale = root->gain_scale;
    level_canvas = root->level_canvas;
    status_dot = root->status_dot;
    status = root->status;

    quick_lang = config.text("target_language", DEFAULT_TARGET_LANGUAGE);
    const int lang_index = lang_menu->findText(quick_lang);
    if (lang_index >= 0) {
        lang_menu->setCurrentIndex(lang_index);
    } else {
        // A name outside the catalogue (from a hand-edited file) is shown as stored.
        lang_menu->setCurrentIndex(-1);
        lang_menu->setPlaceholderText(quick_lang);
    }
    speak_var = config.flag("audio_out_enabled");
    speak_chk->setChecked(speak_var);

    mic_gain = read_mic_gain(config.get("mic_gain"));
    {
        const QSignalBlocker block(gain_scale);
        gain_scale->setValue(gain_to_slider(mic_gain));
    }
    gain_label->setText(gain_label_text(mic_gain));
    // The outputs and the engine's run supervisor, before the controls that use them.
    build_outputs();
    build_supervisor();
    // 8-9. The live controls, the level meter's 80 ms redraw, window modes, caption screen.
    build_operator_controls();
    start_idle_meter();

    // 10. Status row.
    _transient_timer.setSingleShot(true);
    _transient_timer.setTimerType(Qt::PreciseTimer);
    connect(&_transient_timer, &QTimer::timeout, this, &TranslationDisplay::_transient_status_over);
    set_status(READY_STATUS);

    // 12. Keys and the close request.
    bind_keys();

    // 13. First drain of the UI message queue.
    QTimer::singleShot(FIRST_DRAIN_MS, this, &TranslationDisplay::poll_queue);

    // 14-15. Caption server and relay publisher, when enabled.
    start_outputs_at_start_up();

    _wire_settings_and_help();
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

void TranslationDisplay::bind_keys() {
    quit_guard = std::make_unique<QuitGuard>(root.get(), is_running);
    connect(quit_guard.get(), &QuitGuard::quit_confirmed, this, &TranslationDisplay::quit);
    const auto bind = [this](Qt::Key key, auto&& action) {
        auto* shortcut = new QShortcut(QKeySequence(key), root.get());
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::forward<decltype(action)>(action));
    };
    bind(Qt::Key_Escape, [this] { quit_guard->request(QuitRequest::EscapeKey); });
    bind(Qt::Key_F2, [this] { toggle_overlay(); });
    bind(Qt::Key_F11, [this] { toggle_fullscreen(); });
    // The keys press the buttons, so they do exactly what a click does and nothing while the
    // button is disabled.
    bind(Qt::Key_F5, [this] { clear_btn->click(); });
    bind(Qt::Key_F6, [this] { mute_btn->click(); });
    bind(Qt::Key_F9, [this] {
        if (stop_btn->isEnabled()) {
            stop_btn->click();
        } else if (start_btn->isEnabled()) {
            start_btn->click();
        }
    });
    connect(root.get(), &OperatorWindow::close_requested, this,
            [this] { quit_guard->request(QuitRequest::CloseButton); });
}

void TranslationDisplay::run() {
    root->show();
    QApplication::exec();
}

void TranslationDisplay::quit() {
    is_running = false;
    // exit() rather than quit(): quit() would first ask every window to close, and the
    // operator window turns a close request into this very call.
    QCoreApplication::exit(0);
}

void TranslationDisplay::load_config() {
    config.replace(load_config_file());
}

void TranslationDisplay::poll_queue() {
    // Everything queued is handled in this drain, also what arrives while it runs, so a burst
    // of fragments shows at once.
    while (auto item = text_queue.try_take()) {
        handle_queue_item(*item);
    }
    QTimer::singleShot(DRAIN_INTERVAL_MS, this, &TranslationDisplay::poll_queue);
}

void TranslationDisplay::handle_queue_item(const QString& raw) {
    const QueueItem item = classify_queue_item(raw);
    switch (item.kind) {
    case QueueItemKind::Error:
    case QueueItemKind::Status:
        set_status(item.text);
        break;
    case QueueItemKind::Ready:
        if (_running_status && !_running_status->isEmpty()) {
            set_status(*_running_status);
        }
        break;
    case QueueItemKind::Caption:
        // Also while captions are hidden: the operator keeps following, dimmed (the outputs
        // stay blank through the live caption state).
        text_display->append_caption(item.text);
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

void TranslationDisplay::_update_status_dot() {
    const bool ready = is_running.load() && _session_ready.load();
    const StatusShown look = status_shown(status_var, _status_rule.transient_shown(), ready);
    status_text_var = look.text;
    if (status) {
        status->setText(status_text_var);
        if (status->property("text_colour").toString() != look.text_colour) {
            status->setProperty("text_colour", look.text_colour);
            status->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }").arg(look.text_colour, BAR_BG));
        }
    }
    if (status_dot) {
        status_dot->set_colour(QColor(look.dot_colour));
    }
}

// --- settings dialog, help, notices, update check ---

void TranslationDisplay::_wire_settings_and_help() {
    connect(settings_btn, &QPushButton::clicked, this, &TranslationDisplay::show_settings);
    connect(help_btn, &QPushButton::clicked, this, &TranslationDisplay::show_help);
    connect(guide_btn, &QPushButton::clicked, this, &TranslationDisplay::open_online_guide);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), root.get());
    f1->setContext(Qt::WindowShortcut);
    connect(f1, &QShortcut::activated, this, &TranslationDisplay::show_settings);
}

void TranslationDisplay::_start_notice_and_update_check() {
    if (!config.flag("ai_notice_shown")) {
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
    // Check key: one connection with the key typed and the languages chosen so far.
    auto* key_check = new KeyCheck(dialog);
    connect(dialog, &SettingsDialog::check_key_requested, key_check, [this, dialog, key_check](const QString& key) {
        const SessionSetup setup =
            build_session_setup(config, dialog->from_combo->currentText(), dialog->lang_combo->currentText());
        key_check->start(live_api_base(config), key, setup_message_bytes(setup));
    });
    connect(key_check, &KeyCheck::finished, dialog, &SettingsDialog::show_key_check_result);
    // Modeless and not waiting here: the operator window's controls, the UI thread's timers,
    // the queue drain and any running run carry on while the operator edits.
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
    // 1.
    if (start_run && settings_hooks.stop_translation) {
        settings_hooks.stop_translation();
    }
    // 2. One change under the record's lock, device_index included.
    config.merge(result);
    // 3-4. The quick switches follow the dialog; set from code, their handlers stay quiet.
    const auto speak = result.find("audio_out_enabled");
    const bool speak_on = speak != result.end() && json_truthy(*speak);
    if (operator_controls) {
        operator_controls->set_quick_lang(text_of("target_language"));
        operator_controls->set_speak_var(speak_on);
    } else {
        quick_lang = text_of("target_language");
        const QSignalBlocker block_lang(lang_menu);
        const int index = lang_menu->findText(quick_lang);
        lang_menu->setCurrentIndex(index);
        if (index < 0) {
            lang_menu->setPlaceholderText(quick_lang);
        }
        speak_var = speak_on;
        const QSignalBlocker block_speak(speak_chk);
        speak_chk->setChecked(speak_var);
    }
    // 5-7.
    if (settings_hooks.setup_propresenter) {
        settings_hooks.setup_propresenter(result);
    }
    if (settings_hooks.restart_obs_server) {
        settings_hooks.restart_obs_server();
    }
    if (settings_hooks.restart_cloud_overlay) {
        settings_hooks.restart_cloud_overlay();
    }
    // 8. The device chosen in the dialog, not resolved again.
    const auto device = result.find("device_index");
    if (start_run && settings_hooks.start_translation && device != result.end() && device->is_number_integer()) {
        settings_hooks.start_translation(device->get<int>(), text_of("source_language"),
                                         text_of("target_language"));
    }
}

void TranslationDisplay::show_help() {
    ::show_help(root.get());
}

void TranslationDisplay::open_online_guide() {
    // Whatever the browser does, nothing is reported.
    QDesktopServices::openUrl(QUrl(GUIDE_URL));
}

void TranslationDisplay::_show_ai_notice() {
    show_ai_notice(root.get(), config,
                   [](const std::string& key, const Json& value) { save_config_key(key, value); });
}

UpdateCheck* TranslationDisplay::_check_for_update() {
    auto* check = new UpdateCheck(this);
    const QString base = update_base_url(config.get("server_url"), SERVER_URL);
    connect(check, &UpdateCheck::offer, this, [this](const UpdateOffer& offer) {
        // Counted from the moment the manifest was read; dropped if the application has gone.
        QTimer::singleShot(UPDATE_PROMPT_DELAY, this, [this, offer] { _show_update_prompt(offer); });
    });
    connect(check, &UpdateCheck::finished, check, &QObject::deleteLater);
    check->start(manifest_url(base), APP_VERSION, download_page_url());
    return check;
}

void TranslationDisplay::_show_update_prompt(const UpdateOffer& offer) {
    open_message_box(root.get(), QMessageBox::Question, UPDATE_PROMPT_TITLE, update_prompt_body(offer),
                     QMessageBox::Yes | QMessageBox::No, [this, offer](QMessageBox::StandardButton answer) {
                         if (answer == QMessageBox::Yes) {
                             QDesktopServices::openUrl(QUrl(offer.url));
                         }
                         set_status(update_status_text(offer.latest, vendor_site_host()));
                     });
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
