/*
 * Carries out remote commands by working the operator window's own widgets, and reports the app's
 * state as JSON. For controls that toggle, the present state is compared with the one asked for
 * and the button is pressed only if they differ, so repeating a command does no harm; the screen
 * toggle is the exception. Language names are resolved through the catalogue before anything
 * changes. Widgets are read and clicked directly, so all of this belongs on the UI thread.
 */
#include "app/remote_actions.h"

#include "app/translation_display.h"
#include "common/language_catalogue.h"
#include "common/look.h"
#include "engine/language_runs.h"
#include "engine/session_supervisor.h"
#include "outputs/caption_outputs.h"
#include "outputs/obs_server_controller.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "settings/settings_store.h"
#include "ui/caption_screen.h"
#include "ui/on_air_light.h"
#include "ui/operator_window.h"
#include "ui/status_dot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <cmath>

namespace {

ControlReply done() {
    return ControlReply{200, {}, {}};
}
// 409 marks a command that was understood but that the app's present state does not allow; unknown
// languages get 400 instead.
ControlReply cannot(const QString& why) {
    return ControlReply{409, why.toStdString(), {}};
}

const char* health_name(LanguageHealth health) {
    switch (health) {
    case LanguageHealth::Off:
        return "off";
    case LanguageHealth::Connecting:
        return "connecting";
    case LanguageHealth::Live:
        return "live";
    case LanguageHealth::Failed:
        return "failed";
    }
    // A value matching no case reads as off, so the result is never null.
    return "off";
}

} // namespace

// Accepts a language's name or its translation code, ignoring case and outer spaces, and returns
// the catalogue's own spelling, which the menu lookup and the stored settings then use. The first
// match in catalogue order wins; an empty string means there was none.
QString catalogue_language_named(const QString& name) {
    const QString wanted = name.trimmed();
    for (const QString& language : languages()) {
        if (language.compare(wanted, Qt::CaseInsensitive) == 0 ||
            translation_code(language).compare(wanted, Qt::CaseInsensitive) == 0) {
            return language;
        }
    }
    return {};
}

// QColor::name() gives lower-case "#rrggbb", so a state constant matches only when it is written
// that way. Other colours read as grey.
QString colour_name(const QColor& colour) {
    const QString hex = colour.name();
    if (hex == QLatin1String(STATE_GREEN)) {
        return QStringLiteral("green");
    }
    if (hex == QLatin1String(STATE_AMBER)) {
        return QStringLiteral("amber");
    }
    if (hex == QLatin1String(STATE_RED)) {
        return QStringLiteral("red");
    }
    return QStringLiteral("grey");
}

ControlReply WindowRemoteActions::carry_out(const ControlCommand& command) {
    OperatorWindow& window = app_.window();
    const bool running = app_.run_state().is_running.load();
    // A disabled button is passed over silently, so a 200 after a press says the command was
    // taken, not that the state has changed.
    const auto press = [](QAbstractButton* button) {
        if (button->isEnabled()) {
            button->click();
        }
    };
    switch (command.action) {
    case ControlAction::Start:
        if (running) {
            return done();
        }
        if (!window.start_btn->isEnabled()) {
            return cannot(QStringLiteral("Start is not available now"));
        }
        // click() emits its signal before it returns, so handlers connected directly have run by
        // the time the flag is read again. The local copy taken above would still say false.
        window.start_btn->click();
        if (!app_.run_state().is_running.load()) {
            // The reason is what the window's status line says now.
            return cannot(app_.status_text().isEmpty() ? QStringLiteral("The run could not start")
                                                       : app_.status_text());
        }
        return done();
    case ControlAction::Stop:
        if (running) {
            press(window.stop_btn);
        }
        return done();
    case ControlAction::Clear:
        // Clear and Show share one button that flips between the two. Without this check, a Clear
        // sent while captions are already hidden would bring them back.
        if (!app_.live_caption().captions_hidden()) {
            press(window.clear_btn);
        }
        return done();
    case ControlAction::Show:
        if (app_.live_caption().captions_hidden()) {
            press(window.clear_btn);
        }
        return done();
    case ControlAction::Mute:
        if (!app_.muted()) {
            press(window.mute_btn);
        }
        return done();
    case ControlAction::Unmute:
        if (app_.muted()) {
            press(window.mute_btn);
        }
        return done();
    case ControlAction::SpeakOn:
    case ControlAction::SpeakOff:
        // One test serves both directions: SpeakOff with the box ticked compares true with false
        // and presses; with the box clear it compares false with false and leaves it alone.
        if (window.speak_chk->isChecked() != (command.action == ControlAction::SpeakOn)) {
            press(window.speak_chk);
        }
        return done();
    case ControlAction::ScreenToggle:
        // No state is compared here, so each command presses again and a repeated one is not
        // harmless.
        press(window.screen_btn);
        return done();
    case ControlAction::Language:
        return choose_language(command.target);
    case ControlAction::Languages:
        return choose_extra_languages(command.extra);
    }
    return done();
}

