/*
 * Turns display rectangles from different sources into one integer form, position plus size. Core
 * Graphics bounds arrive as floating point and are checked before conversion, while monitor
 * rectangles arrive as edges and are turned into sizes. A separate step rescales sizes by each
 * screen's pixel ratio, matching screens to displays by their top-left corner.
 */
#include "ui/displays.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::optional<DisplayRect> display_from_cg_bounds(const CGRect& bounds) {
    auto whole = [](double v) -> std::optional<int> {
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
        const double t = std::trunc(v);
        // Converting a double outside int's range is undefined behaviour, so the range is checked
        // before the cast. Truncation goes towards zero: 1079.9 gives 1079 and -0.5 gives 0.
        if (t < std::numeric_limits<int>::min() || t > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
        return static_cast<int>(t);
    };
    const auto x = whole(bounds.origin.x);
    const auto y = whole(bounds.origin.y);
    const auto w = whole(bounds.size.width);
    const auto h = whole(bounds.size.height);
    if (!x || !y || !w || !h) {
        return std::nullopt;
    }
    return DisplayRect{*x, *y, *w, *h};
}

// All or nothing: a missing function, a non-zero result or a single unusable rectangle gives an
// empty list, so callers never see a list with a display left out by a failed conversion.
DisplayList list_cg_displays(CGGetActiveDisplayListFn get_active_display_list,
                             CGDisplayBoundsFn display_bounds) {
    if (!get_active_display_list || !display_bounds) {
        return {};
    }
    CGDirectDisplayID ids[MAX_CG_DISPLAYS] = {};
    std::uint32_t count = 0;
    if (get_active_display_list(MAX_CG_DISPLAYS, ids, &count) != 0) {
        return {};
    }
    // The array holds 16; a count beyond that never reads past it.
    if (count > MAX_CG_DISPLAYS) {
        count = MAX_CG_DISPLAYS;
    }
    DisplayList displays;
    displays.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto display = display_from_cg_bounds(display_bounds(ids[i]));
        if (!display) {
            return {};
        }
        displays.push_back(*display);
    }
    return displays;
}

DisplayRect display_from_monitor_rect(std::int32_t left, std::int32_t top, std::int32_t right,
                                      std::int32_t bottom) {
    // 64-bit differences: a hostile rectangle cannot overflow, only give an odd size.
    const auto w = static_cast<std::int64_t>(right) - left;
    const auto h = static_cast<std::int64_t>(bottom) - top;
    auto fit = [](std::int64_t v) {
        return static_cast<int>(
            std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    // Edges -1920 and 0 give a width of 1920. A difference beyond int's range is clamped to its
    // limit, and a right edge left of the left one gives a negative width.
    return DisplayRect{left, top, fit(w), fit(h)};
}

DisplayList displays_in_window_pixels(const DisplayList& displays, const std::vector<ScreenScale>& screens) {
    DisplayList out = displays;
    for (DisplayRect& d : out) {
        for (const ScreenScale& s : screens) {
            // An infinite ratio would shrink the size to 0, and NaN already fails the comparison
            // with zero. A display without a matching screen keeps its size.
            if (s.x == d.x && s.y == d.y && s.device_pixel_ratio > 0.0 &&
                std::isfinite(s.device_pixel_ratio)) {
                // Only the size is scaled: 2880 at a ratio of 1.5 becomes 1920, while x and y stay
                // as they were.
                d.width = static_cast<int>(std::trunc(d.width / s.device_pixel_ratio));
                d.height = static_cast<int>(std::trunc(d.height / s.device_pixel_ratio));
                // Without this, a second screen at the same corner would divide the size again.
                break;
            }
        }
    }
    return out;
}
