#include "ui/operator_controls.h"

#include "ui/caption_text_area.h"
#include "ui/operator_window.h"
#include "engine/language_catalogue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QWidget>

#include <cmath>
#include <exception>

QString gain_report_text(double gain) {
    return QStringLiteral("Gain %1×").arg(gain, 0, 'f', 1);
}

QString gain_slider_report(int position) {
    return QString::number(slider_to_gain(position), 'f', 1);
}

OperatorControls::OperatorControls(const OperatorControlWidgets& widgets, const OperatorControlState& state,
                                   OperatorControlHooks hooks, QWidget* window, QObject* parent)
    : QObject(parent), w_(widgets), s_(state), hooks_(std::move(hooks)), window_(window) {
    _gain_save_job.setSingleShot(true);
    _gain_save_job.setInterval(GAIN_SAVE_DELAY_MS);
    connect(&_gain_save_job, &QTimer::timeout, this, &OperatorControls::save_gain_now);

    connect(w_.clear_btn, &QPushButton::clicked, this, &OperatorControls::clear_output);
    connect(w_.mute_btn, &QPushButton::clicked, this, &OperatorControls::toggle_mute);
    // activated, not currentIndexChanged: only the operator's pick, also of the entry shown.
    connect(w_.lang_menu, &QComboBox::activated, this, [this](int) { _quick_lang_changed(); });
    // clicked, not toggled: setChecked from code stays silent.
    connect(w_.speak_chk, &QCheckBox::clicked, this, [this](bool) { _quick_speak_changed(); });
    // Tracking is on, so a drag reports every step.
    w_.gain_scale->setTracking(true);
    connect(w_.gain_scale, &QSlider::valueChanged, this,
            [this](int position) { _gain_changed(gain_slider_report(position)); });

    if (window_) {
        window_->installEventFilter(this);
    }
    set_quick_lang(s_.config.text(settings_keys::TARGET_LANGUAGE));
    set_speak_var(s_.config.flag(settings_keys::AUDIO_OUT_ENABLED));
}

bool OperatorControls::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Show && !gain_reported_) {
        // Once the window shows, the slider reports its position as if moved, so mic_gain
        // equals what the slider shows (the stored gain limited and rounded) and gets saved.
        gain_reported_ = true;
        window_->removeEventFilter(this);
        _gain_changed(gain_slider_report(w_.gain_scale->value()));
    }
    return QObject::eventFilter(watched, event);
}

void OperatorControls::set_status(const QString& text) {
    if (hooks_.set_status) {
        hooks_.set_status(text);
    }
}

void OperatorControls::restore_status() {
    if (const auto text = s_.run.restored_status()) {
        set_status(*text);
    }
}

void OperatorControls::save_key(const std::string& key, const Json& value) {
    if (hooks_.save_config_key) {
        hooks_.save_config_key(key, value);
    }
}

void OperatorControls::clear_output() {
    // Blank every output on both presses, so Show also starts from nothing. The operator's own
    // window keeps its text (dimmed while hidden): the operator must still see what is said.
    s_.caption.reset();
    if (hooks_.drop_queued_speech) {
        hooks_.drop_queued_speech();
    }
    if (hooks_.clear_propresenter) {
        hooks_.clear_propresenter();
    }
    const bool hidden = !s_.caption.captions_hidden();
    s_.caption.set_captions_hidden(hidden);
    w_.text_display->set_captions_off(hidden);
    if (hidden) {
        w_.clear_btn->setText(SHOW_TEXT);
        set_status(CAPTIONS_HIDDEN_STATUS);
    } else {
        w_.clear_btn->setText(CLEAR_TEXT);
        restore_status();
    }
}

void OperatorControls::toggle_mute() {
    const bool now_muted = !s_.muted.load();
    s_.muted = now_muted;
    if (now_muted) {
        w_.mute_btn->setText(UNMUTE_TEXT);
        set_status(MUTED_STATUS);
    } else {
        w_.mute_btn->setText(MUTE_TEXT);
        restore_status();
    }
}

void OperatorControls::restart_run(const QString& target_language) {
    std::optional<int> device = s_.run.current_device;
    if (!device && hooks_.find_device) {
        try {
            device = hooks_.find_device();
        } catch (const std::exception&) {
            // No way to list devices: the run stops and stays stopped.
            device.reset();
        }
    }
    if (hooks_.stop_translation) {
        hooks_.stop_translation();
    }
    if (device && hooks_.start_translation) {
        hooks_.start_translation(*device, s_.config.text(settings_keys::SOURCE_LANGUAGE), target_language);
    }
}

void OperatorControls::_quick_lang_changed() {
    const QString chosen = w_.lang_menu->currentText();
    if (chosen.isEmpty()) {
        return;
    }
    quick_lang_ = chosen;
    s_.config.set(settings_keys::TARGET_LANGUAGE, chosen.toStdString());
    save_key(settings_keys::TARGET_LANGUAGE.name, chosen.toStdString());
    if (s_.run.is_running.load()) {
        restart_run(chosen);
    }
    // The chosen name shows plain, not as a highlighted selection.
    if (QLineEdit* edit = w_.lang_menu->lineEdit()) {
        edit->deselect();
    }
    w_.lang_menu->clearFocus();
}

void OperatorControls::_quick_speak_changed() {
    const bool on = w_.speak_chk->isChecked();
    speak_var_ = on;
    s_.config.set(settings_keys::AUDIO_OUT_ENABLED, on);
    save_key(settings_keys::AUDIO_OUT_ENABLED.name, on);
    if (s_.run.is_running.load()) {
        restart_run(s_.config.text(settings_keys::TARGET_LANGUAGE));
    }
}

void OperatorControls::_gain_changed(const QString& value) {
    bool ok = false;
    const double gain = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(gain)) {
        return;
    }
    s_.mic_gain = gain;
    w_.gain_label->setText(gain_report_text(gain));
    s_.config.set(settings_keys::MIC_GAIN, gain);
    // A drag writes the file once, 600 ms after its last step; start() restarts a pending one.
    _gain_save_job.start();
}

void OperatorControls::save_gain_now() {
    save_key(settings_keys::MIC_GAIN.name, s_.mic_gain.load());
}

void OperatorControls::set_quick_lang(const QString& name) {
    quick_lang_ = name;
    const QSignalBlocker block(w_.lang_menu);
    const int index = w_.lang_menu->findText(name);
    w_.lang_menu->setCurrentIndex(index);
    if (index < 0) {
        // A name outside the catalogue (from a hand-edited file) is shown as stored.
        w_.lang_menu->setPlaceholderText(name);
    }
}

void OperatorControls::set_speak_var(bool on) {
    speak_var_ = on;
    const QSignalBlocker block(w_.speak_chk);
    w_.speak_chk->setChecked(on);
}
