/*
 * Ties the control server to the application: it starts and stops the server from the settings,
 * carries out its commands and feeds it the state object. Commands arrive on the server's thread
 * and are queued to this object's thread, where the action runs and the reply is handed back.
 * State reaches the server after a command and from a timer, both through publish(), which leaves
 * out what has not changed. A generation counter voids a start that is still waiting for its
 * token, and stopped servers wind down on threads of their own.
 */
#include "control/remote_control.h"

#include "common/when_finished.h"
#include "control/control_protocol.h"
#include "control/control_server.h"
#include "engine/token_source.h"
#include "outputs/caption_handler.h"
#include "settings/credentials_store.h"

#include <QFutureWatcher>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>

#include <thread>

namespace {

QStringList osc_allow_list(const Json& value) {
    QStringList addresses;
    const auto add = [&](const QString& text) {
        for (const QString& part :
             text.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts)) {
            if (QHostAddress address;
                address.setAddress(part) && address.protocol() == QAbstractSocket::IPv4Protocol) {
                addresses.append(address.toString());
            }
        }
    };
    if (value.is_string()) {
        add(QString::fromStdString(value.get<std::string>()));
    } else if (value.is_array()) {
        for (const auto& entry : value) {
            if (entry.is_string()) {
                add(QString::fromStdString(entry.get<std::string>()));
            }
        }
    }
    return addresses;
}

} // namespace

QString remote_note(ControlAction action) {
    switch (action) {
    case ControlAction::Start:
        return QStringLiteral("Started from the remote");
    case ControlAction::Stop:
        return QStringLiteral("Stopped from the remote");
    case ControlAction::Clear:
        return QStringLiteral("Captions hidden from the remote");
    case ControlAction::Show:
        return QStringLiteral("Captions shown from the remote");
    case ControlAction::Mute:
        return QStringLiteral("Muted from the remote");
    case ControlAction::Unmute:
        return QStringLiteral("Unmuted from the remote");
    case ControlAction::SpeakOn:
        return QStringLiteral("Spoken translation on from the remote");
    case ControlAction::SpeakOff:
        return QStringLiteral("Spoken translation off from the remote");
    case ControlAction::ScreenToggle:
        return QStringLiteral("Caption screen switched from the remote");
    case ControlAction::Language:
        return QStringLiteral("Language changed from the remote");
    case ControlAction::Languages:
        return QStringLiteral("Extra languages changed from the remote");
    }
    // Reached for a value outside the enumeration: an empty note.
    return {};
}

RemoteControl::RemoteControl(const SettingsRecord& config, RemoteActions& actions,
                             std::shared_ptr<const ServedCaptions> captions, QObject* parent)
    : QObject(parent), config_(config), actions_(actions), captions_(std::move(captions)) {
    // The timer is set up here but first runs once serve() has a server.
    sampler_.setInterval(STATE_SAMPLE);
    connect(&sampler_, &QTimer::timeout, this, &RemoteControl::sample_state);
}

RemoteControl::~RemoteControl() {
    stop_control_server();
    // Each server refers to this object as its dispatch, so the object may not go before their
    // threads have ended. The wait cannot deadlock with a command under way, because dispatch()
    // queues it and returns.
    for (auto& ending : winding_down_) {
        ending.wait();
    }
}

std::optional<std::uint16_t> RemoteControl::serving_port() const {
    if (!server_) {
        return std::nullopt;
    }
    return server_->port();
}

void RemoteControl::start_control_server() {
    // Does nothing when a server is running or the feature is off, so it may be called at any
    // time.
    if (server_ || !config_.flag(settings_keys::CONTROL_ENABLED)) {
        return;
    }
    // Marks this attempt. If it gets 5 and a stop raises the counter to 6 while the token is being
    // read, the late result compares 5 with 6 and starts nothing.
    const std::uint64_t generation = ++generation_;
    if (!config_.flag(settings_keys::CONTROL_LAN)) {
        serve(QString());
        return;
    }
    // The keychain may take seconds: the token is read on the credentials worker, and made
    // (and stored) there on first use.
    auto* watcher = new QFutureWatcher<CredentialRead>(this);
    connect(watcher, &QFutureWatcher<CredentialRead>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        const CredentialRead read = watcher->result();
        if (generation != generation_ || server_) {
            return;
        }
        if (read.outcome == CredentialRead::Outcome::Unreadable) {
            // Open to the network only with a token: a store that does not answer keeps it shut.
            Q_EMIT status_changed(
                QStringLiteral(
                    "🟡 Remote control is not open to the network: its token could not be read (%1)")
                    .arg(read.error));
            return;
        }
        QString token = read.value;
        if (read.outcome == CredentialRead::Outcome::NotSet) {
            token = make_secret_token();
            // The write is queued and not waited for; the server starts with the new token right
            // away.
            write_credentials_queued({{CONTROL_TOKEN, token}});
        }
        serve(token);
    });
    // Given to the watcher after the connection is made, so that a read which finishes quickly is
    // not missed.
    watcher->setFuture(read_credential_queued(CONTROL_TOKEN));
}

