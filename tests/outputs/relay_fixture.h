#pragma once

#include "outputs/relay_publisher.h"

#include "fakes/fake_relay.h"
#include "outputs/caption_source.h"

#include <QtTest>

#include <mutex>
#include <vector>

// The relay credential as the credentials file would hand it out, changeable from the test.
struct CredentialBox {
    std::optional<QString> read() {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(std::optional<QString> v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
    }
    std::mutex mutex;
    std::optional<QString> value = QStringLiteral("test-relay-key");
};

// When the worker looked at the caption: each look is one check of its loop.
struct CheckLog {
    void note() {
        std::lock_guard lock(mutex);
        at.push_back(std::chrono::steady_clock::now());
    }
    std::vector<std::chrono::steady_clock::time_point> times() {
        std::lock_guard lock(mutex);
        return at;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return at.size();
    }
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> at;
};

struct RelayFixture {
    RelayFixture() {
        config.replace(Json{{"cloud_overlay_enabled", true}});
        relay = std::make_unique<FakeRelay>();
    }
    ~RelayFixture() {
        if (publisher) {
            publisher->stop_cloud_overlay();
        }
    }
    void make_publisher(QUrl url = {}) {
        auto s = source;
        auto c = checks;
        auto k = credential;
        publisher = std::make_unique<RelayPublisher>(
            config,
            [s, c] {
                c->note();
                return s->read();
            },
            [k] { return k->read(); }, url.isEmpty() ? relay->url() : url);
    }
    QByteArray last_body() const {
        const auto r = relay->requests();
        return r.isEmpty() ? QByteArray() : r.last().body;
    }
    QList<QByteArray> bodies() const {
        QList<QByteArray> out;
        for (const auto& r : relay->requests()) {
            out << r.body;
        }
        return out;
    }

    std::shared_ptr<CaptionSource> source = std::make_shared<CaptionSource>();
    std::shared_ptr<CheckLog> checks = std::make_shared<CheckLog>();
    std::shared_ptr<CredentialBox> credential = std::make_shared<CredentialBox>();
    SettingsRecord config;
    std::unique_ptr<FakeRelay> relay;
    std::unique_ptr<RelayPublisher> publisher;
};

inline QByteArray caption_body(const char* escaped_text) {
    return QByteArray("{\"text\": \"") + escaped_text + "\"}";
}
