#pragma once

// A run's caption side without a session: the reader and the pump over one caption record,
// with a test clock, a recording pp_send and a small word filter.

#include "engine/caption_pump.h"
#include "engine/response_reader.h"

#include <QRegularExpression>
#include <QStringList>

#include <nlohmann/json.hpp>

inline QString test_censor(const QString& text) {
    static const QRegularExpression blocked(QStringLiteral("\\bdarn\\b"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    return out.replace(blocked, QStringLiteral("****"));
}

inline QByteArray fragment_message(const QString& text) {
    nlohmann::json m;
    m["serverContent"]["outputTranscription"]["text"] = text.toStdString();
    return QByteArray::fromStdString(m.dump());
}

inline QByteArray turn_complete_message() {
    return QByteArrayLiteral(R"({"serverContent":{"turnComplete":true}})");
}

struct CaptionHarness {
    // The presenter side as the harness's fields say: on or off, its limit, what it was sent.
    struct Presenter final : CaptionOutput {
        CaptionHarness& h;
        explicit Presenter(CaptionHarness& harness) : h(harness) {}
        void setup(const SettingsRecord&) override {}
        bool enabled() const override { return h.pp_enabled; }
        int max_chars() const override { return h.pp_max_chars; }
        void send(const QString& caption) override { h.pushes.append(caption); }
    };

    LiveCaption caption;
    UiMessageQueue text_queue;
    SpeechQueue audio_out_queue;
    // Run 0, on (CaptionHarness()): current until the test ends it; speech_on for queued speech.
    RunState run;
    bool pp_enabled = true;
    int pp_max_chars = DEFAULT_PP_MAX_CHARS;
    QStringList pushes;
    SteadyTime now = SteadyTime{} + std::chrono::hours(1);

    ResponseReader reader{caption, text_queue, audio_out_queue, run, 0, test_censor};
    Presenter presenter{*this};
    CaptionPump pump{caption, text_queue, presenter, test_censor};

    CaptionHarness() { run.is_running = true; }

    // The presenter's limit, as a new connection's pump takes it.
    void set_max_chars(int max_chars) {
        pp_max_chars = max_chars;
        caption.with_state([max_chars](LiveCaptionState& state) { state.page_chars = max_chars; });
    }
    ResponseReader::Result fragment(const QString& text) {
        return reader.handle_message(fragment_message(text), now);
    }
    ResponseReader::Result message(const QByteArray& frame) { return reader.handle_message(frame, now); }
    void tick() { pump._caption_step(now); }
    void advance(double seconds) {
        now += std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    }

    // Everything posted since the last call, in order.
    QStringList posted() {
        QStringList out;
        while (auto item = text_queue.try_take()) {
            out.append(*item);
        }
        return out;
    }
    QList<SpeechChunk> speech() {
        QList<SpeechChunk> out;
        while (auto item = audio_out_queue.try_take()) {
            out.append(*item);
        }
        return out;
    }
};
