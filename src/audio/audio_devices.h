#pragma once

#include "settings/settings_record.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

// Audio device discovery. Nothing is cached: every call enumerates anew under the PortAudio
// lock, so a device plugged in since the last call is seen.

struct AudioDevice {
    int index = 0;
    QString name;
    int max_input_channels = 0;
    int max_output_channels = 0;
};

struct DeviceList {
    std::vector<AudioDevice> devices;  // every device, ascending index
    std::optional<int> default_output; // only filled when asked for
};

// PortAudio could not be initialised or a device query failed.
class AudioDeviceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Pa_Initialize, list, Pa_Terminate, all under portaudio_mutex(). Throws AudioDeviceError.
DeviceList enumerate_devices(bool with_default_output = false);

// One PortAudio initialisation held for a scope. PortAudio counts its initialisations and
// probes the devices only at the first one (on Linux that opens every ALSA device the system
// configures, loading each plugin), so what is enumerated or opened while an instance is held
// reuses that probe: resolving a device and opening it under one instance probes once, not
// twice, and the index resolved is the index opened.
class PortAudioInstance {
  public:
    PortAudioInstance();
    ~PortAudioInstance();
    PortAudioInstance(const PortAudioInstance&) = delete;
    PortAudioInstance& operator=(const PortAudioInstance&) = delete;
    // False when PortAudio could not be initialised; callers then go on as without it.
    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
};
std::vector<AudioDevice> input_devices(const DeviceList& list);
std::vector<AudioDevice> output_devices(const DeviceList& list);

// "{i}: {name}"
QString device_label(const AudioDevice& device);
QStringList device_labels(const std::vector<AudioDevice>& devices);

// Reading a label back: the index is the integer before the first colon, the name the text
// after it with surrounding white space removed (names may hold colons themselves).
struct DeviceLabelParts {
    std::optional<int> index;
    QString name;
};
DeviceLabelParts parse_device_label(const QString& label);

// The input resolution order over a given input list: saved name (exact) at the saved index
// (two inputs may share a name), saved name, saved index (JSON integers only), a
// Focusrite/Scarlett interface, then the first input.
std::optional<int> resolve_input_device(const std::vector<AudioDevice>& inputs, const Json& saved_name,
                                        const Json& saved_index);

// `find_device`: enumerates and resolves against `audio_in_name` / `audio_in_device`.
// Throws AudioDeviceError when PortAudio fails; returns nothing when there is no input at all.
std::optional<int> find_device(const SettingsRecord& config);

// What a picker shows: its labels and the position to select (-1: nothing).
struct PickerSelection {
    QStringList labels;
    int selected = -1;
};

PickerSelection select_input_label(const QStringList& labels, const Json& saved_name,
                                   const Json& saved_index);
PickerSelection select_output_label(const QStringList& labels, std::optional<int> saved_index,
                                    std::optional<int> default_output);

// The settings dialog's two pickers, enumerating anew. Throw AudioDeviceError.
PickerSelection load_devices(const Json& config_data);
PickerSelection load_output_devices(std::optional<int> saved_index);
