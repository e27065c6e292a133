/*
 * Lists PortAudio devices and turns a saved choice into either a device index to open or a row to
 * select in a picker. Each enumeration is a complete initialise, query and terminate cycle under
 * the shared lock, and what follows works on the copied result without touching PortAudio. The
 * list is filtered by direction and then either matched directly or turned into "index: name"
 * labels, which are parsed back for matching. Input matching goes from the most specific saved
 * data to the least, ending at the first entry, so a non-empty list always gives a choice.
 */
#include "audio/audio_devices.h"

#include "audio/portaudio_lock.h"

#include <portaudio.h>

namespace {

// An empty string counts as no name, so matching moves on to the saved index instead of looking
// for a nameless device.
bool saved_name_usable(const Json& saved_name) {
    return saved_name.is_string() && !saved_name.get_ref<const std::string&>().empty();
}

// Accepts JSON integers only: 3 gives 3, while 3.0, "3" and null give nothing, which makes callers
// skip their index rules.
std::optional<long long> saved_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        return static_cast<long long>(value.get<unsigned long long>());
    }
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    return std::nullopt;
}

bool names_preferred_interface(const QString& text) {
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("scarlett")) || lower.contains(QLatin1String("focusrite"));
}

// The first label that begins with the index in decimal directly followed by a colon, so that
// index 1 never picks the label of device 12.
int label_with_index(const QStringList& labels, long long index) {
    const QString prefix = QString::number(index) + QLatin1Char(':');
    for (int i = 0; i < labels.size(); ++i) {
        if (labels.at(i).startsWith(prefix)) {
            return i;
        }
    }
    return -1;
}

} // namespace

// The lock is held only while initialising, not for the object's lifetime, so enumerate_devices
// can take it again while an instance exists.
PortAudioInstance::PortAudioInstance() {
    std::lock_guard lock(portaudio_mutex());
    ok_ = initialise_portaudio() == paNoError;
}

PortAudioInstance::~PortAudioInstance() {
    // Only a successful initialisation is paired with Pa_Terminate; an extra call would take away
    // a count that another holder relies on.
    if (ok_) {
        std::lock_guard lock(portaudio_mutex());
        Pa_Terminate();
    }
}

DeviceList enumerate_devices(bool with_default_output) {
    std::lock_guard lock(portaudio_mutex());
    PaError err = initialise_portaudio();
    if (err != paNoError) {
        throw AudioDeviceError(Pa_GetErrorText(err));
    }
    DeviceList list;
    if (with_default_output) {
        const PaDeviceIndex def = Pa_GetDefaultOutputDevice();
        // Negative results stand for no device or an error, and both leave default_output empty.
        if (def != paNoDevice && def >= 0) {
            list.default_output = def;
        }
    }
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) {
        // A negative count is an error code. The initialisation above succeeded, so it has to be
        // balanced before the throw leaves the function.
        Pa_Terminate();
        throw AudioDeviceError(Pa_GetErrorText(count));
    }
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info) {
            // A skipped entry leaves a gap, so a device's position in the vector can differ from
            // its PortAudio index; use the index field.
            continue;
        }
        // The name is copied into a QString here because PortAudio's own device records do not
        // outlive the final Pa_Terminate.
        list.devices.push_back(AudioDevice{i, QString::fromUtf8(info->name ? info->name : ""),
                                           info->maxInputChannels, info->maxOutputChannels});
    }
    Pa_Terminate();
    return list;
}

// Entries keep their PortAudio index after filtering. A device with channels in both directions
// appears in the input and the output list.
std::vector<AudioDevice> input_devices(const DeviceList& list) {
    std::vector<AudioDevice> out;
    for (const auto& d : list.devices) {
        if (d.max_input_channels > 0) {
            out.push_back(d);
        }
    }
    return out;
}

std::vector<AudioDevice> output_devices(const DeviceList& list) {
    std::vector<AudioDevice> out;
    for (const auto& d : list.devices) {
        if (d.max_output_channels > 0) {
            out.push_back(d);
        }
    }
    return out;
}

QString device_label(const AudioDevice& device) {
    // The name is substituted last, so a device name that itself contains "%1" is left as it is.
    return QStringLiteral("%1: %2").arg(device.index).arg(device.name);
}

QStringList device_labels(const std::vector<AudioDevice>& devices) {
    QStringList labels;
    for (const auto& d : devices) {
        labels << device_label(d);
    }
    return labels;
}

// "3: USB: Mic" gives index 3 and name "USB: Mic". Text without a colon becomes the name alone,
// and a non-numeric prefix leaves the index empty.
DeviceLabelParts parse_device_label(const QString& label) {
    DeviceLabelParts parts;
    const qsizetype colon = label.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        parts.name = label.trimmed();
        return parts;
    }
    bool ok = false;
    const int index = label.left(colon).trimmed().toInt(&ok);
    if (ok) {
        parts.index = index;
    }
    parts.name = label.mid(colon + 1).trimmed();
    return parts;
}

