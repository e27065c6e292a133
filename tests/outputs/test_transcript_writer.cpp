/*
 * Runs the transcript writer against real folders and checks the .srt and .txt files it leaves,
 * from single formatting functions up to whole runs. The writer reports through its written and
 * write_failed signals, so the spies are attached before the first caption is added. The .srt
 * output goes through read_srt_strictly and, in two tests, also through Python's srt package. The
 * executable has two roles: given --write-until-killed and a folder, it becomes the child process
 * that one test kills, and otherwise it runs the test class.
 */
#include "outputs/transcript_writer.h"
#include "outputs/srt_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace std::chrono_literals;

namespace {

// Times are plain millisecond counts. Their order is not checked, which lets a test build a
// caption that ends before it starts.
FinishedCaption caption(qint64 seq, const QString& text, qint64 start_ms, qint64 end_ms) {
    return FinishedCaption{seq, text, std::chrono::milliseconds(start_ms), std::chrono::milliseconds(end_ms)};
}

// A file that cannot be opened gives the same empty string as an empty file, so a test that must
// tell the two apart has to check that itself.
QString read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

// Sorted by name because callers index the list: with one track, the .srt is at 0 and the .txt at
// 1.
QStringList files_in(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Python's srt package as a second, independent reader; the cue count, or -1.
int python_srt_cues(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import srt,sys; print(len(list(srt.parse(open(sys.argv[1],encoding='utf-8').read()))))"),
             path});
    // A missing interpreter, a missing srt package and a parse error all end here as -1, so the
    // calling test fails instead of being skipped.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        return -1;
    }
    return p.readAllStandardOutput().trimmed().toInt();
}

// File names use this start down to the minute: 19:05:42 becomes 19-05, and the seconds do not
// appear.
const QDateTime RUN_START(QDate(2026, 12, 21), QTime(19, 5, 42));

// The child of the SIGKILL test: writes a caption, says so on stdout once it is on disk,
// and goes on until killed.
int write_until_killed(const QString& folder) {
    // QCoreApplication takes argc by reference and uses argv while it lives, so these locals are
    // declared before it and outlive it.
    int argc = 1;
    char name[] = "writer";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TranscriptWriter writer(folder);
    const QList<HistoryTrack> tracks{{QStringLiteral("de"), QStringLiteral("German")}};
    writer.begin_run(1, tracks, RUN_START);
    qint64 seq = 0;
    // Caption 3, for example, runs from 3000 to 3800 ms and reads "Satz 3 ist fertig.", so the
    // parent can work out the text it expects from the cue's position.
    auto next = [&] {
        ++seq;
        writer.add(1, QStringLiteral("de"), caption(seq, QStringLiteral("Satz %1 ist fertig.").arg(seq), seq * 1000, seq * 1000 + 800));
    };
    // Each report starts the next caption, so no more than one is under way at a time. The
    // parent's count after the kill rests on this.
    QObject::connect(&writer, &TranscriptWriter::written, [&](const QString&, qint64 s) {
        std::printf("written %lld\n", static_cast<long long>(s));
        // Output to a pipe is buffered in blocks. Without the flush the parent would wait for
        // lines still held in this process.
        std::fflush(stdout);
        next();
    });
    next();
    // Nothing here quits the loop, so the process runs until the parent kills it.
    return app.exec();
}

} // namespace

