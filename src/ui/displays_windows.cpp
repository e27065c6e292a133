// get_displays on Windows: every monitor that EnumDisplayMonitors reports.
#include "ui/displays.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QGuiApplication>
#include <QScreen>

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

DisplayList get_displays_in_window_pixels() {
    std::vector<ScreenScale> screens;
    for (QScreen* screen : QGuiApplication::screens()) {
        screens.push_back({screen->geometry().x(), screen->geometry().y(), screen->devicePixelRatio()});
    }
    return displays_in_window_pixels(get_displays(), screens);
}
