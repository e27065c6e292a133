// The session thread's parse of one server message as a live minute has them: a fragment of
// text with 200 ms of speech (24 kHz, base64), with spoken output off and on. Prints the
// microseconds per message and what five a second cost in a minute.
//   server_message_bench [MESSAGES]   (default 5,000 of each)
#include "engine/response_reader.h"

#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const QByteArray pcm(24000 / 5 * 2, '\x11');
    const QByteArray frame =
        R"({"serverContent":{"modelTurn":{"parts":[{"inlineData":{"mimeType":"audio/pcm;rate=24000","data":")" +
        pcm.toBase64() + R"("}}]},"outputTranscription":{"text":"and the choir sings "}}})";
    for (const bool speech : {false, true}) {
        qsizetype seen = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            const ParsedServerMessage parsed = parse_server_message(frame, speech);
            seen += parsed.message ? parsed.message->output_text.size() + parsed.message->speech.size() : 0;
        }
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
        std::printf("speech %-3s: %6.1f us per message (%lld B), %.4f s per minute at 5 a second%s\n",
                    speech ? "on" : "off", us, static_cast<long long>(frame.size()), us * 5 * 60 / 1e6,
                    seen > 0 ? "" : " (nothing parsed!)");
    }
    return 0;
}
