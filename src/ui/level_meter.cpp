#include "ui/level_meter.h"

#include "common/look.h"
#include "ui/direct_fill.h"

#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent), bar_colour_(STATE_GREEN) {
    setFixedSize(WIDTH, HEIGHT);
    setFocusPolicy(Qt::NoFocus);
    // Every pixel is painted here, so a redraw never has to repaint the styled bar beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

LevelMeter::~LevelMeter() = default;

QPaintEngine* LevelMeter::paintEngine() const {
    // Drawn past Qt: no engine, so Qt keeps no backing-store image of this widget either.
    return direct_ ? nullptr : QWidget::paintEngine();
}

void LevelMeter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!direct_tried_) {
        direct_tried_ = true;
        direct_ = DirectFill::attach(this);
        if (direct_) {
            update();
        }
    }
    if (direct_) {
        watch_windows();
        watch_ancestors();
        follow_slot();
    }
}

void LevelMeter::watch_ancestors() {
    for (const QPointer<QWidget>& ancestor : std::as_const(ancestors_)) {
        if (ancestor) {
            ancestor->removeEventFilter(this);
        }
    }
    ancestors_.clear();
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        w->installEventFilter(this);
        ancestors_.append(w);
        if (w->isWindow()) {
            break;
        }
    }
}

void LevelMeter::follow_slot() {
    QWindow* own = windowHandle();
    QWidget* native_parent = parentWidget() ? parentWidget()->nativeParentWidget() : nullptr;
    if (own == nullptr || native_parent == nullptr) {
        return;
    }
    const QRect slot(mapTo(native_parent, QPoint(0, 0)), size());
    if (own->geometry() != slot) {
        own->setGeometry(slot);
        draw_directly(rect());
    }
}

bool LevelMeter::event(QEvent* event) {
    if (event->type() == QEvent::WinIdChange && direct_) {
        watch_windows();
    }
    if (event->type() == QEvent::ParentChange && direct_) {
        watch_ancestors();
        follow_slot();
    }
    return QWidget::event(event);
}

void LevelMeter::watch_windows() {
    // Qt paints a widget that draws on screen with its top-level's first paint, but not when its
    // window is shown again on its own or moved into a top-level made anew (as a change of the
    // window's flags does): the exposures of both windows are taken here.
    const auto watch = [this](QPointer<QWindow>& watched, QWindow* window) {
        if (window == watched) {
            return;
        }
        if (watched != nullptr) {
            watched->removeEventFilter(this);
        }
        if (window != nullptr) {
            window->installEventFilter(this);
        }
        watched = window;
    };
    watch(own_window_, windowHandle());
    watch(top_window_, window()->windowHandle());
}

bool LevelMeter::eventFilter(QObject* watched, QEvent* event) {
    if (direct_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        watched->isWidgetType() && watched != window()) {
        follow_slot();
    }
    if (direct_ && event->type() == QEvent::ParentChange && watched->isWidgetType()) {
        watch_ancestors();
        follow_slot();
    }
    if (event->type() == QEvent::Expose && direct_ && (watched == own_window_ || watched == top_window_) &&
        static_cast<QWindow*>(watched)->isExposed()) {
        draw_directly(rect());
    }
    return QWidget::eventFilter(watched, event);
}

QRect level_bar_dirty_rect(int old_width, const QColor& old_fill, int new_width, const QColor& new_fill) {
    if (old_fill != new_fill) {
        const int longer = std::max(old_width, new_width);
        return longer > 0 ? QRect(0, 0, longer, LevelMeter::HEIGHT) : QRect();
    }
    if (old_width == new_width) {
        return {};
    }
    const int left = std::min(old_width, new_width);
    return QRect(left, 0, std::max(old_width, new_width) - left, LevelMeter::HEIGHT);
}

void LevelMeter::set_bar(int width_px, const QColor& fill) {
    width_px = std::clamp(width_px, 0, WIDTH);
    const QRect dirty = level_bar_dirty_rect(bar_width_, bar_colour_, width_px, fill);
    bar_width_ = width_px;
    bar_colour_ = fill;
    if (dirty.isEmpty()) {
        return;
    }
    // Painted at once: the redraw comes from the meter's own tick, so waiting for the event
    // loop's next pass would only cost one more wake-up of it for the same paint.
    if (direct_) {
        draw_directly(dirty);
    } else {
        repaint(dirty);
    }
}

void LevelMeter::draw_directly(const QRect& area) {
    // The bar's part and the trough's part of the area, each once: no pixel is drawn twice, so
    // none shows the trough for an instant under the bar.
    const QRect bar = area.intersected(QRect(0, 0, bar_width_, HEIGHT));
    const QRect trough = area.intersected(QRect(bar_width_, 0, WIDTH - bar_width_, HEIGHT));
    direct_->fill(bar, bar_colour_);
    static const QColor trough_colour(GREY_TROUGH);
    direct_->fill(trough, trough_colour);
}

void LevelMeter::paintEvent(QPaintEvent* event) {
    if (direct_) {
        draw_directly(event->rect());
        return;
    }
    QPainter p(this);
    const QRect area = event->rect();
    const QRect bar(0, 0, bar_width_, HEIGHT);
    p.fillRect(area, QColor(GREY_TROUGH));
    if (bar_width_ > 0) {
        p.fillRect(bar.intersected(area), bar_colour_);
    }
}
