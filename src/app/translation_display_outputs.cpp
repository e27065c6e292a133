// The caption outputs of TranslationDisplay (caption server, relay publisher, ProPresenter,
// speech player) and the idle level meter: built once at start-up, living for the process.
#include "app/translation_display.h"

#include "app/operator_window.h"

#include "engine/caption_history.h"
#include "engine/idle_meter_worker.h"
#include "engine/language_catalogue.h"
#include "outputs/audience_page.h"
#include "outputs/obs_server_controller.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "outputs/speech_player.h"
#include "settings/audio_devices.h"
#include "settings/credentials_store.h"
#include "settings/settings_store.h"
#include "outputs/transcript_writer.h"
#include "ui/audience_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QPushButton>
#include <QUrl>

void TranslationDisplay::build_outputs() {
    propresenter = std::make_unique<ProPresenterClient>(text_queue);
    speech_player = std::make_unique<SpeechPlayer>(audio_out_queue, text_queue, config,
                                                   [this] { return is_running.load(); });
    const auto caption_text = [this] { return caption_output_text(); };
    caption_history = std::make_unique<CaptionHistory>();
    transcripts = std::make_unique<TranscriptWriter>();
    // Captions finish on the session thread; the writer queues them for its own thread.
    connect(caption_history.get(), &CaptionHistory::run_begun, transcripts.get(), &TranscriptWriter::begin_run,
            Qt::DirectConnection);
    connect(caption_history.get(), &CaptionHistory::caption_finished, transcripts.get(), &TranscriptWriter::add,
            Qt::DirectConnection);
    connect(caption_history.get(), &CaptionHistory::run_ended, transcripts.get(), &TranscriptWriter::end_run,
            Qt::DirectConnection);
    connect(transcripts.get(), &TranscriptWriter::write_failed, this, [this](const QString& text) { set_status(text); });
    // The run's one language is served from the live caption; others are not running.
    auto audience = std::make_shared<const AudienceFeed>(
        *caption_history,
        [this](const QString& code) {
            const QList<HistoryTrack> tracks = caption_history->tracks();
            return !tracks.isEmpty() && tracks.front().code == code ? caption_output_text() : QString();
        },
        [this] { return live_caption.captions_hidden(); });
    // The server's start failure goes straight onto the status line (UI thread).
    obs_server = std::make_unique<ObsServerController>(
        config, caption_text, [this](const QString& text) { set_status(text); }, CaptionServerLimits{}, audience);
    connect(audience_btn, &QPushButton::clicked, this, &TranslationDisplay::show_audience_window);
    connect(transcripts_btn, &QPushButton::clicked, this, &TranslationDisplay::open_transcripts_folder);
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

void TranslationDisplay::start_obs_server() {
    obs_server->start_obs_server();
    refresh_audience_window();
}
void TranslationDisplay::stop_obs_server() {
    obs_server->stop_obs_server();
    refresh_audience_window();
}
void TranslationDisplay::restart_obs_server() {
    obs_server->restart_obs_server();
    refresh_audience_window();
}
void TranslationDisplay::start_cloud_overlay() { cloud_overlay->start_cloud_overlay(); }
void TranslationDisplay::stop_cloud_overlay() { cloud_overlay->stop_cloud_overlay(); }
void TranslationDisplay::restart_cloud_overlay() { cloud_overlay->restart_cloud_overlay(); }
void TranslationDisplay::setup_propresenter() { propresenter->setup_propresenter(config); }
void TranslationDisplay::pp_send(const QString& text) { propresenter->pp_send(text); }
void TranslationDisplay::_clear_propresenter() { propresenter->_clear_propresenter(); }
void TranslationDisplay::start_audio_output() { speech_player->start_audio_output(); }

void TranslationDisplay::begin_caption_record(const QString& source_language, const QString& target_language) {
    Q_UNUSED(source_language);
    transcripts->set_enabled(config.flag("transcripts_enabled", true));
    const QString code = translation_code(target_language);
    caption_history->begin_run({{{code.isEmpty() ? target_language : code, target_language}, &live_caption}},
                               SteadyClock::now(), QDateTime::currentDateTime(),
                               [this](const QString& text) { return caption_filter.censor(text); },
                               propresenter->pp_max_chars());
}

void TranslationDisplay::end_caption_record() {
    caption_history->end_run(SteadyClock::now());
}

void TranslationDisplay::show_audience_window() {
    if (!audience_window) {
        audience_window = new AudienceWindow(root.get());
        audience_window->setAttribute(Qt::WA_DeleteOnClose);
        connect(audience_window, &AudienceWindow::turn_on_requested, this, [this] {
            // The operator asked for it here: it stays on, as if ticked in the settings.
            config.set("obs_enabled", true);
            save_config_key("obs_enabled", true);
            start_obs_server();
        });
    }
    refresh_audience_window();
    audience_window->show();
    audience_window->raise();
    audience_window->activateWindow();
}

void TranslationDisplay::refresh_audience_window() {
    if (!audience_window) {
        return;
    }
    audience_window->show_server(obs_server->serving_port(), lan_addresses());
}

void TranslationDisplay::open_transcripts_folder() {
    const QString folder = transcripts->folder();
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