// Tests that write make their own QTemporaryDir, so they can run singly or in another order.
class TestTranscriptWriter : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void timestamps_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("srt");
        QTest::addColumn<QString>("txt");
        QTest::newRow("start") << qint64(0) << "00:00:00,000" << "[00:00:00]";
        QTest::newRow("millis") << qint64(1234) << "00:00:01,234" << "[00:00:01]";
        QTest::newRow("seconds round down in txt") << qint64(59999) << "00:00:59,999" << "[00:00:59]";
        // 3723004 ms is 3600000 + 120000 + 3000 + 4, so one hour, two minutes, three seconds and 4
        // ms.
        QTest::newRow("hours") << qint64(3723004) << "01:02:03,004" << "[01:02:03]";
        // Hours do not wrap at a day, and the field grows past two digits when it has to.
        QTest::newRow("a long event") << qint64(100 * 3600000LL) << "100:00:00,000" << "[100:00:00]";
        QTest::newRow("negative counts as start") << qint64(-5) << "00:00:00,000" << "[00:00:00]";
    }
    void timestamps() {
        QFETCH(qint64, ms);
        QFETCH(QString, srt);
        QFETCH(QString, txt);
        QCOMPARE(srt_timestamp(std::chrono::milliseconds(ms)), srt);
        QCOMPARE(txt_timestamp(std::chrono::milliseconds(ms)), txt);
    }

    void cue_and_line_forms() {
        // An empty line ends a cue in SRT, so the break inside this text would cut it short. Each
        // run of line breaks becomes one blank, while the markup passes through unchanged.
        const FinishedCaption c = caption(3, QStringLiteral("Zwei\n\nZeilen\r\nhier <b>fett</b>"), 61000, 63500);
        // The cue number is the first argument, 7, and not the caption's own sequence number, 3.
        QCOMPARE(QString::fromUtf8(srt_cue(7, c)),
                 QStringLiteral("7\n00:01:01,000 --> 00:01:03,500\nZwei Zeilen hier <b>fett</b>\n\n"));
        QCOMPARE(QString::fromUtf8(txt_line(c)), QStringLiteral("[00:01:01] Zwei Zeilen hier <b>fett</b>\n"));
        // An end before the start (clock trouble) still makes a valid cue.
        QCOMPARE(QString::fromUtf8(srt_cue(1, caption(1, QStringLiteral("x"), 5000, 10))),
                 QStringLiteral("1\n00:00:05,000 --> 00:00:05,000\nx\n\n"));
    }

    void names_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "German" << "2026-12-21 19-05 German";
        QTest::newRow("original") << "Original" << "2026-12-21 19-05 Original";
        // Each refused character is replaced by a hyphen, not dropped: the slash and the colon
        // give one each, and "*?" gives two.
        QTest::newRow("characters file systems refuse") << "Chinese (Traditional/HK): *?" << "2026-12-21 19-05 Chinese (Traditional-HK)- --";
    }
    void names() {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(transcript_name(RUN_START, language), expected);
    }

    void folder_is_under_documents() {
        // The part between home and the last folder is left open, since the name of the documents
        // folder depends on the system.
        QVERIFY(transcripts_folder().endsWith(QLatin1String("/Vannor Live")));
        QVERIFY(transcripts_folder().startsWith(QDir::homePath()));
    }

    void a_run_writes_both_files_per_track() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Vannor Live"));
        TranscriptWriter writer(folder);
        QSignalSpy written(&writer, &TranscriptWriter::written);
        writer.begin_run(1, {{QStringLiteral("de"), QStringLiteral("German")}, {ORIGINAL_TRACK, QStringLiteral("Original")}},
                         RUN_START);
        writer.add(1, QStringLiteral("de"), caption(1, QStringLiteral("Guten Morgen."), 1000, 2500));
        writer.add(1, ORIGINAL_TRACK, caption(1, QStringLiteral("Good morning."), 900, 2400));
        writer.add(1, QStringLiteral("de"), caption(2, QStringLiteral("Schön, dass ihr da seid — 歡迎."), 3000, 6000));
        // Run 2 was never begun and run 1 has no "fr" track, so this caption and the next must
        // vanish without a file or a signal.
        writer.add(2, QStringLiteral("de"), caption(1, QStringLiteral("another run"), 0, 1));
        writer.add(1, QStringLiteral("fr"), caption(1, QStringLiteral("not running"), 0, 1));
        // Three of the five captions belong to the run. The count is checked before each wait
        // because wait() needs a new signal and would time out if all three had already come.
        while (written.count() < 3) {
            QVERIFY(written.wait(5000));
        }
        writer.end_run(1);
        QCOMPARE(files_in(folder), (QStringList{"2026-12-21 19-05 German.srt", "2026-12-21 19-05 German.txt",
                                                "2026-12-21 19-05 Original.srt", "2026-12-21 19-05 Original.txt"}));
        const QString srt = read_all(folder + QStringLiteral("/2026-12-21 19-05 German.srt"));
        QString why;
        const auto cues = read_srt_strictly(srt, &why);
        QVERIFY2(cues.has_value(), qPrintable(why));
        QCOMPARE(cues->size(), 2);
        // Index 1 is the second cue. Its umlaut, dash and Chinese characters show that the text
        // survives as UTF-8.
        QCOMPARE(cues->at(1).text, QStringLiteral("Schön, dass ihr da seid — 歡迎."));
        QCOMPARE(cues->at(1).start_ms, 3000);
        QCOMPARE(python_srt_cues(folder + QStringLiteral("/2026-12-21 19-05 German.srt")), 2);
        // The text form carries just the start, cut to whole seconds: 1000 ms gives [00:00:01] and
        // 3000 ms gives [00:00:03].
        QCOMPARE(read_all(folder + QStringLiteral("/2026-12-21 19-05 German.txt")),
                 QStringLiteral("[00:00:01] Guten Morgen.\n[00:00:03] Schön, dass ihr da seid — 歡迎.\n"));
    }

    // When the name a run would use is taken, the run moves on to one with " (2)" and leaves the
    // existing file as it was, byte for byte.
    void an_earlier_file_is_never_rewritten() {
        QTemporaryDir dir;
        QFile old(dir.filePath(QStringLiteral("2026-12-21 19-05 German.srt")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("1\n00:00:00,000 --> 00:00:01,000\nold\n\n");
        old.close();
        TranscriptWriter writer(dir.path());
        QSignalSpy written(&writer, &TranscriptWriter::written);
        writer.begin_run(1, {{QStringLiteral("de"), QStringLiteral("German")}}, RUN_START);
        writer.add(1, QStringLiteral("de"), caption(1, QStringLiteral("neu"), 0, 10));
        QVERIFY(written.wait(5000));
        QCOMPARE(read_all(old.fileName()), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\nold\n\n"));
        QVERIFY(read_all(dir.filePath(QStringLiteral("2026-12-21 19-05 German (2).srt"))).contains(QLatin1String("neu")));
    }

    void off_writes_nothing() {
        QTemporaryDir dir;
        TranscriptWriter writer(dir.filePath(QStringLiteral("t")));
        QSignalSpy written(&writer, &TranscriptWriter::written);
        writer.set_enabled(false);
        writer.begin_run(1, {{QStringLiteral("de"), QStringLiteral("German")}}, RUN_START);
        writer.add(1, QStringLiteral("de"), caption(1, QStringLiteral("x"), 0, 10));
        // The next run with it on writes again: its caption is the first to arrive.
        writer.set_enabled(true);
        writer.begin_run(2, {{QStringLiteral("de"), QStringLiteral("German")}}, RUN_START);
        writer.add(2, QStringLiteral("de"), caption(1, QStringLiteral("y"), 0, 10));
        QVERIFY(written.wait(5000));
        // A caption written for run 1 would have been counted too, so a single signal shows that
        // the first run stayed silent.
        QCOMPARE(written.count(), 1);
        // The two files are the .srt and .txt of run 2. Files created for run 1 would raise the
        // number.
        QCOMPARE(files_in(dir.filePath(QStringLiteral("t"))).size(), 2);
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
        writer.begin_run(1, {{QStringLiteral("de"), QStringLiteral("German")}}, RUN_START);
        for (int i = 1; i <= 5; ++i) {
            writer.add(1, QStringLiteral("de"), caption(i, QStringLiteral("x"), i, i + 1));
        }
        QVERIFY(failed.wait(5000));
        // Once the folder can be made, later captions are written.
        QVERIFY(blocker.remove());
        writer.add(1, QStringLiteral("de"), caption(6, QStringLiteral("back"), 10, 20));
        QVERIFY(written.wait(5000));
        // Counted after the later caption has been written, so repeated reports from the captions
        // before it would show up here.
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed[0][0].toString().startsWith(QStringLiteral("🟡 Transcript")));
    }

    void a_full_disk_leaves_the_file_readable() {
#ifdef Q_OS_UNIX
        // A file size limit refuses writes the way a full disk does (EFBIG instead of ENOSPC).
        QTemporaryDir dir;
        // Uses the file pair directly, without the writer, because append() returns its result at
        // once and the size limit can be lifted straight after it.
        TranscriptFiles files;
        QVERIFY(files.open(dir.path(), QStringLiteral("t"), nullptr));
        QVERIFY(files.append(caption(1, QStringLiteral("kept"), 0, 10), nullptr));
        const qint64 size = QFileInfo(files.srt_path()).size();
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit tight = old;
        // 20 more bytes hold "2" with its line end and part of the timing line, so the write can
        // stop inside a cue. With SIGXFSZ ignored, crossing the limit is an error and does not end
        // the process.
        tight.rlim_cur = static_cast<rlim_t>(size + 20);
        ::setrlimit(RLIMIT_FSIZE, &tight);
        QString error;
        // The result is kept and checked once the old limit is back. The limit covers the whole
        // process, and a failing QVERIFY returns at once, which would leave it in force for later
        // tests.
        const bool ok = files.append(caption(2, QString(200, QLatin1Char('w')), 20, 30), &error);
        ::setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(!ok);
        QVERIFY(!error.isEmpty());
        // Back to the size before the attempt: no piece of the refused cue may stay, or the next
        // one would be appended to a broken one.
        QCOMPARE(QFileInfo(files.srt_path()).size(), size);
        // Room again: the next caption is numbered on from the last one written.
        QVERIFY(files.append(caption(3, QStringLiteral("after"), 40, 50), nullptr));
        QString why;
        const auto cues = read_srt_strictly(read_all(files.srt_path()), &why);
        QVERIFY2(cues.has_value(), qPrintable(why));
        QCOMPARE(cues->size(), 2);
        QCOMPARE(cues->at(1).text, QStringLiteral("after"));
#else
        QSKIP("needs a file size limit");
#endif
    }

    // SIGKILL cannot be caught, so the child gets no chance to flush or close. What it reported as
    // written must already be in the files.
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
            // Takes the complete lines that have arrived. A line cut in half stays buffered until
            // its end comes.
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("written ")) {
                    // Skips the 8 characters of "written ", so "written 12" gives 12.
                    last = line.mid(8).toLongLong();
                }
            }
        }
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        // The files are read after the child is gone, so they can no longer change under the
        // checks.
        QVERIFY(child.waitForFinished(10000));
        const QStringList files = files_in(dir.path());
        QCOMPARE(files.size(), 2);
        const QString srt = read_all(dir.filePath(files[0]));
        QString why;
        const auto cues = read_srt_strictly(srt, &why);
        QVERIFY2(cues.has_value(), qPrintable(why));
        // Everything reported written is there; at most the caption on its way is missing.
        QVERIFY(cues->size() >= last);
        // The child may have got further than the last line read here, so every cue present is
        // checked. Text i + 1 at index i rules out gaps, repeats and a wrong order.
        for (int i = 0; i < cues->size(); ++i) {
            QCOMPARE(cues->at(i).text, QStringLiteral("Satz %1 ist fertig.").arg(i + 1));
        }
        QVERIFY(python_srt_cues(dir.filePath(files[0])) >= last);
        // The text after the last line end is an empty piece. Kept, it would count as one line too
        // many.
        const QStringList lines = read_all(dir.filePath(files[1])).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= last);
#else
        QSKIP("needs SIGKILL");
#endif
    }
};

int main(int argc, char** argv) {
    // Decided before an application object exists, because write_until_killed() creates its own
    // and a process may hold one at a time.
    if (argc == 3 && QByteArray(argv[1]) == "--write-until-killed") {
        return write_until_killed(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestTranscriptWriter test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_transcript_writer.moc"
