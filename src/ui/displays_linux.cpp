// get_displays on Linux and the other X11 desktops: the system gives no display list we rely
// on, so the caption screen offers its small window.
#include "ui/displays.h"

DisplayList get_displays() {
    return {};
}

DisplayList get_displays_in_window_pixels() {
    return get_displays();
}
