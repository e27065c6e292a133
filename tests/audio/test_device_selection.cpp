/*
 * Tests how a saved device name and index are turned into a device to open or a picker entry to
 * select, using made-up device lists, so no sound hardware is touched. For input, a matching name
 * comes first, then the saved index, then the first device whose name contains a preferred
 * interface, then the first in the list. The picker tests work on "index: name" label strings,
 * which the label tests show can be split back into both parts. Picker results are list positions,
 * while resolve_input_device returns a device index.
 */
#include "audio/audio_devices.h"

#include <QtTest>

namespace {
// A machine with a few devices; indexes as PortAudio would number them.
std::vector<AudioDevice> inputs_fixture() {
    // The indexes have gaps, so a position in the list can't pass for a device index, and the
    // unused 1 can be tested against 12.
    return {
        {0, "HDA Intel PCH: ALC256 Analog (hw:0,0)", 2, 2},
        // Scarlett before Focusrite: the first interface in list order wins, whichever name it has.
        {2, "Scarlett 2i2 USB", 2, 0},
        {3, "room_mic", 1, 0},
        {4, "Focusrite USB", 2, 2},
        {7, "room_mic", 1, 0}, // the same device under another host API
        {12, "USB PnP Sound Device: Audio (hw:2,0)", 1, 0},
    };
}

// The text is JSON, so a string needs its own quotes inside the literal: j("12") is a number,
// j(R"("12")") a string.
Json j(const char* text) {
    return Json::parse(text);
}
} // namespace

Q_DECLARE_METATYPE(Json)

