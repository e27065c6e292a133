// Per-message and per-chunk cost of the caption side, each against a reference measured in the
// same run: the reader against a bare JSON parse of the same frames, the sender's decision
// against a plain copy of the chunk, the caption tick against a trimmed copy of the caption.
//   bench_caption_assembly [rounds]

#include "audio/audio_format.h"
#include "engine/caption_pump.h"
#include "engine/microphone_sender.h"
#include "engine/response_reader.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One series of timings in microseconds. row() divides two mean_us values, so both the measured
// series and its reference pass through stats_of.
struct Stats {
    double p50_us = 0, p99_us = 0, mean_us = 0;
};

// Takes the samples by value because sorting would otherwise reorder the caller's vector. It needs
// at least one sample, which the minimum of 100 rounds in main provides.
Stats stats_of(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    Stats s;
    s.p50_us = us[us.size() / 2];
    // With 1000 samples this picks index 990, and with 100 samples index 99, which is the slowest
    // one.
    s.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    double sum = 0;
    for (double v : us) {
        sum += v;
    }
    s.mean_us = sum / us.size();
    return s;
}

// Calls f(0) to f(n - 1) and times every call on its own, since percentiles need single samples
// and not one total. Whatever f does besides the work of interest is in the sample too.
template <typename F> std::vector<double> time_each(int n, F&& f) {
    std::vector<double> us;
    us.reserve(n);
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        f(i);
        // The clock is read while the argument is evaluated, so storing the sample is not part of
        // it.
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return us;
}

// The ratio compares means, not medians. A reference mean of zero prints x0.00 instead of dividing
// by it.
void row(const char* what, const Stats& s, const Stats& ref) {
    std::printf("%-34s p50 %8.2f us  p99 %8.2f us  mean %8.2f us  (x%.2f of reference mean)\n", what,
                s.p50_us, s.p99_us, s.mean_us, ref.mean_us > 0 ? s.mean_us / ref.mean_us : 0.0);
}

