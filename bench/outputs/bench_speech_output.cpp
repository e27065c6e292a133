// The speech player on the audio rig, one buffering at a time: plays utterances (tone bursts in
// the service's 200 ms parts, a pause between them) into voice_out and prints, on one line,
//   mode cpu_s_per_min_of_speech switches_per_s onset_delay_ms tail_played_ms
// onset_delay_ms: from the first part of an utterance being queued to its sound on
// voice.monitor (recorded by parec; parec's own latency is in it, the same for both modes);
// tail_played_ms: how much of the last utterance's final 300 ms was heard.
// usage: bench_speech_output before|after SECONDS RECORDING.raw
// (run by speech_output_bench.sh, which starts the rig)
#include "audio/audio_devices.h"
#include "outputs/speech_player.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

namespace {

constexpr int RATE = 24000;
constexpr double UTTERANCE_S = 3.0;
constexpr double PAUSE_S = 1.0;

QByteArray tone(double seconds, double frequency) {
    const int frames = static_cast<int>(std::lround(RATE * seconds));
    QByteArray pcm(frames * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        samples[i] = static_cast<qint16>(
            std::lround(0.3 * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * i / RATE)));
    }
    return pcm;
}

// The process less the calling (main) thread, whose polling here is no part of playing.
double cpu_seconds() {
    rusage all{};
    rusage self{};
    getrusage(RUSAGE_SELF, &all);
    getrusage(RUSAGE_THREAD, &self);
    auto seconds = [](const rusage& u) {
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    return seconds(all) - seconds(self);
}

long switches() {
    rusage all{};
    rusage self{};
    getrusage(RUSAGE_SELF, &all);
    getrusage(RUSAGE_THREAD, &self);
    return (all.ru_nvcsw + all.ru_nivcsw) - (self.ru_nvcsw + self.ru_nivcsw);
}

int device_named(const QString& name) {
    for (const AudioDevice& d : output_devices(enumerate_devices())) {
        if (d.name == name) {
            return d.index;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s before|after SECONDS RECORDING.raw\n", argv[0]);
        return 2;
    }
    const bool before = QByteArray(argv[1]) == "before";
    const double seconds = std::atof(argv[2]);
    const QString recording = QString::fromLocal8Bit(argv[3]);
    // Before: the device's own high latency and 2,048-frame writes.
    const SpeechOutputTiming timing = before ? SpeechOutputTiming{0.0, 2048.0 / RATE} : SpeechOutputTiming{};

    const int voice_out = device_named(QStringLiteral("voice_out"));
    if (voice_out < 0) {
        std::fprintf(stderr, "no voice_out\n");
        return 1;
    }
    QProcess parec;
    parec.setStandardOutputFile(recording);
    parec.start("parec", {"--device=voice.monitor", "--raw", QStringLiteral("--rate=%1").arg(RATE),
                          "--channels=1", "--format=s16le", "--latency-msec=20"});
    if (!parec.waitForStarted(5000)) {
        return 1;
    }
    auto recorded_frames = [&] { return QFileInfo(recording).size() / 2; };
    while (recorded_frames() < RATE / 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::atomic<bool> running{true};
    SpeechQueue queue;
    UiMessageQueue text_queue;
    SettingsRecord config(Json{{"audio_out_device", voice_out}});
    SpeechPlayer player(queue, text_queue, config, running, timing);
    player.start_audio_output();

    const int utterances = std::max(1, static_cast<int>(std::lround(seconds / (UTTERANCE_S + PAUSE_S))));
    const QByteArray speech = tone(UTTERANCE_S, 440);
    const qsizetype part = RATE / 5 * 2;
    std::vector<qint64> queued_at; // recording frame at each utterance's first part
    const double cpu0 = cpu_seconds();
    const long sw0 = switches();
    const auto t0 = std::chrono::steady_clock::now();
    for (int u = 0; u < utterances; ++u) {
        queued_at.push_back(recorded_frames());
        // The service sends an utterance's parts faster than real time.
        for (qsizetype at = 0; at < speech.size(); at += part) {
            SpeechChunk c;
            c.pcm = speech.mid(at, part);
            c.sample_rate = RATE;
            queue.put(std::move(c));
        }
        while (!queue.empty() || player.state() == SpeechPlayer::State::playing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (u + 1 < utterances) {
            std::this_thread::sleep_for(std::chrono::duration<double>(PAUSE_S));
        }
    }
    running = false;
    player.end_of_stream();
    while (player.worker_alive()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    const long sw = switches() - sw0;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    parec.terminate();
    parec.waitForFinished(5000);

    QFile file(recording);
    file.open(QIODevice::ReadOnly);
    const QByteArray raw = file.readAll();
    const auto* s = reinterpret_cast<const qint16*>(raw.constData());
    const qint64 n = raw.size() / 2;
    auto loud = [&](qint64 i) { return i >= 0 && i < n && std::abs(s[i]) > 2000; };
    std::vector<double> delays;
    qint64 last_onset = -1;
    for (qint64 at : queued_at) {
        qint64 i = at;
        while (i < n && !loud(i)) {
            ++i;
        }
        if (i < n) {
            delays.push_back(double(i - at) * 1000.0 / RATE);
            last_onset = i;
        }
    }
    std::sort(delays.begin(), delays.end());
    const double delay_ms = delays.empty() ? -1 : delays[delays.size() / 2];
    // How much of the last utterance was heard: from its onset to its last loud sample.
    double tail_ms = -1;
    if (last_onset >= 0) {
        qint64 end = last_onset;
        for (qint64 i = last_onset; i < n && i < last_onset + qint64((UTTERANCE_S + 0.5) * RATE); ++i) {
            if (loud(i)) {
                end = i;
            }
        }
        const double played_s = double(end - last_onset) / RATE;
        tail_ms = std::clamp((played_s - (UTTERANCE_S - 0.3)) * 1000.0, 0.0, 300.0);
    }
    const double speech_min = utterances * UTTERANCE_S / 60.0;
    std::printf("%s %.4f %.1f %.1f %.0f\n", before ? "before" : "after", cpu / speech_min, sw / wall,
                delay_ms, tail_ms);
    return 0;
}
