/*
 * Reads the hooks into a snapshot, an unset hook counting as false or no text, and then chooses
 * the status line from that snapshot alone, without calling the hooks again.
 */
#include "ui/run_status.h"

RunStatusView read_run_status(const RunStateHooks& hooks) {
    RunStatusView view;
    view.running = hooks.is_running && hooks.is_running();
    view.session_ready = hooks.session_ready && hooks.session_ready();
    if (hooks.running_status) {
        view.running_status = hooks.running_status();
    }
    return view;
}

std::optional<QString> restored_status(const RunStatusView& run) {
    if (!run.running) {
        return IDLE_STATUS;
    }
    if (run.session_ready && run.running_status && !run.running_status->isEmpty()) {
        return run.running_status;
    }
    return std::nullopt;
}