void ref_row(const char* what, const Stats& s) {
    std::printf("%-34s p50 %8.2f us  p99 %8.2f us  mean %8.2f us\n", what, s.p50_us, s.p99_us, s.mean_us);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // An argument that is not a number becomes 0 in atoi and is then raised to 100, like any
    // smaller count.
    const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000;

    // A realistic filter: a few dozen blocked words, as the built-in lists give.
    QStringList words;
    // None of the captions below contains blocked0 to blocked59, so the filter is measured
    // searching the text, not replacing in it.
    for (int i = 0; i < 60; ++i) {
        words << QStringLiteral("blocked%1").arg(i);
    }
    // The word boundaries make blocked1 match only as a whole word: in blocked12 the shorter
    // alternative fails at the closing \b and the longer one matches.
    const QRegularExpression blocked(QStringLiteral("\\b(?:%1)\\b").arg(words.join(QLatin1Char('|'))),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::UseUnicodePropertiesOption);
    // QString::replace changes its object in place, so the filter works on a copy of the const
    // text.
    const CensorFn censor = [&](const QString& text) {
        return QString(text).replace(blocked, QStringLiteral("***"));
    };

    const QStringList fragments{" Good",    " morning", " everyone,", " and",
                                " welcome", " to the",  " annual",    " meeting."};
    // The frames are serialised up front, so building JSON is in neither timing, and the parse and
    // the reader get identical bytes.
    std::vector<QByteArray> frames;
    for (int i = 0; i < rounds; ++i) {
        nlohmann::json m;
        m["serverContent"]["outputTranscription"]["text"] = fragments[i % fragments.size()].toStdString();
        frames.push_back(QByteArray::fromStdString(m.dump()));
    }

    LiveCaption caption;
    UiMessageQueue queue;
    SpeechQueue speech;
    RunState run; // on, without speech
    run.is_running = true;
    ResponseReader reader(caption, queue, speech, run, 0, censor);
    // One base time for all series: the reader gets it unchanged, the sender adds 64 ms per round
    // and the caption tick runs 500 ms after it.
    const SteadyTime now = SteadyClock::now();

    std::printf("caption side, %d rounds\n", rounds);
    const Stats parse = stats_of(time_each(rounds, [&](int i) {
        // The volatile store makes the result count as used, so the parse cannot be optimised
        // away.
        volatile bool ok = !nlohmann::json::parse(frames[i].cbegin(), frames[i].cend()).is_discarded();
        (void)ok;
    }));
    const Stats handle = stats_of(time_each(rounds, [&](int i) {
        reader.handle_message(frames[i], now);
        // After rounds 39, 79 and so on the caption and the queue are emptied, so their size does
        // not depend on the number of rounds. This runs inside the timed call, so every fortieth
        // sample includes it.
        if (i % 40 == 39) {
            caption.with_state([](LiveCaptionState& s) { s.current_segment.clear(); });
            queue.clear();
        }
    }));
    ref_row("reference: JSON parse of a fragment", parse);
    row("reader: fragment to current_segment", handle, parse);

    // The sender's per-chunk decision with a gain outside the no-op band, against a plain copy.
    QByteArray chunk(CHUNK_BYTES, Qt::Uninitialized);
    // A sine with a peak of 3000, repeating about every 126 samples. Sample i takes bytes 2 * i
    // and 2 * i + 1, low byte first on any host.
    for (int i = 0; i < CHUNK_SIZE; ++i) {
        qToLittleEndian<qint16>(static_cast<qint16>(3000 * std::sin(i * 0.05)), chunk.data() + 2 * i);
    }
    MicrophoneSender sender;
    char sink[CHUNK_BYTES];
    volatile char seen = 0;
    const Stats copy = stats_of(time_each(rounds, [&](int i) {
        std::memcpy(sink, chunk.constData(), CHUNK_BYTES);
        // Reading a changing byte into a volatile keeps the memcpy from being dropped as unused.
        seen = sink[i % CHUNK_BYTES];
    }));
    (void)seen;
    const Stats decide = stats_of(time_each(rounds, [&](int i) {
        // The time passed in advances by 64 ms a round, so the one sender sees a steady stream
        // however fast the loop runs.
        volatile bool send =
            sender.process(chunk, now + std::chrono::milliseconds(64 * i), false, 1.5, true, 0.15).send;
        (void)send;
    }));
    ref_row("reference: copy of one chunk", copy);
    row("sender: gain, level, gate", decide, copy);
    // 64 ms are 64,000 us, so the percentage is mean / 64,000 * 100, or mean / 640: a mean of 6.4
    // us prints 0.0100 %.
    std::printf("%-34s %.4f %% of the 64 ms a chunk lasts\n", "sender share of real time",
                decide.mean_us / 640.0);

    // The caption tick on a caption past the limit, against a trimmed copy of the same caption.
    const QString long_caption =
        QStringLiteral("Good morning everyone and welcome to the annual meeting of the "
                       "regional choir association today we are ");
    // The caption ends in a space, so trimmed() has something to remove and must build a new
    // string.
    const Stats trim = stats_of(time_each(rounds, [&](int) {
        volatile qsizetype n = long_caption.trimmed().size();
        (void)n;
    }));
    // ProPresenter on at 80 characters; what it is sent goes nowhere.
    struct Presenter final : CaptionOutput {
        void setup(const SettingsRecord&) override {}
        bool enabled() const override { return true; }
        int max_chars() const override { return 80; }
        void send(const QString&) override {}
    } presenter;
    // Puts the same text and time back before every step, so that no round starts from what the
    // previous one left. This small set-up is part of the sample.
    const Stats tick = stats_of(time_each(rounds, [&](int i) {
        caption.with_state([&](LiveCaptionState& s) {
            s.current_segment = long_caption;
            s.last_text_time = now;
        });
        CaptionPump::_caption_step(caption, queue, presenter, censor, std::nullopt,
                                   now + std::chrono::milliseconds(500));
        (void)i;
    }));
    ref_row("reference: trimmed copy of a caption", trim);
    row("caption tick with paging and push", tick, trim);
    return 0;
}