class TestDeviceSelection : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void find_device_order_data() {
        QTest::addColumn<Json>("name");
        QTest::addColumn<Json>("index");
        QTest::addColumn<int>("expected");
        // Index 12 exists but belongs to another device, so the name decides; neither room_mic
        // entry, 3 or 7, has the saved index, and the lower one is taken.
        QTest::newRow("saved name at another index") << j(R"("room_mic")") << j("12") << 3;
        QTest::newRow("name picks the lowest index") << j(R"("room_mic")") << Json() << 3;
        QTest::newRow("two of the name: the saved index tells") << j(R"("room_mic")") << j("7") << 7;
        QTest::newRow("index of another name: the name wins") << j(R"("room_mic")") << j("4") << 3;
        QTest::newRow("name gone, index now another input") << j(R"("Gone Mic")") << j("12") << 12;
        // No input has index 9, so the choice falls to the interfaces: Scarlett at 2 stands before
        // Focusrite at 4.
        QTest::newRow("name gone, stale index -> first interface") << j(R"("Gone Mic")") << j("9") << 2;
        QTest::newRow("index as string ignored") << Json() << j(R"("12")") << 2;
        // 12.0 parses as a floating-point number, so it isn't taken as an index although device 12
        // exists.
        QTest::newRow("index as fraction ignored") << Json() << j("12.0") << 2;
        QTest::newRow("empty name ignored") << j(R"("")") << j("3") << 3;
        // Unlike the interface preference, which ignores case, a saved name must match exactly;
        // ROOM_MIC finds nothing and the choice falls to 2.
        QTest::newRow("name is case-sensitive") << j(R"("ROOM_MIC")") << Json() << 2;
        QTest::newRow("nothing saved prefers interface") << Json() << Json() << 2;
        QTest::newRow("index 1 is no device") << Json() << j("1") << 2;
    }

    void find_device_order() {
        QFETCH(Json, name);
        QFETCH(Json, index);
        QFETCH(int, expected);
        QCOMPARE(resolve_input_device(inputs_fixture(), name, index), std::optional<int>(expected));
    }

    void preference_in_any_case_and_fallback_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("expected");
        QTest::newRow("SCARLETT upper") << QStringList{"Built-in", "SCARLETT Solo"} << 1;
        QTest::newRow("focusrite lower") << QStringList{"Built-in", "x focusrite y"} << 1;
        QTest::newRow("none -> first") << QStringList{"Built-in", "USB"} << 0;
    }

    void preference_in_any_case_and_fallback() {
        QFETCH(QStringList, names);
        QFETCH(int, expected);
        std::vector<AudioDevice> inputs;
        for (int i = 0; i < names.size(); ++i) {
            inputs.push_back({i, names.at(i), 1, 0});
        }
        QCOMPARE(resolve_input_device(inputs, Json(), Json()), std::optional<int>(expected));
    }

    void no_input_device_gives_none() {
        QCOMPARE(resolve_input_device({}, j(R"("room_mic")"), j("3")), std::optional<int>());
        const PickerSelection pick = select_input_label({}, Json(), Json());
        QVERIFY(pick.labels.isEmpty());
        QCOMPARE(pick.selected, -1);
    }

    void labels_read_back_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << 3 << "room_mic";
        // The label becomes "5: HDA Intel PCH: ALC256 Analog (hw:0,0)", so the split has to come
        // at the first colon for the index and the whole name to survive.
        QTest::newRow("name with colons") << 5 << "HDA Intel PCH: ALC256 Analog (hw:0,0)";
        QTest::newRow("non-ascii") << 12 << "Mikrófónn: Þórður";
    }

    void labels_read_back() {
        QFETCH(int, index);
        QFETCH(QString, name);
        const QString label = device_label({index, name, 1, 0});
        QCOMPARE(label, QString::number(index) + ": " + name);
        const DeviceLabelParts parts = parse_device_label(label);
        QCOMPARE(parts.index, std::optional<int>(index));
        QCOMPARE(parts.name, name);
    }

    void input_picker_data() {
        QTest::addColumn<Json>("name");
        QTest::addColumn<Json>("index");
        QTest::addColumn<QString>("selected");
        QTest::newRow("saved name at another index") << j(R"("room_mic")") << j("12") << "3: room_mic";
        QTest::newRow("two of the name: the saved index tells")
            << j(R"("room_mic")") << j("7") << "7: room_mic";
        QTest::newRow("index 1 never picks 12") << Json() << j("1") << "2: Scarlett 2i2 USB";
        QTest::newRow("index 12") << Json() << j("12") << "12: USB PnP Sound Device: Audio (hw:2,0)";
        QTest::newRow("stale index") << j(R"("Gone")") << j("9") << "2: Scarlett 2i2 USB";
        // The x delimiter is needed because the quoted name ends in )", which would close a plain
        // raw string early.
        QTest::newRow("name with colons by trimmed name part")
            << j(R"x("USB PnP Sound Device: Audio (hw:2,0)")x") << Json()
            << "12: USB PnP Sound Device: Audio (hw:2,0)";
    }

    void input_picker() {
        QFETCH(Json, name);
        QFETCH(Json, index);
        QFETCH(QString, selected);
        const PickerSelection pick = select_input_label(device_labels(inputs_fixture()), name, index);
        QVERIFY(pick.selected >= 0);
        QCOMPARE(pick.labels.at(pick.selected), selected);
    }

    void output_picker_data() {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<int>("saved");    // -1: nothing saved
        QTest::addColumn<int>("fallback"); // -1: no default output
        QTest::addColumn<int>("selected");
        const QStringList labels{"0: HDA Intel", "2: voice_out", "4: pulse", "12: default"};
        // A saved index that is missing goes to the first label, not to the default: output 2 is
        // at position 1, yet 0 is expected.
        QTest::newRow("saved 7 is no output -> first") << labels << 7 << 2 << 0;
        QTest::newRow("nothing saved, default 2") << labels << -1 << 2 << 1;
        QTest::newRow("nothing saved, no default") << labels << -1 << -1 << 0;
        QTest::newRow("saved 1 does not pick 12") << labels << 1 << -1 << 0;
        QTest::newRow("saved wins over default") << labels << 12 << 2 << 3;
        QTest::newRow("no outputs") << QStringList{} << 3 << 2 << -1;
    }

    void output_picker() {
        QFETCH(QStringList, labels);
        QFETCH(int, saved);
        QFETCH(int, fallback);
        QFETCH(int, selected);
        // Turns the table's -1 into an empty optional, as the columns hold plain ints.
        const auto opt = [](int v) { return v < 0 ? std::optional<int>() : std::optional<int>(v); };
        QCOMPARE(select_output_label(labels, opt(saved), opt(fallback)).selected, selected);
    }
};

QTEST_APPLESS_MAIN(TestDeviceSelection)
#include "test_device_selection.moc"