void RemoteControl::serve(const QString& token) {
    ControlServerSettings settings;
    const auto port =
        config_.integer(settings_keys::CONTROL_PORT).value_or(settings_keys::CONTROL_PORT.fallback);
    // Checked before the cast, which would wrap: 70000 would turn into port 4464. Zero is refused
    // too, so a port chosen by the system does not occur here.
    if (port < 1 || port > 65535) {
        Q_EMIT status_changed(
            QStringLiteral("🟡 Remote control could not start: port %1 is not a port (1–65535)")
                .arg(port));
        return;
    }
    settings.port = static_cast<std::uint16_t>(port);
    settings.lan = config_.flag(settings_keys::CONTROL_LAN);
    settings.token = token.toStdString();
    for (const QString& address : osc_allow_list(config_.get(settings_keys::CONTROL_OSC_ALLOW))) {
        settings.osc_allow.push_back(address.toStdString());
    }
    std::string error;
    // The server keeps a reference to this object for dispatch().
    std::unique_ptr<ControlServer> server = ControlServer::start(settings, *this, captions_, error);
    if (!server) {
        Q_EMIT status_changed(QStringLiteral("🟡 Remote control could not start on port %1: %2")
                                  .arg(port)
                                  .arg(QString::fromStdString(error)));
        return;
    }
    server_ = std::move(server);
    // No state serialises to an empty string, so the first sample counts as changed and replaces
    // the "{}" a new server starts with. server_ has to be set by then, or sample_state() would do
    // nothing.
    last_without_level_.clear();
    last_level_ = -1;
    sample_state();
    sampler_.start();
}

void RemoteControl::stop_control_server() {
    // Raised even when no server runs, to void a start that is still waiting for its token.
    ++generation_;
    sampler_.stop();
    if (!server_) {
        return;
    }
    // Drops endings that are done, so repeated restarts do not pile them up. A finished future can
    // be destroyed without blocking.
    std::erase_if(winding_down_, [](const std::future<void>& ending) {
        return ending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // Joining the server's thread may take a moment, so it happens elsewhere. The future has to be
    // kept: the destructor of one returned by std::async waits for the task, which would block
    // right here.
    winding_down_.push_back(
        std::async(std::launch::async, [server = std::move(server_)] { server->shutdown_and_wait(); }));
    server_.reset();
}

void RemoteControl::restart_control_server() {
    stop_control_server();
    start_control_server();
}

void RemoteControl::dispatch(const ControlCommand& command, std::function<void(ControlReply)> done) {
    // Called on the server's thread, which goes straight back to its sockets; the queued call runs
    // on the thread this object lives in.
    QMetaObject::invokeMethod(
        this,
        [this, command, done = std::move(done)]() mutable {
            if (command.action != ControlAction::Start) {
                carry_out(command, std::move(done));
                return;
            }
            // A Start without a key would begin a run that can only fail: the remote is told why
            // at once, in the words the run would use. The key is read where the Account tab
            // reads it (the keychain may take a while).
            when_finished(
                this, read_credential_queued(GEMINI_API_KEY),
                [this, command, done = std::move(done)](const QFuture<CredentialRead>& key) mutable {
                    // Just a key known to be missing refuses the Start with 409. If the store
                    // could not be read, or gave no result, the Start goes ahead.
                    if (key.resultCount() > 0 && key.result().outcome == CredentialRead::Outcome::NotSet) {
                        ControlReply reply{409, NO_API_KEY_TEXT.toStdString(), {}};
                        // The refusal carries the state as well, so the server's stored copy is
                        // refreshed by it.
                        reply.state_json =
                            actions_.state().dump(-1, ' ', false, Json::error_handler_t::replace);
                        done(std::move(reply));
                        return;
                    }
                    carry_out(command, std::move(done));
                });
        },
        Qt::QueuedConnection);
}

void RemoteControl::carry_out(const ControlCommand& command, std::function<void(ControlReply)> done) {
    ControlReply reply = actions_.carry_out(command);
    // Read after the action, so the reply shows its effect, whether it succeeded or not.
    reply.state_json = actions_.state().dump(-1, ' ', false, Json::error_handler_t::replace);
    if (reply.status == 200) {
        Q_EMIT remote_action(remote_note(command.action));
    }
    // Comes before publish() so that the reply is posted to the server's thread ahead of the state
    // push.
    done(std::move(reply));
    // Pushed to the WebSocket clients too, and not again by the next sample.
    publish(actions_.state());
}

void RemoteControl::sample_state() {
    if (server_) {
        publish(actions_.state());
    }
}

void RemoteControl::publish(const Json& state) {
    if (!server_) {
        return;
    }
    // The level is compared apart from the rest: it may change with each sample, and left in the
    // key it would make every sample look like a change of the show.
    Json without_level = state;
    double level = 0;
    if (const auto it = without_level.find("level"); it != without_level.end()) {
        level = it->is_number() ? it->get<double>() : 0.0;
        without_level.erase(it);
    }
    const std::string key = without_level.dump(-1, ' ', false, Json::error_handler_t::replace);
    const auto now = std::chrono::steady_clock::now();
    const bool show_changed = key != last_without_level_;
    // A change of level alone waits for LEVEL_INTERVAL. If it goes from 0.2 to 0.3 too early,
    // nothing is sent and last_level_ stays 0.2, so a later sample still sees the difference and
    // sends it.
    const bool level_due = level != last_level_ && now - last_level_publish_ >= LEVEL_INTERVAL;
    if (!show_changed && !level_due) {
        return;
    }
    // Updated just when something is sent. A change elsewhere in the state goes out at once, takes
    // the current level with it and restarts the level's interval.
    last_without_level_ = key;
    last_level_ = level;
    last_level_publish_ = now;
    server_->publish_state(state.dump(-1, ' ', false, Json::error_handler_t::replace));
}
