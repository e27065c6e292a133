#pragma once

#include <QColor>
#include <QRect>

#include <memory>

class QWidget;

// Solid rectangles drawn straight into a widget's own native window, past Qt's backing store.
// On X11 each is one core fill request: no shared-memory image is uploaded, so the next paint
// never waits for the X server to finish reading the last one (a round trip), and no completion
// event wakes the application afterwards. For a small widget that redraws ten times a second
// while the application is otherwise idle (the level meter) that is most of what it costs.
// Elsewhere (another platform, or Qt not on X11) there is none and the widget paints as usual.
class DirectFill {
  public:
    // Turns the widget into a native window of its own that Qt no longer paints into (the widget
    // returns no paint engine once this succeeded and draws through fill() in its paint event);
    // nullptr where there is no such path (the widget then paints as before). Call once it is
    // shown.
    static std::unique_ptr<DirectFill> attach(QWidget* widget);

    virtual ~DirectFill() = default;
    // `rect` in the widget's coordinates; on its way to the screen when this returns.
    virtual void fill(const QRect& rect, const QColor& colour) = 0;
};