ControlReply WindowRemoteActions::choose_language(const std::string& name) {
    const QString language = catalogue_language_named(QString::fromStdString(name));
    if (language.isEmpty()) {
        return ControlReply{400, "no such language: " + name, {}};
    }
    QComboBox* menu = app_.window().lang_menu;
    // findText() matches the whole text and its case by default, hence the catalogue spelling. It
    // gives -1 when the menu lacks a language the catalogue knows.
    const int index = menu->findText(language);
    if (index < 0) {
        return ControlReply{400, "no such language: " + name, {}};
    }
    // Asking for the language already shown must not reach the handler as a new choice.
    if (menu->currentText() == language) {
        return done();
    }
    // As the operator's choice in the quick switch: the one signal its handler listens to.
    menu->setCurrentIndex(index);
    // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by the user,
    // so it is emitted by hand, after the menu shows the new entry.
    Q_EMIT menu->activated(index);
    return done();
}

// Resolves the whole list before storing any of it: one unknown name refuses the command and
// leaves the present languages as they were. An empty list is valid and stores an empty array.
ControlReply WindowRemoteActions::choose_extra_languages(const std::vector<std::string>& names) {
    Json chosen = Json::array();
    for (const std::string& name : names) {
        const QString language = catalogue_language_named(QString::fromStdString(name));
        if (language.isEmpty()) {
            return ControlReply{400, "no such language: " + name, {}};
        }
        chosen.push_back(language.toStdString());
    }
    // Stored as the dialog stores it; a run on now takes them at once, each language keeping
    // the slot it runs in.
    app_.config().set(settings_keys::EXTRA_TARGET_LANGUAGES, chosen);
    save_config_key_queued(settings_keys::EXTRA_TARGET_LANGUAGES.name, chosen);
    // This call is handed no list, so the set() above has to come first.
    app_.apply_extra_languages();
    return done();
}

