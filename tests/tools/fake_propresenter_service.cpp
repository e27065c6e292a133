// The fake ProPresenter as a program, for runs of the real binary:
//   fake_propresenter_service --port 0 [--state FILE]
// It lists one message "Translation" with a "Caption" token (so the audience message is found
// and triggered) and answers every other request with 204. It prints its port on the first
// line; FILE gets a JSON summary (requests in all and per request line, with the method and
// the path up to the message uuid), rewritten once a second. Requests are counted and then
// forgotten, so a run of hours keeps the fake small.
#include "fakes/fake_propresenter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <map>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A stand-in for ProPresenter's network API on loopback."));
    parser.addHelpOption();
    const QCommandLineOption port_opt("port", "Port on 127.0.0.1 (0 picks one).", "port", "0");
    const QCommandLineOption state_opt("state", "Where to write the JSON summary.", "file");
    parser.addOptions({port_opt, state_opt});
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(port_opt).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "fake_propresenter_service: bad --port\n");
        return 2;
    }
    using Json = nlohmann::ordered_json;
    FakeProPresenter fake;
    fake.set_messages(Json::array({Json{
        {"id", {{"name", "Translation"}, {"uuid", "5B3B6F0E-2C1D-4E5F-8A9B-0C1D2E3F4A5B"}, {"index", 0}}},
        {"tokens", Json::array({Json{{"name", "Caption"}, {"text", {{"text", ""}}}}})},
        {"theme", {{"name", "Lower third"}, {"uuid", "theme-1"}}}}}));
    if (!fake.start(static_cast<quint16>(port))) {
        std::fprintf(stderr, "fake_propresenter_service: cannot listen on port %u\n", port);
        return 1;
    }

    long long total = 0;
    std::map<std::string, long long> by_line;
    const QString state_path = parser.value(state_opt);
    QObject::connect(&fake, &FakeProPresenter::request_received, [&] {
        for (const auto& request : fake.requests()) {
            ++total;
            ++by_line[request.line().toStdString()];
        }
        fake.clear_requests();
    });
    QTimer refresh;
    refresh.setInterval(1000);
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        if (state_path.isEmpty()) {
            return;
        }
        Json lines = Json::object();
        for (const auto& [line, count] : by_line) {
            lines[line] = count;
        }
        QSaveFile out(state_path);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QByteArray::fromStdString(
                Json{{"port", fake.port()}, {"requests", total}, {"lines", lines}}.dump(2)));
            out.commit();
        }
    });
    refresh.start();
    std::printf("%u\n", static_cast<unsigned>(fake.port()));
    std::fflush(stdout);
    return app.exec();
}
