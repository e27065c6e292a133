#pragma once

#include "outputs/caption_handler.h"
#include "settings/credentials_store.h"
#include "settings/settings_record.h"

#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// The hosted caption relay's address, fixed at build time.
inline const QString CLOUD_OVERLAY_URL = QStringLiteral(VANNOR_RELAY_URL);

struct RelayTiming {
    std::chrono::milliseconds check_interval{250};
    // After an exchange that did not complete.
    std::chrono::milliseconds failure_pause{3000};
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds answer_timeout{5000};
};

enum class RelayPostResult {
    // An answer with an HTTP status came back, whatever the status.
    completed,
    // No connection, TLS failure, time-out, an answer without a status line.
    failed,
};

// A relay credential fit for an Authorization header: trimmed, and only printable ASCII, so a
// damaged credentials file can never add header lines. Nothing when there is none.
std::optional<QString> usable_relay_credential(const std::optional<QString>& credential);

// One exchange with the relay: POST of the caption object with the Bearer credential. Blocks the
// calling thread, running a local event loop; `nam` must belong to that thread.
RelayPostResult post_caption_to_relay(QNetworkAccessManager& nam, const QUrl& url, const QString& credential,
                                      const QString& text, const RelayTiming& timing);

// Keeps the hosted relay up to date with the caption: one worker thread per publisher
// generation checks the caption every 0.25 s and posts each change. Nothing it does ever reaches
// the status line. The three operations are for the UI thread and return at once.
class RelayPublisher {
  public:
    // `captions`: their primary caption is what is published (trimmed here; "" while captions
    // are hidden), the one the caption server serves; `credentials`: the store the relay key
    // (RELAY_KEY) is read from before each post. Both are read on worker threads, which share
    // ownership of them.
    RelayPublisher(const SettingsRecord& config, std::shared_ptr<const ServedCaptions> captions,
                   std::shared_ptr<CredentialsStore> credentials, QUrl relay_url = QUrl(CLOUD_OVERLAY_URL),
                   RelayTiming timing = {});
    // Stops publishing (the worker ends at its next check).
    ~RelayPublisher();
    RelayPublisher(const RelayPublisher&) = delete;
    RelayPublisher& operator=(const RelayPublisher&) = delete;

    // New generation and a new worker for it; an older worker ends by itself.
    void start_cloud_overlay();
    // New generation, no worker: the running one ends at its next check, without a final post.
    void stop_cloud_overlay();
    // stop_cloud_overlay, then start_cloud_overlay when `cloud_overlay_enabled` is on.
    void restart_cloud_overlay();

    std::uint64_t generation() const;

  private:
    struct Shared {
        std::atomic<std::uint64_t> _cloud_overlay_gen{0};
        std::shared_ptr<const ServedCaptions> captions;
        std::shared_ptr<CredentialsStore> credentials;
        QUrl relay_url;
        RelayTiming timing;
    };
    static void _cloud_overlay_worker(const std::shared_ptr<const Shared>& shared, std::uint64_t generation);

    const SettingsRecord& config_;
    // Shared with the workers, which may outlive this object by one pass.
    std::shared_ptr<Shared> shared_;
};
