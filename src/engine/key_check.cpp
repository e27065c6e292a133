/*
 * Tries a key by opening a live session with it and reports the outcome. start() drops any earlier
 * client, and the first answer of the new one leads to end(), which lets the client go and emits
 * finished.
 */
#include "engine/key_check.h"

KeyCheck::KeyCheck(QObject* parent) : QObject(parent) {}

KeyCheck::~KeyCheck() {
    delete client_.data();
}

void KeyCheck::start(const QString& base_url, const QString& key, const QByteArray& setup,
                     std::chrono::milliseconds time_limit) {
    delete client_.data();
    const QString credential = key.trimmed();
    if (credential.isEmpty()) {
        Q_EMIT finished(false, QStringLiteral("No key to check: enter the Gemini API key first"));
        return;
    }
    auto* client = new LiveApiClient(this);
    client_ = client;
    connect(client, &LiveApiClient::opened, this, [this, client] {
        if (client == client_) {
            end(true, KEY_ACCEPTED_TEXT);
        }
    });
    connect(client, &LiveApiClient::open_failed, this, [this, client](const QString& description) {
        if (client == client_) {
            end(false, description);
        }
    });
    client->connect_session(live_endpoint(base_url, credential), setup, time_limit);
}

void KeyCheck::end(bool accepted, const QString& text) {
    LiveApiClient* client = client_;
    // Cleared before close() so that later signals from this client fail the comparison in the
    // handlers; deleteLater() is used because end() runs inside the client's own signal.
    client_ = nullptr;
    if (client) {
        client->close();
        client->deleteLater();
    }
    Q_EMIT finished(accepted, text);
}
