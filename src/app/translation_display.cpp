#include "app/translation_display.h"

#include "app/caption_text_area.h"
#include "app/look.h"
#include "app/operator_window.h"
#include "app/queue_item.h"
#include "app/status_dot.h"
#include "app/status_line.h"
#include "engine/language_catalogue.h"
#include "settings/settings_store.h"
#include "ui/caption_screen.h"
#include "ui/level_meter_driver.h"
#include "ui/operator_controls.h"
#include "ui/window_modes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QShortcut>
#include <QSlider>
#include <QTimer>

namespace {
constexpr int FIRST_DRAIN_MS = 100;
constexpr int DRAIN_INTERVAL_MS = 50;
} // namespace

TranslationDisplay::TranslationDisplay() {
    // 2. The operator window.
    root = std::make_unique<OperatorWindow>();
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
    // 8-9. The live controls, the level meter's 80 ms redraw, window modes, caption screen.
    build_operator_controls();

    // 10. Status row.
    set_status(READY_STATUS);

    // 12. Keys and the close request.
    bind_keys();
    connect(root.get(), &OperatorWindow::close_requested, this, &TranslationDisplay::quit);

    // 13. First drain of the UI message queue.
    QTimer::singleShot(FIRST_DRAIN_MS, this, &TranslationDisplay::poll_queue);
}

TranslationDisplay::~TranslationDisplay() = default;

void TranslationDisplay::bind_keys() {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), root.get());
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &TranslationDisplay::quit);
    auto* overlay = new QShortcut(QKeySequence(Qt::Key_F2), root.get());
    overlay->setContext(Qt::WindowShortcut);
    connect(overlay, &QShortcut::activated, this, &TranslationDisplay::toggle_overlay);
    auto* fullscreen = new QShortcut(QKeySequence(Qt::Key_F11), root.get());
    fullscreen->setContext(Qt::WindowShortcut);
    connect(fullscreen, &QShortcut::activated, this, &TranslationDisplay::toggle_fullscreen);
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
        // While captions are hidden the area stays blank, and the text never comes back.
        if (!captions_hidden) {
            text_display->append_caption(item.text);
        }
        break;
    }
}

void TranslationDisplay::set_status(const QString& text) {
    status_var = text;
    _update_status_dot();
}

void TranslationDisplay::_update_status_dot() {
    const StatusAppearance look = status_appearance(status_var);
    status_text_var = look.visible_text;
    if (status) {
        status->setText(status_text_var);
    }
    if (status_dot) {
        status_dot->set_colour(QColor(look.dot_colour));
    }
}
