#pragma once

#include "outputs/caption_handler.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

// Stands in for the live caption state: a guarded segment and the Clear/Show flag, read from
// server and worker threads, and the captions of further languages by code. The segment is
// handed out untrimmed so that the outputs' own trimming is what the tests see.
struct CaptionSource {
    void set(const QString& text) {
        std::lock_guard lock(mutex);
        segment = text;
    }
    void set_language(const QString& code, const QString& text) {
        std::lock_guard lock(mutex);
        languages[code] = text;
    }
    QString read() {
        reads.fetch_add(1);
        if (hidden.load()) {
            return {};
        }
        std::lock_guard lock(mutex);
        return segment;
    }
    std::optional<QString> read_language(const QString& code) {
        std::lock_guard lock(mutex);
        if (!languages.contains(code)) {
            return std::nullopt;
        }
        return languages.value(code);
    }

    std::mutex mutex;
    QString segment;
    QMap<QString, QString> languages;
    std::atomic<bool> hidden{false};
    std::atomic<int> reads{0};
};

// The server's view of a CaptionSource: the primary is "en".
struct SourceCaptions : ServedCaptions {
    explicit SourceCaptions(std::shared_ptr<CaptionSource> s) : source(std::move(s)) {}
    QString primary_caption() const override { return source->read(); }
    std::optional<QString> caption_for(std::string_view code) const override {
        const QString wanted = QString::fromUtf8(code.data(), qsizetype(code.size()));
        if (wanted == QStringLiteral("en")) {
            return source->read();
        }
        return source->read_language(wanted);
    }
    std::shared_ptr<CaptionSource> source;
};

// Shared ownership, so a server that outlives a test function still reads valid memory.
inline std::shared_ptr<const ServedCaptions> caption_reader(const std::shared_ptr<CaptionSource>& source) {
    return std::make_shared<SourceCaptions>(source);
}