Json WindowRemoteActions::state() const {
    Json state = Json::object();
    const bool running = app_.run_state().is_running.load();
    state["running"] = running;
    state["status"] = {{"text", app_.status_text().toStdString()},
                       {"colour", colour_name(app_.window().status_dot->colour()).toStdString()}};
    // The language held by the run state wins over the saved setting, which fills in only when the
    // run state has none.
    const QString primary =
        app_.run_state().target_language.value_or(app_.config().text(settings_keys::TARGET_LANGUAGE));
    state["primary"] = {{"language", primary.toStdString()},
                        {"code", translation_code(primary).toStdString()}};
    Json extra = Json::array();
    for (std::size_t slot = 0; slot < app_.runs().extra_count(); ++slot) {
        const LanguageRun* run = &app_.runs().extra(slot);
        // Empty slots are left out, so a position in the array is not a slot number: slots holding
        // German, nothing and French give two entries.
        if (run->language().isEmpty()) {
            continue;
        }
        extra.push_back({{"language", run->language().toStdString()},
                         {"code", translation_code(run->language()).toStdString()},
                         {"state", health_name(run->health())},
                         {"reason", run->reason().toStdString()}});
    }
    state["extra"] = std::move(extra);
    state["muted"] = app_.muted();
    state["hidden"] = app_.live_caption().captions_hidden();
    state["speaking"] = app_.window().speak_chk->isChecked();
    // Clamped, then rounded to two decimals: 0.4567 becomes 45.67, 46 and finally 0.46, while 1.3
    // is reported as 1.
    state["level"] = std::round(std::clamp(app_.audio_level(), 0.0, 1.0) * 100.0) / 100.0;
    state["caption_screen"] = !app_.caption_screen()._capwin.isNull();

    // One row per output: whether it is on, its dot where the window has one ("green", "amber",
    // "red"; null where only on or off is known), what it says and when it last delivered.
    Json outputs = Json::array();
    // A disabled output is grey whatever colour is passed in, so callers need not check for that.
    // A nullptr colour on an enabled one becomes JSON null.
    const auto row = [&outputs](const char* name, bool enabled, Json colour, const std::string& detail,
                                const std::string& last_delivery = {}) {
        outputs.push_back({{"name", name},
                           {"enabled", enabled},
                           {"colour", enabled ? std::move(colour) : Json("grey")},
                           {"detail", detail},
                           {"last_delivery", last_delivery}});
    };
    const auto port = app_.outputs().caption_server().serving_port();
    row("Caption server", app_.config().flag(settings_keys::OBS_ENABLED), port ? "green" : "red",
        port ? "port " + std::to_string(*port) : std::string("not serving"));
    row("Caption relay", app_.config().flag(settings_keys::CLOUD_OVERLAY_ENABLED), nullptr, {});
    row("ProPresenter", app_.config().flag(settings_keys::PP_ENABLED), nullptr,
        (app_.config().text(settings_keys::PP_HOST) + QStringLiteral(":") +
         QString::number(
             app_.config().integer(settings_keys::PP_PORT).value_or(settings_keys::PP_PORT.fallback)))
            .toStdString());
    row("Transcripts", app_.config().flag(settings_keys::TRANSCRIPTS_ENABLED), nullptr, {});
    // Indexed by the numeric value of output_dot()'s result, so the order and number of names must
    // stay in step with that enum.
    static const char* const dots[] = {"grey", "green", "amber", "red"};
    for (const OutputRow& output : app_.outputs().rows()) {
        const std::string name = output.name.toStdString();
        // Without a valid delivery time the field is an empty string. Otherwise it is given in
        // UTC: 14:30 at +02:00 is sent as 12:30 with a trailing Z.
        outputs.push_back(
            {{"name", name},
             {"enabled", output.state != OutputState::off},
             {"colour", dots[static_cast<int>(output_dot(output.state))]},
             {"detail", output.reason.toStdString()},
             {"last_delivery", output.last_delivery.isValid()
                                   ? output.last_delivery.toUTC().toString(Qt::ISODate).toStdString()
                                   : std::string()}});
    }
    state["outputs"] = std::move(outputs);
    const OnAirState on_air = app_.window().on_air->state();
    state["on_air"] = on_air == OnAirState::Live         ? "live"
                      : on_air == OnAirState::Connecting ? "connecting"
                      : on_air == OnAirState::Muted      ? "muted"
                                                         : "off";
    // Uptime needs both a run and a start time; otherwise it is null, which a reader can tell from
    // a run that began just now (0). Part seconds are dropped, so 59.9 s gives 59, and the steady
    // clock keeps changes of the system time out of it.
    if (const auto since = app_.window().on_air->since(); running && since) {
        state["uptime_s"] =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *since)
                .count();
    } else {
        state["uptime_s"] = nullptr;
    }
    return state;
}
