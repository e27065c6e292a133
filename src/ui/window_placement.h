#pragma once

#include "settings/settings_record.h"

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

// Where the operator window was: the inside of the window in desktop pixels (the size it had
// before it was maximized or made fullscreen) and whether it was maximized.
struct SavedWindowGeometry {
    QRect rect;
    bool maximized = false;
    friend bool operator==(const SavedWindowGeometry&, const SavedWindowGeometry&) = default;
};

// `window_geometry` as the settings file holds it: an object with the whole numbers "x", "y",
// "width" and "height" and, optionally, "maximized" (a flag as every reader tests one).
// Nothing for anything else: a member missing, a fraction, a number written as text, a size
// below one pixel or a number no desktop reaches.
std::optional<SavedWindowGeometry> read_window_geometry(const Json& value);
Json window_geometry_value(const SavedWindowGeometry& geometry);

// Where a saved window goes on the displays there are now (`available`: each display's area
// free of panels and docks): on the display that holds the window's centre, shrunk to that
// display where it is bigger (never below `minimum`) and moved wholly onto it, so the control
// bar is never out of reach. Nothing when no display holds the centre: the display it was on
// is gone, and the system places the window as on a first start.
std::optional<QRect> place_on_displays(const QRect& saved, const std::vector<QRect>& available,
                                       const QSize& minimum);

// Remembers the operator window's place in the settings record and file (`window_geometry`)
// and puts the window back there at the next start, on a display that still exists.
class WindowPlacement {
  public:
    WindowPlacement(QWidget* window, SettingsRecord& config, QString settings_path);

    // Before the window is first shown: the saved place when it is usable and on a display
    // there is now, true then; otherwise the window keeps its default size and the system
    // places it. Never writes the file.
    bool restore();
    // Stores where the window is now, in the record and with a one-key write of the file,
    // unless that is what is stored already. True when the file was written.
    bool remember();
    // The window's place now, as remember() would store it; nothing for a window with no size.
    std::optional<SavedWindowGeometry> current() const;

  private:
    QPointer<QWidget> window_;
    SettingsRecord& config_;
    QString settings_path_;
};
