// The caption outputs of TranslationDisplay (caption server, relay publisher, ProPresenter,
// speech player): built once at start-up (translation_display_wiring.cpp), living for the
// process.
#include "app/translation_display.h"

#include "outputs/obs_server_controller.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "outputs/speech_player.h"

void TranslationDisplay::start_outputs_at_start_up() {
    // 14. The local caption server.
    if (config.flag(settings_keys::OBS_ENABLED)) {
        start_obs_server();
    }
    // 15. The hosted caption relay.
    if (config.flag(settings_keys::CLOUD_OVERLAY_ENABLED)) {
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
