#pragma once

#include "common/later_level.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <atomic>

class LevelMeter;

// One redraw of the level meter: the peak held on screen, the bar's width and its fill.
struct LevelBar {
    double shown = 0.0;
    int width = 0;
    const char* colour = nullptr;
};

// Each tick the shown level falls to 70 % of itself but never below the latest published
// level, so peaks stay readable at 10 redraws a second (about the fall of 75 % per 80 ms).
inline constexpr double LEVEL_FALL = 0.7;
inline constexpr double LEVEL_AMBER_FROM = 0.75;
inline constexpr double LEVEL_RED_FROM = 0.92;

LevelBar level_meter_step(double audio_level, double meter_shown);
// Bar width in pixels for a shown level, cut toward zero and kept inside the meter.
int level_bar_width(double shown);
const char* level_bar_colour(double shown);

// Drives the LevelMeter widget from `audio_level` every 100 ms for the life of the meter (after a
// new block of the idle meter, the tick after shows that block's later level): 10
// moves a second are plenty to set the gain by, and each redraw costs a trip to the display. While
// the meter's window is minimised nobody sees it: the timer rests and starts again, with a
// tick at once, when the window is restored. It also tells whether the meter is in view (its
// window painted on screen and not minimised), so that the idle level is measured only then.
class LevelMeterDriver : public QObject {
    Q_OBJECT
  public:
    static constexpr int TICK_MS = 100;

    // Starts ticking at once: the first redraw comes TICK_MS later.
    LevelMeterDriver(LevelMeter* meter, const std::atomic<double>& audio_level, const LaterLevel& later_level,
                     QObject* parent = nullptr);

    // One tick: fall, width, colour, redraw. Stops the timer once the meter is gone.
    void _update_level_bar();
    bool ticking() const { return timer_.isActive(); }
    // The peak held on screen (`_meter_shown`).
    double meter_shown() const { return meter_shown_; }

    bool in_view() const { return in_view_; }

  Q_SIGNALS:
    void in_view_changed(bool in_view);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void follow_window_state();

    QPointer<LevelMeter> meter_;
    // The meter as the event filter sees it: compared by address only, since events still come
    // while the widget is half destroyed and no longer a LevelMeter.
    const QObject* meter_object_ = nullptr;
    QPointer<QWidget> window_;
    bool painted_ = false; // the meter has been on screen once
    bool in_view_ = false;
    const std::atomic<double>& audio_level_;
    const LaterLevel& later_level_;
    unsigned blocks_seen_ = 0;
    double block_first_ = -1.0; // the first level of the last block seen
    double meter_shown_ = 0.0;
    const char* colour_name_ = nullptr; // the bar's colour, parsed once for each change
    QColor colour_;
    QTimer timer_;
};
