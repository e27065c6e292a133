#pragma once
// Sound on the audio rig for tests: a test tone, PortAudio's index of a rig device, parec
// recording a sink's monitor into a file, and sox's measure of what was recorded.
#include "audio/audio_devices.h"

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cmath>
#include <numbers>

namespace rigsound {

inline constexpr int VOICE_RATE = 24000;

// A sine tone as 16-bit mono PCM.
inline QByteArray tone(int rate, double frequency, double seconds, double amplitude) {
    const int frames = static_cast<int>(std::lround(rate * seconds));
    QByteArray pcm(frames * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        samples[i] = static_cast<qint16>(
            std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * i / rate)));
    }
    return pcm;
}

// PortAudio's index of the output device called `name`, or -1.
inline int output_device_named(const QString& name) {
    for (const AudioDevice& device : output_devices(enumerate_devices())) {
        if (device.name == name) {
            return device.index;
        }
    }
    return -1;
}

// What sox says about the sound in a recording, with the silence at both ends cut off.
struct Measured {
    double length_s = 0;
    double rms = 0;
    double frequency = 0;
    QString report;
};

// `extra` goes before sox's "stat" effect (a filter, say).
inline Measured sox_stat(const QString& raw, int rate, const QStringList& extra = {}) {
    QProcess sox;
    QStringList args{"-t",      "raw",     "-r",   QString::number(rate),
                     "-e",      "signed",  "-b",   "16",
                     "-c",      "1",       raw,    "-n",
                     "silence", "1",       "0.01", "2%",
                     "reverse", "silence", "1",    "0.01",
                     "2%",      "reverse"};
    args << extra << "stat";
    sox.start("sox", args);
    sox.waitForFinished(30000);
    Measured m;
    m.report = QString::fromUtf8(sox.readAllStandardError());
    auto value = [&](const char* label) {
        QRegularExpression re(QStringLiteral("%1:\\s*(-?[0-9.]+)").arg(QLatin1String(label)));
        auto match = re.match(m.report);
        return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
    };
    m.length_s = value("Length \\(seconds\\)");
    m.rms = value("RMS\\s+amplitude");
    m.frequency = value("Rough\\s+frequency");
    return m;
}

// parec on a sink's monitor, into a file.
class Recorder {
  public:
    Recorder(const QString& path, const char* monitor, int rate) : path_(path), rate_(rate) {
        process_.setStandardOutputFile(path);
        process_.start("parec", {QStringLiteral("--device=%1").arg(QLatin1String(monitor)), "--raw",
                                 QStringLiteral("--rate=%1").arg(rate), "--channels=1", "--format=s16le",
                                 "--latency-msec=20"});
    }
    ~Recorder() { stop(); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool started() {
        return process_.waitForStarted(5000) &&
               QTest::qWaitFor([this] { return QFileInfo(path_).size() > rate_ / 5; }, 10000);
    }
    // Waits until `seconds` more of sound have come in, so the tail of the playback is in.
    bool record_on(double seconds) {
        const qint64 target = QFileInfo(path_).size() + static_cast<qint64>(seconds * rate_) * 2;
        return QTest::qWaitFor([&] { return QFileInfo(path_).size() >= target; }, 20000);
    }
    void stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(5000);
        }
    }

  private:
    QProcess process_;
    QString path_;
    int rate_;
};

} // namespace rigsound
