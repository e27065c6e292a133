// The caption outputs of TranslationDisplay (caption server, relay publisher, ProPresenter,
// speech player): built once at start-up (translation_display_wiring.cpp), living for the
// process.
#include "app/translation_display.h"

#include "engine/language_runs.h"

#include "common/language_catalogue.h"
#include "common/look.h"
#include "common/message_box.h"
#include "engine/caption_history.h"
#include "engine/run_state.h"
#include "outputs/transcript_writer.h"
#include "settings/settings_store.h"
#include "ui/audience_window.h"
#include "ui/caption_screen.h"
#include "ui/caption_window.h"
#include "ui/operator_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include "control/remote_control.h"
#include "outputs/caption_outputs.h"
#include "outputs/obs_server_controller.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "outputs/speech_player.h"

// Moves captions between the run, the operator and the outputs: switches the caption server and
// relay, opens and closes a run's caption record, and puts an operator's line or a test caption on
// show. Most methods forward to the objects held by caption_outputs; the state they share is
// live_caption_ and the extra languages' captions in language_runs. The wiring calls
// begin_caption_record when a run starts, and end_caption_record then empty_outputs when it stops.
// That order matters, since emptying first would blank the caption before the record had taken it.
void TranslationDisplay::start_outputs_at_start_up() {
    // 14-15. The local caption server and the hosted caption relay.
    caption_outputs->start_at_start_up();
    refresh_audience_window();
    // The remote control, when enabled.
    remote_control->start_control_server();
}

void TranslationDisplay::start_obs_server() {
    caption_outputs->caption_server().start_obs_server();
    // The audience window displays the serving port and the start error, and starting the server
    // can change both.
    refresh_audience_window();
}
void TranslationDisplay::stop_obs_server() {
    caption_outputs->caption_server().stop_obs_server();
    refresh_audience_window();
}
void TranslationDisplay::restart_obs_server() {
    caption_outputs->caption_server().restart_obs_server();
    refresh_audience_window();
}
void TranslationDisplay::start_cloud_overlay() {
    caption_outputs->relay().start_cloud_overlay();
}
void TranslationDisplay::stop_cloud_overlay() {
    caption_outputs->relay().stop_cloud_overlay();
}
void TranslationDisplay::restart_cloud_overlay() {
    caption_outputs->relay().restart_cloud_overlay();
}
void TranslationDisplay::setup_propresenter() {
    caption_outputs->propresenter().setup_propresenter(config_);
}
void TranslationDisplay::_clear_propresenter() {
    caption_outputs->propresenter()._clear_propresenter();
}

void TranslationDisplay::begin_caption_record() {
    // Set before begin_run below: the writer is joined to the history's run_begun by a direct
    // connection, so it can be reached inside that call.
    caption_outputs->transcripts().set_enabled(config_.flag(settings_keys::TRANSCRIPTS_ENABLED));
    // A target chosen for this run wins over the saved one.
    const QString target = run_state_.target_language.value_or(config_.text(settings_keys::TARGET_LANGUAGE));
    const QString code = translation_code(target);
    // Auto-detect names no language: the target's words are the best guess there is.
    const QString source = config_.text(settings_keys::SOURCE_LANGUAGE);
    original_filter.build_censor(source == AUTO_DETECT ? target : source,
                                 config_.flag(settings_keys::PROFANITY_FILTER));
    // The primary's track comes first. A target without a catalogue code is keyed by its own name,
    // so the key is empty only if the target is.
    QList<CaptionHistory::RunTrack> tracks{{{code.isEmpty() ? target : code, target}, &live_caption_}};
    // The extra languages of this run, each with the caption of the slot that runs it.
    const QStringList slots = extra_language_slots();
    // An empty slot is skipped but still counts as a position: with slots "" and "French", one
    // track is added and it reads extra(1), not extra(0).
    for (qsizetype i = 0; i < slots.size(); ++i) {
        if (!slots[i].isEmpty()) {
            tracks.append({{translation_code(slots[i]), slots[i]},
                           &language_runs->extra(static_cast<std::size_t>(i)).caption()});
        }
    }
    // The callback reads original_filter each time it is called, so build_censor has to run first.
    // The steady time pairs with the one given to end_run; the date and time is the wall clock's.
    caption_outputs->history().begin_run(
        tracks, SteadyClock::now(), QDateTime::currentDateTime(),
        [this](const QString& text) { return original_filter.censor(text); },
        caption_outputs->propresenter().pp_max_chars());
}

