#include "settings/portaudio_lock.h"

std::mutex& portaudio_mutex() {
    static std::mutex mutex;
    return mutex;
}
