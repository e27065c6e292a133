#include "settings/portaudio_lock.h"

#if defined(VANNOR_HAVE_ALSA)
#include <alsa/asoundlib.h>
#include <malloc.h>
#endif

std::timed_mutex& portaudio_mutex() {
    static std::timed_mutex mutex;
    return mutex;
}

bool hold_portaudio_for_exit(std::chrono::milliseconds wait) {
    // Never unlocked: the process ends while holding it.
    return portaudio_mutex().try_lock_for(wait);
}

PaError initialise_portaudio() {
    const PaError err = Pa_Initialize();
#if defined(VANNOR_HAVE_ALSA)
    if (err == paNoError) {
        // Every stream open and close runs under the lock the caller holds, so no ALSA device
        // is being opened meanwhile; reads on open streams do not use the global configuration.
        snd_config_update_free_global();
        // What the probe's parsing and the unloaded plugins left free in the heap goes back too.
        malloc_trim(0);
    }
#endif
    return err;
}
