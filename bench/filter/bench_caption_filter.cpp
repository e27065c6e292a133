// Cost of the caption filter: `censor` on one caption fragment with the English list alone and
// with 5,000 user words, and `build_censor` for 5,000 words. Prints microseconds per call.
// Run: build/default/bench/filter/bench_caption_filter
#include "filter/caption_filter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// 120 characters of caption text with two blocked English words and some non-ASCII letters.
const QString FRAGMENT = QStringLiteral("and then he said, that this whole fucking thing was a total "
                                        "mess, so we went home early. Café owners said, shit happens!");

// The seed is fixed, so runs with the same standard library time the same word list. One entry a
// line, each of 4 to 12 letters.
QString user_words_text(int count) {
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> length(4, 12);
    std::uniform_int_distribution<int> letter(0, 25);
    std::uniform_int_distribution<int> kind(0, 9);
    const QString accented = QStringLiteral("äöåéüñ");
    QString text = QStringLiteral("# the operator's own words\n");
    for (int i = 0; i < count; ++i) {
        QString word;
        const int n = length(random);
        for (int k = 0; k < n; ++k) {
            // About one letter in ten is accented. letter gives 0 to 25, and the remainder by six
            // picks from accented; any other letter is a to z.
            word +=
                kind(random) == 0 ? accented[letter(random) % accented.size()] : QChar(u'a' + letter(random));
        }
        if (kind(random) == 0) {
            word += QStringLiteral(" the"); // a phrase now and then
        }
        text += word + u'\n';
    }
    return text;
}

// Times the whole loop and divides, so the clock is read only twice and hardly weighs on calls of
// a microsecond or less. The result is a mean without any spread; calls must not be zero.
template <typename F> double microseconds_per_call(int calls, F&& f) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        f();
    }
    const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
    return elapsed.count() / calls;
}

// Results are added up here; being volatile, it keeps the compiler from removing calls whose
// result is otherwise unused.
volatile qsizetype sink = 0;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Deletes itself with the word file when main returns, on the error paths too.
    QTemporaryDir dir;
    // This file is never created: the path stands for an operator without words of their own.
    const QString none = dir.filePath(QStringLiteral("none.txt"));
    const QString many = dir.filePath(QStringLiteral("words.txt"));
    {
        // The block closes the file at its end, which flushes the words to disk before
        // build_censor reads them.
        QFile file(many);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(many));
            return 1;
        }
        file.write(user_words_text(5000).toUtf8());
    }

    std::printf("fragment: %lld UTF-16 units\n", static_cast<long long>(FRAGMENT.size()));

    CaptionFilter english;
    english.build_censor(QStringLiteral("English"), true, none);
    std::printf("masked: %s\n", qPrintable(english.censor(FRAGMENT)));

    CaptionFilter reference; // no filter: the bare cost of a call
    reference.build_censor(QStringLiteral("English"), false, none);

    CaptionFilter big;
    // All 20 builds go into the same filter; what the last one leaves is the filter timed further
    // down.
    const double build_us =
        microseconds_per_call(20, [&] { big.build_censor(QStringLiteral("English"), true, many); });
    // Without this check an unread word list could show up as a very fast filter.
    if (!big.has_filter()) {
        std::fprintf(stderr, "5,000 words gave no filter\n");
        return 1;
    }
    std::printf("masked with 5,000 user words: %s\n", qPrintable(big.censor(FRAGMENT)));

    // The same count for all three filters, so that their means are comparable.
    const int calls = 20000;
    // Warm up the JIT stacks and caches before timing.
    for (int i = 0; i < 1000; ++i) {
        // Both filters run 1,000 times here, so neither is timed cold.
        sink = sink + english.censor(FRAGMENT).size() + big.censor(FRAGMENT).size();
    }
    const double off_us =
        microseconds_per_call(calls, [&] { sink = sink + reference.censor(FRAGMENT).size(); });
    const double english_us =
        microseconds_per_call(calls, [&] { sink = sink + english.censor(FRAGMENT).size(); });
    const double big_us = microseconds_per_call(calls, [&] { sink = sink + big.censor(FRAGMENT).size(); });

    std::printf("censor, filter off:              %8.2f us per call\n", off_us);
    std::printf("censor, English list:            %8.2f us per call\n", english_us);
    std::printf("censor, English + 5,000 words:   %8.2f us per call (target < 50)\n", big_us);
    std::printf("build_censor, English + 5,000:   %8.1f us per call\n", build_us);
    std::printf("ratio 5,000 words / English:     %8.2f\n", big_us / english_us);
    // The exit status carries the verdict: 0 below 50 us, 2 from 50 us on. 1 is kept for a setup
    // that failed.
    return big_us < 50.0 ? 0 : 2;
}
