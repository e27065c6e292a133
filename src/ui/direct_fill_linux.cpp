// DirectFill on X11: core PolyFillRectangle requests on the widget's own child window, with a
// graphics context made for that window's depth and its visual's pixel layout.
#include "ui/direct_fill.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <bit>
#include <cstdint>
#include <cstdlib>

namespace {
// One colour channel (0..255) placed into the bits of its mask.
std::uint32_t channel_bits(std::uint32_t mask, int value) {
    if (mask == 0) {
        return 0;
    }
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const auto v = static_cast<std::uint32_t>(value);
    const std::uint32_t scaled = bits >= 8 ? v << (bits - 8) : v >> (8 - bits);
    return (scaled << shift) & mask;
}

const xcb_visualtype_t* find_visual(xcb_connection_t* connection, xcb_visualid_t id) {
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem;
         xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem;
             xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == id) {
                    return visuals.data;
                }
            }
        }
    }
    return nullptr;
}

class X11Fill final : public DirectFill {
  public:
    X11Fill(QWidget* widget, xcb_connection_t* connection) : widget_(widget), connection_(connection) {}

    ~X11Fill() override { release_gc(); }

    void fill(const QRect& rect, const QColor& colour) override {
        if (rect.isEmpty() || !ready_for(static_cast<xcb_window_t>(widget_->internalWinId()))) {
            return;
        }
        const qreal dpr = widget_->devicePixelRatioF();
        const QRect device =
            QRectF(rect.x() * dpr, rect.y() * dpr, rect.width() * dpr, rect.height() * dpr).toAlignedRect();
        const std::uint32_t pixel = pixel_for(colour);
        if (pixel != gc_pixel_) {
            xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &pixel);
            gc_pixel_ = pixel;
        }
        const xcb_rectangle_t box{static_cast<int16_t>(device.x()), static_cast<int16_t>(device.y()),
                                  static_cast<uint16_t>(device.width()),
                                  static_cast<uint16_t>(device.height())};
        xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &box);
        xcb_flush(connection_);
    }

  private:
    // The graphics context for the widget's current window. Qt makes a new window when the
    // top-level's flags change (an overlay mode, say), possibly of another depth: then the
    // window's visual is asked once (a round trip) and a context made for it.
    bool ready_for(xcb_window_t window) {
        if (window == 0) {
            return false;
        }
        if (window == window_ && gc_ != 0) {
            return true;
        }
        release_gc();
        window_ = window;
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr);
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const xcb_visualtype_t* visual = attributes ? find_visual(connection_, attributes->visual) : nullptr;
        if (visual != nullptr && geometry != nullptr) {
            red_ = visual->red_mask;
            green_ = visual->green_mask;
            blue_ = visual->blue_mask;
            // A 32-bit visual keeps alpha in the bits outside the colour masks: all set, opaque.
            alpha_ = geometry->depth == 32 ? ~(red_ | green_ | blue_) : 0;
            gc_ = xcb_generate_id(connection_);
            const std::uint32_t values[] = {0, 0};
            xcb_create_gc(connection_, gc_, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
            gc_pixel_ = 0;
        }
        std::free(attributes);
        std::free(geometry);
        return gc_ != 0;
    }

    void release_gc() {
        if (gc_ != 0) {
            xcb_free_gc(connection_, gc_);
            gc_ = 0;
        }
    }

    std::uint32_t pixel_for(const QColor& colour) const {
        const QColor rgb = colour.toRgb();
        return channel_bits(red_, rgb.red()) | channel_bits(green_, rgb.green()) |
               channel_bits(blue_, rgb.blue()) | alpha_;
    }

    QWidget* widget_;
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::uint32_t gc_pixel_ = 0;
    std::uint32_t red_ = 0;
    std::uint32_t green_ = 0;
    std::uint32_t blue_ = 0;
    std::uint32_t alpha_ = 0;
};
} // namespace

std::unique_ptr<DirectFill> DirectFill::attach(QWidget* widget) {
    if (widget == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return nullptr;
    }
    // Its own window and nobody else's: the parents and siblings stay as Qt draws them. (Qt
    // otherwise makes every sibling of a native widget native too; nothing else here is.)
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    widget->setAttribute(Qt::WA_DontCreateNativeAncestors);
    widget->setAttribute(Qt::WA_NativeWindow);
    widget->setAttribute(Qt::WA_PaintOnScreen);
    widget->setAttribute(Qt::WA_NoSystemBackground);
    if (widget->winId() == 0) {
        return nullptr;
    }
    return std::make_unique<X11Fill>(widget, connection);
}