// Returns a PortAudio index, not a position in inputs. With "Mic" saved at 4, and inputs 2 "Mic"
// and 4 "Line", the name wins and the result is 2.
std::optional<int> resolve_input_device(const std::vector<AudioDevice>& inputs, const Json& saved_name,
                                        const Json& saved_index) {
    if (inputs.empty()) {
        return std::nullopt;
    }
    if (saved_name_usable(saved_name)) {
        const QString name = QString::fromStdString(saved_name.get<std::string>());
        // Two inputs of one name: the saved index tells them apart while it still holds.
        if (const auto index = saved_integer(saved_index)) {
            for (const auto& d : inputs) {
                if (d.name == name && d.index == *index) {
                    return d.index;
                }
            }
        }
        for (const auto& d : inputs) {
            if (d.name == name) {
                return d.index;
            }
        }
    }
    // Reached when no usable name was saved or no input bears it; the index then decides alone,
    // whatever that device is called.
    if (const auto index = saved_integer(saved_index)) {
        for (const auto& d : inputs) {
            if (d.index == *index) {
                return d.index;
            }
        }
    }
    for (const auto& d : inputs) {
        if (names_preferred_interface(d.name)) {
            return d.index;
        }
    }
    return inputs.front().index;
}

std::optional<int> find_device(const SettingsRecord& config) {
    const Json name = config.get(settings_keys::AUDIO_IN_NAME);
    const Json index = config.get(settings_keys::AUDIO_IN_DEVICE);
    return resolve_input_device(input_devices(enumerate_devices()), name, index);
}

// Follows the same order as resolve_input_device but works on label text and returns a row
// position; keep the two in step, or the picker shows a different device from the one resolved.
PickerSelection select_input_label(const QStringList& labels, const Json& saved_name,
                                   const Json& saved_index) {
    PickerSelection pick{labels, -1};
    if (labels.isEmpty()) {
        return pick;
    }
    if (saved_name_usable(saved_name)) {
        const QString name = QString::fromStdString(saved_name.get<std::string>());
        if (const auto index = saved_integer(saved_index)) {
            for (int i = 0; i < labels.size(); ++i) {
                const DeviceLabelParts parts = parse_device_label(labels.at(i));
                // A label without a numeric index has an empty parts.index and cannot match here.
                if (parts.name == name && parts.index == index) {
                    pick.selected = i;
                    return pick;
                }
            }
        }
        for (int i = 0; i < labels.size(); ++i) {
            if (parse_device_label(labels.at(i)).name == name) {
                pick.selected = i;
                return pick;
            }
        }
    }
    if (const auto index = saved_integer(saved_index)) {
        pick.selected = label_with_index(labels, *index);
        if (pick.selected >= 0) {
            return pick;
        }
    }
    for (int i = 0; i < labels.size(); ++i) {
        if (names_preferred_interface(labels.at(i))) {
            pick.selected = i;
            return pick;
        }
    }
    pick.selected = 0;
    return pick;
}

PickerSelection select_output_label(const QStringList& labels, std::optional<int> saved_index,
                                    std::optional<int> default_output) {
    PickerSelection pick{labels, -1};
    if (labels.isEmpty()) {
        return pick;
    }
    // The default counts only when nothing was saved. With saved 7, default 5 and labels for 3 and
    // 5, row 0 is selected, not the default's row.
    const std::optional<int> target = saved_index ? saved_index : default_output;
    if (target) {
        pick.selected = label_with_index(labels, *target);
    }
    if (pick.selected < 0) {
        pick.selected = 0;
    }
    return pick;
}

PickerSelection load_devices(const Json& config_data) {
    // A null value stands in for a missing key, so the name and index rules are both skipped. It
    // must outlive the references below, which may bind to it.
    const Json empty;
    const Json& name = config_data.is_object() && config_data.contains(settings_keys::AUDIO_IN_NAME.name)
                           ? config_data.at(settings_keys::AUDIO_IN_NAME.name)
                           : empty;
    const Json& index = config_data.is_object() && config_data.contains(settings_keys::AUDIO_IN_DEVICE.name)
                            ? config_data.at(settings_keys::AUDIO_IN_DEVICE.name)
                            : empty;
    return select_input_label(device_labels(input_devices(enumerate_devices())), name, index);
}

PickerSelection load_output_devices(std::optional<int> saved_index) {
    const DeviceList list = enumerate_devices(/*with_default_output=*/true);
    return select_output_label(device_labels(output_devices(list)), saved_index, list.default_output);
}
