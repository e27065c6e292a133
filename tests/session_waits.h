#pragma once

#include "engine/session_supervisor.h"

#include <QSignalSpy>

// Waits until no session thread of `supervisor` is left; false after `timeout_ms` without.
// The supervisor says so on the UI thread, so nothing ends between the look and the wait.
inline bool wait_sessions_ended(SessionSupervisor& supervisor, int timeout_ms = 30000) {
    QSignalSpy ended(&supervisor, &SessionSupervisor::sessions_ended);
    return supervisor.live_session_threads() == 0 || ended.wait(timeout_ms);
}
