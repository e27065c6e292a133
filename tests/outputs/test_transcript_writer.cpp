/*
 * Checks how finished captions become subtitle and text files, first the pure helpers (timestamps,
 * line splitting, cue timing, file names) from data tables, then the writer itself on temporary
 * folders. A run goes through begin_run, add and end_run. While it lasts, a .jsonl record grows on
 * disk and the written signal reports progress; the audience files appear at its end, announced by
 * files_made. The later tests break that path with a blocked folder, a deleted folder, a file size
 * limit and SIGKILL, and check that the captions still come out. For SIGKILL the test program
 * starts itself again as a child, so main has two modes.
 */
#include "outputs/srt_reader.h"
#include "outputs/subtitle_cues.h"
#include "outputs/transcript_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace std::chrono_literals;

namespace {

// The last value is the withheld flag, so what comes from here is a shown caption. A zero length
// (start equal to end) is allowed and stands for a caption that arrived in one piece.
FinishedCaption caption(qint64 seq, const QString& text, qint64 start_ms, qint64 end_ms) {
    return FinishedCaption{seq, text, std::chrono::milliseconds(start_ms), std::chrono::milliseconds(end_ms),
                           false};
}

// Withheld captions carry sequence number 0 and take no place in the numbering: the run test has
// shown captions 1 and 2 on either side of a withheld one.
FinishedCaption withheld(const QString& text, qint64 start_ms, qint64 end_ms) {
    FinishedCaption c = caption(0, text, start_ms, end_ms);
    c.withheld = true;
    return c;
}

// A file that cannot be opened gives an empty string, so a missing file shows up in the caller's
// comparison rather than here.
QString read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

// Lists plain files only, sorted by name. Subfolders and hidden files are left out, and a folder
// that does not exist gives an empty list, the same as an empty one.
QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Like files_in, but filtered by a wildcard and with the folder put in front, so the results can
// be opened directly. A single ? in the pattern stands for exactly one character.
QStringList paths_in(const QString& folder, const QString& pattern) {
    QStringList paths;
    for (const QString& name : QDir(folder).entryList({pattern}, QDir::Files, QDir::Name)) {
        paths.append(QDir(folder).filePath(name));
    }
    return paths;
}

// The expected strings derive from this time. File names use it down to the minute (19-05), so two
// runs begun within one minute want the same name; text lines add the caption's start to it,
// seconds included.
const QDateTime RUN_START(QDate(2026, 12, 21), QTime(19, 5, 42));

// The child of the SIGKILL test: writes a caption, says so on stdout once it is on disk,
// and goes on until killed.
int write_until_killed(const QString& folder) {
    // QCoreApplication keeps references to argc and argv, so these locals have to live as long as
    // app does. They do, because exec() runs inside this function.
    int argc = 1;
    char name[] = "writer";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TranscriptWriter writer(folder);
    const QList<HistoryTrack> tracks{{QStringLiteral("de"), QStringLiteral("German")}};
    writer.begin_run(1, tracks, RUN_START);
    qint64 seq = 0;
    // Captures by reference, which holds because the event loop runs within this frame. Caption n
    // starts at n seconds and lasts 800 ms, so the cues never overlap, and the number in the text
    // lets the parent spot a gap.
    auto next = [&] {
        ++seq;
        writer.add(
            1, QStringLiteral("de"),
            caption(seq, QStringLiteral("Satz %1 ist fertig.").arg(seq), seq * 1000, seq * 1000 + 800));
    };
    // Each report triggers the next add, so at most one caption is under way at a time, and a kill
    // can cost no more than that one. The connection is made before the first next() so that the
    // chain cannot miss its first link.
    QObject::connect(&writer, &TranscriptWriter::written, [&](const QString&, qint64 s) {
        std::printf("written %lld\n", static_cast<long long>(s));
        // Stdout is a pipe here and therefore fully buffered; without the flush the parent would
        // not see the lines until the buffer filled.
        std::fflush(stdout);
        next();
    });
    next();
    return app.exec();
}

} // namespace

