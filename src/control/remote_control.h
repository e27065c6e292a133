#pragma once

#include "control/control_command.h"
#include "settings/settings_record.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class ControlServer;
class ServedCaptions;

// What a remote's command does, carried out by the application the way its own controls do it
// (the buttons pressed, the quick switches chosen). UI thread only.
class RemoteActions {
  public:
    virtual ~RemoteActions() = default;
    // 200 when done or nothing was to be done; 409 with the reason the window shows when it
    // cannot be done now; 400 when the command names what is not there (a language).
    virtual ControlReply carry_out(const ControlCommand& command) = 0;
    // The state object: running, status, languages, muted, hidden, speaking, level, outputs…
    // Its "level" member changes all the time; the rest only when the show does.
    virtual Json state() const = 0;
};

// "Stopped from the remote": the note the window shows for a remote's command; every such note
// ends with REMOTE_NOTE_ENDING and passes like the window's own notes.
QString remote_note(ControlAction action);
inline const QString REMOTE_NOTE_ENDING = QStringLiteral(" from the remote");

// The control server's start, stop and restart as the settings say (`control_enabled`,
// `control_port`, `control_lan`, `control_osc_allow`, and the control token in LAN mode, made
// on first use and kept like the API key), and the way between the server's thread and the
// UI thread: commands come in as queued calls and are carried out by `actions`; the state goes
// out after each command and whenever it changes (at most ten times a second, the level alone
// at most five). UI thread only, but `dispatch`.
class RemoteControl : public QObject, public ControlDispatch {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds STATE_SAMPLE{100};
    static constexpr std::chrono::milliseconds LEVEL_INTERVAL{200};

    RemoteControl(const SettingsRecord& config, RemoteActions& actions,
                  std::shared_ptr<const ServedCaptions> captions, QObject* parent = nullptr);
    // Stops a running server and waits for those winding down: the server threads reach this
    // object until they have ended.
    ~RemoteControl() override;
    RemoteControl(const RemoteControl&) = delete;
    RemoteControl& operator=(const RemoteControl&) = delete;

    // Nothing when serving already or `control_enabled` is off; otherwise serves, or says why it
    // could not ("🟡 Remote control could not start on port 9899: …") by status_changed.
    void start_control_server();
    // Drops the server at once; it winds down on a thread of its own.
    void stop_control_server();
    void restart_control_server();

    bool is_serving() const { return server_ != nullptr; }
    std::optional<std::uint16_t> serving_port() const;

    // The server's thread: hands the command to the UI thread.
    void dispatch(const ControlCommand& command, std::function<void(ControlReply)> done) override;

  Q_SIGNALS:
    // For the status line: the server could not start.
    void status_changed(const QString& text);
    // A remote's command was carried out ("Stopped from the remote").
    void remote_action(const QString& note);

  private:
    void serve(const QString& token);
    void carry_out(const ControlCommand& command, std::function<void(ControlReply)> done);
    void sample_state();
    void publish(const Json& state);

    const SettingsRecord& config_;
    RemoteActions& actions_;
    std::shared_ptr<const ServedCaptions> captions_;
    std::shared_ptr<ControlServer> server_;
    // Servers stopped and still winding down (each on a thread of its own).
    std::vector<std::future<void>> winding_down_;
    // A start waiting for the token belongs to this generation; a stop moves it on.
    std::uint64_t generation_ = 0;
    QTimer sampler_;
    std::string last_without_level_;
    double last_level_ = -1;
    std::chrono::steady_clock::time_point last_level_publish_{};
};
