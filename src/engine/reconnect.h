#pragma once

#include <QString>

#include <algorithm>
#include <chrono>

// How a run reconnects, shared by the supervisor and the session thread's connection loop.

inline const QString RECONNECTING_MESSAGE = QStringLiteral("[STATUS]Connection lost — reconnecting…");
// A connection that could not be set up while none of the run's had been (no network, a wrong
// address, a setup that never completed): nothing was lost yet. Followed by the reason.
inline const QString UNREACHABLE_PREFIX =
    QStringLiteral("[STATUS]Could not connect to the service — trying again… ");

// Waits between connection attempts: 1 s, doubled after each failed attempt, at most 10 s.
inline constexpr std::chrono::seconds FIRST_BACKOFF{1};
inline constexpr std::chrono::seconds MAX_BACKOFF{10};
inline std::chrono::seconds next_backoff(std::chrono::seconds backoff) {
    return std::min(backoff * 2, MAX_BACKOFF);
}
