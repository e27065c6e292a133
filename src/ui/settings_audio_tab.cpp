// The settings dialog's "Audio" tab: the input, the noise gate and the spoken translation's output.
#include "ui/settings_dialog.h"

#include "common/look.h"
#include "common/message_box.h"
#include "common/when_finished.h"
#include "settings/settings_keys.h"
#include "ui/settings_dialog_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace settings_dialog_parts;

namespace {

// Both the slider's range and the clamp in set_gate_threshold() end here, so a higher saved
// threshold shows as 0.6.
constexpr double GATE_MAX = 0.6;

const QString HINT_A1 = QStringLiteral(
    "Best results come from your mixer/audio interface, not the built-in mic. A clean speech signal (no "
    "music) translates best.");

const QString HINT_A2 = QStringLiteral(
    "Raise the threshold until quiet background noise stops triggering it, but the speaker still comes "
    "through. Watch the 🎙 meter in the main window while you talk.");

const QString HINT_A3 = QStringLiteral(
    "Send the spoken translation to headphones, a PA zone, or a virtual audio device (e.g. BlackHole) to "
    "route it into OBS.");

// A device picker shows the names alone; each item keeps its whole label ("3: USB Audio") as its
// data, so the index it was listed under is what is stored. A name listed again is numbered
// ("USB Audio (2)"), so two alike can be told apart.
void fill_picker(QComboBox* combo, const PickerSelection& selection) {
    // Emptied first, so filling the picker again replaces the old list instead of adding to it.
    combo->clear();
    QHash<QString, int> seen;
    for (const QString& label : selection.labels) {
        const DeviceLabelParts parts = parse_device_label(label);
        // A name not seen yet starts at 0, so its first listing counts as 1 and stays plain. "3:
        // USB Audio" followed by "5: USB Audio" shows as "USB Audio" and "USB Audio (2)", each
        // with its own label as data.
        const int times = ++seen[parts.name];
        combo->addItem(times == 1 ? parts.name : QStringLiteral("%1 (%2)").arg(parts.name).arg(times), label);
    }
    // Set last, because adding the first item can select it by itself. The position counts through
    // the labels, which have the same order as the items; -1 selects nothing and lets the
    // placeholder show.
    combo->setCurrentIndex(selection.selected);
}

} // namespace

// Each widget is created before the saved value or device list is loaded into it, since the
// loaders write straight to the member pointers.
QWidget* SettingsDialog::build_audio_tab() {
    QWidget* tab = new_tab();
    QVBoxLayout* layout = tab_layout(tab);

    device_combo = new_picker();
    _field(tab, QStringLiteral("Microphone:"))->layout()->addWidget(device_combo);
    load_devices();
    _hint(tab, HINT_A1);

    gate_chk = new QCheckBox(QStringLiteral("Only pick up the speaker (noise gate)"));
    gate_chk->setChecked(saved_flag(config_data, keys::NOISE_GATE));
    place(layout, gate_chk, PADX, 12, PADX, 0);

    auto* gate_row = new QWidget;
    auto* gate_box = new QHBoxLayout(gate_row);
    gate_box->setContentsMargins(PADX, 4, PADX, 0);
    gate_box->setSpacing(0);
    auto* gate_label = new QLabel(QStringLiteral("Threshold:"));
    gate_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    gate_label->setFixedWidth(char_width(gate_label) * 12);
    gate_box->addWidget(gate_label);
    gate_scale = new QSlider(Qt::Horizontal);
    // The range has to be set before the saved threshold: a slider cuts any value to its current
    // range, which is 0 to 99 by default.
    gate_scale->setRange(0, static_cast<int>(GATE_MAX * GATE_STEPS_PER_UNIT));
    // With GATE_STEPS_PER_UNIT a multiple of 1000, an arrow key moves the threshold by 0.001 and a
    // page step by 0.01. build_result() rounds to the same three decimals.
    gate_scale->setSingleStep(GATE_STEPS_PER_UNIT / 1000);
    gate_scale->setPageStep(GATE_STEPS_PER_UNIT / 100);
    gate_box->addWidget(gate_scale, 1);
    gate_box->addSpacing(8);
    layout->addWidget(gate_row);
    // A missing key and a value that gives no number both end at the fallback.
    const auto saved_gate = config_data.find(keys::GATE_THRESHOLD.name);
    set_gate_threshold(saved_gate == config_data.end()
                           ? keys::GATE_THRESHOLD.fallback
                           : json_number(*saved_gate).value_or(keys::GATE_THRESHOLD.fallback));
    // The threshold means nothing while the gate is off: it looks so (its value is kept).
    gate_row->setEnabled(gate_chk->isChecked());
    // toggled comes only when the box changes, so the initial state is set separately above.
    connect(gate_chk, &QCheckBox::toggled, gate_row, &QWidget::setEnabled);
    _hint(tab, HINT_A2);

    place(layout, separator(), PADX, 14, PADX, 14);

    aout_chk = new QCheckBox(QStringLiteral("Speak the translation with an AI voice"));
    aout_chk->setChecked(saved_flag(config_data, keys::AUDIO_OUT_ENABLED));
    place(layout, aout_chk, PADX, 0, PADX, 0);

    aout_combo = new_picker();
    _field(tab, QStringLiteral("Voice output:"))->layout()->addWidget(aout_combo);
    // Stays empty when the key is missing, holds no integer (build_result() stores null when no
    // output is chosen) or does not fit an int: 3000000000 is dropped rather than cut to another
    // device's index.
    std::optional<int> saved_out;
    const auto out = config_data.find(keys::AUDIO_OUT_DEVICE.name);
    if (out != config_data.end() && out->is_number_integer()) {
        const auto v = out->get<long long>();
        if (v >= INT_MIN && v <= INT_MAX) {
            saved_out = static_cast<int>(v);
        }
    }
    load_output_devices(saved_out);
    _hint(tab, HINT_A3);
    layout->addStretch(1);
    return tab;
}

// When listing fails, the selection keeps its defaults and the picker is still refilled, so no
// devices from an earlier listing remain. A later success clears the error from the placeholder.
void SettingsDialog::load_devices() {
    PickerSelection selection;
    try {
        selection = devices_->inputs(config_data);
        device_combo->setPlaceholderText(QString());
    } catch (const AudioDeviceError& e) {
        // Left empty, so Start asks for a device; the reason shows in the picker.
        device_combo->setPlaceholderText(
            QStringLiteral("Audio devices unavailable: %1").arg(QString::fromUtf8(e.what())));
    }
    fill_picker(device_combo, selection);
}

void SettingsDialog::load_output_devices(std::optional<int> saved_index) {
    PickerSelection selection;
    try {
        selection = devices_->outputs(saved_index);
        aout_combo->setPlaceholderText(QString());
    } catch (const AudioDeviceError& e) {
        aout_combo->setPlaceholderText(
            QStringLiteral("Audio devices unavailable: %1").arg(QString::fromUtf8(e.what())));
    }
    fill_picker(aout_combo, selection);
}

double SettingsDialog::gate_threshold() const {
    // The cast comes before the division: dividing two integers would turn each threshold below 1
    // into 0.
    return static_cast<double>(gate_scale->value()) / GATE_STEPS_PER_UNIT;
}

void SettingsDialog::set_gate_threshold(double value) {
    const double clamped = std::clamp(value, 0.0, GATE_MAX);
    // Rounded to the nearest step, because a plain cast would drop a product that lands just under
    // a whole step to the step below.
    gate_scale->setValue(static_cast<int>(std::lround(clamped * GATE_STEPS_PER_UNIT)));
}
