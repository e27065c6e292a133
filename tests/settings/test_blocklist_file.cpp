/*
 * Checks how the blocked-words text is saved, loaded and handed to an external editor, mostly
 * against one file in a temporary folder. The free functions are compared byte for byte through
 * data tables. BlocklistBox is then driven through load, an optional mark_edited, a change made to
 * the file behind its back, and save, because the result of save depends on what came before it.
 * Expected bytes are written with LF and pass through platform_bytes where the code under test did
 * the writing; bytes a test wrote itself are compared raw.
 */
#include "byte_files.h"
#include "settings/blocklist_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The file as this platform writes it, from an LF text.
QByteArray platform_bytes(QByteArray lf_text) {
#ifdef Q_OS_WIN
    // The input must hold bare LF only: a text that already had CR LF would come out as CR CR LF.
    lf_text.replace("\n", "\r\n");
#endif
    return lf_text;
}

// What happens to the file between loading the box and saving it.
enum class Meanwhile { Nothing, Rewritten, Removed };

// Swaps PATH for the length of a test.
class PathOverride {
  public:
    // The old value is read in the initializer list, so it is taken before the body overwrites
    // PATH. The object must stay in scope until the editor start has been tried.
    explicit PathOverride(const QByteArray& path) : saved_(qgetenv("PATH")) { qputenv("PATH", path); }
    ~PathOverride() { qputenv("PATH", saved_); }

  private:
    QByteArray saved_;
};

} // namespace

// Makes the enum usable as a table column for addColumn and QFETCH. The macro specializes a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Meanwhile)

class TestBlocklistFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path() const { return dir_.filePath(QStringLiteral("blocklist.txt")); }

  private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so a row never
    // sees the file of the row before. QFile::remove does not delete a folder, hence the second
    // step for the tests that put a folder at this path.
    void init() {
        QFile::remove(path());
        QDir(path()).removeRecursively();
    }

    void save_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QByteArray>("file"); // LF form; CR LF on Windows
        QTest::newRow("one word") << QStringLiteral("fan") << QByteArray("fan\n");
        QTest::newRow("already ends with a line end")
            << QStringLiteral("fan\nskit\n") << QByteArray("fan\nskit\n");
        // Trimming works on the ends of the whole text, not on each line: the two blanks before
        // "skit" and the two inside "skit  kuk" survive, and exactly one line end follows the last
        // word.
        QTest::newRow("blank lines and blanks at both ends trimmed, inside kept")
            << QStringLiteral("\n\n  \n\tfan\n\n  skit  kuk  \n \n\n") << QByteArray("fan\n\n  skit  kuk\n");
        QTest::newRow("empty box gives empty file") << QString() << QByteArray("");
        // When trimming leaves nothing, no lone line end is added either.
        QTest::newRow("only white space gives empty file") << QStringLiteral(" \n\t\n  ") << QByteArray("");
        // Nothing is interpreted at save: lines starting with # stay, and "Jävla" and "jävla" both
        // stay although they differ only in case.
        QTest::newRow("typed as is: case, comments, repeats")
            << QStringLiteral("# mine\nJävla\njävla\n#fan")
            << QByteArray("# mine\nJ\xc3\xa4vla\nj\xc3\xa4vla\n#fan\n");
        // The last character is a surrogate pair in the QString and must become one four-byte
        // sequence, not two of three bytes. The expected bytes start directly with the first
        // character's own.
        QTest::newRow("utf-8 without bom")
            << QStringLiteral("日本 ✱ 😀")
            << QByteArray("\xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\xb1 \xf0\x9f\x98\x80\n");
        // CR LF has to count as one line end; taken as two, it would put a blank line between a
        // and b.
        QTest::newRow("pasted CR LF and CR become platform ends")
            << QStringLiteral("a\r\nb\rc") << QByteArray("a\nb\nc\n");
    }

    void save() {
        QFETCH(QString, box);
        QFETCH(QByteArray, file);
        // The old content is longer than some of the results, such as "fan\n", so a save that did
        // not cut the file down would leave a visible tail.
        write_bytes(path(), "old words\n");
        QVERIFY(save_blocklist_text(box, path()));
        // The rows with an empty result must still leave a file behind, so existence is checked
        // apart from the bytes.
        QVERIFY(QFileInfo::exists(path()));
        QCOMPARE(read_bytes(path()), platform_bytes(file));
        // The function that only builds the bytes must agree with what reached the disk.
        QCOMPARE(blocklist_file_bytes(box), platform_bytes(file));
        // And a fresh file the same.
        QFile::remove(path());
        QVERIFY(save_blocklist_text(box, path()));
        QCOMPARE(read_bytes(path()), platform_bytes(file));
    }

    void save_failure_is_silent() {
        // Two ways to fail: the path exists but is a folder, and, below, the parent folder is
        // missing. Save reports both by returning false and is not expected to create parent
        // folders.
        QVERIFY(QDir().mkpath(path())); // a folder in the file's place
        QVERIFY(!save_blocklist_text(QStringLiteral("fan"), path()));
        QVERIFY(
            !save_blocklist_text(QStringLiteral("fan"), dir_.filePath(QStringLiteral("no/folder/list.txt"))));
    }

    void load_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("bytes");
        // The outcome travels as an int, so the enum needs no meta type declaration; load converts
        // the actual value the same way.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("box");
        const int loaded = int(BlocklistLoad::Outcome::Loaded);
        const int failed = int(BlocklistLoad::Outcome::Failed);
        const int missing = int(BlocklistLoad::Outcome::Missing);
        QTest::newRow("missing") << false << QByteArray() << missing << QString();
        QTest::newRow("empty file") << true << QByteArray() << loaded << QString();
        QTest::newRow("LF") << true << QByteArray("fan\nskit\n") << loaded << QStringLiteral("fan\nskit\n");
        QTest::newRow("CR LF") << true << QByteArray("fan\r\nskit\r\n") << loaded
                               << QStringLiteral("fan\nskit\n");
        QTest::newRow("CR") << true << QByteArray("fan\rskit\r") << loaded << QStringLiteral("fan\nskit\n");
        // Read from the left, the ends are CR LF, CR LF, LF and CR, giving a, blank, b, blank, c.
        // LF followed by CR is therefore two line ends, unlike CR LF.
        QTest::newRow("mixed, blank lines kept")
            << true << QByteArray("a\r\n\r\nb\n\rc") << loaded << QStringLiteral("a\n\nb\n\nc");
        QTest::newRow("utf-8") << true << QByteArray("j\xc3\xa4vla\n") << loaded << QStringLiteral("jävla\n");
        // The literal is split because a hex escape takes in as many hex digits as follow:
        // "\xbffan" would read the f and a of "fan" as part of the escape.
        QTest::newRow("editor's bom dropped") << true
                                              << QByteArray("\xef\xbb\xbf"
                                                            "fan\n")
                                              << loaded << QStringLiteral("fan\n");
        QTest::newRow("latin-1 line read as latin-1")
            << true << QByteArray("j\xe4vla\n") << loaded << QStringLiteral("jävla\n");
        // The last byte opens a two-byte sequence that never ends, so the line is not valid UTF-8
        // and the byte is read as the Latin-1 character 0xC3.
        QTest::newRow("cut utf-8 sequence")
            << true << QByteArray("fan\xc3") << loaded << QStringLiteral("fanÃ");
        // The choice of encoding is made line by line. Only the middle line has a byte that is
        // invalid as UTF-8; reading the whole file as Latin-1 would turn the first line's two-byte
        // letter into two characters.
        QTest::newRow("only the bad line as latin-1")
            << true << QByteArray("j\xc3\xa4vla\r\nh\xf6ra\r\n\xc3\xa5sna") << loaded
            << QStringLiteral("jävla\nhöra\nåsna");
        // No row expects Failed; a path that cannot be read is covered by
        // load_of_unreadable_path_fails.
        Q_UNUSED(failed);
    }

    void load() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, bytes);
        QFETCH(int, outcome);
        QFETCH(QString, box);
        // For the "missing" row nothing is written, and init has already removed any earlier file.
        if (exists) {
            write_bytes(path(), bytes);
        }
        const BlocklistLoad loaded = load_blocklist_text(path());
        QCOMPARE(int(loaded.outcome), outcome);
        QCOMPARE(loaded.text, box);
        // Valid UTF-8 all through is exactly what a strict decoder accepts.
        QStringDecoder strict(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        // The decoder converts only when its result is turned into a QString, so this assignment
        // must come before hasError is asked. Being stateless, it counts a sequence cut off at the
        // end as an error instead of keeping it for a next call.
        const QString decoded = strict.decode(bytes);
        Q_UNUSED(decoded);
        QCOMPARE(loaded.latin1_lines, strict.hasError());
        // The box must give the same text and flags as the free function for the same file.
        BlocklistBox state(path());
        QCOMPARE(state.load(), box);
        QCOMPARE(state.load_failed(), outcome == int(BlocklistLoad::Outcome::Failed));
        QCOMPARE(state.read_as_latin1(), loaded.latin1_lines);
    }

    // With a folder at the path, load returns an empty text that looks like an empty file; only
    // load_failed tells them apart. Save must then refuse, even for new words, and leave the
    // folder as it was.
    void load_of_unreadable_path_fails() {
        QVERIFY(QDir().mkpath(path()));
        BlocklistBox state(path());
        QCOMPARE(state.load(), QString());
        QVERIFY(state.load_failed());
        QVERIFY(!state.load_error().isEmpty());
        QVERIFY(!state.save(QStringLiteral("fan")));
        QVERIFY(QFileInfo(path()).isDir());
    }

    // The operator's words are never lost: a box whose load failed never overwrites the file,
    // and an unedited box does not overwrite a file changed on disk since it was loaded.
    void never_lost_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("initial");
        QTest::addColumn<QString>("box");        // the box's text at the save
        QTest::addColumn<bool>("marked_edited"); // the dialog reported an edit
        QTest::addColumn<Meanwhile>("meanwhile");
        QTest::addColumn<QByteArray>("rewritten"); // what the external editor wrote
        QTest::addColumn<bool>("written");
        QTest::addColumn<QByteArray>("after"); // the file's bytes after the save; null: no file

        const QByteArray words("fan\nskit\n");
        const QByteArray external("fan\nskit\nkuk\n");
        const QByteArray latin1("j\xe4vla\nfan\n");
        QTest::newRow("unedited box, file edited in the editor: editor's words kept")
            << true << words << QStringLiteral("fan\nskit\n") << false << Meanwhile::Rewritten << external
            << false << external;
        QTest::newRow("unedited box, file removed meanwhile: nothing rewritten")
            << true << words << QStringLiteral("fan\nskit\n") << false << Meanwhile::Removed << QByteArray()
            << false << QByteArray();
        // Finding no file is also a loaded state: a file that appears later counts as a change on
        // disk and wins over the untouched box.
        QTest::newRow("no file, unedited empty box, editor created one: kept")
            << false << QByteArray() << QString() << false << Meanwhile::Rewritten << external << false
            << external;
        // The box's text equals what was loaded, though not what a save writes. As the file is
        // unchanged, the save goes ahead and trims it, including the blank before "fan".
        QTest::newRow("unedited box, unchanged file: saved as usual")
            << true << QByteArray("\n fan\nskit  \n\n") << QStringLiteral("\n fan\nskit  \n\n") << false
            << Meanwhile::Nothing << QByteArray() << true << platform_bytes("fan\nskit\n");
        // The edit is not marked here; text that differs from the loaded one is enough to count as
        // an edit.
        QTest::newRow("typed into the box, file changed: the box is saved")
            << true << words << QStringLiteral("fan\nskit\nhora") << false << Meanwhile::Rewritten << external
            << true << platform_bytes("fan\nskit\nhora\n");
        // The reverse case: the text equals the loaded one, and the mark alone makes the box win
        // over the changed file.
        QTest::newRow("edited back to the same text, file changed: the box is saved")
            << true << words << QStringLiteral("fan\nskit\n") << true << Meanwhile::Rewritten << external
            << true << platform_bytes("fan\nskit\n");
        QTest::newRow("no file, typed words: saved")
            << false << QByteArray() << QStringLiteral("fan") << true << Meanwhile::Nothing << QByteArray()
            << true << platform_bytes("fan\n");
        // An untouched box is still written when the file has not changed, which turns the single
        // byte e4 into the pair c3 a4.
        QTest::newRow("latin-1 file, unedited box: converted to utf-8")
            << true << latin1 << QStringLiteral("jävla\nfan\n") << false << Meanwhile::Nothing << QByteArray()
            << true << platform_bytes("j\xc3\xa4vla\nfan\n");
        QTest::newRow("latin-1 file, words typed: saved as utf-8")
            << true << latin1 << QStringLiteral("jävla\nfan\nhöra") << true << Meanwhile::Nothing
            << QByteArray() << true << platform_bytes("j\xc3\xa4vla\nfan\nh\xc3\xb6ra\n");
        // The conversion to UTF-8 gives way to a change on disk.
        QTest::newRow("latin-1 file fixed in the editor, unedited box: the editor's kept")
            << true << latin1 << QStringLiteral("jävla\nfan\n") << false << Meanwhile::Rewritten << external
            << false << external;
    }

    void never_lost() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, initial);
        QFETCH(QString, box);
        QFETCH(bool, marked_edited);
        QFETCH(Meanwhile, meanwhile);
        QFETCH(QByteArray, rewritten);
        QFETCH(bool, written);
        QFETCH(QByteArray, after);
        if (exists) {
            write_bytes(path(), initial);
        }
        BlocklistBox state(path());
        // The returned text is dropped because the row supplies the box's text; the call matters
        // for what the object remembers about the file. It has to come before the outside change,
        // or there would be nothing to compare with.
        state.load();
        if (marked_edited) {
            state.mark_edited();
        }
        if (meanwhile == Meanwhile::Rewritten) {
            write_bytes(path(), rewritten);
        } else if (meanwhile == Meanwhile::Removed) {
            QVERIFY(QFile::remove(path()));
        }
        QCOMPARE(state.save(box), written);
        // A null array means no file is expected, while an empty but non-null one would mean an
        // empty file.
        if (after.isNull()) {
            QVERIFY(!QFileInfo::exists(path()));
        } else {
            QCOMPARE(read_bytes(path()), after);
        }
    }

    // The dialog's flow: edit the box, "Open file…" saves it and starts the editor, the operator
    // edits the file there, then Start saves the box again without further edits in it.
    void editor_edits_survive_start() {
        write_bytes(path(), "fan\n");
        BlocklistBox state(path());
        QString box = state.load();
        box += QStringLiteral("skit\n");
        state.mark_edited();
        // The folder holds no editor program, so a lookup through PATH finds none and a message
        // comes back. The save that comes before the start is what this test needs.
        PathOverride no_editor(QFile::encodeName(dir_.path()));
        const auto info = open_blocklist_file(state, box);
        QVERIFY(info.has_value());
        QCOMPARE(read_bytes(path()), platform_bytes("fan\nskit\n"));
        write_bytes(path(), "fan\nskit\nkuk\n"); // the external editor
        // False here means the file was left alone, not that writing failed. The save inside
        // open_blocklist_file has used up the earlier edit mark and made "fan\nskit\n" the state
        // to compare with, so the box counts as unedited and the file as changed.
        QVERIFY(!state.save(box));               // Start
        QCOMPARE(read_bytes(path()), QByteArray("fan\nskit\nkuk\n"));
        // Typing in the box again after that makes the box the operator's latest word.
        state.mark_edited();
        QVERIFY(state.save(box + QStringLiteral("hora")));
        QCOMPARE(read_bytes(path()), platform_bytes("fan\nskit\nhora\n"));
    }

    void editor_command() {
        // The blank in the name shows that the path stays one argument, with no quotes added.
        const QString file = dir_.filePath(QStringLiteral("a b.txt"));
        const EditorCommand command = blocklist_editor_command(file);
#if defined(Q_OS_MACOS)
        QCOMPARE(command.program, QStringLiteral("open"));
        QCOMPARE(command.arguments, (QStringList{QStringLiteral("-t"), file}));
#elif defined(Q_OS_WIN)
        QCOMPARE(command.program, QStringLiteral("notepad.exe"));
        QCOMPARE(command.arguments, QStringList{QDir::toNativeSeparators(file)});
#else
        QCOMPARE(command.program, QStringLiteral("xdg-open"));
        QCOMPARE(command.arguments, QStringList{file});
#endif
    }

    void editor_cannot_start() {
        // An existing but empty folder as the whole PATH leaves no editor to be found.
        const QString empty_bin = dir_.filePath(QStringLiteral("empty-bin"));
        QVERIFY(QDir().mkpath(empty_bin));
        PathOverride no_editor(QFile::encodeName(empty_bin));
        BlocklistBox state(path());
        state.load();
        const auto info = open_blocklist_file(state, QStringLiteral("  fan\n"));
        QVERIFY(info.has_value());
        const QString prefix =
            QStringLiteral("Edit this file:\n%1\n\n(").arg(QDir::toNativeSeparators(path()));
        QVERIFY2(info->startsWith(prefix), qPrintable(*info));
        QVERIFY(info->endsWith(u')'));
        // The prefix already ends with the opening bracket, so prefix plus the closing one would
        // be size + 1; anything longer means there is text between them.
        QVERIFY2(info->size() > prefix.size() + 1, "the system's error text is shown");
        QCOMPARE(BLOCKLIST_INFO_TITLE, QStringLiteral("Blocked words"));
        // The box was saved before the attempt.
        QCOMPARE(read_bytes(path()), platform_bytes("fan\n"));
    }

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The editor gets the path as one argument, without a shell: blanks, quotes and shell
    // syntax in the path mean nothing.
    void editor_started_without_shell() {
        const QString bin = dir_.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString record = dir_.filePath(QStringLiteral("editor-args.txt"));
        const QString script = bin + QStringLiteral("/xdg-open");
        // The script records the argument count and then each argument on its own line. It writes
        // to a .tmp name and renames it, so the record is complete as soon as it exists, which is
        // all the wait below checks.
        write_bytes(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$VANNOR_EDITOR_RECORD.tmp\"\n"
                            "mv \"$VANNOR_EDITOR_RECORD.tmp\" \"$VANNOR_EDITOR_RECORD\"\n");
        QVERIFY(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        // If a shell ever read this name, the $(...) part would run and create a file called
        // "pwned".
        const QString odd_folder = dir_.filePath(QStringLiteral("my words $(touch pwned); 'x' \"y\" `z`"));
        QVERIFY(QDir().mkpath(odd_folder));
        const QString file = odd_folder + QStringLiteral("/blocked words.txt");

        // Set before the start, because the child process takes its environment from this one.
        qputenv("VANNOR_EDITOR_RECORD", QFile::encodeName(record));
        // The test's own folder comes first so that its xdg-open is the one found; the system
        // folders stay because the script calls mv.
        PathOverride editor_only(QFile::encodeName(bin) + ":/usr/bin:/bin");
        BlocklistBox state(file);
        state.load();
        // No value means the editor was started and there is nothing to show.
        QCOMPARE(open_blocklist_file(state, QStringLiteral("fan")), std::optional<QString>());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 20000);
        QCOMPARE(read_bytes(record), QFile::encodeName(QStringLiteral("1\n") + file + u'\n'));
        // A relative touch would land in the child's working folder, so both the temporary folder
        // and the current one are checked.
        QVERIFY(!QFileInfo::exists(dir_.filePath(QStringLiteral("pwned"))));
        QVERIFY(!QFileInfo::exists(QStringLiteral("pwned")));
        QCOMPARE(read_bytes(file), QByteArray("fan\n"));
        qunsetenv("VANNOR_EDITOR_RECORD");
    }
#endif

    void default_path_is_home_file() {
        // Works on the default path in the home folder, which init does not clear. The home must
        // hold no blocked words at the start, and a file at that path is overwritten and then
        // removed.
        BlocklistBox state;
        QCOMPARE(state.path(), QDir::home().filePath(QStringLiteral(".live-translator-blocklist.txt")));
        QCOMPARE(state.load(), QString());
        QVERIFY(state.save(QStringLiteral("fan")));
        QCOMPARE(read_bytes(blocklist_file_path()), platform_bytes("fan\n"));
        QFile::remove(blocklist_file_path());
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include has to follow the class
// because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestBlocklistFile)
#include "test_blocklist_file.moc"