// A slot named x_data fills the table for slot x, which then runs once per row. The tests that
// touch the disk each make their own QTemporaryDir, declared before the writer so that the folder
// is removed only after the writer is gone. Spies are created before the calls they observe, since
// QSignalSpy::wait counts only signals that arrive during the wait.
class TestTranscriptWriter : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void timestamps_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("srt");
        QTest::addColumn<QString>("vtt");
        QTest::newRow("start") << qint64(0) << "00:00:00,000"
                               << "00:00:00.000";
        QTest::newRow("millis") << qint64(1234) << "00:00:01,234"
                                << "00:00:01.234";
        // 3723004 ms is 1 h (3600000) + 2 min (120000) + 3 s (3000) + 4 ms, which shows the zero
        // padding of every field. The two formats differ only in the comma or point before the
        // milliseconds.
        QTest::newRow("hours") << qint64(3723004) << "01:02:03,004"
                               << "01:02:03.004";
        // The hours field is at least two digits wide and grows past 99; it does not wrap into
        // days.
        QTest::newRow("a long event") << qint64(100 * 3600000LL) << "100:00:00,000"
                                      << "100:00:00.000";
        QTest::newRow("negative counts as start") << qint64(-5) << "00:00:00,000"
                                                  << "00:00:00.000";
    }
    void timestamps() {
        QFETCH(qint64, ms);
        QFETCH(QString, srt);
        QFETCH(QString, vtt);
        QCOMPARE(srt_timestamp(std::chrono::milliseconds(ms)), srt);
        QCOMPARE(vtt_timestamp(std::chrono::milliseconds(ms)), vtt);
    }

    // The outer list holds pieces, one per cue, and each inner list holds that cue's lines. A
    // piece has at most two lines of line_chars characters.
    void pieces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line_chars");
        QTest::addColumn<QList<QStringList>>("pieces");
        QTest::newRow("short stays one line") << "Amen." << 42 << QList<QStringList>{{"Amen."}};
        // Each run of line breaks, \n\n as well as \r\n, becomes one space. A blank line left
        // inside the text would end the cue early in an SRT file.
        QTest::newRow("line breaks and markup stay text")
            << "Zwei\n\nZeilen\r\nhier <b>fett</b>" << 42
            << QList<QStringList>{{"Zwei Zeilen hier <b>fett</b>"}};
        // The lines come out at 35 and 34 characters. Filling the first line as far as it goes
        // would also take "Anna" (40 of 42) and leave 29 for the second, so this row tells
        // balancing from plain wrapping.
        QTest::newRow("two balanced lines")
            << "Our first speaker tonight is Doctor Anna Lindqvist from the university" << 42
            << QList<QStringList>{
                   {"Our first speaker tonight is Doctor", "Anna Lindqvist from the university"}};
        // The text is 93 characters, more than the 84 that two lines hold, so it needs two pieces.
        // The cut falls after the first sentence (33 characters) even though the first piece could
        // hold more.
        QTest::newRow("cut at the sentence end")
            << "Thank you all for coming tonight. Please take your seats now, the concert begins in a minute."
            << 42
            << QList<QStringList>{{"Thank you all for coming tonight."},
                                  {"Please take your seats now,", "the concert begins in a minute."}};
        // The text has no spaces to break at, so punctuation decides. It is 36 characters against
        // 32 for two lines; the pieces are 6 and then 14 + 16, and no space is added where it is
        // cut.
        QTest::newRow("Chinese at 16 a line, cut after the full stop")
            << QStringLiteral("大家早上好。欢迎大家来到今天的年度大会，我们先请主席讲话，然后开始投票。")
            << 16
            << QList<QStringList>{{QStringLiteral("大家早上好。")},
                                  {QStringLiteral("欢迎大家来到今天的年度大会，"),
                                   QStringLiteral("我们先请主席讲话，然后开始投票。")}};
        QTest::newRow("a word longer than a line is cut")
            << QString(50, QLatin1Char('x')) << 42
            << QList<QStringList>{{QString(42, QLatin1Char('x')), QString(8, QLatin1Char('x'))}};
    }
    void pieces() {
        QFETCH(QString, text);
        QFETCH(int, line_chars);
        QFETCH(QList<QStringList>, pieces);
        QCOMPARE(subtitle_pieces(text, line_chars), pieces);
    }

    // Cue times from screen times: the fixtures of the faults seen (captions that came in one
    // piece, a burst at one instant, a caption on screen for long).
    void cue_times_data() {
        QTest::addColumn<QList<FinishedCaption>>("captions");
        QTest::addColumn<QList<qint64>>("times"); // start, end of each cue
        // 5/6 s is 833 ms, so "Amen." runs from 1000 to 1833. The longer second text gets more
        // than that minimum, 1500 ms.
        QTest::newRow("one piece, zero long: 5/6 s")
            << QList<FinishedCaption>{caption(1, "Amen.", 1000, 1000),
                                      caption(2, "Thank you. Please sit down.", 6000, 6000)}
            << QList<qint64>{1000, 1833, 6000, 7500};
        // The 833 ms would reach 1833, past the next start at 1500, so the cue ends at 1500 - 80 =
        // 1420. Keeping the gap wins over the minimum length.
        QTest::newRow("next cue close: up to 80 ms before it")
            << QList<FinishedCaption>{caption(1, "Amen.", 1000, 1000), caption(2, "Yes.", 1500, 1500)}
            << QList<qint64>{1000, 1420, 1500, 2333};
        // With no room at all, a cue gets 300 ms and pushes the next one back: 1000 to 1300, 80 ms
        // of gap, 1380 to 1680, gap, 1760. The last one has nothing after it and gets its full 833
        // ms, ending at 2593. Start times may thus move later than the captions' own.
        QTest::newRow("burst at one instant: one after another, never zero long")
            << QList<FinishedCaption>{caption(1, "One.", 1000, 1000), caption(2, "Two.", 1000, 1000),
                                      caption(3, "Three.", 1000, 1000)}
            << QList<qint64>{1000, 1300, 1380, 1680, 1760, 2593};
        QTest::newRow("long on screen: at most 7 s")
            << QList<FinishedCaption>{caption(1, "Hello.", 0, 20000)} << QList<qint64>{0, 7000};
        // The replacements swap single characters, so the length stays 60, with two places to
        // break a line. Sixty characters in 1 s is too fast to read; the end moves to 2950, about
        // 20 characters a second, which the empty time before 10000 allows. The second cue keeps
        // its own 1 s, already above the minimum.
        QTest::newRow("fast text stretched into the gap")
            << QList<FinishedCaption>{caption(1,
                                              QString(60, QLatin1Char('a'))
                                                  .replace(10, 1, " ")
                                                  .replace(30, 1, " "),
                                              0, 1000),
                                      caption(2, "Next.", 10000, 11000)}
            << QList<qint64>{0, 2950, 10000, 11000};
        QTest::newRow("withheld captions make no cue")
            << QList<FinishedCaption>{caption(1, "Shown.", 0, 1000), withheld("Hidden words.", 2000, 3000)}
            << QList<qint64>{0, 1000};
    }
    void cue_times() {
        QFETCH(QList<FinishedCaption>, captions);
        QFETCH(QList<qint64>, times);
        const QList<SubtitleCue> cues = subtitle_cues(captions, 42);
        QList<qint64> got;
        // Flattens the cues into start, end, start, end, so one comparison checks both the times
        // and the number of cues.
        for (const SubtitleCue& c : cues) {
            got << c.start.count() << c.end.count();
        }
        QCOMPARE(got, times);
    }

    void names_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "German"
                               << "2026-12-21 19-05 German";
        QTest::newRow("original") << "Original"
                                  << "2026-12-21 19-05 Original";
        // The characters / : * and ? each become one hyphen, while spaces and brackets stay, so
        // the name keeps its length: "): *?" turns into ")- --".
        QTest::newRow("characters file systems refuse") << "Chinese (Traditional/HK): *?"
                                                        << "2026-12-21 19-05 Chinese (Traditional-HK)- --";
    }
    void names() {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(transcript_name(RUN_START, language), expected);
    }

    void folder_is_under_documents() {
        QVERIFY(transcripts_folder().endsWith(QLatin1String("/Vannor Live")));
        QVERIFY(transcripts_folder().startsWith(QDir::homePath()));
    }

    void a_run_makes_subtitle_files_at_its_end() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Vannor Live"));
        TranscriptWriter writer(folder);
        QSignalSpy written(&writer, &TranscriptWriter::written);
        QSignalSpy made(&writer, &TranscriptWriter::files_made);
        writer.begin_run(
            1,
            {{QStringLiteral("de"), QStringLiteral("German")}, {ORIGINAL_TRACK, QStringLiteral("Original")}},
            RUN_START);
        writer.add(1, QStringLiteral("de"), caption(1, QStringLiteral("Guten Morgen."), 1000, 1000));
        writer.add(1, ORIGINAL_TRACK, caption(1, QStringLiteral("Good morning."), 900, 1000));
        writer.add(1, QStringLiteral("de"),
                   withheld(QStringLiteral("Die Spenderliste bleibt vertraulich."), 2000, 4000));
        writer.add(1, ORIGINAL_TRACK,
                   withheld(QStringLiteral("The donor list stays confidential."), 1900, 4000));
        writer.add(1, QStringLiteral("de"),
                   caption(2, QStringLiteral("Schön, dass ihr da seid — 歡迎."), 5000, 6000));
        writer.add(1, ORIGINAL_TRACK, caption(2, QStringLiteral("Nice that you are here."), 4900, 6000));
        // Run 2 was never begun and "fr" is not a track of run 1, so both captions must be
        // dropped. The exact text compared further down would show the first one if it slipped in.
        writer.add(2, QStringLiteral("de"), caption(1, QStringLiteral("another run"), 0, 1));
        writer.add(1, QStringLiteral("fr"), caption(1, QStringLiteral("not running"), 0, 1));
        // Several reports can arrive during one wait, so the loop goes by the count. Six are due,
        // the two withheld captions included, since the record keeps those too.
        while (written.count() < 6) {
            QVERIFY(written.wait(5000));
        }
        // During the run only the record is on disk, out of the way.
        QCOMPARE(files_in(folder), QStringList());
        QCOMPARE(paths_in(records_folder(folder), QStringLiteral("*.jsonl")).size(), 1);
        writer.end_run(1);
        QVERIFY(made.wait(5000));
        // Two tracks with .srt, .txt and .vtt make six files, and the pair adds a combined .srt
        // and .vtt but no combined .txt. The original comes first in the combined name although it
        // was passed second.
        QCOMPARE(files_in(folder),
                 (QStringList{"2026-12-21 19-05 German.srt", "2026-12-21 19-05 German.txt",
                              "2026-12-21 19-05 German.vtt", "2026-12-21 19-05 Original + German.srt",
                              "2026-12-21 19-05 Original + German.vtt", "2026-12-21 19-05 Original.srt",
                              "2026-12-21 19-05 Original.txt", "2026-12-21 19-05 Original.vtt"}));
        QCOMPARE(paths_in(records_folder(folder), QStringLiteral("*.jsonl")), QStringList());
        const QString srt = read_all(folder + QStringLiteral("/2026-12-21 19-05 German.srt"));
        QString why;
        const auto cues = read_srt_strictly(srt, &why);
        QVERIFY2(cues.has_value(), qPrintable(why));
        QCOMPARE(cues->size(), 2);
        QCOMPARE(cues->at(0).end_ms, 1833); // came in one piece: shown 5/6 s, not 0 ms
        QCOMPARE(cues->at(1).text, QStringLiteral("Schön, dass ihr da seid — 歡迎."));
        QCOMPARE(cues->at(1).start_ms, 5000);
        const QString vtt = read_all(folder + QStringLiteral("/2026-12-21 19-05 German.vtt"));
        // The header carries the language code, not the track's display name, and the first cue
        // follows its blank line without a number.
        QVERIFY2(vtt.startsWith(QStringLiteral(
                     "WEBVTT\nKind: captions\nLanguage: de\n\n00:00:01.000 --> 00:00:01.833\n")),
                 qPrintable(vtt));
        const QString both = read_all(folder + QStringLiteral("/2026-12-21 19-05 Original + German.srt"));
        // Both languages share one cue, the original above the translation, though their captions
        // start 100 ms apart (900 and 1000).
        QVERIFY2(both.contains(QStringLiteral("Good morning.\nGuten Morgen.\n")), qPrintable(both));
        // What was said while hidden is in no file made for the audience.
        for (const QString& path :
             paths_in(folder, QStringLiteral("*.?tt")) + paths_in(folder, QStringLiteral("*.srt"))) {
            const QString content = read_all(path);
            QVERIFY2(!content.contains(QLatin1String("vertraulich")) &&
                         !content.contains(QLatin1String("confidential")),
                     qPrintable(path));
        }
        QVERIFY2(subtitle_faults(paths_in(folder, QStringLiteral("*.srt")) +
                                 paths_in(folder, QStringLiteral("*.vtt")))
                     .isEmpty(),
                 qPrintable(subtitle_faults(paths_in(folder, QStringLiteral("*.srt")) +
                                            paths_in(folder, QStringLiteral("*.vtt")))));
        // The operator's transcript has every word, by clock time, the hidden ones marked.
        QCOMPARE(read_all(folder + QStringLiteral("/2026-12-21 19-05 German.txt")),
                 QStringLiteral("[19:05:43] Guten Morgen.\n— captions off —\n[19:05:44] Die Spenderliste "
                                "bleibt vertraulich.\n"
                                "— captions on —\n[19:05:47] Schön, dass ihr da seid — 歡迎.\n"));
    }

    void a_taken_name_moves_on() {
        QTemporaryDir dir;
        QFile old(dir.filePath(QStringLiteral("2026-12-21 19-05 German.srt")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("1\n00:00:00,000 --> 00:00:01,000\nold\n\n");
        old.close();
        // A link that leads nowhere takes a name as well.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")),
                            dir.filePath(QStringLiteral("2026-12-21 19-05 German (2).txt"))));
        TranscriptWriter writer(dir.path());
        QSignalSpy made(&writer, &TranscriptWriter::files_made);
        writer.begin_run(1, {{QStringLiteral("de"), QStringLiteral("German")}}, RUN_START);
        writer.add(1, QStringLiteral("de"), caption(1, QStringLiteral("neu"), 0, 10));
        writer.end_run(1);
        QVERIFY(made.wait(5000));
        QCOMPARE(read_all(old.fileName()), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\nold\n\n"));
        // Had the writer opened the link's name for writing, the system would have followed it and
        // created this target.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
        // The number belongs to the whole set: "(2).srt" was free, but "(2).txt" was taken by the
        // link, so the .srt moves to (3) as well.
        QVERIFY(read_all(dir.filePath(QStringLiteral("2026-12-21 19-05 German (3).srt")))
                    .contains(QLatin1String("neu")));
    }

    void off_writes_nothing() {
        QTemporaryDir dir;
        TranscriptWriter writer(dir.filePath(QStringLiteral("t")));
        QSignalSpy written(&writer, &TranscriptWriter::written);
        QSignalSpy made(&writer, &TranscriptWriter::files_made);
        writer.set_enabled(false);
        writer.begin_run(1, {{QStringLiteral("de"), QStringLiteral("German")}}, RUN_START);
        writer.add(1, QStringLiteral("de"), caption(1, QStringLiteral("x"), 0, 10));
        writer.end_run(1);
        // The next run with it on writes again: its caption is the first to arrive.
        writer.set_enabled(true);
        writer.begin_run(2, {{QStringLiteral("de"), QStringLiteral("German")}}, RUN_START);
        writer.add(2, QStringLiteral("de"), caption(1, QStringLiteral("y"), 0, 10));
        writer.end_run(2);
        QVERIFY(made.wait(5000));
        // Only run 2's caption may count. Three files are one track's full set; files from run 1
        // would have raised the number.
        QCOMPARE(written.count(), 1);
        QCOMPARE(files_in(dir.filePath(QStringLiteral("t"))).size(), 3);
    }

    void a_failed_write_reports_once_and_goes_on() {
        QTemporaryDir dir;
        // The folder's place is taken by a file: nothing can be created there.
        QFile blocker(dir.filePath(QStringLiteral("Vannor Live")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TranscriptWriter writer(blocker.fileName());
        QSignalSpy failed(&writer, &TranscriptWriter::write_failed);
        QSignalSpy written(&writer, &TranscriptWriter::written);
        QSignalSpy made(&writer, &TranscriptWriter::files_made);
        writer.begin_run(1, {{QStringLiteral("de"), QStringLiteral("German")}}, RUN_START);
        for (int i = 1; i <= 5; ++i) {
            writer.add(1, QStringLiteral("de"),
                       caption(i, QStringLiteral("x%1").arg(i), i * 100, i * 100 + 50));
        }
        QVERIFY(failed.wait(5000));
        // Once the folder can be made, the record is written whole, the captions before included.
        QVERIFY(blocker.remove());
        writer.add(1, QStringLiteral("de"), caption(6, QStringLiteral("back"), 1000, 2000));
        QVERIFY(written.wait(5000));
        // Five captions met the blocked folder, yet one message came out: a lasting failure is
        // told once, not per caption.
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed[0][0].toString().startsWith(TRANSCRIPT_NOTE_PREFIX));
        QVERIFY2(failed[0][0].toString().contains(blocker.fileName()), qPrintable(failed[0][0].toString()));
        writer.end_run(1);
        QVERIFY(made.wait(5000));
        const QString txt = read_all(blocker.fileName() + QStringLiteral("/2026-12-21 19-05 German.txt"));
        // One line per caption: the five that could not be written at first and the sixth.
        QCOMPARE(txt.count(QLatin1Char('\n')), 6);
    }

    void a_folder_deleted_mid_run_is_made_again() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Vannor Live"));
        TranscriptWriter writer(folder);
        QSignalSpy written(&writer, &TranscriptWriter::written);
        QSignalSpy made(&writer, &TranscriptWriter::files_made);
        QSignalSpy failed(&writer, &TranscriptWriter::write_failed);
        writer.begin_run(1, {{QStringLiteral("de"), QStringLiteral("German")}}, RUN_START);
        writer.add(1, QStringLiteral("de"), caption(1, QStringLiteral("Eins."), 0, 1000));
        QVERIFY(written.wait(5000));
        // On Unix, writes to an open file whose name has been removed still succeed, so a writer
        // cannot rely on a write error to learn that its record is gone.
        QVERIFY(QDir(folder).removeRecursively());
        writer.add(1, QStringLiteral("de"), caption(2, QStringLiteral("Zwei."), 2000, 3000));
        QVERIFY(written.wait(5000));
        // The record is on disk again, whole, where a crash now would find it.
        const QStringList records = paths_in(records_folder(folder), QStringLiteral("*.jsonl"));
        QCOMPARE(records.size(), 1);
        const auto recorded = read_record(read_all(records[0]).toUtf8());
        QVERIFY(recorded.has_value());
        QCOMPARE(recorded->captions.at(QStringLiteral("de")).size(), 2);
        writer.end_run(1);
        QVERIFY(made.wait(5000));
        QCOMPARE(read_all(folder + QStringLiteral("/2026-12-21 19-05 German.txt")),
                 QStringLiteral("[19:05:42] Eins.\n[19:05:44] Zwei.\n"));
        QCOMPARE(failed.count(), 0);
    }

    void a_full_disk_says_why() {
#ifdef Q_OS_UNIX
        // A file size limit refuses writes the way a full disk does (EFBIG instead of ENOSPC),
        // and as there a short write comes first.
        QTemporaryDir dir;
        TranscriptWriter writer(dir.path());
        QSignalSpy written(&writer, &TranscriptWriter::written);
        QSignalSpy failed(&writer, &TranscriptWriter::write_failed);
        QSignalSpy made(&writer, &TranscriptWriter::files_made);
        writer.begin_run(1, {{ QStringLiteral("de"), QStringLiteral("German") }}, RUN_START);
        writer.add(1, QStringLiteral("de"), caption(1, QStringLiteral("kept"), 0, 10));
        QVERIFY(written.wait(5000));
        const QString record = paths_in(records_folder(dir.path()), QStringLiteral("*.jsonl")).value(0);
        const qint64 size = QFileInfo(record).size();
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit tight = old;
        // Leaves 20 bytes for a line that holds 200 characters of text, so part of it fits before
        // the refusal. Only the soft limit is lowered, which lets an unprivileged process raise it
        // again.
        tight.rlim_cur = static_cast<rlim_t>(size + 20);
        ::setrlimit(RLIMIT_FSIZE, &tight);
        writer.add(1, QStringLiteral("de"), caption(2, QString(200, QLatin1Char('w')), 20, 30));
        const bool reported = failed.wait(5000);
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Checked only after the limit is back, because QVERIFY returns from the slot on failure
        // and the limit, which holds for the whole process, would then hit the tests that follow.
        QVERIFY(reported);
        QVERIFY2(failed[0][0].toString().contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
                 qPrintable(failed[0][0].toString()));
        // The part that did fit has been cut off again, so the record ends with a whole line and
        // the next caption starts on a new one.
        QCOMPARE(QFileInfo(record).size(), size);
        // Room again: writing goes on, and a later failure would be told again.
        writer.add(1, QStringLiteral("de"), caption(3, QStringLiteral("after"), 40, 50));
        QVERIFY(written.wait(5000));
        writer.end_run(1);
        QVERIFY(made.wait(5000));
        QString why;
        const auto cues =
            read_srt_strictly(read_all(dir.filePath(QStringLiteral("2026-12-21 19-05 German.srt"))), &why);
        QVERIFY2(cues.has_value(), qPrintable(why));
        // The run's record in memory had the caption the disk refused (three cues of 84 or fewer).
        QCOMPARE(cues->size(), 5);
        QCOMPARE(cues->at(1).text,
                 QString(42, QLatin1Char('w')) + QLatin1Char('\n') + QString(42, QLatin1Char('w')));
        QCOMPARE(cues->at(4).text, QStringLiteral("after"));
#else
        QSKIP("needs a file size limit");
#endif
    }

    void sigkill_leaves_every_written_caption() {
#ifdef Q_OS_UNIX
        QTemporaryDir dir;
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--write-until-killed"), dir.path()});
        child.start();
        QVERIFY(child.waitForStarted(10000));
        qint64 last = 0;
        while (last < 20) {
            QVERIFY(child.waitForReadyRead(10000));
            // One read may bring several lines or half of one. canReadLine leaves an unfinished
            // line in the buffer until the rest comes.
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("written ")) {
                    last = line.mid(8).toLongLong();
                }
            }
        }
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(files_in(dir.path()), QStringList());
        // The next start makes the killed run's files from its record.
        TranscriptWriter writer(dir.path());
        // The spy can only be attached once the writer exists, so the recovery has to announce its
        // files from the event loop, after the constructor has returned.
        QSignalSpy made(&writer, &TranscriptWriter::files_made);
        QVERIFY(made.wait(10000));
        QCOMPARE(files_in(dir.path()).size(), 3);
        const QString srt = read_all(dir.filePath(QStringLiteral("2026-12-21 19-05 German.srt")));
        QString why;
        const auto cues = read_srt_strictly(srt, &why);
        QVERIFY2(cues.has_value(), qPrintable(why));
        // Everything reported written is there; at most the caption on its way is missing.
        QVERIFY(cues->size() >= last);
        for (int i = 0; i < cues->size(); ++i) {
            // The numbers must run from 1 without a gap, so a lost, doubled or torn caption in the
            // middle fails here too.
            QCOMPARE(cues->at(i).text, QStringLiteral("Satz %1 ist fertig.").arg(i + 1));
        }
        QVERIFY2(subtitle_faults(paths_in(dir.path(), QStringLiteral("*.?rt")) +
                                 paths_in(dir.path(), QStringLiteral("*.vtt")))
                     .isEmpty(),
                 "the killed run's subtitles break a rule");
        const QStringList lines = read_all(dir.filePath(QStringLiteral("2026-12-21 19-05 German.txt")))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= last);
        // The record goes once its files are made; otherwise the next start would make them a
        // second time.
        QCOMPARE(paths_in(records_folder(dir.path()), QStringLiteral("*.jsonl")), QStringList());
#else
        QSKIP("needs SIGKILL");
#endif
    }
};

int main(int argc, char** argv) {
    // Handled before the app below is created, because write_until_killed makes its own
    // QCoreApplication and a process may have only one. It also keeps the option away from qExec,
    // which does not know it.
    if (argc == 3 && QByteArray(argv[1]) == "--write-until-killed") {
        return write_until_killed(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestTranscriptWriter test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_transcript_writer.moc"