void TranslationDisplay::end_caption_record() {
    caption_outputs->history().end_run(SteadyClock::now());
}

void TranslationDisplay::empty_outputs() {
    // After the record has taken what was on show: the caption server, the audience feed, the
    // relay and the caption screen read the live caption; ProPresenter is told. A line the
    // operator sent stays (a break announced, then the run stopped).
    live_caption_.reset_keeping_operator_line();
    // Read after the reset, so a line found here is one that was kept, and ProPresenter goes on
    // showing it.
    if (live_caption_.snapshot().operator_line.isEmpty()) {
        _clear_propresenter();
    }
}

// A line of nothing but spaces trims to empty and takes the current line off, just as an empty one
// does.
void TranslationDisplay::send_operator_line(const QString& line) {
    const QString text = line.trimmed();
    live_caption_.set_operator_line(text);
    for (std::size_t i = 0; i < language_runs->extra_count(); ++i) {
        language_runs->extra(i).caption().set_operator_line(text);
    }
    // ProPresenter does not read the captions set above, so it needs its own message or its own
    // clearing.
    if (caption_outputs->propresenter().enabled()) {
        if (text.isEmpty()) {
            _clear_propresenter();
        } else {
            caption_outputs->propresenter().pp_send(text);
        }
    }
    if (text.isEmpty()) {
        set_status(QStringLiteral("🔔 Line taken off every output"));
    } else {
        set_status(QStringLiteral("🔔 On every output until ✕ Clear or the next caption: “%1”").arg(text));
    }
}

