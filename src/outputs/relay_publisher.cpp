#include "outputs/relay_publisher.h"

#include "outputs/caption_json.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <thread>

std::optional<QString> usable_relay_credential(const std::optional<QString>& credential) {
    if (!credential) {
        return std::nullopt;
    }
    const QString key = credential->trimmed();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    for (QChar c : key) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) {
            return std::nullopt;
        }
    }
    return key;
}

RelayPostResult post_caption_to_relay(QNetworkAccessManager& nam, const QUrl& url, const QString& credential,
                                      const QString& text, const RelayTiming& timing) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + credential.toLatin1());
    // No bytes for this long, while connecting or waiting for the answer: give up.
    request.setTransferTimeout(
        static_cast<int>(std::max(timing.connect_timeout, timing.answer_timeout).count()));
    // A redirect is an answer like any other: following it would carry the credential elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    const std::string body = caption_object_json(text);
    QNetworkReply* reply = nam.post(request, QByteArray(body.data(), static_cast<qsizetype>(body.size())));

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The whole exchange is bounded too, so a relay that trickles bytes cannot hold the worker.
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timing.connect_timeout + timing.answer_timeout);
    if (!reply->isFinished()) {
        loop.exec();
    }
    deadline.stop();

    // Any answer with a status line means the relay has the post, whatever it made of it (400,
    // 407, 418 alike): posting the same text again would get the same answer. Only a post that
    // never got an answer (no connection, TLS, time-out, a broken reply) is tried again.
    const bool has_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    delete reply;
    return has_status ? RelayPostResult::completed : RelayPostResult::failed;
}

namespace {
// The stored relay key; nothing when it is not set or cannot be read now (asked again at the
// next change of the caption).
std::optional<QString> stored_relay_key(CredentialsStore& credentials) {
    const CredentialRead read = credentials.read(RELAY_KEY);
    if (read.outcome != CredentialRead::Outcome::Found) {
        return std::nullopt;
    }
    return read.value;
}
} // namespace

RelayPublisher::RelayPublisher(const SettingsRecord& config, std::shared_ptr<const ServedCaptions> captions,
                               std::shared_ptr<CredentialsStore> credentials, QUrl relay_url,
                               RelayTiming timing)
    : config_(config), shared_(std::make_shared<Shared>()) {
    shared_->captions = std::move(captions);
    shared_->credentials = std::move(credentials);
    shared_->relay_url = std::move(relay_url);
    shared_->timing = timing;
}

RelayPublisher::~RelayPublisher() {
    stop_cloud_overlay();
}

void RelayPublisher::start_cloud_overlay() {
    const std::uint64_t generation = ++shared_->_cloud_overlay_gen;
    try {
        std::thread([shared = std::shared_ptr<const Shared>(shared_), generation] {
            _cloud_overlay_worker(shared, generation);
        }).detach();
    } catch (...) {
        // No thread to be had: no publishing until the next start, silently like every failure here.
    }
}

void RelayPublisher::stop_cloud_overlay() {
    ++shared_->_cloud_overlay_gen;
}

void RelayPublisher::restart_cloud_overlay() {
    stop_cloud_overlay();
    if (config_.flag(settings_keys::CLOUD_OVERLAY_ENABLED)) {
        start_cloud_overlay();
    }
}

std::uint64_t RelayPublisher::generation() const {
    return shared_->_cloud_overlay_gen.load();
}

void RelayPublisher::_cloud_overlay_worker(const std::shared_ptr<const Shared>& shared,
                                           std::uint64_t generation) {
    // Made on this thread, on first use, so its sockets belong here; kept for the worker's life
    // so a kept-alive connection (and its TLS session) serves the next post.
    std::unique_ptr<QNetworkAccessManager> nam;
    // Nothing posted yet: differs from every text, the empty one included.
    std::optional<QString> last_posted;
    while (shared->_cloud_overlay_gen.load() == generation) {
        try {
            const QString text = shared->captions->primary_caption().trimmed();
            if (!last_posted || *last_posted != text) {
                const auto credential = usable_relay_credential(stored_relay_key(*shared->credentials));
                if (credential) {
                    if (!nam) {
                        nam = std::make_unique<QNetworkAccessManager>();
                    }
                    if (post_caption_to_relay(*nam, shared->relay_url, *credential, text, shared->timing) ==
                        RelayPostResult::completed) {
                        last_posted = text;
                    } else {
                        std::this_thread::sleep_for(shared->timing.failure_pause);
                    }
                }
            }
        } catch (...) {
            // Relay posts are a convenience: a failure here is dropped and the loop goes on.
        }
        std::this_thread::sleep_for(shared->timing.check_interval);
    }
}
