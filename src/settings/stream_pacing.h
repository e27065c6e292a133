#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// PortAudio's blocking reads and writes on the ALSA pulse plugin poll in a tight loop while the
// buffer is not yet ready (the plugin keeps its descriptor readable), which costs a large share
// of a core for nothing. Waiting here first, asleep, lets the blocking call return at once.
//
// Sleeps until `available()` reports at least `frames` frames, reports an error (below zero),
// `stop` is set, or `limit` has passed; returns the last count seen. Each sleep lasts as long
// as the missing frames take at `sample_rate`, and a little more, so that one wake-up usually
// does it.
long wait_for_frames(const std::function<long()>& available, long frames, int sample_rate,
                     const std::atomic<bool>& stop, std::chrono::milliseconds limit);
