// The per-system see-through step of overlay mode.
#include "ui/window_modes.h"

#include <QAbstractScrollArea>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace {
// The caption area's own look is a style sheet; overlay mode swaps its background and puts
// the saved sheet back on the way out.
constexpr const char* SAVED_STYLE = "vannor_overlay_saved_style";

// Swaps the backgrounds that Qt paints: the window's palette colour and the caption area's style
// sheet. Marked maybe_unused because the macOS branch alone calls it.
[[maybe_unused]] void set_qt_backgrounds(QWidget* window, QAbstractScrollArea* area, bool transparent) {
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, transparent ? QColor(Qt::transparent) : QColor(Qt::black));
    window->setPalette(pal);
    if (transparent) {
        // Entering must be paired with leaving: a second entry in a row would save the overlay
        // sheet over the caption area's own.
        area->setProperty(SAVED_STYLE, area->styleSheet());
        area->setStyleSheet(
            QStringLiteral("QTextEdit { background: transparent; color: white; border: none; }"));
    } else if (area->property(SAVED_STYLE).isValid()) {
        area->setStyleSheet(area->property(SAVED_STYLE).toString());
        // An invalid QVariant removes the dynamic property, so leaving again finds nothing saved
        // and does not touch the sheet.
        area->setProperty(SAVED_STYLE, QVariant());
    }
    window->update();
}
} // namespace

#if defined(__APPLE__)
#include <objc/message.h>
#include <objc/runtime.h>

namespace {
// The NSWindow behind a widget: Qt's window id on macOS is its NSView.
id ns_window_of(QWidget* window) {
    // winId() creates the native window if there is none yet.
    auto view = reinterpret_cast<id>(window->winId());
    if (!view) {
        return nullptr;
    }
    // objc_msgSend has to be called through a pointer of the method's exact signature, or
    // arguments and result may be passed wrongly. The casts below follow the same rule.
    return reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(view, sel_registerName("window"));
}

class MacTransparency final : public OverlayTransparency {
  public:
    // Returns nothing on success and a reason on failure. Both lookups come before the first
    // change, so a failure leaves window and caption area as they were.
    std::optional<QString> apply(QWidget* window, QAbstractScrollArea* area, bool entering) override {
        id ns_window = ns_window_of(window);
        Class ns_color = objc_getClass("NSColor");
        if (!ns_window || !ns_color) {
            return QStringLiteral("no native window to make transparent");
        }
        id colour = reinterpret_cast<id (*)(Class, SEL)>(objc_msgSend)(
            ns_color, sel_registerName(entering ? "clearColor" : "blackColor"));
        // A window marked opaque is composited without regard to its alpha, so the clear colour
        // needs this flag off; leaving turns it on again with black.
        reinterpret_cast<void (*)(id, SEL, BOOL)>(objc_msgSend)(ns_window, sel_registerName("setOpaque:"),
                                                                entering ? NO : YES);
        reinterpret_cast<void (*)(id, SEL, id)>(objc_msgSend)(
            ns_window, sel_registerName("setBackgroundColor:"), colour);
        // The native window alone is not enough: Qt would still paint its black over the clear
        // background.
        set_qt_backgrounds(window, area, entering);
        return std::nullopt;
    }
};
} // namespace

std::unique_ptr<OverlayTransparency> platform_transparency() {
    return std::make_unique<MacTransparency>();
}

void prepare_window_for_overlay(QWidget* window) {
    // An alpha channel can only be had when the native window is made, so the window gets one
    // from the start; it paints opaque black until overlay mode clears the background.
    window->setAttribute(Qt::WA_TranslucentBackground);
    // The translucent attribute stops the system background, so auto-fill is what paints the
    // palette's Window colour: black normally, transparent once set_qt_backgrounds has changed it.
    window->setAutoFillBackground(true);
}

#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {
// Call this straight after the failing call, since another Windows call in between can replace the
// error code.
QString last_error_text() {
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address through this
    // argument, hence the cast of a pointer to a pointer. The caller then owns the buffer and
    // frees it with LocalFree.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    // System messages end in a line break, which trimmed() removes. If there is no message for
    // code 5, say, the text is "error 5".
    QString text = n ? QString::fromWCharArray(buffer, static_cast<int>(n)).trimmed()
                     : QStringLiteral("error %1").arg(code);
    if (buffer) {
        LocalFree(buffer);
    }
    return text;
}
} // namespace

namespace {
class WindowsTransparency final : public OverlayTransparency {
  public:
    // The caption area is not needed: the colour key works on the finished pixels of the whole
    // window, so its black background drops out without a style change.
    std::optional<QString> apply(QWidget* window, QAbstractScrollArea*, bool entering) override {
        auto hwnd = reinterpret_cast<HWND>(window->winId());
        if (!hwnd) {
            return QStringLiteral("no native window to make transparent");
        }
        // Zero is also a valid style value, so the error code is cleared first and a zero counts
        // as failure only if a code has been set since.
        SetLastError(0);
        const LONG_PTR ex_style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
        if (ex_style == 0 && GetLastError() != 0) {
            return last_error_text();
        }
        if (entering) {
            // Black becomes the see-through colour: only the white caption text remains.
            SetLastError(0);
            if (SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex_style | WS_EX_LAYERED) == 0 && GetLastError() != 0) {
                return last_error_text();
            }
            // With LWA_COLORKEY alone the alpha argument of 0 is ignored, so the text does not
            // fade.
            if (!SetLayeredWindowAttributes(hwnd, RGB(0, 0, 0), 0, LWA_COLORKEY)) {
                // Read before the style is put back, because that call can overwrite the error
                // code.
                const QString error = last_error_text();
                SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex_style);
                return error;
            }
        } else {
            // Dropping the layered style also drops the colour key. The window and its children
            // must then be repainted, which the next call asks for.
            SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex_style & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
            RedrawWindow(hwnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
        }
        return std::nullopt;
    }
};
} // namespace

std::unique_ptr<OverlayTransparency> platform_transparency() {
    return std::make_unique<WindowsTransparency>();
}

// The layered style can be added to an existing window, so nothing has to be prepared at creation.
void prepare_window_for_overlay(QWidget*) {}

#else

namespace {
// Refuses both entering and leaving with the same reason and touches neither widget.
class NoOverlayMode final : public OverlayTransparency {
  public:
    std::optional<QString> apply(QWidget*, QAbstractScrollArea*, bool) override {
        return OVERLAY_UNSUPPORTED;
    }
};
} // namespace

std::unique_ptr<OverlayTransparency> platform_transparency() {
    return std::make_unique<NoOverlayMode>();
}

void prepare_window_for_overlay(QWidget*) {}

#endif
