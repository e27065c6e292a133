/*
 * Tests two things a start depends on: reading the JSON settings record from its fixed path in the
 * home folder, and the check that audio and TLS are there. The settings tests write raw bytes to
 * that path, call load_config_file() and inspect the record; they share the path, so init() clears
 * it before each run. The start-up tests go from the pure message logic, through a check that on
 * Linux asks a child process, to the check inside this process, and that order matters.
 */
#include "app/startup_check.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#endif

class TestLoadConfig : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no row sees the file of
    // the one before.
    void init() {
        QFile::remove(config_file_path());
        // QFile::remove() cannot delete a folder, and one test below leaves a folder at this path.
        QDir(config_file_path()).removeRecursively();
    }

    void paths_are_in_home() {
        QCOMPARE(config_file_path(), QDir::home().filePath(".live-translator-config.json"));
        QCOMPARE(blocklist_file_path(), QDir::home().filePath(".live-translator-blocklist.txt"));
    }

    void broken_files_give_an_empty_record_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not json") << QByteArray("{\"target_language\": ");
        // From here to "null" the bytes are valid JSON but not an object, so parsing without error
        // is not enough for a record.
        QTest::newRow("array") << QByteArray("[\"Swedish\"]");
        QTest::newRow("string") << QByteArray("\"Swedish\"");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("invalid utf-8") << QByteArray("{\"x\": \"\xff\xfe\"}");
        QTest::newRow("trailing garbage") << QByteArray("{} {}");
        // The explicit length keeps the leading zero byte; without it the C string would end there
        // and repeat the "empty" row.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02", 3);
    }

    void broken_files_give_an_empty_record() {
        QFETCH(QByteArray, bytes);
        QFile file(config_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const Json record = load_config_file();
        QVERIFY(record.is_object());
        QVERIFY(record.empty());
    }

    void missing_or_unreadable_file_gives_an_empty_record() {
        // init() has just removed the file, so this is the missing case.
        QVERIFY(load_config_file().empty());
        // A folder where the file should be cannot be read as a file.
        QVERIFY(QDir().mkpath(config_file_path()));
        QVERIFY(load_config_file().empty());
    }

    void every_key_is_kept_in_order() {
        QFile file(config_file_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            R"({"zeta": {"nested": [1, 2.5]}, "target_language": "Sv\u00e9nska", "mic_gain": 2.0, "vad_silence_ms": 900})");
        file.close();
        const Json record = load_config_file();
        QCOMPARE(record.size(), std::size_t(4));
        // "zeta" was written first and sorts last, so a container that sorts its keys would fail
        // here.
        QCOMPARE(record.begin().key(), std::string("zeta"));
        QCOMPARE(record["target_language"].get<std::string>(), std::string("Sv\xc3\xa9nska"));
        // 2.0 must stay a float and 900 an integer, although both are whole numbers.
        QVERIFY(record["mic_gain"].is_number_float());
        QVERIFY(record["vad_silence_ms"].is_number_integer());
    }

    void startup_check_lines_data() {
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("first_line");
        // An empty first line stands for a check that passes.
        QTest::newRow("both") << true << true << "";
        QTest::newRow("no audio") << false << true
                                  << "Missing components: PortAudio (audio input and output)";
        QTest::newRow("no tls") << true << false
                                << "Missing components: TLS for Qt Network (Live API client)";
        QTest::newRow("neither")
            << false << false
            << "Missing components: PortAudio (audio input and output), TLS for Qt Network "
               "(Live API client)";
    }

    void startup_check_lines() {
        QFETCH(bool, audio);
        QFETCH(bool, tls);
        QFETCH(QString, first_line);
        const StartupCheck check = check_components(audio, tls);
        QCOMPARE(check.ok(), first_line.isEmpty());
        if (!check.ok()) {
            const QStringList lines = check.message().split('\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 2);
            QCOMPARE(lines.at(0), first_line);
        }
    }

    // Before the in-process check below: the check begun ahead of the application object
    // passes, maps no library into this process that was not mapped before (neither what the
    // device probe leaves resident, such as the codec libraries of ALSA's AC-3 plugin, nor the
    // TLS backend), and leaves no child process behind.
    void the_check_begun_at_start_passes_and_loads_nothing_here() {
#if defined(Q_OS_LINUX)
        // Collects the distinct paths in this process's memory map; lines without a slash, such as
        // anonymous memory, are left out.
        const auto mapped_files = [] {
            QSet<QByteArray> files;
            QFile maps(QStringLiteral("/proc/self/maps"));
            if (maps.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : maps.readAll().split('\n')) {
                    const qsizetype slash = line.indexOf('/');
                    if (slash >= 0) {
                        files.insert(line.mid(slash));
                    }
                }
            }
            return files;
        };
        const QSet<QByteArray> before = mapped_files();
#endif
        {
            // The inner scope destroys the pending check before the map and the children are
            // looked at.
            PendingStartupCheck pending;
            QVERIFY(pending.finish().ok());
        }
#if defined(Q_OS_LINUX)
        const QSet<QByteArray> added = mapped_files() - before;
        QVERIFY2(added.isEmpty(), QByteArrayList(added.begin(), added.end()).join(' ').constData());
        errno = 0;
        // With no children at all waitpid gives -1 and ECHILD; a child still running would give 0,
        // an unreaped one its pid.
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
#endif
    }

    // A device probe that never finishes (as on a machine whose JACK lock store a killed program
    // left locked) fails the check at the deadline with its own message instead of holding the
    // start up for ever, and leaves no child behind.
    void a_probe_that_never_answers_fails_at_the_deadline() {
#if defined(Q_OS_LINUX)
        QElapsedTimer clock;
        clock.start();
        StartupCheck check;
        {
            // pause() returns after a handled signal, hence the loop.
            PendingStartupCheck pending(std::chrono::milliseconds(1500), []() -> bool {
                for (;;) {
                    ::pause();
                }
            });
            check = pending.finish();
        }
        const qint64 took = clock.elapsed();
        QVERIFY(check.audio_stuck);
        QVERIFY(!check.ok());
        // 100 ms under the 1500 ms deadline, as slack; an earlier end would mean the probe was not
        // waited for.
        QVERIFY2(took >= 1400, QByteArray::number(took).constData());
        const QStringList lines = check.message().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(QStringLiteral("The sound system did not answer")),
                 qPrintable(lines.at(0)));
        errno = 0;
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
#else
        QSKIP("the check asks a child process on Linux only");
#endif
    }

    // Slots run in the order they are declared, so this stays after the test that compares mapped
    // files.
    void this_machine_passes_the_startup_check() {
        QVERIFY(run_startup_check().ok());
    }
};

QTEST_GUILESS_MAIN(TestLoadConfig)
#include "test_load_config.moc"
