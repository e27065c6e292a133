/*
 * Tries throwaway connections to the X11 server until one succeeds or the caller's patience runs
 * out, and turns the last failure into a sentence the operator can read. Other platforms, and
 * builds without xcb, report no obstacle.
 */
#include "app/display_reach.h"

#include <QByteArray>

#include <thread>

#if defined(VANNOR_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace {
// The platform Qt picks when none is named: X11 where a display is set and no Wayland
// compositor is (Qt prefers Wayland there).
bool uses_x11() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty()) {
        return platform == "xcb" || platform.startsWith("xcb:");
    }
    return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
} // namespace

std::optional<QString> unreachable_display(std::chrono::milliseconds patience) {
#if defined(VANNOR_HAVE_XCB)
    if (!uses_x11()) {
        return std::nullopt;
    }
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        return QStringLiteral("No display to open the window on: DISPLAY is not set.");
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
        const int error = xcb_connection_has_error(connection);
        // xcb_connect() returns an object even when it fails, so each attempt is released here,
        // after its error has been read.
        xcb_disconnect(connection);
        if (error == 0) {
            return std::nullopt;
        }
        // Checked after the attempt, so a patience of zero still makes one try; 5 s allows about
        // fifty at most.
        if (std::chrono::steady_clock::now() >= deadline) {
            return QStringLiteral("The display %1 cannot be reached (X11 connection error %2).")
                .arg(QString::fromLocal8Bit(display))
                .arg(error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
#else
    (void)patience;
    return std::nullopt;
#endif
}
