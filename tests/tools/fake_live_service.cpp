// The fake Live API service as a program, for running the real binary against it:
//   fake_live_service --port 0 --state FILE [--key KEY] [--interval-ms 800]
//                     [--fragment TEXT]... [--fragment-for CODE=TEXT]... [--turn-complete] [--once]
//                     [--commands]
//                     [--sequence-hz N] [--speech-ms MS] [--cut-after-s S] [--go-away-lead-s L]
//                     [--drop-at-s T [--drop-every-s P] --down-s D] [--oversize-every-s P]
//                     [--events FILE] [--flood-hz N] [--audio-log FILE] [--answer-words-ms D]
// It accepts the app's connections, answers the setup, and once a session is set up sends the
// scripted transcription fragments one every interval (over and over unless --once), with a
// turnComplete after each round when asked. Like the service, each session translates into the
// target of its own setup (translationConfig.targetLanguageCode): the fragments go to the
// latest set-up connection of each target language, those given with --fragment-for for that
// code ("de=Guten Morgen "), the --fragment ones for a code that has none. FILE gets a JSON
// summary of what it has seen (port, connections, setups, audio chunks, credentials, faults, and
// per target language its setups, connection and audio), rewritten on every change.
// With --commands it also reads lines from its standard input and acts on each at once:
// "fragment TEXT" (the rest of the line, spaces kept) to the latest connection,
// "fragment-for CODE TEXT" to the latest connection of that target, "heard TEXT" (the source
// language's own words, an inputTranscription), "turn" (turnComplete),
// "answer MS TEXT" (TEXT as a fragment MS ms after the next speech it hears: loud audio after a
// quarter of a second of quiet, not a resend; logged in the summary's "answered" with when the
// speech was heard and the answer sent), "drop CODE" (that target's latest connection is lost,
// no close frame, as on a network cut),
// "cut CODE" (the service ends it: close 1011), "quit"; for hostile runs, "raw TEXT" sends
// TEXT as one text frame as it is and "rawhex HEX" the bytes as one binary frame.
// "goaway CODE [S]" sends that target's latest connection a goAway with S s left (3 unless
// given) and closes it with 1011 when they are up, as the service ends a session; "stall-setup
// on|off" holds (or no longer holds) the setupComplete of the setups that come next.
// With --relay the printed port is a StallRelay's in front of the service, and "stall" makes
// every connection through it go silent (both ends open, no byte moving), as a dead route does.
// --handle-lifetime-s refuses a handle that old as expired (1008). "refuse N CODE REASON"
// closes the next N connections (-1: every one until "refuse 0 0") with CODE and REASON right
// after the handshake, as the service does when it is unavailable (1011) or overloaded (1013).
// Like the Developer API it says nothing of what it consumed, unless --consumed-index (the
// enterprise form). At a seam the text goes on on the old connection until the new one is
// set up, and the fragment due next after that still goes out on the old one (text in flight).
// For long runs (the soak): --sequence-hz sends numbered fragments "s000001 " N times a second
// to the latest set-up session, each followed by a speech part of --speech-ms of 24 kHz PCM;
// --cut-after-s ends every session that long after its setup the way the service does (goAway
// --go-away-lead-s before (2 unless given), then a close with 1011); --drop-at-s kills the
// latest connection that long after the first setup without a goAway or close frame (a network
// loss) and takes no new connection for --down-s, again every --drop-every-s when given;
// --oversize-every-s sends the latest set-up session one transcription message of a little over
// 1 MiB every P s from the first setup (more than a client should take in one message; the app
// closes such a connection and resumes on a new one); --events appends one JSON line per setup
// (with the handle it resumed), setupComplete, goAway, numbered fragment, first audio, cut,
// drop, oversized message and close, stamped with the monotonic clock in seconds
// (CLOCK_MONOTONIC, the clock Python's time.monotonic() reads), so a checker can tell which
// fragment was sent on which connection and when. --flood-hz sends the latest set-up session
// numbered fragments "f123 " at N a second from its setupComplete, in a batch every
// millisecond, as a replaying gateway would (counted in the summary's flood_sent).
// --audio-log appends one JSON line per audio
// message as it arrives: its connection, its PCM's size in bytes and the monotonic time.
// --answer-words-ms answers speech as the service does, word by word: an audio message loud
// after at least a quarter of a second of quiet starts word N, and D ms after it arrived the
// fake sends the fragment "wNNNN " to that connection (events word_heard and word_sent).
#include "fakes/fake_live_server.h"
#include "fakes/stall_relay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <unistd.h>

