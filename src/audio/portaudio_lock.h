#pragma once

#include <portaudio.h>

#include <chrono>
#include <mutex>

// PortAudio's library-wide calls (initialise, terminate, device queries, opening and closing
// streams) must never run on two threads at once. Everyone takes this one lock around them,
// and never around a blocking read or write.
std::timed_mutex& portaudio_mutex();

// For a process about to end without tearing down: waits (up to `wait`) until no thread is
// inside one of those calls and keeps the lock, so none starts before the end. A device probe
// opens lock stores that other programs share (on Linux, the JACK client library's in
// /dev/shm); a process that ends in the middle of one leaves it locked, and every later device
// listing on the machine then waits for ever. False when the wait ran out.
bool hold_portaudio_for_exit(std::chrono::milliseconds wait);

// Pa_Initialize, for a caller that holds portaudio_mutex(). PortAudio probes the devices at the
// first initialisation; on Linux that opens every PCM the ALSA configuration lists, and ALSA
// keeps each plugin library it loaded for that (an AC-3 encoder with its codec libraries, JACK,
// several sound-server clients: about 11 MB resident) and the parsed configuration until
// PortAudio's last termination. The device list PortAudio made stays; the cache is let go
// right after the probe, and a stream opened later loads just its own plugin. Streams already
// open keep theirs: ALSA counts the references of its loaded plugins.
// The first call also routes ALSA's and JACK's own error chatter to the debug log
// (vannor.audio.library), out of the terminal; the application's own messages stay.
PaError initialise_portaudio();
