// Prints the labels the settings dialog's pickers would list right now, one per line:
// "in<TAB>{label}" for inputs, "out<TAB>{label}" for outputs. For scripts that drive the real
// binary and need to know the rig's device indexes.
#include "audio/audio_devices.h"

#include <cstdio>

int main() {
    try {
        for (const QString& label : load_devices(Json::object()).labels) {
            std::printf("in\t%s\n", label.toUtf8().constData());
        }
        for (const QString& label : load_output_devices(std::nullopt).labels) {
            std::printf("out\t%s\n", label.toUtf8().constData());
        }
    } catch (const AudioDeviceError& e) {
        std::fprintf(stderr, "audio devices: %s\n", e.what());
        return 1;
    }
    return 0;
}
