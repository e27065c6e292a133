// The operator controls, window modes and caption screen of TranslationDisplay, and the
// hooks through which they reach the engine, the outputs and the settings store.
#include "app/caption_text_area.h"
#include "app/operator_window.h"
#include "app/translation_display.h"
#include "engine/session_supervisor.h"
#include "engine/token_source.h"
#include "outputs/propresenter_client.h"
#include "outputs/speech_player.h"
#include "settings/audio_devices.h"
#include "settings/settings_store.h"
#include "ui/caption_screen.h"
#include "ui/displays.h"
#include "ui/level_meter_driver.h"
#include "ui/operator_controls.h"
#include "ui/window_modes.h"

#include <QFrame>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

// Connects the operator controls, the level meter, the window modes, the caption screen and the
// run supervisor to the application object. The controls, the caption screen and the supervisor's
// services get hooks, lambdas that capture this and read the state when called, so they must not
// be called after the object is gone. A button press reaches its component through a thin
// forwarding method, and the supervisor reports back through DisplayHost. The forwarding methods
// dereference their component without a null check, so the build methods have to run before the
// first of them.
void TranslationDisplay::build_operator_controls() {
    OperatorControlWidgets widgets;
    widgets.text_display = text_display;
    widgets.clear_btn = clear_btn;
    widgets.mute_btn = mute_btn;
    widgets.lang_menu = lang_menu;
    widgets.speak_chk = speak_chk;
    widgets.gain_label = gain_label;
    widgets.gain_scale = gain_scale;
    // Filled by position, so this order has to follow the members of OperatorControlState.
    const OperatorControlState state{captions_hidden, muted, mic_gain, quick_lang, speak_var, config};
    operator_controls =
        std::make_unique<OperatorControls>(widgets, state, operator_control_hooks(), root.get());

    // First redraw 80 ms from now, then every 80 ms.
    level_meter_driver = std::make_unique<LevelMeterDriver>(level_canvas, audio_level, _meter_shown);

    // The status callback goes through set_status(), which belongs to the UI thread, so it may be
    // called from there only.
    window_modes = std::make_unique<WindowModes>(root.get(), text_display, controls, overlay_mode,
                                                 [this](const QString& text) { set_status(text); });

    caption_screen = std::make_unique<CaptionScreen>(caption_screen_hooks());
    connect(screen_btn, &QPushButton::clicked, this, &TranslationDisplay::toggle_caption_screen);
}

namespace {
// The window as the run supervisor reaches it (UI thread only).
class DisplayHost final : public SupervisorHost {
  public:
    // Keeps a reference, not a copy, so the display has to outlive this host.
    explicit DisplayHost(TranslationDisplay& display) : display_(display) {}
    void set_status(const QString& text) override { display_.set_status(text); }
    void set_start_enabled(bool enabled) override { display_.start_btn->setEnabled(enabled); }
    void set_stop_enabled(bool enabled) override { display_.stop_btn->setEnabled(enabled); }
    void clear_window_text() override { display_.text_display->clear(); }
    // Stores what the hooks read back later: current_device for the operator controls, and
    // _running_status for both the controls and the caption screen.
    void run_started(int device_index, const QString& status_base, const QString& running_status) override {
        display_.current_device = device_index;
        display_._status_base = status_base;
        display_._running_status = running_status;
    }

  private:
    TranslationDisplay& display_;
};
} // namespace

void TranslationDisplay::build_supervisor() {
    // Made first because the supervisor is constructed with a reference to the host.
    supervisor_host = std::make_unique<DisplayHost>(*this);
    // Also filled by position; a new member in the struct needs its value at the same place here.
    EngineServices services{config, text_queue, audio_out_queue, live_caption, audio_level, mic_gain, muted,
                            is_running, run_gen, _session_ready};
    // The search runs at each call with the settings of that moment, so a changed input is taken
    // up without building the supervisor again.
    services.find_device = [this] { return find_device(config); };
    // This hook and censor share the one caption_filter, so text is masked with the words of the
    // target built last. Build for the new target before its first caption is censored.
    services.build_censor = [this](const QString& target, bool enabled) { caption_filter.build_censor(target, enabled); };
    services.censor = [this](const QString& text) { return caption_filter.censor(text); };
    // Each fetch uses a new TokenSource, so nothing kept inside that object carries over from one
    // call to the next.
    services.token_source = [] { return TokenSource().fetch(); };
    services.setup_propresenter = [this] { setup_propresenter(); };
    // The pointer is followed at the call, not here, so propresenter has to exist by the time a
    // run asks, though not yet when this lambda is made.
    services.pp_enabled = [this] { return propresenter->pp_enabled(); };
    services.pp_max_chars = [this] { return propresenter->pp_max_chars(); };
    services.pp_send = [this](const QString& text) { pp_send(text); };
    services.start_audio_output = [this] { start_audio_output(); };
    services.end_audio_output = [this] { speech_player->end_of_stream(); };
    supervisor = std::make_unique<SessionSupervisor>(*supervisor_host, services);
    // The settings dialog's Start stops the run and starts one on the chosen device.
    settings_hooks.stop_translation = [this] { stop_translation(); };
    // Goes through the display's own method, so a start from the dialog takes the same path as the
    // other callers of start_translation(). The arguments are device index, source language and
    // target language.
    settings_hooks.start_translation = [this](int d, const QString& s, const QString& t) { start_translation(d, s, t); };
    connect(start_btn, &QPushButton::clicked, this, &TranslationDisplay::quick_start);
    connect(stop_btn, &QPushButton::clicked, this, &TranslationDisplay::stop_translation);
}

