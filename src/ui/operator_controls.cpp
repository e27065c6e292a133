#include "ui/operator_controls.h"

#include "common/language_catalogue.h"
#include "ui/caption_text_area.h"
#include "ui/operator_window.h"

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

QString gain_report_text(double gain) {
    return QStringLiteral("Gain %1×").arg(gain, 0, 'f', 1);
}

QString gain_slider_report(int position) {
    return QString::number(slider_to_gain(position), 'f', 1);
}

OperatorControls::OperatorControls(const OperatorControlWidgets& widgets, const OperatorControlState& state,
                                   QWidget* window, QObject* parent)
    : QObject(parent), w_(widgets), s_(state), window_(window) {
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

void OperatorControls::restore_status() {
    if (const auto text = s_.run.restored_status()) {
        Q_EMIT status_changed(*text);
    }
}

void OperatorControls::clear_output() {
    // Blank every output on both presses, so Show also starts from nothing. The operator's own
    // window keeps its text (dimmed while hidden): the operator must still see what is said.
    // The caption on show ends first (it reaches the record as shown, or as said while hidden).
    const bool hidden = !s_.caption.captions_hidden();
    s_.caption.end_caption_and_set_hidden(hidden, SteadyClock::now());
    s_.caption.reset();
    Q_EMIT outputs_cleared();
    w_.text_display->set_captions_off(hidden);
    if (hidden) {
        w_.clear_btn->setText(SHOW_TEXT);
        Q_EMIT status_changed(CAPTIONS_HIDDEN_STATUS);
    } else {
        w_.clear_btn->setText(CLEAR_TEXT);
        restore_status();
    }
}

void OperatorControls::toggle_mute() {
    const bool now_muted = !s_.muted.load();
    s_.muted = now_muted;
    w_.text_display->set_muted(now_muted);
    if (now_muted) {
        w_.mute_btn->setText(UNMUTE_TEXT);
        Q_EMIT status_changed(MUTED_STATUS);
    } else {
        w_.mute_btn->setText(MUTE_TEXT);
        restore_status();
    }
}

void OperatorControls::_quick_lang_changed() {
    const QString chosen = w_.lang_menu->currentText();
    if (chosen.isEmpty()) {
        return;
    }
    quick_lang_ = chosen;
    s_.config.set(settings_keys::TARGET_LANGUAGE, chosen.toStdString());
    Q_EMIT setting_changed(settings_keys::TARGET_LANGUAGE.name, chosen.toStdString());
    if (s_.run.is_running.load()) {
        Q_EMIT restart_requested(chosen);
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
    Q_EMIT setting_changed(settings_keys::AUDIO_OUT_ENABLED.name, on);
    if (s_.run.is_running.load()) {
        Q_EMIT restart_requested(s_.config.text(settings_keys::TARGET_LANGUAGE));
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
    Q_EMIT setting_changed(settings_keys::MIC_GAIN.name, s_.mic_gain.load());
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
