/*
 * Checks the settings file's per-key and merge writers and its loader: the exact bytes, which keys
 * survive, the file mode, refusal of files and folders that cannot be used, and writes queued from
 * several threads. The usual path is a file prepared with write_bytes, one write, then a
 * comparison of the bytes on disk. Tests that use path() share one file in a temporary folder, and
 * init() removes it before each of them, so a test starts with no file unless it writes one. The
 * default-path test works in the home folder instead.
 */
#include "byte_files.h"
#include "common/json_form.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// A plain parse that keeps no number texts and throws on bad input, so it is given valid JSON
// only; broken text goes to the writers and the loader as bytes.
Json parse(const QByteArray& text) {
    return Json::parse(text.constBegin(), text.constEnd());
}

// Names the writer a data row goes through; write() turns it into the call.
enum class Writer { PerKey, Merge };

// JSON text with @URL@ standing for a hand-set server address.
QByteArray with_url(const char* text) {
    // replace() works on the QByteArray copy, not on the caller's literal, and the two adjacent
    // literals join into one string.
    return QByteArray(text).replace("@URL@", "https:/"
                                             "/example.test/");
}

} // namespace

// Lets a Writer be stored in a test data column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Writer)

class TestSettingsStore : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path() const { return dir_.filePath(QStringLiteral("settings.json")); }

    // The per-key write of one member, or the merge write of the record.
    bool write(Writer writer, const Json& record) {
        if (writer == Writer::PerKey) {
            // Only the first member is written, so a per-key row holds exactly one. An empty
            // record would have no member for begin() to point at.
            const auto it = record.begin();
            return save_config_key(it.key(), it.value(), path());
        }
        return merge_write_config(record, path());
    }

  private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. A missing file only makes
    // remove() return false, which does not matter here. It does not remove a folder, so
    // unreadable_path has to clear away its own.
    void init() { QFile::remove(path()); }

    void paths_are_in_home() {
        QCOMPARE(config_file_path(), QDir::home().filePath(".live-translator-config.json"));
        QCOMPARE(blocklist_file_path(), QDir::home().filePath(".live-translator-blocklist.txt"));
    }

    // The byte form of the settings file, built from parsed JSON text.
    void file_form_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("expected");
        // The input has no spaces; the file form puts one after each colon and comma. The port
        // given as a string stays a string.
        QTest::newRow("flat record, separators")
            << QByteArray(R"({"target_language":"Icelandic","profanity_filter":true,"pp_max_chars":80,)"
                          R"("audio_out_device":null,"obs_port":"8899"})")
            << QByteArray(R"({"target_language": "Icelandic", "profanity_filter": true, "pp_max_chars": 80, )"
                          R"("audio_out_device": null, "obs_port": "8899"})");
        QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{}");
        // For example the bytes C3 B3 are U+00F3 and E2 80 93 are U+2013; each becomes one escape.
        QTest::newRow("non-ascii as lower-case escapes")
            << QByteArray("{\"audio_in_name\":\"Mikrof\xc3\xb3n \xe2\x80\x93 \xc3\x84rlig \xc3\xbe\"}")
            << QByteArray(R"({"audio_in_name": "Mikrof\u00f3n \u2013 \u00c4rlig \u00fe"})");
        // U+1D523 less 0x10000 is 0xD523: the upper ten bits, 0x35, give D835 and the lower ten,
        // 0x123, give DD23.
        QTest::newRow("beyond U+FFFF as surrogate pair")
            << QByteArray("{\"rules\":\"ok \xf0\x9f\x98\x80 \xf0\x9d\x94\xa3\"}")
            << QByteArray(R"({"rules": "ok \ud83d\ude00 \ud835\udd23"})");
        // DEL, 0x7F, is written as an escape too, as file_form accepts only bytes from 0x20 to
        // 0x7E.
        QTest::newRow("quotes, backslash, controls, DEL")
            << QByteArray(
                   "{\"rules\":\"say \\\"hi\\\" \\\\ now\\n\\ttab\\r\\b\\f\\u0001\\u001f\\u007f end\"}")
            << QByteArray(
                   "{\"rules\": \"say \\\"hi\\\" \\\\ now\\n\\ttab\\r\\b\\f\\u0001\\u001f\\u007f end\"}");
        QTest::newRow("escaped names too")
            << QByteArray("{\"n\xc3\xa4me\":1}") << QByteArray(R"({"n\u00e4me": 1})");
        QTest::newRow("integers without point")
            << QByteArray(
                   R"({"obs":8899,"neg":-1,"zero":0,"big":18446744073709551615,"small":-9223372036854775808})")
            << QByteArray(R"({"obs": 8899, "neg": -1, "zero": 0, "big": 18446744073709551615, )"
                          R"("small": -9223372036854775808})");
        // The .0 is what makes the value read back as a float and not as an integer; minus zero
        // keeps its sign.
        QTest::newRow("whole floats keep .0")
            << QByteArray(R"({"mic_gain":1.0,"g":5.0,"z":0.0,"h":100.0,"n":-0.0})")
            << QByteArray(R"({"mic_gain": 1.0, "g": 5.0, "z": 0.0, "h": 100.0, "n": -0.0})");
        // Each float gets the fewest digits that read back as the same double: 0.15 needs two,
        // 0.30000000000000004 needs seventeen.
        QTest::newRow("shortest round trip")
            << QByteArray(
                   R"({"mic_gain":1.1,"gate_threshold":0.15,"a":0.333,"b":0.30000000000000004,"c":2.5})")
            << QByteArray(
                   R"({"mic_gain": 1.1, "gate_threshold": 0.15, "a": 0.333, "b": 0.30000000000000004, "c": 2.5})");
        // Plain notation runs from 0.0001 up to below 1e16; outside that range an exponent of at
        // least two digits is used, so 1e-5 becomes 1e-05. The last two values are the largest
        // double and the smallest one above zero.
        QTest::newRow("small and large floats")
            << QByteArray(
                   R"({"a":0.0001,"b":1e-5,"c":1e15,"d":1e16,"e":-3.5e-7,"f":1.7976931348623157e308,"g":5e-324})")
            << QByteArray(R"({"a": 0.0001, "b": 1e-05, "c": 1000000000000000.0, "d": 1e+16, "e": -3.5e-07, )"
                          R"("f": 1.7976931348623157e+308, "g": 5e-324})");
        // Sorting the names would put "list" before "z_later" and "a" before "b".
        QTest::newRow("nested unknown keys kept in order")
            << QByteArray(
                   R"({"z_later":{"b":[1,2.5,{"c":"\u00e9"}],"a":{},"e":[]},"list":[true,false,null]})")
            << QByteArray(R"({"z_later": {"b": [1, 2.5, {"c": "\u00e9"}], "a": {}, "e": []}, )"
                          R"("list": [true, false, null]})");
    }

    void file_form() {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, expected);
        const Json value = parse(json);
        const std::string form = json_form(value);
        QCOMPARE(QByteArray::fromStdString(form), expected);
        for (unsigned char c : form) {
            QVERIFY2(c >= 0x20 && c < 0x7F, "the file form is printable ASCII on one line");
        }
        // What we write reads back as the same record, number kinds included.
        const Json back = Json::parse(form);
        // Comparing dumps and not values catches a changed number kind: 1 and 1.0 are equal as
        // Json values but differ as text. It also catches a changed key order.
        QCOMPARE(QByteArray::fromStdString(back.dump()), QByteArray::fromStdString(value.dump()));
    }

    void file_form_of_built_values() {
        Json record = Json::object();
        // 0.1 * 6 is 0.6000000000000001 as a double, but adding 0.5 lands on the double nearest
        // 1.1, so the shortest text is 1.1.
        record["mic_gain"] = 0.5 + 0.1 * 6; // what a slider hands over, not rounded
        record["gate_threshold"] = 0.15;
        // A NaN set in memory has no number text, so it becomes null; one read from a file keeps
        // its text and is written as NaN again.
        record["nan"] = std::nan("");
        // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, so one bad device name does
        // not stop the whole record from being written.
        record["device"] = std::string("Bad \xff byte");
        QCOMPARE(
            QByteArray::fromStdString(json_form(record)),
            QByteArray(
                R"({"mic_gain": 1.1, "gate_threshold": 0.15, "nan": null, "device": "Bad \ufffd byte"})"));
    }

    void missing_file_first_key_write() {
        QVERIFY(save_config_key("ai_notice_shown", true, path()));
        QCOMPARE(read_bytes(path()), QByteArray(R"({"ai_notice_shown": true})"));
        // A file created by the writer is open to its owner only from the first write.
        QCOMPARE(file_mode(path()), mode_t(0600));
    }

    // Keys the program does not read survive both writes; replaced keys keep their place,
    // new ones go to the end, and device_index never reaches the file.
    void writes_keep_unknown_keys_data() {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("after");
        const QByteArray hand = with_url(
            R"({"server_url": "@URL@", "mic_gain": 1.0, "vad_silence_ms": 1200, "x_future": {"k": [1, 2]}})");
        QTest::newRow("per-key replaces in place")
            << Writer::PerKey << hand << QByteArray(R"({"mic_gain": 2.5})")
            << with_url(
                   R"({"server_url": "@URL@", "mic_gain": 2.5, "vad_silence_ms": 1200, "x_future": {"k": [1, 2]}})");
        QTest::newRow("per-key adds at end")
            << Writer::PerKey << hand << QByteArray(R"({"target_language": "Sv\u00e4nska"})")
            << with_url(
                   R"({"server_url": "@URL@", "mic_gain": 1.0, "vad_silence_ms": 1200, "x_future": {"k": [1, 2]}, "target_language": "Sv\u00e4nska"})");
        // Null is a value like any other here: the key is added with it and not removed.
        QTest::newRow("per-key null value")
            << Writer::PerKey << hand << QByteArray(R"({"audio_out_device": null})")
            << with_url(
                   R"({"server_url": "@URL@", "mic_gain": 1.0, "vad_silence_ms": 1200, "x_future": {"k": [1, 2]}, "audio_out_device": null})");
        // mic_gain changes in its old place, while the new keys follow in the order of the record,
        // with device_index left out from among them.
        QTest::newRow("merge keeps hand keys, drops device_index")
            << Writer::Merge << hand
            << QByteArray(
                   R"({"obs_port": "8899", "mic_gain": 1.5, "device_index": 3, "pp_max_chars": 80, "gate_threshold": 0.15, "audio_out_device": null})")
            << with_url(
                   R"({"server_url": "@URL@", "mic_gain": 1.5, "vad_silence_ms": 1200, "x_future": {"k": [1, 2]}, "obs_port": "8899", "pp_max_chars": 80, "gate_threshold": 0.15, "audio_out_device": null})");
        // A default QByteArray is null, which tells the test to create no file; an empty but
        // non-null one would mean a file of zero bytes.
        QTest::newRow("merge into no file")
            << Writer::Merge << QByteArray()
            << QByteArray(R"({"device_index": 2, "audio_in_device": 2, "audio_in_name": "USB \u00c4udio"})")
            << QByteArray(R"({"audio_in_device": 2, "audio_in_name": "USB \u00c4udio"})");
    }

    void writes_keep_unknown_keys() {
        QFETCH(Writer, writer);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, after);
        if (!before.isNull()) {
            write_bytes(path(), before, 0644);
        }
        QVERIFY(write(writer, parse(record)));
        QCOMPARE(read_bytes(path()), after);
        // The loader must give the same keys in the same order as the bytes just checked.
        QCOMPARE(load_config_file(path()).dump(), parse(after).dump());
    }

    // A file we cannot make sense of is the operator's: neither write touches it, and the
    // record is empty (the defaults).
    void unparsable_file_data() {
        QTest::addColumn<QByteArray>("before");
        // An empty file is not treated like a missing one: a missing file is created by the first
        // write, while this one is refused.
        QTest::newRow("zero bytes") << QByteArray("");
        // This row and the next three are valid JSON, but a settings file must hold an object.
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("string") << QByteArray("\"text\"");
        QTest::newRow("number") << QByteArray("42");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("broken") << QByteArray("{\"mic_gain\": 1.0,");
        QTest::newRow("trailing garbage") << QByteArray("{\"a\": 1} x");
        // F3 would have to start a four-byte UTF-8 sequence, and the quote after the n cannot
        // belong to one.
        QTest::newRow("not utf-8") << QByteArray("{\"audio_in_name\": \"Mikrof\xf3n\"}");
    }

    void unparsable_file() {
        QFETCH(QByteArray, before);
        write_bytes(path(), before, 0644);
        QVERIFY(!save_config_key("mic_gain", 2.0, path()));
        QCOMPARE(read_bytes(path()), before);
        // A write that goes through leaves mode 0600, so the unchanged 0644 also shows that the
        // file was not replaced by a copy of itself.
        QCOMPARE(file_mode(path()), mode_t(0644));
        QVERIFY(load_config_file(path()).empty());

        QVERIFY(!merge_write_config(parse(R"({"target_language": "English", "device_index": 1})"), path()));
        QCOMPARE(read_bytes(path()), before);
        QCOMPARE(file_mode(path()), mode_t(0644));
        // Hidden and System are in the filter so that a leftover temporary file shows up even if
        // its name begins with a dot.
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("settings.json")});
    }

    // Writers on several threads at once (controls, notices, the dialog's Start), each through
    // the settings writer: every key lands, each thread's keys in the order it queued them,
    // hand-written numbers keep their digits, and a reader never sees a half-written or invalid
    // file.
    void concurrent_writes_all_land() {
        const QByteArray before = "{\"big\": 123456789012345678901234567890, \"gain\": 1.50}";
        write_bytes(path(), before, 0644);
        constexpr int THREADS = 6;
        constexpr int KEYS = 40;
        // Holds the threads back until all of them exist, so that their writes overlap.
        std::atomic<bool> go{false};
        std::atomic<bool> writing{true};
        std::atomic<int> bad_reads{0};
        std::atomic<int> reads{0};
        // The outer vector has its full size before the threads start, and each thread appends
        // only to its own inner one, so no lock is needed.
        std::vector<std::vector<QFuture<bool>>> futures(THREADS);
        std::vector<std::thread> writers;
        for (int t = 0; t < THREADS; ++t) {
            writers.emplace_back([&, t] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                for (int k = 0; k < KEYS; ++k) {
                    // Thread 2 queues t2_k0 to t2_k39. The merges fall on k = 4, 9 and so on up to
                    // 39, which is eight of the forty.
                    const std::string key = "t" + std::to_string(t) + "_k" + std::to_string(k);
                    // Every fifth write is a dialog's merge of two keys.
                    futures[t].push_back(
                        k % 5 == 4 ? merge_write_config_queued(Json{{key, k}, {"device_index", t}}, path())
                                   : save_config_key_queued(key, k, path()));
                }
            });
        }
        std::thread reader([&] {
            while (writing.load()) {
                const QByteArray bytes = read_bytes(path());
                const auto read = parse_json_text(std::string_view(bytes.constData(), bytes.size()));
                // The big number stands first in the file from the start, so any complete version
                // begins with it. An empty or cut-off read fails one of these checks.
                if (!read || !read->value.is_object() ||
                    !bytes.startsWith("{\"big\": 123456789012345678901234567890")) {
                    // The reader only counts; the result is judged on the test's own thread once
                    // the reader has been joined.
                    ++bad_reads;
                }
                ++reads;
            }
        });
        go = true;
        for (auto& w : writers) {
            w.join();
        }
        // This comes after the joins, because until then a thread could still queue another write.
        QVERIFY(wait_for_settings_writes());
        // The reader is stopped only now, so that it goes on reading until the last write has
        // landed.
        writing = false;
        reader.join();
        QCOMPARE(bad_reads.load(), 0);
        // Without a single read, zero bad reads would prove nothing.
        QVERIFY(reads.load() > 0);
        for (const auto& list : futures) {
            QCOMPARE(int(list.size()), KEYS);
            for (const QFuture<bool>& f : list) {
                // No waiting here: wait_for_settings_writes has to have finished every queued
                // write already.
                QVERIFY(f.isFinished());
                QVERIFY(f.result());
            }
        }

        const QByteArray after = read_bytes(path());
        const auto read = parse_json_text(std::string_view(after.constData(), after.size()));
        QVERIFY(read);
        const Json& record = read->value;
        // The two members from the start plus 6 * 40 = 240 new ones make 242; a lost key would
        // lower the count.
        QCOMPARE(int(record.size()), 2 + THREADS * KEYS);
        // The exact form: the file is what the store writes for what it holds.
        QCOMPARE(QByteArray::fromStdString(json_form(record, read->numbers)), after);
        QVERIFY(after.startsWith("{\"big\": 123456789012345678901234567890, \"gain\": 1.50, "));
        QVERIFY(!after.contains("device_index"));
        // next[t] is the k expected from thread t's next key.
        std::vector<int> next(THREADS, 0);
        // New keys go to the end, so the order in the file is the order in which the writes
        // landed. The first two members, big and gain, are skipped.
        for (auto it = std::next(record.begin(), 2); it != record.end(); ++it) {
            // For "t2_k7", stoi reads "2_k7" and stops at the underscore, giving 2; the text after
            // "_k" gives 7.
            const int t = std::stoi(it.key().substr(1));
            const int k = std::stoi(it.key().substr(it.key().find("_k") + 2));
            QCOMPARE(k, next[t]);
            QCOMPARE(it.value(), Json(k));
            ++next[t];
        }
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("settings.json")});
    }

    void unreadable_path() {
        // A folder where the file should be: nothing to read, nothing written, no crash.
        QVERIFY(QDir().mkpath(path()));
        QVERIFY(!save_config_key("mic_gain", 2.0, path()));
        QVERIFY(!merge_write_config(parse(R"({"a": 1})"), path()));
        QVERIFY(QFileInfo(path()).isDir());
        // The next test needs this path free for a file.
        QVERIFY(QDir(path()).removeRecursively());
        // A folder that is not there: nothing is created.
        const QString lost = dir_.filePath(QStringLiteral("no/such/folder/settings.json"));
        QVERIFY(!save_config_key("mic_gain", 2.0, lost));
        QVERIFY(!merge_write_config(parse(R"({"a": 1})"), lost));
        // Looks for the topmost missing folder, so a partly created path would be noticed too.
        QVERIFY(!QFileInfo::exists(dir_.filePath(QStringLiteral("no"))));
    }

    // Owner-only after every write, whatever the mode was before, and no temporary file left.
    void permissions_after_write_data() {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<int>("mode");
        QTest::newRow("per-key over 0644") << Writer::PerKey << 0644;
        QTest::newRow("per-key over 0666") << Writer::PerKey << 0666;
        QTest::newRow("per-key over 0604") << Writer::PerKey << 0604;
        QTest::newRow("per-key over 0600") << Writer::PerKey << 0600;
        QTest::newRow("merge over 0644") << Writer::Merge << 0644;
        QTest::newRow("merge over 0666") << Writer::Merge << 0666;
        // Even the owner may not write to a 0400 file, yet the save must succeed. A writer that
        // opened the old file for writing would fail here, unless run as root.
        QTest::newRow("merge over 0400") << Writer::Merge << 0400;
    }

    void permissions_after_write() {
        QFETCH(Writer, writer);
        QFETCH(int, mode);
        write_bytes(path(), R"({"server_url": "x"})", static_cast<mode_t>(mode));
        QVERIFY(write(writer, parse(R"({"mic_gain": 1.5})")));
        QCOMPARE(file_mode(path()), mode_t(0600));
        QCOMPARE(read_bytes(path()), QByteArray(R"({"server_url": "x", "mic_gain": 1.5})"));
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("settings.json")});
    }

    void unwritable_folder_keeps_file() {
        if (::geteuid() == 0) {
            QSKIP("root writes into read-only folders");
        }
        // A folder of its own, so that the one shared by the other tests is never locked.
        QTemporaryDir locked;
        const QString file = locked.filePath("settings.json");
        write_bytes(file, R"({"a": 1})", 0644);
        // Mode 0500 still lets files be listed and read, but none can be created, renamed or
        // removed in the folder.
        QCOMPARE(::chmod(QFile::encodeName(locked.path()).constData(), 0500), 0);
        QVERIFY(!save_config_key("b", 2, file));
        QVERIFY(!merge_write_config(parse(R"({"b": 2})"), file));
        QCOMPARE(read_bytes(file), QByteArray(R"({"a": 1})"));
        // The folder must be writable again before QTemporaryDir goes out of scope and deletes its
        // contents.
        QCOMPARE(::chmod(QFile::encodeName(locked.path()).constData(), 0700), 0);
    }

    void non_ascii_device_name_reads_back() {
        // The literal is split after \x98 because a hex escape takes in every hex digit that
        // follows, and the D and E of the name would count as such.
        const std::string name = "Mikrof\xc3\xb3n (R\xc3\x98"
                                 "DE \xe2\x84\xa2) \xf0\x9f\x8e\xa4";
        QVERIFY(merge_write_config(Json{{"audio_in_name", name}, {"audio_in_device", 4}}, path()));
        const QByteArray bytes = read_bytes(path());
        QVERIFY(!bytes.contains('\n'));
        // The file holds only ASCII escapes, so getting the same UTF-8 bytes back covers both
        // directions, the pair for the four-byte character included.
        QCOMPARE(load_config_file(path())["audio_in_name"].get<std::string>(), name);
        QCOMPARE(load_config_file(path())["audio_in_device"].get<int>(), 4);
    }

    void default_path_is_home_file() {
        // No path is given, so this writes to the home folder. A settings file already there with
        // other keys would keep them, and the comparison below would fail.
        QVERIFY(save_config_key("ai_notice_shown", true));
        QCOMPARE(read_bytes(config_file_path()), QByteArray(R"({"ai_notice_shown": true})"));
        QVERIFY(merge_write_config(Json{{"target_language", "English"}, {"device_index", 0}}));
        QCOMPARE(read_bytes(config_file_path()),
                 QByteArray(R"({"ai_notice_shown": true, "target_language": "English"})"));
        // Reached only if the checks above pass, since a failed one returns from the test at once.
        QFile::remove(config_file_path());
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
