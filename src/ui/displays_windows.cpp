// get_displays on Windows: every monitor that EnumDisplayMonitors reports.
#include "ui/displays.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {
BOOL CALLBACK collect_monitor(HMONITOR, HDC, LPRECT rect, LPARAM data) {
    auto* displays = reinterpret_cast<DisplayList*>(data);
    if (rect && displays) {
        displays->push_back(display_from_monitor_rect(rect->left, rect->top, rect->right, rect->bottom));
    }
    return TRUE;
}
} // namespace

DisplayList get_displays() {
    DisplayList displays;
    // The list travels as the callback's data rather than through a global, so calls from
    // several threads never mix.
    if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&displays))) {
        return {};
    }
    return displays;
}
#endif
