#pragma once

#include "outputs/caption_handler.h"
#include "outputs/caption_server_limits.h"
#include "settings/settings_record.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CaptionServer;

constexpr std::int64_t DEFAULT_OBS_PORT = settings_keys::OBS_PORT.fallback;

// `obs_port` as the server reads it: a JSON integer, or text holding a whole decimal number
// (white space around it allowed, an optional sign); anything else, or nothing, is 8899.
// Out-of-range values are returned as they are, so the start reports them.
std::int64_t read_obs_port(const Json& value);

// Start, stop and restart of the local caption server, as TranslationDisplay runs them.
// All methods are for the UI thread only, and none of them waits for a server to wind down.
class ObsServerController : public QObject {
    Q_OBJECT
  public:
    // `captions`: what to serve, read on the server's threads.
    ObsServerController(const SettingsRecord& config, std::shared_ptr<const ServedCaptions> captions,
                        CaptionServerLimits limits = {}, QObject* parent = nullptr);
    // Stops a running server the way stop_obs_server does.
    ~ObsServerController() override;
    ObsServerController(const ObsServerController&) = delete;
    ObsServerController& operator=(const ObsServerController&) = delete;

    // Nothing when serving already; otherwise reads `obs_port` and serves on 0.0.0.0:port, or
    // shows "🟡 OBS server could not start on port {port}: {e}".
    void start_obs_server();
    // Drops the server at once; it winds down on a short-lived thread of its own.
    void stop_obs_server();
    // stop_obs_server, then start_obs_server when `obs_enabled` is on.
    void restart_obs_server();

    bool is_serving() const { return _obs_server != nullptr; }
    // The port being served on, when serving.
    std::optional<std::uint16_t> serving_port() const;
    // Why the last start failed ("port 8899: Address already in use"); "" while serving, off,
    // or never tried.
    QString start_error() const { return start_error_; }

  Q_SIGNALS:
    // A status for the status line: the server could not start (from start_obs_server).
    void status_changed(const QString& text);

  private:
    const SettingsRecord& config_;
    std::shared_ptr<const ServedCaptions> captions_;
    CaptionServerLimits limits_;
    std::shared_ptr<CaptionServer> _obs_server;
    QString start_error_;
    // Servers still winding down, so that a restart on their port can wait for it where the
    // system does not free it at once.
    std::vector<std::weak_ptr<CaptionServer>> winding_down_;
};
