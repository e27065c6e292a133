// The remote control's way to the application: commands carried out on the UI thread by the
// application's actions, Start refused with the run's own words while no key is stored, and
// the window's note for what a remote did.
#include "control/remote_control.h"

#include "engine/token_source.h"
#include "settings/credentials_store.h"

#include <QTcpServer>
#include <QtTest>

namespace {

struct CountingActions : RemoteActions {
    QList<ControlAction> carried_out;
    ControlReply carry_out(const ControlCommand& command) override {
        carried_out << command.action;
        return ControlReply{200, {}, {}};
    }
    Json state() const override { return Json{{"running", !carried_out.isEmpty()}}; }
};

} // namespace

class TestRemoteControl : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void start_without_a_key_is_refused_with_the_runs_words() {
        SettingsRecord config;
        CountingActions actions;
        RemoteControl remote(config, actions, nullptr);
        QSignalSpy notes(&remote, &RemoteControl::remote_action);
        std::optional<ControlReply> reply;
        remote.dispatch(ControlCommand{ControlAction::Start, {}, {}, ControlChannel::Http},
                        [&reply](ControlReply r) { reply = std::move(r); });
        QTRY_VERIFY(reply.has_value());
        QCOMPARE(reply->status, 409);
        QCOMPARE(QString::fromStdString(reply->error), NO_API_KEY_TEXT);
        QVERIFY(actions.carried_out.isEmpty()); // Start was never pressed
        QCOMPARE(notes.size(), 0);

        // With a key stored, Start is pressed as the window's button would be, and the window
        // gets its note.
        QVERIFY(write_credentials_queued({{GEMINI_API_KEY, QStringLiteral("AIzaREMOTE")}}).result());
        reply.reset();
        remote.dispatch(ControlCommand{ControlAction::Start, {}, {}, ControlChannel::Osc},
                        [&reply](ControlReply r) { reply = std::move(r); });
        QTRY_VERIFY(reply.has_value());
        QCOMPARE(reply->status, 200);
        QCOMPARE(actions.carried_out, QList<ControlAction>{ControlAction::Start});
        QCOMPARE(QString::fromStdString(reply->state_json), QStringLiteral(R"({"running":true})"));
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0][0].toString(), QStringLiteral("Started from the remote"));
        QVERIFY(notes[0][0].toString().endsWith(REMOTE_NOTE_ENDING));
    }

    void other_commands_need_no_key() {
        SettingsRecord config;
        CountingActions actions;
        RemoteControl remote(config, actions, nullptr);
        std::optional<ControlReply> reply;
        remote.dispatch(ControlCommand{ControlAction::Mute, {}, {}, ControlChannel::WebSocket},
                        [&reply](ControlReply r) { reply = std::move(r); });
        QTRY_VERIFY(reply.has_value());
        QCOMPARE(reply->status, 200);
        QCOMPARE(actions.carried_out, QList<ControlAction>{ControlAction::Mute});
    }

    void a_disabled_remote_serves_nothing() {
        SettingsRecord config;
        CountingActions actions;
        RemoteControl remote(config, actions, nullptr);
        remote.start_control_server();
        QVERIFY(!remote.is_serving());
        config.set(settings_keys::CONTROL_ENABLED, true);
        config.set(settings_keys::CONTROL_PORT, 70000);
        QSignalSpy status(&remote, &RemoteControl::status_changed);
        remote.start_control_server();
        QVERIFY(!remote.is_serving());
        QCOMPARE(status.size(), 1);
        QVERIFY(status[0][0].toString().contains(QStringLiteral("70000")));
        config.set(settings_keys::CONTROL_PORT, 0); // the system's choice: a free port
        remote.start_control_server();
        QVERIFY(!remote.is_serving()); // 0 is no port an operator can type
        QTcpServer probe;              // a port free a moment ago
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        config.set(settings_keys::CONTROL_PORT, port);
        remote.restart_control_server();
        QVERIFY(remote.is_serving());
        QCOMPARE(remote.serving_port(), std::optional<std::uint16_t>(port));
        remote.stop_control_server();
        QVERIFY(!remote.is_serving());
    }
};

QTEST_MAIN(TestRemoteControl)
#include "test_remote_control.moc"
