/*
 * Turns a window's rectangle and maximized flag into a JSON object and back, and fits a stored
 * rectangle onto the displays present now. On the way in, restore() reads the record, checks the
 * value, picks a display and only then touches the window. On the way out, remember() takes
 * current() and compares it with the record before it writes anything. Both read the record
 * through read_window_geometry, so a malformed entry counts the same as none.
 */
#include "ui/window_placement.h"

#include "settings/settings_keys.h"
#include "settings/settings_store.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// Far beyond any desktop, and small enough that no sum of two overflows an int.
constexpr std::int64_t MAX_COORDINATE = 1'000'000;
constexpr std::int64_t MAX_EXTENT = 100'000;

// Unsigned values get their own branch because reading one above the signed range as int64 would
// wrap: 18446744073709551615 would become -1 and pass as a coordinate. Both limits must fit an
// int, or the final casts would cut the value.
std::optional<int> whole_number(const Json& object, const char* name, std::int64_t low, std::int64_t high) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        // The low limit is compared only when it is positive. Cast to unsigned, -1000000 would
        // become a huge number and every coordinate would be refused.
        if (value > static_cast<std::uint64_t>(high) ||
            (low > 0 && value < static_cast<std::uint64_t>(low))) {
            return std::nullopt;
        }
        return static_cast<int>(value);
    }
    const auto value = it->get<std::int64_t>();
    if (value < low || value > high) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::vector<QRect> available_displays() {
    std::vector<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen && screen->availableGeometry().isValid()) {
            areas.push_back(screen->availableGeometry());
        }
    }
    return areas;
}

// One axis of the placement: the extent cut to the room there is (never below the minimum),
// the start moved so that the whole of it is inside.
std::pair<int, int> fit(int start, int extent, int room_start, int room_extent, int minimum) {
    // The minimum is applied last, so it wins over the room. For a room of 1920 starting at 0, a
    // start of 1500 and an extent of 800 give a last start of 1120, and the window moves there.
    const int fitted = std::max(std::min(extent, room_extent), minimum);
    const int last_start = room_start + room_extent - fitted;
    // When the minimum is larger than the room, last_start lies before room_start. The outer max
    // then keeps the left or top edge inside, and the excess runs off the far side.
    return {std::max(room_start, std::min(start, last_start)), fitted};
}

} // namespace

std::optional<SavedWindowGeometry> read_window_geometry(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto x = whole_number(value, "x", -MAX_COORDINATE, MAX_COORDINATE);
    const auto y = whole_number(value, "y", -MAX_COORDINATE, MAX_COORDINATE);
    const auto width = whole_number(value, "width", 1, MAX_EXTENT);
    const auto height = whole_number(value, "height", 1, MAX_EXTENT);
    if (!x || !y || !width || !height) {
        return std::nullopt;
    }
    const auto maximized = value.find("maximized");
    return SavedWindowGeometry{QRect(*x, *y, *width, *height),
                               maximized != value.end() && json_truthy(*maximized)};
}

Json window_geometry_value(const SavedWindowGeometry& geometry) {
    Json value = Json::object();
    value["x"] = geometry.rect.x();
    value["y"] = geometry.rect.y();
    value["width"] = geometry.rect.width();
    value["height"] = geometry.rect.height();
    value["maximized"] = geometry.maximized;
    return value;
}

std::optional<QRect> place_on_displays(const QRect& saved, const std::vector<QRect>& available,
                                       const QSize& minimum) {
    if (!saved.isValid()) {
        return std::nullopt;
    }
    // The centre alone picks the display. A window at x 1800, 400 wide, has its centre at 1999, so
    // with a second display from 1920 to 3839 it goes there and its x becomes 1920. If areas
    // overlap, the first in the list is taken.
    const QPoint centre = saved.center();
    const auto display = std::find_if(available.begin(), available.end(),
                                      [&centre](const QRect& area) { return area.contains(centre); });
    if (display == available.end()) {
        return std::nullopt;
    }
    const auto [x, width] = fit(saved.x(), saved.width(), display->x(), display->width(), minimum.width());
    const auto [y, height] =
        fit(saved.y(), saved.height(), display->y(), display->height(), minimum.height());
    return QRect(x, y, width, height);
}

WindowPlacement::WindowPlacement(QWidget* window, SettingsRecord& config, QString settings_path)
    : window_(window), config_(config), settings_path_(std::move(settings_path)) {}

bool WindowPlacement::restore() {
    if (!window_) {
        return false;
    }
    const auto saved = read_window_geometry(config_.get(settings_keys::WINDOW_GEOMETRY));
    if (!saved) {
        return false;
    }
    // The larger of the two in each direction, since minimumSize() is zero until one is set
    // explicitly.
    const QSize minimum = window_->minimumSize().expandedTo(window_->minimumSizeHint());
    const auto place = place_on_displays(saved->rect, available_displays(), minimum);
    if (!place) {
        return false;
    }
    // The geometry goes in before the maximized state, so that leaving maximized brings the window
    // back to this rectangle.
    window_->setGeometry(*place);
    if (saved->maximized) {
        window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
    }
    return true;
}

std::optional<SavedWindowGeometry> WindowPlacement::current() const {
    if (!window_) {
        return std::nullopt;
    }
    const Qt::WindowStates state = window_->windowState();
    // Maximized, fullscreen or minimized, the window's own place is the one it goes back to.
    const bool normal = !(state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
    QRect rect = normal ? window_->geometry() : window_->normalGeometry();
    if (!rect.isValid() || rect.isEmpty()) {
        // With no usable rectangle from the window, the stored one is kept and only the maximized
        // flag is taken fresh.
        if (const auto stored = read_window_geometry(config_.get(settings_keys::WINDOW_GEOMETRY))) {
            rect = stored->rect;
        } else {
            return std::nullopt;
        }
    }
    return SavedWindowGeometry{rect, state.testFlag(Qt::WindowMaximized)};
}

bool WindowPlacement::remember() {
    const auto now = current();
    if (!now) {
        return false;
    }
    // An empty optional never equals a present value, so a missing or malformed entry is replaced
    // even if the window has not moved.
    if (read_window_geometry(config_.get(settings_keys::WINDOW_GEOMETRY)) == now) {
        return false;
    }
    const Json value = window_geometry_value(*now);
    config_.set(settings_keys::WINDOW_GEOMETRY, value);
    // A file that cannot be read or holds no object is left as it is (save_config_key). Through
    // the settings writer, after the writes queued before it (at quit, there may be some), and
    // waited for: the window is about to go.
    QFuture<bool> written =
        save_config_key_queued(settings_keys::WINDOW_GEOMETRY.name, value, settings_path_);
    written.waitForFinished();
    // This reports the file alone: the record already holds the new place, whatever the write
    // gives.
    return written.result();
}
