// Serves a fixed caption with the app's caption server until stdin closes or a signal arrives.
// usage: bench_caption_server PORT [CAPTION]

#include "outputs/caption_server.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {
// One language, its caption fixed.
struct FixedCaption : ServedCaptions {
    // Inside the parentheses text is the parameter, which hides the member of the same name, so
    // the argument is moved into the member.
    explicit FixedCaption(QString text) : text(std::move(text)) {}
    QString primary_caption() const override { return text; }
    // No language is found by name; the text is given out only as the primary caption.
    std::optional<QString> caption_for(std::string_view) const override { return std::nullopt; }
    QString text;
};
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [CAPTION]\n", argv[0]);
        return 2;
    }
    const QString caption =
        argc > 2 ? QString::fromUtf8(argv[2]) : QStringLiteral("Welcome to the evening service.");
    std::string error;
    auto server =
        CaptionServer::create(std::atoll(argv[1]), std::make_shared<FixedCaption>(caption), {}, error);
    // The null check comes first, so start_serving is not called when create returned no server.
    if (!server || !server->start_serving()) {
        std::fprintf(stderr, "could not start: %s\n", error.c_str());
        return 1;
    }
    // Prints the port the server reports, not the argument.
    std::printf("serving on port %u\n", unsigned(server->port()));
    // The process now waits for a signal, so a script reading a pipe needs the line flushed here.
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    server->release_listener();
    server->shutdown_and_wait();
    return 0;
}