void TranslationDisplay::quick_start() {
    supervisor->quick_start();
}

void TranslationDisplay::start_translation(int device_index, const QString& source_language,
                                           const QString& target_language) {
    supervisor->start_translation(device_index, source_language, target_language);
}

void TranslationDisplay::stop_translation() {
    supervisor->stop_translation();
}

void TranslationDisplay::clear_output() {
    operator_controls->clear_output();
}

void TranslationDisplay::toggle_mute() {
    operator_controls->toggle_mute();
}

void TranslationDisplay::toggle_overlay() {
    window_modes->toggle_overlay();
}

void TranslationDisplay::toggle_fullscreen() {
    window_modes->toggle_fullscreen();
}

void TranslationDisplay::toggle_caption_screen() {
    caption_screen->toggle_caption_screen();
}

void TranslationDisplay::close_caption_screen() {
    caption_screen->close_caption_screen();
}

// ---------------------------------------------------------------------------------------
// Integration hooks. Each empty hook below is skipped by the controls until the component it
// names is wired in here.
// ---------------------------------------------------------------------------------------

OperatorControlHooks TranslationDisplay::operator_control_hooks() {
    OperatorControlHooks hooks;
    hooks.set_status = [this](const QString& text) { set_status(text); };
    // Reads the atomic at each call, so the controls see the present state and not the one at
    // build time.
    hooks.run.is_running = [this] { return is_running.load(); };
    hooks.run.session_ready = [this] { return _session_ready.load(); };
    hooks.run.running_status = [this] { return _running_status; };
    hooks.current_device = [this] { return current_device; };
    // Throws AudioDeviceError when PortAudio fails; the controls count that as no device.
    hooks.find_device = [this] { return find_device(config); };
    // live_caption holds the hidden state, and caption_output_text() reads from it, so hiding
    // captions in the controls also empties the caption screen.
    hooks.captions_hidden_changed = [this](bool hidden) { live_caption.set_captions_hidden(hidden); };
    // Session supervisor (engine):
    hooks.stop_translation = [this] { stop_translation(); };
    hooks.start_translation = [this](int d, const QString& s, const QString& t) { start_translation(d, s, t); };
    // Live caption state (engine): empties current_segment and pending_word.
    hooks.reset_live_caption = [this] { live_caption.reset(); };
    // Speech player: drop queued speech, keeping the end markers of live workers.
    hooks.drop_queued_speech = [this] { speech_player->clear(); };
    // ProPresenter client: blank stage and audience messages in the background.
    hooks.clear_propresenter = [this] { _clear_propresenter(); };
    // Settings store: the one-key write that keeps the file's other keys; failures are silent
    // (the record in memory holds the value all the same).
    hooks.save_config_key = [](const std::string& key, const Json& value) { save_config_key(key, value); };
    return hooks;
}

CaptionScreenHooks TranslationDisplay::caption_screen_hooks() {
    CaptionScreenHooks hooks;
    hooks.list_displays = [] {
        DisplayList displays = get_displays();
#ifdef _WIN32
        // Each screen brings its own ratio because monitors can be scaled differently, for example
        // 1.0 on one and 1.5 on the next; one factor for the whole desktop would misplace a
        // display.
        std::vector<ScreenScale> screens;
        for (QScreen* screen : QGuiApplication::screens()) {
            screens.push_back({screen->geometry().x(), screen->geometry().y(), screen->devicePixelRatio()});
        }
        displays = displays_in_window_pixels(displays, screens);
#endif
        return displays;
    };
    hooks.caption_text = [this] { return caption_output_text(); };
    // The window's inside in desktop coordinates, without title bar or borders. It is measured at
    // each call because the operator can move the window, and is nullopt when there is no window.
    hooks.operator_rect = [this]() -> std::optional<QRect> {
        if (!root) {
            return std::nullopt;
        }
        return QRect(root->mapToGlobal(QPoint(0, 0)), root->size());
    };
    hooks.operator_place = [this]() -> std::optional<OperatorPlace> {
        // Both pointers are followed below, so without either of them there is no place to report.
        if (!root || !controls) {
            return std::nullopt;
        }
        const QRect inside(root->mapToGlobal(QPoint(0, 0)), root->size());
        const QRect frame = root->frameGeometry();
        // The width of the window manager's border on each side: left, top, right, bottom. With a
        // frame at (100, 100) of 816 x 639 and an inside at (108, 131) of 800 x 600, this gives 8,
        // 31, 8, 8. QRect's right() and bottom() lie one pixel short of the true edge, but on both
        // rectangles, so the differences come out exact.
        const QMargins decorations(inside.left() - frame.left(), inside.top() - frame.top(),
                                   frame.right() - inside.right(), frame.bottom() - inside.bottom());
        // The middle value is the desktop height of the control bar's top edge, not its place
        // within the window.
        return OperatorPlace{frame, controls->mapToGlobal(QPoint(0, 0)).y(), decorations};
    };
    // The same three sources as in operator_control_hooks(), so the caption screen and the
    // controls agree on the state of the run.
    hooks.run.is_running = [this] { return is_running.load(); };
    hooks.run.session_ready = [this] { return _session_ready.load(); };
    hooks.run.running_status = [this] { return _running_status; };
    hooks.set_status = [this](const QString& text) { set_status(text); };
    return hooks;
}

// Hiding is settled inside live_caption, so callers show the result as it is and need no check of
// their own.
QString TranslationDisplay::caption_output_text() const {
    return live_caption.output_text();
}
