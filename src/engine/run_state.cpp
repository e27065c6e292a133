/*
 * Picks the status line that replaces a transient one, and keeps the caption code behind a mutex
 * so that a reader on another thread gets a whole string.
 */
#include "engine/run_state.h"

std::optional<QString> restored_status(bool running, bool session_ready,
                                       const std::optional<QString>& running_status) {
    if (!running) {
        return IDLE_STATUS;
    }
    if (session_ready && running_status && !running_status->isEmpty()) {
        return running_status;
    }
    return std::nullopt;
}

std::optional<QString> RunState::restored_status() const {
    // The leading :: is needed: inside the class the member's name hides the free function.
    return ::restored_status(is_running.load(), session_ready.load(), running_status);
}

QString RunState::caption_code() const {
    std::lock_guard lock(code_mutex_);
    return caption_code_;
}

void RunState::set_caption_code(const QString& code) {
    std::lock_guard lock(code_mutex_);
    caption_code_ = code;
}
