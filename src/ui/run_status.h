#pragma once

#include <QString>

#include <functional>
#include <optional>

// The idle status the window falls back to after a transient status when no run is on.
inline const QString IDLE_STATUS = QStringLiteral("⚪ Ready — press ▶ Start");

// What the window needs to know about the current run to put the status line back after a
// transient status (captions shown again, input unmuted, caption screen closed).
struct RunStateHooks {
    std::function<bool()> is_running;
    std::function<bool()> session_ready; // absent session counts as not ready
    std::function<std::optional<QString>()> running_status;
};

struct RunStatusView {
    bool running = false;
    bool session_ready = false;
    std::optional<QString> running_status;
};

RunStatusView read_run_status(const RunStateHooks& hooks);

// The one restoration rule: a ready run gives its running status, no run gives IDLE_STATUS,
// a run still connecting leaves the line as it is (nothing). A ready run with no running
// status composed yet also leaves it alone.
std::optional<QString> restored_status(const RunStatusView& run);
