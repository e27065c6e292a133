#pragma once

#include <mutex>

// PortAudio's library-wide calls (initialise, terminate, device queries, opening and closing
// streams) must never run on two threads at once. Everyone takes this one lock around them,
// and never around a blocking read or write.
std::mutex& portaudio_mutex();
