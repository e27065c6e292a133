/*
 * Turns two independent inputs, the state and the run's start time, into one label. Each change of
 * either, and each one-second tick, ends in refresh(), which rebuilds text, colours and accessible
 * name from scratch. Setting a state neither starts nor stops the clock.
 */
#include "ui/on_air_light.h"

#include "common/look.h"

#include <QFont>

// 3723 seconds give 01:02:03 and 360000 give 100:00:00, since 2 is only a minimum width. A
// negative span counts as zero.
QString run_clock_text(std::chrono::seconds elapsed) {
    const long long total = std::max<long long>(0, elapsed.count());
    return QStringLiteral("%1:%2:%3")
        .arg(total / 3600, 2, 10, QLatin1Char('0'))
        .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

OnAirLight::OnAirLight(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("on_air"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    // Set before the minimum width is measured, because fontMetrics() goes by the label's current
    // font.
    QFont font(CAPTION_FACE, 16, QFont::Bold);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    // Wide enough for the longest state with its clock, so the row never jumps as it changes.
    setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("● CONNECTING 00:00:00")) + 24);
    tick_.setInterval(1000);
    tick_.setTimerType(Qt::CoarseTimer);
    connect(&tick_, &QTimer::timeout, this, &OnAirLight::refresh);
    refresh();
}

// Calling it again while running replaces the start time. The refresh shows the clock without
// waiting for the first tick.
void OnAirLight::start_clock(Clock::time_point since) {
    since_ = since;
    tick_.start();
    refresh();
}

void OnAirLight::stop_clock() {
    since_.reset();
    tick_.stop();
    refresh();
}

void OnAirLight::set_state(OnAirState state) {
    if (state == state_) {
        return;
    }
    state_ = state;
    refresh();
}

QString OnAirLight::clock_text() const {
    if (!since_) {
        return {};
    }
    // Computed from the start time, not by counting ticks, so late ticks add no drift. Part
    // seconds are cut: 4.9 s shows as 00:00:04.
    return run_clock_text(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *since_));
}

void OnAirLight::refresh() {
    QString words;
    const char* background = BAR_BG;
    const char* colour = GREY_DIM;
    switch (state_) {
    case OnAirState::Off:
        words = QStringLiteral("OFF AIR");
        break;
    case OnAirState::Connecting:
        words = QStringLiteral("● CONNECTING");
        background = STATE_AMBER;
        colour = "#000000";
        break;
    case OnAirState::Muted:
        words = QStringLiteral("● MUTED");
        background = STATE_AMBER;
        colour = "#000000";
        break;
    case OnAirState::Live:
        words = QStringLiteral("● LIVE");
        background = STATE_RED;
        colour = "#ffffff";
        break;
    }
    // Off shows no clock even if one is still running.
    const QString clock = state_ == OnAirState::Off ? QString() : clock_text();
    const QString shown = clock.isEmpty() ? words : words + QLatin1Char(' ') + clock;
    if (text() != shown) {
        setText(shown);
    }
    const QString look =
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 2px 10px; }")
            .arg(QLatin1String(colour), QLatin1String(background));
    // The look depends on the state alone, so ordinary ticks skip the costly restyling.
    if (styleSheet() != look) {
        setStyleSheet(look);
    }
    // Said to screen readers and tests as words, not colours.
    setAccessibleName(QStringLiteral("On air: ") + shown);
}
