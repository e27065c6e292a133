#pragma once

#include "outputs/relay_publisher.h"

#include "fakes/fake_relay.h"
#include "outputs/caption_source.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtTest>

#include <mutex>
#include <vector>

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

// The captions as the publisher reads them: each read of the primary is one check of its loop.
struct CheckedCaptions : SourceCaptions {
    CheckedCaptions(std::shared_ptr<CaptionSource> s, std::shared_ptr<CheckLog> c)
        : SourceCaptions(std::move(s)), checks(std::move(c)) {}
    QString primary_caption() const override {
        checks->note();
        return SourceCaptions::primary_caption();
    }
    std::shared_ptr<CheckLog> checks;
};

struct RelayFixture {
    RelayFixture() {
        config.replace(Json{{"cloud_overlay_enabled", true}});
        relay = std::make_unique<FakeRelay>();
        set_credential(QStringLiteral("test-relay-key"));
    }
    ~RelayFixture() {
        if (publisher) {
            publisher->stop_cloud_overlay();
        }
    }
    void make_publisher(QUrl url = {}) {
        publisher =
            std::make_unique<RelayPublisher>(config, std::make_shared<CheckedCaptions>(source, checks),
                                             credentials, url.isEmpty() ? relay->url() : url);
    }
    // The relay key as stored in the credentials file, exactly as given (the store trims what it
    // reads); nothing: no file at all. Replaced in one step, so a read sees the old or the new.
    void set_credential(const std::optional<QString>& value) {
        if (!value) {
            QFile::remove(credentials->file_path());
            return;
        }
        QSaveFile file(credentials->file_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{RELAY_KEY, *value}}).toJson());
        QVERIFY(file.commit());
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
    QTemporaryDir home;
    // The file only, in this fixture's own folder: never the tester's keychain or home.
    std::shared_ptr<CredentialsStore> credentials =
        std::make_shared<CredentialsStore>(CredentialsStore::Options{
            home.filePath(QStringLiteral("credentials.json")), KEYCHAIN_SERVICE, false});
    SettingsRecord config;
    std::unique_ptr<FakeRelay> relay;
    std::unique_ptr<RelayPublisher> publisher;
};

inline QByteArray caption_body(const char* escaped_text) {
    return QByteArray("{\"text\": \"") + escaped_text + "\"}";
}
