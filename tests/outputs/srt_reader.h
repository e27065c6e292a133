#pragma once

// A strict reader of .srt files for the tests: numbered cues from 1 without gaps, "hh:mm:ss,mmm
// --> hh:mm:ss,mmm" time lines with the end not before the start, at least one text line,
// one blank line after each cue and nothing else. It fails on anything it does not expect.

#include <QDir>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

struct SrtCue {
    qint64 number = 0;
    qint64 start_ms = 0;
    qint64 end_ms = 0;
    QString text;
};

inline std::optional<QList<SrtCue>> read_srt_strictly(const QString& content, QString* why) {
    static const QRegularExpression time_line(QStringLiteral(
        "^(\\d\\d):([0-5]\\d):([0-5]\\d),(\\d\\d\\d) --> (\\d\\d):([0-5]\\d):([0-5]\\d),(\\d\\d\\d)$"));
    auto fail = [&](const QString& text) -> std::optional<QList<SrtCue>> {
        if (why != nullptr) {
            *why = text;
        }
        return std::nullopt;
    };
    QList<SrtCue> cues;
    if (content.isEmpty()) {
        return cues;
    }
    if (!content.endsWith(QLatin1String("\n\n"))) {
        return fail(QStringLiteral("the file does not end with a finished cue"));
    }
    const QStringList blocks = content.chopped(2).split(QStringLiteral("\n\n"));
    for (const QString& block : blocks) {
        const QStringList lines = block.split(QLatin1Char('\n'));
        if (lines.size() < 3) {
            return fail(QStringLiteral("cue %1 has %2 lines").arg(cues.size() + 1).arg(lines.size()));
        }
        SrtCue cue;
        bool ok = false;
        cue.number = lines[0].toLongLong(&ok);
        if (!ok || cue.number != cues.size() + 1 || lines[0] != QString::number(cue.number)) {
            return fail(QStringLiteral("bad cue number \"%1\"").arg(lines[0]));
        }
        const auto m = time_line.match(lines[1]);
        if (!m.hasMatch()) {
            return fail(QStringLiteral("bad time line \"%1\"").arg(lines[1]));
        }
        auto ms = [&](int first) {
            return ((m.captured(first).toLongLong() * 60 + m.captured(first + 1).toLongLong()) * 60 +
                    m.captured(first + 2).toLongLong()) *
                       1000 +
                   m.captured(first + 3).toLongLong();
        };
        cue.start_ms = ms(1);
        cue.end_ms = ms(5);
        if (cue.end_ms < cue.start_ms) {
            return fail(QStringLiteral("cue %1 ends before it starts").arg(cue.number));
        }
        const QStringList text = lines.mid(2);
        for (const QString& line : text) {
            if (line.trimmed().isEmpty()) {
                return fail(QStringLiteral("cue %1 has an empty text line").arg(cue.number));
            }
        }
        cue.text = text.join(QLatin1Char('\n'));
        cues.append(cue);
    }
    return cues;
}

// The subtitle rules checker (tests/tools/check_subtitles.py, with Python's srt module as a
// second, independent reader) on `paths`: its faults, "" when the files keep every rule.
inline QString subtitle_faults(const QStringList& paths) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(VANNOR_SOURCE_DIR "/tests/tools/check_subtitles.py")} + paths);
    if (!p.waitForFinished(30000)) {
        return QStringLiteral("the checker did not finish");
    }
    const QString faults = QString::fromUtf8(p.readAllStandardError());
    return p.exitCode() == 0 ? QString() : faults + QStringLiteral(" (exit %1)").arg(p.exitCode());
}

// The same on every .srt and .vtt of a folder.
inline QString subtitle_faults_in(const QString& folder) {
    QStringList paths;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList({QStringLiteral("*.srt"), QStringLiteral("*.vtt")}, QDir::Files, QDir::Name)) {
        paths.append(dir.filePath(name));
    }
    return paths.isEmpty() ? QStringLiteral("no subtitle files in %1").arg(folder) : subtitle_faults(paths);
}
