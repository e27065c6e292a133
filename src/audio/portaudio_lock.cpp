#include "audio/portaudio_lock.h"

#include <QLoggingCategory>

#include <mutex>

#if defined(VANNOR_HAVE_ALSA)
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <malloc.h>

#include <cstdarg>
#include <cstdio>
#endif

Q_LOGGING_CATEGORY(audio_library_log, "vannor.audio.library", QtWarningMsg)

namespace {

#if defined(VANNOR_HAVE_ALSA)
// ALSA's and JACK's own reports of what their probe found missing (no sound card, no JACK
// server): thousands of lines on a machine without sound hardware, none of them the
// operator's business. They go to the debug log (QT_LOGGING_RULES="vannor.audio.library.debug=true").
void alsa_to_debug_log(const char* file, int line, const char* function, int err, const char* format, ...) {
    if (!audio_library_log().isDebugEnabled()) {
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qCDebug(audio_library_log, "ALSA %s:%d (%s) %s%s%s", file, line, function, text, err != 0 ? ": " : "",
            err != 0 ? snd_strerror(err) : "");
}

void jack_to_debug_log(const char* message) {
    qCDebug(audio_library_log, "JACK %s", message);
}
#endif

void quiet_audio_libraries() {
#if defined(VANNOR_HAVE_ALSA)
    snd_lib_error_set_handler(&alsa_to_debug_log);
    // JACK comes with PortAudio where it was built with it; looked up, not linked, so a
    // PortAudio without it needs nothing.
    using SetHandler = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (void* symbol = dlsym(RTLD_DEFAULT, name)) {
            reinterpret_cast<SetHandler>(symbol)(&jack_to_debug_log);
        }
    }
#endif
}

} // namespace

std::timed_mutex& portaudio_mutex() {
    static std::timed_mutex mutex;
    return mutex;
}

bool hold_portaudio_for_exit(std::chrono::milliseconds wait) {
    // Never unlocked: the process ends while holding it.
    return portaudio_mutex().try_lock_for(wait);
}

PaError initialise_portaudio() {
    static std::once_flag quiet;
    std::call_once(quiet, &quiet_audio_libraries);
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
