// Fuzzes the caption server's request handling: parsing, limits, routing and the answer, exactly
// as a connection runs them, whole and split in two at a point the input chooses.

#include "outputs/caption_server.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
// The primary language and one more, so that the language lookup is fuzzed too.
struct FuzzCaptions : ServedCaptions {
    QString primary_caption() const override {
        return QStringLiteral("  Gr\u00fc\u00dfe \U0001F389 \"caption\"\n");
    }
    std::optional<QString> caption_for(std::string_view code) const override {
        if (code == "de") {
            return QStringLiteral("Guten Abend");
        }
        return std::nullopt;
    }
};

bool starts_as_answer(const std::string& answer) {
    return answer.rfind("HTTP/1.0 ", 0) == 0 || answer.rfind("HTTP/1.1 ", 0) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CaptionHandler handler(std::make_shared<FuzzCaptions>());
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string whole = answer_request_bytes(handler, bytes);
    if (!whole.empty() && !starts_as_answer(whole)) {
        std::abort();
    }

    if (size > 1) {
        const std::size_t cut = 1 + data[0] % (size - 1);
        CaptionExchange exchange(handler, {});
        auto answer = exchange.feed(bytes.substr(0, cut), std::chrono::system_clock::now());
        if (!answer) {
            answer = exchange.feed(bytes.substr(cut), std::chrono::system_clock::now());
        }
        if (answer && !starts_as_answer(*answer)) {
            std::abort();
        }
    }
    return 0;
}
