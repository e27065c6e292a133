/*
 * Checks how settings text is read and written back when it uses what Python's json module
 * accepts, above all numbers and strings that a plain parse and dump would change. The grammar and
 * number tests stay in memory: text goes in, a value with a table of number texts comes out, and
 * json_form turns both into text again. The other tests go through the settings file at path() and
 * compare its bytes or the loaded record. They share that one file, and each begins by writing its
 * own contents, so their order does not matter.
 */
#include "byte_files.h"
#include "common/json_form.h"
#include "settings/settings_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// The view carries its length, so the bytes need no terminator. number_values passes a temporary
// and uses the result after it is gone, so a JsonText must not point into the text it was read
// from.
std::optional<JsonText> parse(const QByteArray& text) {
    return parse_json_text(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

} // namespace

// Qt Test runs each private slot as a test; a slot named X_data fills the rows, and X then runs
// once per row.
class TestJsonRead : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString path() const { return dir_.filePath(QStringLiteral("settings.json")); }

  private Q_SLOTS:
    // What Python's json.loads accepts is read; what it refuses is refused. The form column is
    // what the product writes back for the value read.
    void python_grammar_data() {
        // Refused rows carry an empty form, which python_grammar does not look at.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("form");
        QTest::newRow("plain object") << QByteArray(R"({"a": 1, "b": [true, null, "x"]})") << true
                                      << QByteArray(R"({"a": 1, "b": [true, null, "x"]})");
        QTest::newRow("white space of every kind")
            << QByteArray(" \t\r\n{ \"a\" :\n1 }\n") << true << QByteArray(R"({"a": 1})");
        // Half a surrogate pair has no UTF-8 form of its own, yet it must come back as the same
        // escape.
        QTest::newRow("lone high surrogate")
            << QByteArray(R"({"a": "\ud800"})") << true << QByteArray(R"({"a": "\ud800"})");
        // Strings are written in one fixed form, so the upper-case DC00 returns in lower case;
        // numbers, in contrast, keep their text.
        QTest::newRow("lone low surrogate, then a letter")
            << QByteArray(R"(["\uDC00x"])") << true << QByteArray(R"(["\udc00x"])");
        // The pair stands for 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, and writing splits it into
        // the same two halves.
        QTest::newRow("escaped pair is one code point")
            << QByteArray(R"(["\ud83d\ude00"])") << true << QByteArray(R"(["\ud83d\ude00"])");
        QTest::newRow("raw utf-8") << QByteArray("[\"j\xc3\xa4vla\"]") << true
                                   << QByteArray(R"(["j\u00e4vla"])");
        QTest::newRow("NaN, Infinity, -Infinity")
            << QByteArray("[NaN, Infinity, -Infinity]") << true << QByteArray("[NaN, Infinity, -Infinity]");
        // As doubles these would be infinity, minus infinity and zero, so only the kept text can
        // bring them back.
        QTest::newRow("1e400 and -1e400")
            << QByteArray("[1e400, -1e400, 1e-400]") << true << QByteArray("[1e400, -1e400, 1e-400]");
        QTest::newRow("integer beyond 64 bits")
            << QByteArray("{\"mic_gain\": 123456789012345678901234567890}") << true
            << QByteArray("{\"mic_gain\": 123456789012345678901234567890}");
        // Without their kept text the first three would be written as 0.1, 100.0 and 2.5.
        QTest::newRow("decimals keep their digits")
            << QByteArray("[0.10, 1E2, 2.50000000000000000001, -0]") << true
            << QByteArray("[0.10, 1E2, 2.50000000000000000001, -0]");
        // The largest unsigned and the smallest signed 64-bit value: no single 64-bit integer type
        // holds both.
        QTest::newRow("64-bit limits") << QByteArray("[18446744073709551615, -9223372036854775808]") << true
                                       << QByteArray("[18446744073709551615, -9223372036854775808]");
        // The text kept for the first "a", 1.50, must not be written for the 3 that replaced it.
        QTest::newRow("same name twice: first place, last value")
            << QByteArray(R"({"a": 1.50, "b": 2, "a": 3})") << true << QByteArray(R"({"a": 3, "b": 2})");
        // The mark is skipped on reading and is not written back.
        QTest::newRow("editor's byte-order mark") << QByteArray("\xef\xbb\xbf{}") << true << QByteArray("{}");
        QTest::newRow("empty text") << QByteArray("") << false << QByteArray();
        QTest::newRow("trailing comma") << QByteArray(R"({"a": 1,})") << false << QByteArray();
        QTest::newRow("single quotes") << QByteArray("{'a': 1}") << false << QByteArray();
        QTest::newRow("leading zero") << QByteArray("[01]") << false << QByteArray();
        QTest::newRow("bare point") << QByteArray("[1.]") << false << QByteArray();
        QTest::newRow("plus sign") << QByteArray("[+1]") << false << QByteArray();
        QTest::newRow("nan in lower case") << QByteArray("[nan]") << false << QByteArray();
        // The C++ compiler turns \t into a real tab byte here; JSON allows a tab inside a string
        // only as an escape.
        QTest::newRow("raw control character") << QByteArray("[\"a\tb\"]") << false << QByteArray();
        QTest::newRow("invalid utf-8") << QByteArray("[\"k\xff\"]") << false << QByteArray();
        // These three bytes would decode to U+D800. The same surrogate is accepted as an escape
        // above, but UTF-8 has no encoding for it.
        QTest::newRow("encoded surrogate bytes") << QByteArray("[\"\xed\xa0\x80\"]") << false << QByteArray();
        QTest::newRow("bad escape") << QByteArray(R"(["\x41"])") << false << QByteArray();
        QTest::newRow("short \\u escape") << QByteArray(R"(["\u12"])") << false << QByteArray();
        QTest::newRow("text after the value") << QByteArray("{} {}") << false << QByteArray();
        QTest::newRow("cut off") << QByteArray(R"({"a": [1, 2)") << false << QByteArray();
        QTest::newRow("nesting of 512 is read") << QByteArray(512, '[') + QByteArray(512, ']') << true
                                                << QByteArray(512, '[') + QByteArray(512, ']');
        // Together with the row above this fixes only that the depth limit lies somewhere from 512
        // up to below 100000. A recursive reader without a limit could run out of stack here.
        QTest::newRow("nesting of 100000 refused, not a crash")
            << QByteArray(100000, '[') + QByteArray(100000, ']') << false << QByteArray();
    }

    // json_form gets the number texts beside the value; without them the rows with unusual numbers
    // would come out in the usual form.
    void python_grammar() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, form);
        const auto read = parse(text);
        QCOMPARE(read.has_value(), accepted);
        if (read) {
            QCOMPARE(QByteArray::fromStdString(json_form(read->value, read->numbers)), form);
        }
    }

    // The values readers see for the numbers that keep their text.
    void number_values() {
        const auto read = parse("[123456789012345678901234567890, 1e400, NaN, 0.10, 7]");
        QVERIFY(read);
        const Json& v = read->value;
        // Thirty digits do not fit a 64-bit integer, so readers get the nearest double while the
        // digits live on in the number texts.
        QVERIFY(v[0].is_number_float());
        QCOMPARE(v[0].get<double>(), 1.2345678901234568e29);
        QVERIFY(std::isinf(v[1].get<double>()));
        QVERIFY(std::isnan(v[2].get<double>()));
        QCOMPARE(v[3].get<double>(), 0.1);
        // Number texts are looked up by the value's place, "/4" being the fifth element.
        QVERIFY(v[4].is_number_unsigned());
        // A number written in the usual form needs no text of its own.
        QVERIFY(!read->numbers.count("/4"));
    }

    // The start-up gain write and the dialog's merge write leave every other hand-written
    // number exactly as it was; a changed value is written in the usual form.
    void writes_keep_hand_written_numbers_data() {
        QTest::addColumn<bool>("merge");
        QTest::newRow("per-key write") << false;
        QTest::newRow("merge write") << true;
    }

    void writes_keep_hand_written_numbers() {
        QFETCH(bool, merge);
        write_bytes(path(),
                    "{\"big\": 123456789012345678901234567890, \"gain\": 1.50, \"odd\": NaN, "
                    "\"list\": [1E2, {\"x\": 0.10}], \"name\": \"\\ud800\", \"gate_threshold\": 0.150}");
        if (merge) {
            // device_index is handed in but must not reach the file, which is why both writers can
            // share one expected result.
            QVERIFY(merge_write_config(Json{{"gate_threshold", 0.2}, {"device_index", 3}}, path()));
        } else {
            QVERIFY(save_config_key("gate_threshold", 0.2, path()));
        }
        QCOMPARE(
            read_bytes(path()),
            QByteArray("{\"big\": 123456789012345678901234567890, \"gain\": 1.50, \"odd\": NaN, \"list\": "
                       "[1E2, {\"x\": 0.10}], \"name\": \"\\ud800\", \"gate_threshold\": 0.2}"));
    }

    // The same value written again keeps its text; the in-memory record sees the value.
    void same_value_keeps_its_text() {
        write_bytes(path(), "{\"mic_gain\": 1.50}");
        QVERIFY(save_config_key("mic_gain", 1.5, path()));
        // Formatting the value afresh would give 1.5 here.
        QCOMPARE(read_bytes(path()), QByteArray("{\"mic_gain\": 1.50}"));
        QCOMPARE(load_config_file(path()).at("mic_gain").get<double>(), 1.5);
    }

    // Queued writes return at once and land in the order they were queued.
    void queued_writes_keep_their_order() {
        write_bytes(path(), "{\"big\": 123456789012345678901234567890}");
        QFuture<bool> last;
        for (int i = 0; i < 200; ++i) {
            last = save_config_key_queued(i % 2 ? "odd" : "even", i, path());
        }
        // Waiting for the last future is enough only because the writes run in order.
        last.waitForFinished();
        QVERIFY(last.result());
        // i runs from 0 to 199, so the last even write is 198 and the last odd one 199. "even" was
        // queued first and therefore stands first.
        QCOMPARE(read_bytes(path()),
                 QByteArray("{\"big\": 123456789012345678901234567890, \"even\": 198, \"odd\": 199}"));
    }

    // Python-readable files are settings files like any other.
    void python_readable_file_loads() {
        write_bytes(path(),
                    "{\"rules\": \"\\udfff\", \"gate_threshold\": 1e400, \"target_language\": \"German\"}");
        // Had the lone surrogate or the overflowing number made the loader drop the file, the
        // record would be empty and value() would return its "" fallback.
        const Json record = load_config_file(path());
        QCOMPARE(record.value("target_language", ""), "German");
        QVERIFY(load_config_file_checked(path()).error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJsonRead)
#include "test_json_read.moc"
