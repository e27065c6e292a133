// The fake Live API service as a program, for running the real binary against it:
//   fake_live_service --port 0 --state FILE [--key KEY] [--interval-ms 800]
//                     [--fragment TEXT]... [--turn-complete] [--once] [--commands]
// It accepts the app's connections, answers the setup, and once a session is set up sends the
// scripted transcription fragments one every interval (over and over unless --once), with a
// turnComplete after each round when asked. FILE gets a JSON summary of what it has seen
// (port, connections, setups, audio chunks, credentials, faults), rewritten on every change.
// With --commands it also reads lines from its standard input and acts on each at once:
// "fragment TEXT" (the rest of the line, spaces kept), "turn" (turnComplete), "quit".
#include "fakes/fake_live_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A scripted stand-in for the Live API on loopback."));
    parser.addHelpOption();
    const QCommandLineOption port_opt("port", "Port on 127.0.0.1 (0 picks one).", "port", "0");
    const QCommandLineOption state_opt("state", "Where to write the JSON summary.", "file");
    const QCommandLineOption key_opt("key", "The credential the app must send.", "key");
    const QCommandLineOption interval_opt("interval-ms", "Time between fragments.", "ms", "800");
    const QCommandLineOption fragment_opt("fragment", "A transcription fragment (repeatable).", "text");
    const QCommandLineOption turn_opt("turn-complete", "Send turnComplete after each round.");
    const QCommandLineOption once_opt("once", "Send the fragments only once per session.");
    const QCommandLineOption commands_opt("commands", "Read fragment/turn/quit lines from standard input.");
    parser.addOptions({port_opt, state_opt, key_opt, interval_opt, fragment_opt, turn_opt, once_opt, commands_opt});
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(port_opt).toUInt(&ok);
    const int interval = parser.value(interval_opt).toInt();
    if (!ok || port > 65535 || interval < 10) {
        std::fprintf(stderr, "fake_live_service: bad --port or --interval-ms\n");
        return 2;
    }
    QStringList fragments = parser.values(fragment_opt);
    const bool turn_complete = parser.isSet(turn_opt);
    const bool once = parser.isSet(once_opt);

    FakeLiveServer fake;
    if (parser.isSet(key_opt)) {
        fake.set_expected_credential(parser.value(key_opt));
    }
    if (!fake.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "fake_live_service: cannot listen on port %u\n", port);
        return 1;
    }

    int setups = 0;
    const QString state_path = parser.value(state_opt);
    auto write_state = [&] {
        if (state_path.isEmpty()) {
            return;
        }
        FakeLiveServer::Json state{{"port", fake.port()},
                                   {"connections", fake.connection_count()},
                                   {"open_connections", fake.open_connections()},
                                   {"setups", setups},
                                   {"audio_chunks", fake.audio().size()}};
        FakeLiveServer::Json credentials = FakeLiveServer::Json::array();
        for (int id = 1; id <= fake.connection_count(); ++id) {
            if (const auto* c = fake.connection(id)) {
                credentials.push_back(c->credential.toStdString());
            }
        }
        double peak = 0;
        for (const auto& chunk : fake.audio()) {
            const auto* s = reinterpret_cast<const qint16*>(chunk.pcm.constData());
            for (qsizetype i = 0; i < chunk.pcm.size() / 2; ++i) {
                peak = std::max(peak, std::abs(s[i]) / 32768.0);
            }
        }
        state["credentials"] = credentials;
        state["audio_peak"] = peak;
        FakeLiveServer::Json faults = FakeLiveServer::Json::array();
        for (const QString& f : fake.faults()) {
            faults.push_back(f.toStdString());
        }
        state["faults"] = faults;
        QSaveFile out(state_path);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QByteArray::fromStdString(state.dump(2)));
            out.commit();
        }
    };

    // One fragment a tick to the latest set-up session.
    int next = 0;
    int session = 0;
    QTimer ticker;
    ticker.setInterval(interval);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto* c = fake.connection(session);
        if (!c || !c->open || fragments.isEmpty()) {
            return;
        }
        if (next < fragments.size()) {
            fake.send_transcription(fragments[next], session);
            ++next;
            return;
        }
        if (turn_complete) {
            fake.send_turn_complete(session);
        }
        if (once) {
            ticker.stop();
        } else {
            next = 0;
        }
    });
    QObject::connect(&fake, &FakeLiveServer::setup_received, [&](int id) {
        ++setups;
        session = id;
        next = 0;
        ticker.start();
        write_state();
    });
    QObject::connect(&fake, &FakeLiveServer::attempted, write_state);
    QObject::connect(&fake, &FakeLiveServer::client_closed, write_state);
    // Audio arrives every 64 ms; the summary is refreshed a few times a second.
    QTimer refresh;
    refresh.setInterval(250);
    QObject::connect(&refresh, &QTimer::timeout, write_state);
    refresh.start();
    write_state();

    // Commands on standard input, for scripts that decide when the service speaks.
    QByteArray pending;
    std::unique_ptr<QSocketNotifier> commands;
    if (parser.isSet(commands_opt)) {
        commands = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(commands.get(), &QSocketNotifier::activated, [&] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                commands->setEnabled(false); // the writer went away; keep serving
                return;
            }
            pending.append(buffer, n);
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 1);
                if (line.startsWith(QStringLiteral("fragment "))) {
                    fake.send_transcription(line.mid(9));
                } else if (line == QStringLiteral("turn")) {
                    fake.send_turn_complete();
                } else if (line == QStringLiteral("quit")) {
                    QCoreApplication::quit();
                } else if (!line.isEmpty()) {
                    std::fprintf(stderr, "fake_live_service: unknown command: %s\n", qPrintable(line));
                }
            }
        });
    }
    std::printf("%u\n", static_cast<unsigned>(fake.port()));
    std::fflush(stdout);
    return app.exec();
}
