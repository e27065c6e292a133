// Real PortAudio enumeration against the test rig's named ALSA devices.
#include "settings/audio_devices.h"

#include <QtTest>

// Needs the devices room_mic and voice_out; without them the tests fail and do not skip.
class TestRigDevices : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void rig_devices_are_listed() {
        const DeviceList list = enumerate_devices(true);
        QStringList in_names, out_names;
        for (const auto& d : input_devices(list)) {
            in_names << d.name;
        }
        for (const auto& d : output_devices(list)) {
            out_names << d.name;
        }
        // On failure the message lists the names that were found.
        QVERIFY2(in_names.contains("room_mic"), qPrintable(in_names.join(", ")));
        QVERIFY2(out_names.contains("voice_out"), qPrintable(out_names.join(", ")));
    }

    void room_mic_is_found_by_name_wherever_it_sits() {
        const auto inputs = input_devices(enumerate_devices());
        int room = -1;
        for (const auto& d : inputs) {
            if (d.name == "room_mic") {
                room = d.index;
                break;
            }
        }
        // room is still -1 if no input had the name.
        QVERIFY(room >= 0);
        // The stored index is off by 100 while the name is right, so find_device can return room
        // only by going by the name.
        SettingsRecord config(Json{{"audio_in_name", "room_mic"}, {"audio_in_device", room + 100}});
        QCOMPARE(find_device(config), std::optional<int>(room));

        const PickerSelection pick = load_devices(config.snapshot());
        QVERIFY(pick.selected >= 0);
        // The label is parsed back, which checks that the selected entry carries both the name and
        // the current index.
        QCOMPARE(parse_device_label(pick.labels.at(pick.selected)).name, QStringLiteral("room_mic"));
        QCOMPARE(parse_device_label(pick.labels.at(pick.selected)).index, std::optional<int>(room));
    }

    void output_picker_lists_voice_out() {
        // Even with no device given, some entry must be selected.
        const PickerSelection pick = load_output_devices(std::nullopt);
        QVERIFY(pick.selected >= 0);
        bool found = false;
        for (const QString& label : pick.labels) {
            found = found || parse_device_label(label).name == "voice_out";
        }
        QVERIFY(found);
    }
};

QTEST_APPLESS_MAIN(TestRigDevices)
#include "test_rig_devices.moc"
