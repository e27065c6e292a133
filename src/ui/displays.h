#pragma once

#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

// One display: top-left corner and size in whole pixels, in the desktop coordinates that
// top-level windows are placed in (negative left of or above the primary display).
struct DisplayRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    QRect rect() const { return QRect(x, y, width, height); }
    friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

using DisplayList = std::vector<DisplayRect>;

// `get_displays`: the connected displays in the order the system reports them (on macOS the
// main display first), asked of the operating system at every call. Empty on systems other
// than macOS and Windows and on any failure. Safe from any thread.
DisplayList get_displays();
// The same in the pixels Qt places windows in: on Windows converted by the screens' pixel
// ratios (displays_in_window_pixels), elsewhere get_displays() itself. UI thread only.
DisplayList get_displays_in_window_pixels();

// Windows lists monitors in device pixels, while Qt places windows in scaled pixels in which
// each screen keeps its top-left corner: a display that starts where a screen starts gets its
// size divided by that screen's pixel ratio. Others stay as they are.
struct ScreenScale {
    int x = 0;
    int y = 0;
    double device_pixel_ratio = 1.0;
};
DisplayList displays_in_window_pixels(const DisplayList& displays, const std::vector<ScreenScale>& screens);

// --- CoreGraphics, declared from its documented signatures (no framework header needed) ---
using CGDirectDisplayID = std::uint32_t;
using CGError = std::int32_t;
struct CGPoint {
    double x;
    double y;
};
struct CGSize {
    double width;
    double height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
using CGGetActiveDisplayListFn = CGError (*)(std::uint32_t max_displays, CGDirectDisplayID* active_displays,
                                             std::uint32_t* display_count);
using CGDisplayBoundsFn = CGRect (*)(CGDirectDisplayID display);

inline constexpr std::uint32_t MAX_CG_DISPLAYS = 16;

// A CoreGraphics rectangle cut toward zero to whole pixels; nothing when a value is not a
// finite number that fits.
std::optional<DisplayRect> display_from_cg_bounds(const CGRect& bounds);
// The listing itself over the two calls, so that it runs against stand-ins anywhere.
DisplayList list_cg_displays(CGGetActiveDisplayListFn get_active_display_list,
                             CGDisplayBoundsFn display_bounds);

// A Windows monitor rectangle (left, top, right, bottom) as a display.
DisplayRect display_from_monitor_rect(std::int32_t left, std::int32_t top, std::int32_t right,
                                      std::int32_t bottom);