// Sends the sample as an operator line, then counts down the answers awaited. The future finishes
// once every awaited output has answered or timed out, after the status is set.
QFuture<void> TranslationDisplay::send_test_caption() {
    // The time, to the second, tells this sample from one sent earlier when the server's answer is
    // compared with it.
    const QString sample = QStringLiteral("Test caption — %1 %2")
                               .arg(APP_NAME, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    send_operator_line(sample);
    // What each enabled output made of it, gathered on the UI thread for TEST_CAPTION_WAIT_MS.
    struct Check {
        QStringList answered;
        QStringList silent;
        QStringList unconfirmed;
        // Answers still awaited: 2 with both the caption server and ProPresenter on, and the check
        // ends at 0.
        int pending = 0;
        bool done = false;
        QPromise<void> finished;
    };
    // Shared because the callbacks below run after this method has returned.
    auto check = std::make_shared<Check>();
    check->finished.start();
    // Owns the network manager and is the receiver of every callback, so deleting it drops those
    // still outstanding, such as a ProPresenter timer that has not fired.
    auto* context = new QObject(this);
    const auto finish = [this, check, context] {
        if (check->done) {
            return;
        }
        check->done = true;
        check->answered.sort(Qt::CaseInsensitive);
        check->silent.sort(Qt::CaseInsensitive);
        QStringList parts;
        if (!check->answered.isEmpty()) {
            parts << QStringLiteral("answered: ") + check->answered.join(QStringLiteral(", "));
        }
        if (!check->silent.isEmpty()) {
            parts << QStringLiteral("no answer: ") + check->silent.join(QStringLiteral(", "));
        }
        if (!check->unconfirmed.isEmpty()) {
            parts << QStringLiteral("sent, no answer to wait for: ") +
                         check->unconfirmed.join(QStringLiteral(", "));
        }
        set_status(parts.isEmpty()
                       ? QStringLiteral("🔔 Test caption shown in this window only — no output is on "
                                        "(F1 → ProPresenter / OBS)")
                       : QStringLiteral("🔔 Test caption — ") + parts.join(QStringLiteral(" · ")));
        check->finished.finish();
        // Deferred, because this can run inside a callback whose receiver is context.
        context->deleteLater();
    };
    const auto settle = [check, finish](const QString& name, bool answered) {
        if (check->done) {
            return;
        }
        (answered ? check->answered : check->silent) << name;
        if (--check->pending == 0) {
            finish();
        }
    };
    if (caption_screen_->_capwin) {
        check->answered << QStringLiteral("caption screen");
    }
    // Goes by the setting alone; nothing here waits for a reply from the relay.
    if (config_.flag(settings_keys::CLOUD_OVERLAY_ENABLED)) {
        check->unconfirmed << QStringLiteral("relay");
    }
    const std::optional<std::uint16_t> port = caption_outputs->caption_server().serving_port();
    const bool pp = caption_outputs->propresenter().enabled();
    // Complete before any callback is attached, so the first answer cannot bring the count to 0
    // while another is due.
    check->pending = (port ? 1 : 0) + (pp ? 1 : 0);
    if (port) {
        // Asked as an overlay asks: the caption server's own answer on loopback.
        auto* nam = new QNetworkAccessManager(context);
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/caption").arg(*port)));
        // An aborted request also emits finished, so a server that stays silent is still settled.
        request.setTransferTimeout(TEST_CAPTION_WAIT_MS);
        QNetworkReply* reply = nam->get(request);
        connect(reply, &QNetworkReply::finished, context, [reply, sample, settle] {
            // Parsing without exceptions: an empty or malformed body is not an object and counts
            // as no answer.
            const Json body = Json::parse(reply->readAll().toStdString(), nullptr, false);
            const bool shown = body.is_object() && body.value("text", std::string()) == sample.toStdString();
            reply->deleteLater();
            settle(QStringLiteral("caption server"), shown);
        });
    }
    if (pp) {
        // Shared by the answer and the timer so that only the first settles. A second settle would
        // take the count from 2 to 0 with the caption server still unheard.
        auto heard = std::make_shared<bool>(false);
        connect(
            &caption_outputs->propresenter(), &ProPresenterClient::answered, context,
            [heard, settle] {
                if (!*heard) {
                    *heard = true;
                    settle(QStringLiteral("ProPresenter"), true);
                }
            },
            Qt::QueuedConnection);
        QTimer::singleShot(TEST_CAPTION_WAIT_MS, context, [heard, settle] {
            if (!*heard) {
                *heard = true;
                settle(QStringLiteral("ProPresenter"), false);
            }
        });
    }
    // Nothing to wait for: the status is set now and the returned future is already finished.
    if (check->pending == 0) {
        finish();
    }
    return check->finished.future();
}

void TranslationDisplay::show_audience_window() {
    if (!audience_window) {
        audience_window = new AudienceWindow(root.get());
        // A closed window is deleted, so each new one has to be wired again.
        audience_window->setAttribute(Qt::WA_DeleteOnClose);
        wire_audience_window(audience_window);
    }
    refresh_audience_window();
    audience_window->show();
    audience_window->raise();
    audience_window->activateWindow();
}

// Does nothing without a window, so the server methods can call it unconditionally.
void TranslationDisplay::refresh_audience_window() {
    if (audience_window) {
        audience_window->show_server(caption_outputs->caption_server().serving_port(), lan_addresses(),
                                     caption_outputs->caption_server().start_error());
    }
}

void TranslationDisplay::open_transcripts_folder() {
    const QString folder = caption_outputs->transcripts().folder();
    // Creates missing parents too and succeeds if the folder exists, so there is a place to open
    // even before a transcript is written.
    QDir().mkpath(folder);
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        return;
    }
    // No file manager opened: the place, to copy or to go to by hand.
    QMessageBox* box =
        open_message_box(root.get(), QMessageBox::Information, QStringLiteral("Vannor Live — Transcripts"),
                         QStringLiteral("No file manager opened. The transcripts are in:\n\n%1")
                             .arg(QDir::toNativeSeparators(folder)));
    box->setObjectName(QStringLiteral("transcripts_folder_box"));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
}
