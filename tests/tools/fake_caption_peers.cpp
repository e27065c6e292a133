// The caption outputs' peers as one program, for runs of the real binary against them:
//   fake_caption_peers --state FILE [--obs-password P] [--obs-not-streaming] [--meeting-last-seq N]
// It starts the OBS WebSocket stand-in, the vMix HTTP API, a stream's caption ingestion and a
// meeting's caption API on loopback ports of their own choosing (tests/fakes), and keeps FILE, a
// JSON summary, up to date on every change: the addresses, and per peer what it received, each
// item stamped with the monotonic clock in seconds (CLOCK_MONOTONIC, Python's time.monotonic()),
// plus the faults the peers found (broken bodies, a seq used again for other text) and the close
// codes OBS sent. With --commands it reads lines from its standard input: "obs-stop", "obs-start"
// (OBS quits and comes back on its port), "password P" (OBS's password from the next connection
// on), "streaming on|off", "meeting-started on|off".
#include "fakes/fake_caption_platforms.h"
#include "fakes/fake_obs_websocket.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {
double seconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}
double now_seconds() {
    return seconds(std::chrono::steady_clock::now());
}

struct Peers {
    FakeObsWebSocket obs;
    FakeVmix vmix;
    FakeStreamIngestion stream;
    FakeMeeting meeting;
    QString state_path;
    quint16 obs_port = 0;
    // When each logged item arrived, in the order of the peers' logs.
    QList<double> vmix_times, stream_times, meeting_times;

    void stamp() {
        while (vmix_times.size() < vmix.set_texts().size()) {
            vmix_times << now_seconds();
        }
        while (stream_times.size() < stream.posts().size()) {
            stream_times << now_seconds();
        }
        while (meeting_times.size() < meeting.posts().size()) {
            meeting_times << now_seconds();
        }
        write();
    }

    void write() {
        QJsonObject state;
        state[QStringLiteral("obs_url")] = obs.url();
        state[QStringLiteral("vmix_url")] = vmix.base_url();
        state[QStringLiteral("stream_url")] = stream.url();
        state[QStringLiteral("meeting_url")] = meeting.url();
        QJsonArray obs_log;
        for (const auto& c : obs.captions()) {
            obs_log.append(QJsonObject{{"text", c.text}, {"bytes", c.bytes}, {"t", seconds(c.at)}});
        }
        state[QStringLiteral("obs")] = obs_log;
        state[QStringLiteral("obs_connections")] = obs.connections();
        QJsonArray codes;
        for (int code : obs.close_codes()) {
            codes.append(code);
        }
        state[QStringLiteral("obs_close_codes")] = codes;
        QJsonArray vmix_log;
        for (qsizetype i = 0; i < vmix.set_texts().size(); ++i) {
            const auto& s = vmix.set_texts()[i];
            vmix_log.append(QJsonObject{
                {"value", s.value}, {"input", s.input}, {"field", s.field}, {"t", vmix_times.value(i)}});
        }
        state[QStringLiteral("vmix")] = vmix_log;
        QJsonArray stream_log;
        for (qsizetype i = 0; i < stream.posts().size(); ++i) {
            const auto& p = stream.posts()[i];
            stream_log.append(QJsonObject{{"seq", p.seq},
                                          {"stamp", p.stamp.toString(Qt::ISODateWithMs)},
                                          {"text", p.text},
                                          {"accepted", p.accepted},
                                          {"t", stream_times.value(i)}});
        }
        state[QStringLiteral("stream")] = stream_log;
        QJsonArray meeting_log;
        for (qsizetype i = 0; i < meeting.posts().size(); ++i) {
            const auto& p = meeting.posts()[i];
            meeting_log.append(QJsonObject{{"seq", p.seq},
                                           {"lang", p.lang},
                                           {"text", p.text},
                                           {"accepted", p.accepted},
                                           {"t", meeting_times.value(i)}});
        }
        state[QStringLiteral("meeting")] = meeting_log;
        QJsonArray faults;
        for (const QString& f : obs.faults() + stream.faults() + meeting.faults()) {
            faults.append(f);
        }
        state[QStringLiteral("faults")] = faults;
        QSaveFile file(state_path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
            file.commit();
        }
    }
};
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption state_opt(QStringLiteral("state"), QStringLiteral("summary file"),
                                       QStringLiteral("FILE"));
    const QCommandLineOption password_opt(QStringLiteral("obs-password"), QStringLiteral("OBS password"),
                                          QStringLiteral("P"));
    const QCommandLineOption not_streaming_opt(QStringLiteral("obs-not-streaming"),
                                               QStringLiteral("OBS is not streaming"));
    const QCommandLineOption last_seq_opt(QStringLiteral("meeting-last-seq"),
                                          QStringLiteral("the meeting's last seq"), QStringLiteral("N"),
                                          QStringLiteral("0"));
    const QCommandLineOption commands_opt(QStringLiteral("commands"),
                                          QStringLiteral("read commands from stdin"));
    parser.addOptions({state_opt, password_opt, not_streaming_opt, last_seq_opt, commands_opt});
    parser.process(app);

    Peers peers;
    peers.state_path = parser.value(state_opt);
    peers.obs.set_password(parser.value(password_opt));
    peers.obs.set_streaming(!parser.isSet(not_streaming_opt));
    peers.meeting.set_last_seq(parser.value(last_seq_opt).toLongLong());
    if (!peers.obs.start() || !peers.vmix.start() || !peers.stream.start() || !peers.meeting.start()) {
        std::fprintf(stderr, "could not listen\n");
        return 1;
    }
    peers.obs_port = peers.obs.port();
    QObject::connect(&peers.obs, &FakeObsWebSocket::caption_received, [&peers] { peers.stamp(); });
    QObject::connect(&peers.obs, &FakeObsWebSocket::client_closed, [&peers] { peers.stamp(); });
    QObject::connect(&peers.obs, &FakeObsWebSocket::client_identified, [&peers] { peers.stamp(); });
    for (FakeHttpPeer* endpoint :
         {static_cast<FakeHttpPeer*>(&peers.vmix), static_cast<FakeHttpPeer*>(&peers.stream),
          static_cast<FakeHttpPeer*>(&peers.meeting)}) {
        QObject::connect(endpoint, &FakeHttpPeer::request_received, [&peers] { peers.stamp(); });
    }
    peers.write();
    std::printf("ready\n");
    std::fflush(stdout);

    std::unique_ptr<QSocketNotifier> input;
    if (parser.isSet(commands_opt)) {
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, [&peers, &input] {
            char buffer[512];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input->setEnabled(false);
                QCoreApplication::quit();
                return;
            }
            for (const QByteArray& line : QByteArray(buffer, n).split('\n')) {
                if (line == "obs-stop") {
                    peers.obs.stop();
                } else if (line == "obs-start") {
                    peers.obs.start(peers.obs_port);
                } else if (line.startsWith("password ")) {
                    peers.obs.set_password(QString::fromUtf8(line.mid(9)));
                } else if (line.startsWith("streaming ")) {
                    peers.obs.set_streaming(line.endsWith("on"));
                } else if (line.startsWith("meeting-started ")) {
                    peers.meeting.set_started(line.endsWith("on"));
                }
            }
            peers.write();
        });
    }
    return QCoreApplication::exec();
}
