// Real PortAudio enumeration against the test rig's named ALSA devices.
#include "audio/audio_devices.h"
#include "engine/idle_meter_worker.h"

#include <QtTest>

// Checks that PortAudio lists the rig's room_mic and voice_out, and that a saved device name leads
// to the right device through find_device, the pickers and the idle meter. The enumeration is
// real, so the cases pass only on a machine whose ALSA setup defines both names. Each case builds
// its own device lists and settings and needs nothing from the one before.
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
        // The joined names become the failure text, so a failed run shows what was listed instead.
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
        QVERIFY(room >= 0);
        // The saved index is off by 100: with room_mic at 3 the record says 103, so find_device
        // can return 3 only by going by the name.
        SettingsRecord config(Json{{"audio_in_name", "room_mic"}, {"audio_in_device", room + 100}});
        QCOMPARE(find_device(config), std::optional<int>(room));

        const PickerSelection pick = load_devices(config.snapshot());
        QVERIFY(pick.selected >= 0);
        QCOMPARE(parse_device_label(pick.labels.at(pick.selected)).name, QStringLiteral("room_mic"));
        QCOMPARE(parse_device_label(pick.labels.at(pick.selected)).index, std::optional<int>(room));
    }

    // Under a held instance PortAudio is not probed again: what it lists then must be what a
    // fresh probe lists, so the pickers and find_device offer and choose the same devices.
    void held_instance_lists_the_same_devices() {
        // Has to come before the instance is constructed; taken later, both lists would be made
        // under the held instance and the comparison would prove nothing.
        const DeviceList fresh = enumerate_devices(true);
        PortAudioInstance instance;
        QVERIFY(instance.ok());
        const DeviceList held = enumerate_devices(true);
        // Equal sizes are settled first because the loop indexes held with positions taken from
        // fresh.
        QCOMPARE(held.devices.size(), fresh.devices.size());
        for (size_t i = 0; i < fresh.devices.size(); ++i) {
            QCOMPARE(held.devices[i].index, fresh.devices[i].index);
            QCOMPARE(held.devices[i].name, fresh.devices[i].name);
            QCOMPARE(held.devices[i].max_input_channels, fresh.devices[i].max_input_channels);
            QCOMPARE(held.devices[i].max_output_channels, fresh.devices[i].max_output_channels);
        }
        QCOMPARE(held.default_output, fresh.default_output);
        SettingsRecord config(Json{{"audio_in_name", "room_mic"}});
        const std::optional<int> chosen = find_device(config);
        QVERIFY(chosen);
        // Uses the PortAudio index as a position in devices, which works only while the list keeps
        // every device at its own index.
        QCOMPARE(fresh.devices.at(static_cast<size_t>(*chosen)).name, QStringLiteral("room_mic"));
    }

    // The idle meter as the application wires it (find_device on the saved name, the real
    // stream) opens room_mic, resolving and opening under one instance.
    void idle_meter_opens_the_saved_input() {
        SettingsRecord config(Json{{"audio_in_name", "room_mic"}, {"audio_in_device", 0}});
        RunState run;
        const std::atomic<double> gain{1.0};
        // Starts below zero so that the last check, level at least 0.0, can pass only after step()
        // has stored a reading.
        std::atomic<double> level{-1.0};
        LaterLevel later;
        IdleMeterWorker worker(IdleMeterShared{run, gain, level, later},
                               std::make_unique<MicrophoneMeterInput>(config));
        QCOMPARE(worker.step(), std::chrono::milliseconds(0));
        QCOMPARE(worker.state(), IdleMeterState::Reading);
        QVERIFY(worker.device());
        const DeviceList list = enumerate_devices();
        QCOMPARE(list.devices.at(static_cast<size_t>(*worker.device())).name, QStringLiteral("room_mic"));
        QVERIFY(level.load() >= 0.0);
    }

    void output_picker_lists_voice_out() {
        // Even without a saved choice the picker must preselect an entry.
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