namespace {
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A quiet 330 Hz tone as 16-bit little-endian mono PCM at 24 kHz: what the speech player plays.
QByteArray speech_pcm(int ms) {
    const int samples = 24 * ms;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < samples; ++i) {
        out[i] = static_cast<qint16>(6000 * std::sin(2 * M_PI * 330.0 * i / 24000.0));
    }
    return pcm;
}
} // namespace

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
    const QCommandLineOption fragment_for_opt(
        "fragment-for", "CODE=TEXT: a fragment for one target language (repeatable).", "code=text");
    const QCommandLineOption turn_opt("turn-complete", "Send turnComplete after each round.");
    const QCommandLineOption once_opt("once", "Send the fragments only once per session.");
    const QCommandLineOption commands_opt("commands", "Read fragment/turn/quit lines from standard input.");
    const QCommandLineOption sequence_opt("sequence-hz", "Numbered fragments a second (0: none).", "n", "0");
    const QCommandLineOption speech_opt(
        "speech-ms", "A speech part of this length after each numbered fragment.", "ms", "0");
    const QCommandLineOption cut_opt("cut-after-s", "End every session this long after its setup (0: never).",
                                     "s", "0");
    const QCommandLineOption events_opt("events", "Append one JSON line per event to this file.", "file");
    const QCommandLineOption audio_log_opt("audio-log",
                                           "Append one JSON line per audio message to this file.", "file");
    const QCommandLineOption words_opt(
        "answer-words-ms", "Answer each word heard with a fragment this long after (0: no).", "ms", "0");
    const QCommandLineOption lead_opt("go-away-lead-s", "goAway this long before a cut.", "s", "2");
    const QCommandLineOption drop_opt(
        "drop-at-s", "Kill the latest connection this long after the first setup (0: never).", "s", "0");
    const QCommandLineOption down_opt("down-s", "Take no connection for this long after the drop.", "s", "3");
    const QCommandLineOption drop_every_opt("drop-every-s", "Drop again this long after each drop (0: once).",
                                            "s", "0");
    const QCommandLineOption flood_opt("flood-hz", "A flood of numbered fragments a second (0: none).", "n",
                                       "0");
    const QCommandLineOption oversize_opt(
        "oversize-every-s", "Send the latest session one message over 1 MiB this often (0: never).", "s",
        "0");
    const QCommandLineOption index_opt("consumed-index",
                                       "Say what was consumed in each resumption update (enterprise form).");
    const QCommandLineOption relay_opt("relay", "Listen behind a relay that the stall command silences.");
    const QCommandLineOption lifetime_opt("handle-lifetime-s", "Refuse handles older than this (0: never).",
                                          "s", "0");
    parser.addOptions({port_opt,         state_opt, key_opt,        interval_opt,  fragment_opt,
                       fragment_for_opt, turn_opt,  once_opt,       commands_opt,  sequence_opt,
                       speech_opt,       cut_opt,   events_opt,     audio_log_opt, lead_opt,
                       drop_opt,         down_opt,  drop_every_opt, oversize_opt,  flood_opt,
                       words_opt,        index_opt, relay_opt,      lifetime_opt});
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(port_opt).toUInt(&ok);
    const int interval = parser.value(interval_opt).toInt();
    const int sequence_hz = parser.value(sequence_opt).toInt();
    const int speech_ms = parser.value(speech_opt).toInt();
    const int cut_after_s = parser.value(cut_opt).toInt();
    const int lead_s = parser.value(lead_opt).toInt();
    const int drop_at_s = parser.value(drop_opt).toInt();
    const int down_s = parser.value(down_opt).toInt();
    const int drop_every_s = parser.value(drop_every_opt).toInt();
    const int oversize_every_s = parser.value(oversize_opt).toInt();
    const int flood_hz = parser.value(flood_opt).toInt();
    const int answer_words_ms = parser.value(words_opt).toInt();
    if (!ok || port > 65535 || interval < 10 || sequence_hz < 0 || sequence_hz > 100 || speech_ms < 0 ||
        speech_ms > 10000 || cut_after_s < 0 || lead_s < 1 || (cut_after_s > 0 && cut_after_s <= lead_s) ||
        drop_at_s < 0 || down_s < 0 || drop_every_s < 0 || (drop_every_s > 0 && drop_every_s <= down_s) ||
        oversize_every_s < 0 || flood_hz < 0 || flood_hz > 1000000 || answer_words_ms < 0) {
        std::fprintf(
            stderr,
            "fake_live_service: bad --port, --interval-ms, --sequence-hz, --speech-ms, --cut-after-s, "
            "--go-away-lead-s, --drop-at-s, --down-s, --drop-every-s, --oversize-every-s or --flood-hz\n");
        return 2;
    }
    QFile events;
    if (parser.isSet(events_opt)) {
        events.setFileName(parser.value(events_opt));
        if (!events.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            std::fprintf(stderr, "fake_live_service: cannot write %s\n", qPrintable(events.fileName()));
            return 2;
        }
    }
    QFile audio_log;
    if (parser.isSet(audio_log_opt)) {
        audio_log.setFileName(parser.value(audio_log_opt));
        if (!audio_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            std::fprintf(stderr, "fake_live_service: cannot write %s\n", qPrintable(audio_log.fileName()));
            return 2;
        }
    }
    auto log_event = [&](const char* name, int connection,
                         FakeLiveServer::Json extra = FakeLiveServer::Json::object()) {
        if (!events.isOpen()) {
            return;
        }
        FakeLiveServer::Json line{{"t", monotonic_seconds()}, {"event", name}, {"connection", connection}};
        line.update(extra);
        events.write(QByteArray::fromStdString(line.dump()) + '\n');
    };
    const QStringList fragments = parser.values(fragment_opt);
    std::map<QString, QStringList> fragments_for;
    for (const QString& value : parser.values(fragment_for_opt)) {
        const qsizetype eq = value.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            std::fprintf(stderr, "fake_live_service: --fragment-for wants CODE=TEXT, not %s\n",
                         qPrintable(value));
            return 2;
        }
        fragments_for[value.left(eq)].append(value.mid(eq + 1));
    }
    const bool turn_complete = parser.isSet(turn_opt);
    const bool once = parser.isSet(once_opt);

    FakeLiveServer fake;
    fake.set_consumed_index(parser.isSet(index_opt));
    fake.set_handle_lifetime(std::chrono::seconds(std::max(0, parser.value(lifetime_opt).toInt())));
    if (parser.isSet(key_opt)) {
        fake.set_expected_credential(parser.value(key_opt));
    }
    StallRelay relay;
    const bool relayed = parser.isSet(relay_opt);
    if (!fake.listen(relayed ? 0 : static_cast<quint16>(port)) ||
        (relayed && !relay.listen(fake.port(), static_cast<quint16>(port)))) {
        std::fprintf(stderr, "fake_live_service: cannot listen on port %u\n", port);
        return 1;
    }
    const quint16 public_port = relayed ? relay.port() : fake.port();

    int setups = 0;
    long long sequence_sent = 0;
    long long flood_sent = 0;
    // The target language each set-up connection asked for ("" when its setup named none).
    auto target_of = [&](int id) -> QString {
        const auto* c = fake.connection(id);
        if (!c || !c->setup) {
            return {};
        }
        const auto generation = c->setup->find("generationConfig");
        if (generation == c->setup->end() || !generation->is_object()) {
            return {};
        }
        const auto translation = generation->find("translationConfig");
        if (translation == generation->end() || !translation->is_object()) {
            return {};
        }
        const auto code = translation->find("targetLanguageCode");
        return code != translation->end() && code->is_string()
                   ? QString::fromStdString(code->get<std::string>())
                   : QString();
    };
    // Per target language: its latest set-up connection and where its fragments are.
    struct Language {
        int session = 0;
        int previous = 0;  // the connection it replaced, while text is still in flight on it
        int in_flight = 0; // fragments still to go out on `previous`
        int next = 0;
        int setups = 0;
        bool done = false; // --once: this session has had its round
    };
    std::map<QString, Language> languages;
    // "answer MS TEXT": answers waiting for the speech they answer, and those given.
    std::deque<std::pair<int, QString>> answers;
    FakeLiveServer::Json answered = FakeLiveServer::Json::array();
    std::size_t scanned = 0;
    double peak = 0;
    const QString state_path = parser.value(state_opt);
    auto write_state = [&] {
        if (state_path.isEmpty()) {
            return;
        }
        FakeLiveServer::Json state{{"port", public_port},
                                   {"connections", fake.connection_count()},
                                   {"open_connections", fake.open_connections()},
                                   {"setups", setups},
                                   {"audio_chunks", fake.audio().size()},
                                   {"unique_audio_ms", fake.unique_audio_ms()},
                                   {"fragments_sent", sequence_sent},
                                   {"flood_sent", flood_sent}};
        // Which handle each setup resumed, and whether it was the newest its session had.
        FakeLiveServer::Json resumes = FakeLiveServer::Json::array();
        for (int id = 1; id <= fake.connection_count(); ++id) {
            const auto* c = fake.connection(id);
            if (!c || !c->setup) {
                continue;
            }
            FakeLiveServer::Json r{{"connection", id}, {"handle", c->resumption_handle.toStdString()}};
            if (!c->resumption_handle.isEmpty()) {
                r["latest"] = c->resumed_latest;
            }
            resumes.push_back(r);
        }
        state["resumes"] = resumes;
        state["answered"] = answered;
        FakeLiveServer::Json by_language = FakeLiveServer::Json::object();
        for (const auto& [code, language] : languages) {
            const auto* c = fake.connection(language.session);
            by_language[code.toStdString()] = {{"setups", language.setups},
                                               {"connection", language.session},
                                               {"open", c && c->open && c->close_code == 0},
                                               {"audio_chunks", c ? c->audio_at.size() : 0}};
        }
        state["languages"] = by_language;
        state["refusals"] = static_cast<int>(fake.refusals().size());
        FakeLiveServer::Json credentials = FakeLiveServer::Json::array();
        for (int id = 1; id <= fake.connection_count(); ++id) {
            if (const auto* c = fake.connection(id)) {
                credentials.push_back(c->credential.toStdString());
            }
        }
        // Only the chunks that came since the last summary: a long run gathers hours of audio.
        for (; scanned < fake.audio().size(); ++scanned) {
            const auto& chunk = fake.audio()[scanned];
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

    // One fragment a tick to each target language's latest set-up session, from its own list.
    int session = 0; // the latest set-up session of any language
    QTimer ticker;
    ticker.setInterval(interval);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        for (auto& [code, language] : languages) {
            int to = language.session;
            if (language.in_flight > 0) {
                const auto* old = fake.connection(language.previous);
                if (old && old->open && old->close_code == 0) {
                    to = language.previous;
                }
                --language.in_flight;
            }
            const auto* c = fake.connection(to);
            const auto own = fragments_for.find(code);
            const QStringList& list = own != fragments_for.end() ? own->second : fragments;
            if (!c || !c->open || list.isEmpty() || language.done) {
                continue;
            }
            if (language.next < list.size()) {
                fake.send_transcription(list[language.next], to);
                ++language.next;
                continue;
            }
            if (turn_complete) {
                fake.send_turn_complete(language.session);
            }
            if (once) {
                language.done = true;
            } else {
                language.next = 0;
            }
        }
    });
    // Numbered fragments (and speech) to the latest set-up session while it is open; the one
    // due first after a seam still goes out on the old connection when it is open.
    const QByteArray speech = speech_ms > 0 ? speech_pcm(speech_ms) : QByteArray();
    int sequence_previous = 0;
    int sequence_in_flight = 0;
    QTimer sequencer;
    sequencer.setTimerType(Qt::PreciseTimer);
    if (sequence_hz > 0) {
        sequencer.setInterval(1000 / sequence_hz);
        QObject::connect(&sequencer, &QTimer::timeout, [&] {
            int to = session;
            if (sequence_in_flight > 0) {
                --sequence_in_flight;
                const auto* old = fake.connection(sequence_previous);
                if (old && old->open && old->close_code == 0) {
                    to = sequence_previous;
                }
            }
            const auto* c = fake.connection(to);
            if (!c || !c->open || !c->setup_complete_sent || c->close_code != 0) {
                return;
            }
            ++sequence_sent;
            fake.send_transcription(QStringLiteral("s%1 ").arg(sequence_sent, 6, 10, QLatin1Char('0')), to);
            log_event("fragment", to, {{"seq", sequence_sent}});
            if (!speech.isEmpty()) {
                fake.send_speech(speech, QStringLiteral("audio/pcm;rate=24000"), to);
            }
        });
        sequencer.start();
    }
    // The flood: as many fragments as are due since the session's setupComplete, every 1 ms;
    // the summary is rewritten four times a second, not per fragment.
    QTimer flooder;
    flooder.setTimerType(Qt::PreciseTimer);
    QElapsedTimer flood_clock;
    int flood_session = 0;
    long long flood_base = 0;
    int flood_ticks = 0;
    if (flood_hz > 0) {
        flooder.setInterval(1);
        QObject::connect(&flooder, &QTimer::timeout, [&] {
            const auto* c = fake.connection(session);
            if (!c || !c->open || !c->setup_complete_sent || c->close_code != 0) {
                return;
            }
            if (flood_session != session) {
                flood_session = session;
                flood_base = flood_sent;
                flood_clock.start();
            }
            const long long due = flood_base + flood_clock.nsecsElapsed() * flood_hz / 1000000000LL;
            for (; flood_sent < due; ++flood_sent) {
                fake.send_transcription(QStringLiteral("f%1 ").arg(flood_sent), session);
            }
            if (++flood_ticks % 250 == 0) {
                write_state();
            }
        });
        flooder.start();
    }
    double first_setup = -1;
    // A network loss: the latest connection dies without a word, and nothing answers for a while.
    auto drop_now = [&] {
        log_event("drop", fake.latest_connection());
        fake.drop(fake.latest_connection());
        fake.pause_accepting(std::chrono::seconds(down_s));
    };
    QTimer dropper;
    QObject::connect(&dropper, &QTimer::timeout, &fake, drop_now);
    // A message larger than any client should take in one: words of a transcription fragment,
    // 1.2 MB in all, to the latest set-up session.
    QTimer oversizer;
    QObject::connect(&oversizer, &QTimer::timeout, &fake, [&] {
        const auto* c = fake.connection(session);
        if (!c || !c->open || !c->setup_complete_sent || c->close_code != 0) {
            log_event("oversize_skipped", session);
            return;
        }
        const QString text = QStringLiteral("oversized ").repeated(120 * 1000);
        // The newest handle the client can have read: those sent after this message are behind
        // it, and a client that refuses the message never reads them.
        log_event("oversize", session,
                  {{"chars", text.size()},
                   {"handle_before",
                    c->handles_sent.empty() ? std::string() : c->handles_sent.back().toStdString()}});
        fake.send_transcription(text, session);
    });
    std::set<int> heard;
    int words = 0;
    qint64 quiet_ms = 0; // quiet audio since the last loud message
    QObject::connect(&fake, &FakeLiveServer::audio_received, [&](int id) {
        if (!fake.audio().empty()) {
            const auto& chunk = fake.audio().back();
            const auto* s = reinterpret_cast<const qint16*>(chunk.pcm.constData());
            int peak = 0;
            for (qsizetype i = 0; i < chunk.pcm.size() / 2; ++i) {
                peak = std::max(peak, std::abs(int(s[i])));
            }
            if (peak < 3000) {
                quiet_ms += chunk.pcm.size() / 32;
            } else {
                if (quiet_ms >= 250 && !chunk.resent && !answers.empty()) {
                    // The speech a scripted answer waited for: the answer follows it by its delay.
                    const auto [delay_ms, text] = answers.front();
                    answers.pop_front();
                    const std::size_t n = answered.size();
                    answered.push_back(
                        {{"text", text.toStdString()}, {"heard", monotonic_seconds()}, {"connection", id}});
                    log_event("speech_heard", id, {{"text", text.toStdString()}});
                    const auto answer = [&, n, id, text = text] {
                        fake.send_transcription(text, id);
                        answered[n]["sent"] = monotonic_seconds();
                        log_event("answer_sent", id, {{"text", text.toStdString()}});
                        write_state();
                    };
                    QTimer::singleShot(std::chrono::milliseconds(delay_ms), Qt::PreciseTimer, &fake, answer);
                    write_state();
                } else if (quiet_ms >= 250 && !chunk.resent && answer_words_ms > 0) {
                    const int word = ++words;
                    log_event("word_heard", id, {{"word", word}});
                    const auto answer = [&, word, id] {
                        fake.send_transcription(QStringLiteral("w%1 ").arg(word, 4, 10, QLatin1Char('0')),
                                                id);
                        log_event("word_sent", id, {{"word", word}});
                    };
                    QTimer::singleShot(std::chrono::milliseconds(answer_words_ms), Qt::PreciseTimer, &fake,
                                       answer);
                }
                quiet_ms = 0;
            }
        }
        if (heard.insert(id).second) {
            log_event("first_audio", id);
        }
        if (audio_log.isOpen() && !fake.audio().empty()) {
            const auto& chunk = fake.audio().back();
            FakeLiveServer::Json line{{"t", monotonic_seconds()},
                                      {"connection", chunk.connection},
                                      {"bytes", chunk.pcm.size()},
                                      {"resent", chunk.resent}};
            audio_log.write(QByteArray::fromStdString(line.dump()) + '\n');
        }
    });
    QObject::connect(&fake, &FakeLiveServer::setup_received, [&](int id) {
        ++setups;
        const QString code = target_of(id);
        Language& language = languages[code];
        const auto* current = fake.connection(language.session);
        // A new session of the language (not a resume at a seam) starts its fragments afresh.
        if (!current || !current->open || current->close_code != 0) {
            language.session = id;
            session = id;
            language.next = 0;
            language.done = false;
        }
        ++language.setups;
        ticker.start();
        const auto* c = fake.connection(id);
        log_event("setup", id,
                  {{"handle", c ? c->resumption_handle.toStdString() : std::string()},
                   {"target", code.toStdString()}});
        if (first_setup < 0) {
            first_setup = monotonic_seconds();
            if (oversize_every_s > 0) {
                oversizer.start(std::chrono::seconds(oversize_every_s));
            }
            if (drop_at_s > 0) {
                QTimer::singleShot(std::chrono::seconds(drop_at_s), &fake, [&] {
                    drop_now();
                    if (drop_every_s > 0) {
                        dropper.start(std::chrono::seconds(drop_every_s));
                    }
                });
            }
        }
        if (cut_after_s > 0) {
            QTimer::singleShot(std::chrono::seconds(cut_after_s - lead_s), &fake, [&, id] {
                const auto* open = fake.connection(id);
                if (open && open->open && open->close_code == 0) {
                    log_event("go_away", id);
                    fake.send_go_away(QStringLiteral("%1s").arg(lead_s), id);
                }
            });
            QTimer::singleShot(std::chrono::seconds(cut_after_s), &fake, [&, id] {
                const auto* c = fake.connection(id);
                if (c && c->open) {
                    log_event("cut", id);
                    fake.close_connection(
                        1011, QStringLiteral("Deadline expired before operation could complete."), id);
                }
            });
        }
        write_state();
    });
    QObject::connect(&fake, &FakeLiveServer::setup_completed, [&](int id) {
        const auto* c = fake.connection(id);
        log_event("setup_complete", id, {{"resumed_latest", c && c->resumed_latest}});
        // The seam: the language's text moves to the new connection, one fragment still in
        // flight on the old one.
        Language& language = languages[target_of(id)];
        if (language.session != id) {
            language.previous = language.session;
            language.in_flight = 1;
            language.session = id;
        }
        if (session != id) {
            sequence_previous = session;
            sequence_in_flight = 1;
            session = id;
        }
    });
    QObject::connect(&fake, &FakeLiveServer::attempted, [&](int id) {
        log_event("attempt", id);
        write_state();
    });
    QObject::connect(&fake, &FakeLiveServer::client_closed, [&](int id) {
        log_event("closed", id);
        write_state();
    });
    // Audio arrives every 64 ms; the summary is refreshed a few times a second.
    QTimer refresh;
    refresh.setInterval(250);
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        write_state();
        if (first_setup >= 0) {
            log_event("audio", 0, {{"unique_ms", fake.unique_audio_ms()}});
        }
    });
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
                const QByteArray raw_line = pending.left(end);
                const QString line = QString::fromUtf8(raw_line);
                pending.remove(0, end + 1);
                // The latest connection of the target language named first on the line.
                const auto latest_of = [&](const QString& rest) {
                    const auto found = languages.find(rest.section(QLatin1Char(' '), 0, 0));
                    return found == languages.end() ? 0 : found->second.session;
                };
                if (line.startsWith(QStringLiteral("fragment "))) {
                    fake.send_transcription(line.mid(9));
                } else if (line.startsWith(QStringLiteral("fragment-for "))) {
                    const QString rest = line.mid(13);
                    const qsizetype space = rest.indexOf(QLatin1Char(' '));
                    const int id = latest_of(rest);
                    if (id == 0 || space < 0) {
                        std::fprintf(stderr, "fake_live_service: no session for: %s\n", qPrintable(line));
                    } else {
                        fake.send_transcription(rest.mid(space + 1), id);
                    }
                } else if (line.startsWith(QStringLiteral("drop ")) ||
                           line.startsWith(QStringLiteral("cut "))) {
                    const bool drop = line.startsWith(QStringLiteral("drop "));
                    const int id = latest_of(line.section(QLatin1Char(' '), 1));
                    const auto* c = fake.connection(id);
                    if (!c || !c->open) {
                        std::fprintf(stderr, "fake_live_service: no open session for: %s\n",
                                     qPrintable(line));
                    } else if (drop) {
                        log_event("drop", id);
                        fake.drop(id);
                    } else {
                        log_event("cut", id);
                        fake.close_connection(
                            1011, QStringLiteral("Deadline expired before operation could complete."), id);
                    }
                    write_state();
                } else if (line.startsWith(QStringLiteral("goaway "))) {
                    const int id = latest_of(line.section(QLatin1Char(' '), 1));
                    bool given = false;
                    const int left_s = line.section(QLatin1Char(' '), 2, 2).toInt(&given);
                    const int lead = given && left_s > 0 ? left_s : 3;
                    const auto* c = fake.connection(id);
                    if (!c || !c->open || c->close_code != 0) {
                        std::fprintf(stderr, "fake_live_service: no open session for: %s\n",
                                     qPrintable(line));
                    } else {
                        log_event("go_away", id);
                        fake.send_go_away(QStringLiteral("%1s").arg(lead), id);
                        QTimer::singleShot(std::chrono::seconds(lead), &fake, [&, id] {
                            const auto* open = fake.connection(id);
                            if (open && open->open && open->close_code == 0) {
                                log_event("cut", id);
                                fake.close_connection(
                                    1011, QStringLiteral("Deadline expired before operation could complete."),
                                    id);
                            }
                        });
                    }
                } else if (line.startsWith(QStringLiteral("refuse "))) {
                    // "refuse N CODE REASON": the next N connections (-1: all until "refuse 0 0")
                    // are closed with CODE and REASON right after the handshake.
                    bool count_ok = false;
                    bool code_ok = false;
                    const int count = line.section(QLatin1Char(' '), 1, 1).toInt(&count_ok);
                    const int code = line.section(QLatin1Char(' '), 2, 2).toInt(&code_ok);
                    if (!count_ok || !code_ok) {
                        std::fprintf(stderr, "fake_live_service: refuse wants N CODE REASON: %s\n",
                                     qPrintable(line));
                    } else {
                        fake.refuse_connections(count, code, line.section(QLatin1Char(' '), 3));
                    }
                } else if (line == QStringLiteral("stall")) {
                    if (!relayed) {
                        std::fprintf(stderr, "fake_live_service: stall needs --relay\n");
                    } else {
                        log_event("stall", fake.latest_connection());
                        relay.stall();
                    }
                } else if (line == QStringLiteral("stall-setup on") ||
                           line == QStringLiteral("stall-setup off")) {
                    fake.set_stall_setup(line.endsWith(QStringLiteral("on")));
                } else if (line.startsWith(QStringLiteral("heard "))) {
                    fake.send_input_transcription(line.mid(6));
                } else if (line.startsWith(QStringLiteral("raw "))) {
                    // A message as the service would never send it: the rest of the line as
                    // one text frame, byte for byte.
                    fake.send_raw(raw_line.mid(4), false);
                } else if (line.startsWith(QStringLiteral("rawhex "))) {
                    // Bytes given in hex as one binary frame (for bytes a line cannot carry).
                    fake.send_raw(QByteArray::fromHex(line.mid(7).toLatin1()), true);
                } else if (line.startsWith(QStringLiteral("answer "))) {
                    // "answer MS TEXT": TEXT goes out MS ms after the next speech heard (loud
                    // audio after a quarter of a second of quiet, not a resend), on its connection.
                    bool ms_ok = false;
                    const int ms = line.section(QLatin1Char(' '), 1, 1).toInt(&ms_ok);
                    const qsizetype text_at = line.indexOf(QLatin1Char(' '), 7);
                    if (!ms_ok || ms < 0 || text_at < 0) {
                        std::fprintf(stderr, "fake_live_service: answer wants MS TEXT: %s\n",
                                     qPrintable(line));
                    } else {
                        answers.emplace_back(ms, line.mid(text_at + 1));
                    }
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
    std::printf("%u\n", static_cast<unsigned>(public_port));
    std::fflush(stdout);
    return app.exec();
}
