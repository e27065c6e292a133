/*
 * Reads the caption server's port from the settings and owns the one running server. A start binds
 * a CaptionServer and keeps it only once its threads run; a failure leaves no server and goes to
 * both the stored error and the status signal. A stop releases the listener first, then hands the
 * server to a detached thread, remembering it weakly so that a later start on the same port can
 * wait for its listener.
 */
#include "outputs/obs_server_controller.h"

#include "outputs/caption_server.h"

#include <limits>
#include <thread>

std::int64_t read_obs_port(const Json& value) {
    if (value.is_number_integer()) {
        // Clamped above the int64 maximum, since the cast would turn 2^64-1 into -1.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (!value.is_string()) {
        return DEFAULT_OBS_PORT;
    }
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Blank text or a lone sign gives the default rather than 0.
    if (i == text.size()) {
        return DEFAULT_OBS_PORT;
    }
    std::int64_t result = 0;
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return DEFAULT_OBS_PORT;
        }
        // MAX ends in 7: after 922337203685477580 a digit 7 still gives exactly MAX, while 8
        // saturates. Once at MAX the result stays there, yet the loop goes on, so a later
        // non-digit still gives the default.
        const int digit = c - u'0';
        // Saturate: a 30-digit port is out of range however it is counted.
        result = result > (MAX - digit) / 10 ? MAX : result * 10 + digit;
    }
    // The magnitude never exceeds MAX, so negating it cannot overflow.
    return negative ? -result : result;
}

ObsServerController::ObsServerController(const SettingsRecord& config,
                                         std::shared_ptr<const ServedCaptions> captions,
                                         CaptionServerLimits limits, QObject* parent)
    : QObject(parent), config_(config), captions_(std::move(captions)), limits_(limits) {}

ObsServerController::~ObsServerController() {
    stop_obs_server();
}

void ObsServerController::start_obs_server() {
    // A running server keeps its port even if the setting has changed; restart_obs_server() picks
    // up the new one.
    if (_obs_server) {
        return;
    }
    const std::int64_t port = read_obs_port(config_.get(settings_keys::OBS_PORT));
    std::string error;
    auto server = CaptionServer::create(port, captions_, limits_, error);
    if (!server) {
        // A predecessor that has not let go of the port yet (systems where closing a listener
        // cannot be done from here): give it a moment, then bind again.
        bool waited = false;
        for (auto& weak : winding_down_) {
            if (auto old = weak.lock(); old && old->port() == port) {
                // The wait stands left of || so that it runs for each match, even after an earlier
                // one succeeded.
                waited = old->wait_listener_closed(std::chrono::milliseconds(1000)) || waited;
            }
        }
        if (waited) {
            server = CaptionServer::create(port, captions_, limits_, error);
        }
    }
    if (server && !server->start_serving()) {
        server->shutdown_and_wait();
        server.reset();
        error = "no thread to serve on";
    }
    if (!server) {
        start_error_ = QStringLiteral("port %1: %2").arg(port).arg(QString::fromStdString(error));
        Q_EMIT status_changed(QStringLiteral("🟡 OBS server could not start on port %1: %2")
                                  .arg(port)
                                  .arg(QString::fromStdString(error)));
        return;
    }
    start_error_.clear();
    _obs_server = std::move(server);
}

void ObsServerController::stop_obs_server() {
    start_error_.clear();
    std::shared_ptr<CaptionServer> server = std::move(_obs_server);
    _obs_server.reset();
    std::erase_if(winding_down_, [](const std::weak_ptr<CaptionServer>& w) { return w.expired(); });
    if (!server) {
        return;
    }
    server->release_listener();
    winding_down_.push_back(server);
    try {
        // The captured shared_ptr keeps the server alive until shutdown_and_wait() returns; the
        // list above holds it only weakly.
        std::thread([server] { server->shutdown_and_wait(); }).detach();
    } catch (...) {
        // No thread for the wind-down: the listener is released already, and the loop ends when
        // the process does.
    }
}

void ObsServerController::restart_obs_server() {
    stop_obs_server();
    if (config_.flag(settings_keys::OBS_ENABLED)) {
        start_obs_server();
    }
}

std::optional<std::uint16_t> ObsServerController::serving_port() const {
    if (!_obs_server) {
        return std::nullopt;
    }
    return _obs_server->port();
}
