#include "ui/level_meter_driver.h"

#include "common/look.h"
#include "ui/level_meter.h"

#include <QColor>
#include <QEvent>

#include <algorithm>
#include <cmath>

int level_bar_width(double shown) {
    if (!(shown > 0.0)) { // also NaN
        return 0;
    }
    const double px = std::trunc(shown * LevelMeter::WIDTH);
    return static_cast<int>(std::min(px, static_cast<double>(LevelMeter::WIDTH)));
}

const char* level_bar_colour(double shown) {
    if (shown < LEVEL_AMBER_FROM) {
        return STATE_GREEN;
    }
    if (shown < LEVEL_RED_FROM) {
        return STATE_AMBER;
    }
    return STATE_RED;
}

LevelBar level_meter_step(double audio_level, double meter_shown) {
    LevelBar bar;
    bar.shown = std::max(audio_level, meter_shown * LEVEL_FALL);
    if (!std::isfinite(bar.shown)) {
        // A broken level must not stick on screen for ever.
        bar.shown = 0.0;
    }
    bar.width = level_bar_width(bar.shown);
    bar.colour = level_bar_colour(bar.shown);
    return bar;
}

LevelMeterDriver::LevelMeterDriver(LevelMeter* meter, const std::atomic<double>& audio_level,
                                   const LaterLevel& later_level, QObject* parent)
    : QObject(parent), meter_(meter), audio_level_(audio_level), later_level_(later_level),
      blocks_seen_(later_level.blocks()) {
    timer_.setInterval(TICK_MS);
    // Coarse: a few milliseconds of slack let the system batch this wake-up with others.
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &LevelMeterDriver::_update_level_bar);
    if (meter_) {
        meter_object_ = meter;
        window_ = meter_->window();
        window_->installEventFilter(this);
        meter_->installEventFilter(this);
    }
    timer_.start();
    follow_window_state();
}

bool LevelMeterDriver::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        follow_window_state();
    } else if (event->type() == QEvent::Paint && watched == meter_object_ && !painted_) {
        painted_ = true;
        follow_window_state();
    }
    return QObject::eventFilter(watched, event);
}

void LevelMeterDriver::follow_window_state() {
    if (!meter_ || !window_) {
        return;
    }
    const bool minimised = window_->isMinimized();
    const bool in_view = painted_ && !minimised;
    if (in_view != in_view_) {
        in_view_ = in_view;
        Q_EMIT in_view_changed(in_view);
    }
    if (minimised && timer_.isActive()) {
        timer_.stop();
    } else if (!minimised && !timer_.isActive()) {
        // Back in view: show the level of now, not the one from before the window went away.
        _update_level_bar();
        timer_.start();
    }
}

void LevelMeterDriver::_update_level_bar() {
    if (!meter_) {
        timer_.stop();
        return;
    }
    // A new block of the idle meter: its first level (in audio_level) now, its later one from
    // the next tick until the block after. A level that a run wrote meanwhile is shown as it is.
    const unsigned blocks = later_level_.blocks(); // before the level: it is given after it
    const double now = audio_level_.load();
    double level = now;
    if (blocks != blocks_seen_) {
        blocks_seen_ = blocks;
        block_first_ = now;
    } else if (now == block_first_) {
        level = later_level_.level();
    }
    const LevelBar bar = level_meter_step(level, meter_shown_);
    meter_shown_ = bar.shown;
    if (bar.colour != colour_name_) {
        colour_name_ = bar.colour;
        colour_ = QColor(bar.colour);
    }
    meter_->set_bar(bar.width, colour_);
}
