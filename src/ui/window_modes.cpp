#include "ui/window_modes.h"

#include <QAbstractScrollArea>
#include <QWidget>

QString transparency_failed_status(const QString& error) {
    return QStringLiteral("🔴 Transparency not supported: %1").arg(error);
}

WindowModes::WindowModes(QWidget* window, QAbstractScrollArea* caption_area, QWidget* control_bar,
                         std::unique_ptr<OverlayTransparency> transparency, QObject* parent)
    : QObject(parent), window_(window), caption_area_(caption_area), control_bar_(control_bar),
      transparency_(transparency ? std::move(transparency) : platform_transparency()) {}

void WindowModes::toggle_overlay() {
    overlay_mode_ = !overlay_mode_;
    const bool entering = overlay_mode_;
    std::optional<QString> error;
    if (!window_ || !caption_area_) {
        error = QStringLiteral("the operator window is gone");
    } else {
        error = transparency_->apply(window_, caption_area_, entering);
    }
    if (error) {
        overlay_mode_ = false;
        // A failed way back still brings the controls back: with overlay mode off, the
        // operator must never be left without the control bar.
        if (!entering) {
            apply_overlay_look(false);
        }
        Q_EMIT status_changed(*error == OVERLAY_UNSUPPORTED ? OVERLAY_UNAVAILABLE_STATUS
                                                            : transparency_failed_status(*error));
        return;
    }
    apply_overlay_look(entering);
    if (entering) {
        // Changing the stacking flag can rebuild the native window's style (on Windows it
        // drops the colour key), so the see-through step runs once more on top of it.
        if (auto again = transparency_->apply(window_, caption_area_, true)) {
            overlay_mode_ = false;
            transparency_->apply(window_, caption_area_, false);
            apply_overlay_look(false);
            Q_EMIT status_changed(transparency_failed_status(*again));
        }
    }
}

void WindowModes::apply_overlay_look(bool entering) {
    if (!window_) {
        return;
    }
    set_stays_on_top(entering);
    if (control_bar_) {
        // The bar keeps its slot in the window's layout, so showing it puts it back below the
        // caption area, where it was at start-up.
        control_bar_->setVisible(!entering);
    }
    if (caption_area_) {
        QWidget* pointer_area = caption_area_->viewport();
        if (entering) {
            if (!saved_cursor_) {
                saved_cursor_ = pointer_area->cursor();
            }
            pointer_area->setCursor(Qt::BlankCursor);
        } else if (saved_cursor_) {
            pointer_area->setCursor(*saved_cursor_);
            saved_cursor_.reset();
        }
    }
}

void WindowModes::set_stays_on_top(bool on) {
    if (window_->testAttribute(Qt::WA_WState_Created) == false || !window_->isVisible()) {
        window_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        return;
    }
    if (window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) {
        return;
    }
    // Changing a window flag hides a shown window; show it again in the state it had.
    const Qt::WindowStates states = window_->windowState();
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    window_->setWindowState(states);
    window_->show();
}

void WindowModes::toggle_fullscreen() {
    if (!window_) {
        return;
    }
    window_->setWindowState(window_->windowState() ^ Qt::WindowFullScreen);
}
