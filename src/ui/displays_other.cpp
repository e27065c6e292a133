// get_displays elsewhere: the system gives no display list we rely on, so the caption
// screen offers its small window.
#include "ui/displays.h"

#if !defined(__APPLE__) && !defined(_WIN32)
DisplayList get_displays() {
    return {};
}

DisplayList get_displays_in_window_pixels() {
    return get_displays();
}
#endif
