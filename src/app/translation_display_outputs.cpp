// The caption outputs of TranslationDisplay (caption server, relay publisher, ProPresenter,
// speech player) and the idle level meter: built once at start-up, living for the process.
#include "app/translation_display.h"

#include "app/operator_window.h"
#include "app/output_notice.h"
#include "engine/idle_meter_worker.h"
#include "outputs/obs_server_controller.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "outputs/speech_player.h"
#include "settings/audio_devices.h"
#include "settings/credentials_store.h"

void TranslationDisplay::build_outputs() {
    propresenter = std::make_unique<ProPresenterClient>();
    // Beside the status, never in it: trouble with ProPresenter must not hide the run's state.
    connect(propresenter.get(), &ProPresenterClient::trouble, root->output_notice,
            &OutputNotice::show_trouble);
    connect(propresenter.get(), &ProPresenterClient::recovered, root->output_notice,
            &OutputNotice::show_all_clear);
    speech_player = std::make_unique<SpeechPlayer>(audio_out_queue, text_queue, config,
                                                   [this] { return is_running.load(); });
    const auto caption_text = [this] { return caption_output_text(); };
    // The server's start failure goes straight onto the status line (UI thread).
    obs_server = std::make_unique<ObsServerController>(config, caption_text,
                                                       [this](const QString& text) { set_status(text); });
    cloud_overlay = std::make_unique<RelayPublisher>(config, caption_text,
                                                     [] { return read_credential(RELAY_KEY); });

    settings_hooks.setup_propresenter = [this](const Json&) { setup_propresenter(); };
    settings_hooks.restart_obs_server = [this] { restart_obs_server(); };
    settings_hooks.restart_cloud_overlay = [this] { restart_cloud_overlay(); };
}

void TranslationDisplay::start_idle_meter() {
    IdleMeterHooks hooks;
    hooks.is_running = [this] { return is_running.load(); };
    hooks.mic_gain = [this] { return mic_gain.load(); };
    hooks.set_audio_level = [this](double level) { audio_level = level; };
    hooks.find_device = [this] { return find_device(config); };
    idle_meter = IdleMeterWorker::start(std::move(hooks));
}

void TranslationDisplay::start_outputs_at_start_up() {
    // 14. The local caption server.
    if (config.flag("obs_enabled")) {
        start_obs_server();
    }
    // 15. The hosted caption relay.
    if (config.flag("cloud_overlay_enabled")) {
        start_cloud_overlay();
    }
}

void TranslationDisplay::start_obs_server() { obs_server->start_obs_server(); }
void TranslationDisplay::stop_obs_server() { obs_server->stop_obs_server(); }
void TranslationDisplay::restart_obs_server() { obs_server->restart_obs_server(); }
void TranslationDisplay::start_cloud_overlay() { cloud_overlay->start_cloud_overlay(); }
void TranslationDisplay::stop_cloud_overlay() { cloud_overlay->stop_cloud_overlay(); }
void TranslationDisplay::restart_cloud_overlay() { cloud_overlay->restart_cloud_overlay(); }
void TranslationDisplay::setup_propresenter() { propresenter->setup_propresenter(config); }
void TranslationDisplay::pp_send(const QString& text) { propresenter->pp_send(text); }
void TranslationDisplay::_clear_propresenter() { propresenter->_clear_propresenter(); }
void TranslationDisplay::start_audio_output() { speech_player->start_audio_output(); }
