/*
 * Carries finished captions from a run to four output workers, each living on its own thread, and
 * keeps the status row shown for each. A run begins by storing its tracks, after which the enabled
 * lanes get their setup. Captions are then matched to lanes by language code and queued to the
 * workers, whose reports come back as queued signals that update the rows. The mutex guards the
 * run's state and the lanes' codes, so runs can begin, end and deliver captions from other
 * threads, while lanes are started and stopped on this object's thread.
 */
#include "outputs/caption_outputs.h"

#include "common/language_catalogue.h"
#include "outputs/caption_output_formats.h"
#include "outputs/caption_output_workers.h"

#include <QCryptographicHash>
#include <QMetaObject>

OutputDot output_dot(OutputState state) {
    switch (state) {
    case OutputState::off:
        return OutputDot::grey;
    case OutputState::ready:
    case OutputState::delivered:
        return OutputDot::green;
    case OutputState::noted:
    case OutputState::retrying:
    case OutputState::waiting:
        return OutputDot::amber;
    case OutputState::refused:
        return OutputDot::red;
    }
    // Reached only by a value outside the cases above; it shows as off.
    return OutputDot::grey;
}

void CaptionOutputWorker::report(OutputState state, const QString& reason) {
    Q_EMIT row_changed(state, reason, last_delivery_);
}

// Stamps the time before emitting. The stamp stays in last_delivery_, so later reports of a retry
// or refusal still carry the last success. A delivery with a reason attached turns the row amber
// instead of green.
void CaptionOutputWorker::report_delivered(const QString& reason) {
    last_delivery_ = QDateTime::currentDateTime();
    Q_EMIT row_changed(reason.isEmpty() ? OutputState::delivered : OutputState::noted, reason,
                       last_delivery_);
}

// The zero character between parts keeps their boundaries in the hash: "ab", "c" and "a", "bc"
// would otherwise join to the same text and give the same fingerprint.
QByteArray CaptionOutputWorker::setup_fingerprint(const QStringList& parts) {
    return QCryptographicHash::hash(parts.join(QChar(0)).toUtf8(), QCryptographicHash::Sha256);
}

// A missing secret and an unreadable one both come back as an empty string. Only the unreadable
// case sets secret_error_, which is how a caller can tell them apart.
QString CaptionOutputWorker::secret(const QString& key) {
    const CredentialRead read = credentials_.read(key);
    if (read.outcome == CredentialRead::Outcome::Unreadable) {
        secret_error_ = read.error;
    }
    return read.outcome == CredentialRead::Outcome::Found ? read.value : QString();
}

namespace {

// Indexed by the Output value, so the order must match that enum.
const char* const OUTPUT_NAMES[] = {"OBS stream captions", "vMix title", "Live-stream captions",
                                    "Meeting captions"};

const SettingKey<bool>& enabled_key(CaptionOutputs::Output output) {
    switch (output) {
    case CaptionOutputs::obs:
        return settings_keys::OBS_CAPTIONS_ENABLED;
    case CaptionOutputs::vmix:
        return settings_keys::VMIX_ENABLED;
    case CaptionOutputs::stream:
        return settings_keys::STREAM_CAPTIONS_ENABLED;
    default:
        return settings_keys::MEETING_CAPTIONS_ENABLED;
    }
}

const SettingKey<QString>& language_key(CaptionOutputs::Output output) {
    switch (output) {
    case CaptionOutputs::obs:
        return settings_keys::OBS_CAPTIONS_LANGUAGE;
    case CaptionOutputs::vmix:
        return settings_keys::VMIX_LANGUAGE;
    case CaptionOutputs::stream:
        return settings_keys::STREAM_CAPTIONS_LANGUAGE;
    default:
        return settings_keys::MEETING_CAPTIONS_LANGUAGE;
    }
}

const QString STARTS_WITH_RUN = QStringLiteral("starts with the run");

} // namespace

CaptionOutputs::CaptionOutputs(const CaptionOutputFeeds& feeds, std::unique_ptr<CaptionHistory> history,
                               std::unique_ptr<ProPresenterClient> propresenter,
                               std::unique_ptr<SpeechPlayer> speech,
                               std::shared_ptr<const ServedCaptions> captions, QObject* parent)
    : QObject(parent), config_(feeds.config), hidden_(feeds.hidden),
      credentials_keepalive_(feeds.credentials), history_(std::move(history)),
      propresenter_(std::move(propresenter)), speech_player_(std::move(speech)),
      caption_server_(feeds.config, captions),
      relay_(feeds.config, captions, feeds.credentials, feeds.relay_url) {
    const std::shared_ptr<CredentialsStore>& credentials = feeds.credentials;
    // Worker reports cross threads as queued signals, and Qt must know the type to copy it into
    // the event.
    qRegisterMetaType<OutputState>();
    // The workers keep the store and the captions for as long as their threads run.
    CredentialsStore& store = *credentials;
    for (int i = 0; i < count; ++i) {
        Lane& lane = lanes_[i];
        lane.row.name = QString::fromLatin1(OUTPUT_NAMES[i]);
        switch (static_cast<Output>(i)) {
        case obs:
            lane.worker = new ObsCaptionWorker(store);
            break;
        case vmix:
            lane.worker = new VmixTitleWorker(store, captions);
            break;
        case stream:
            lane.worker = new PostedCaptionWorker(store, PostedCaptionWorker::Kind::stream);
            break;
        default:
            lane.worker = new PostedCaptionWorker(store, PostedCaptionWorker::Kind::meeting);
            break;
        }
        lane.thread.setObjectName(lane.row.name);
        // The worker has no parent, which moveToThread requires. From here on, its methods are
        // reached through queued calls, so they run on the lane's thread.
        lane.worker->moveToThread(&lane.thread);
        // The worker is deleted as its thread finishes, so nothing here deletes it.
        QObject::connect(&lane.thread, &QThread::finished, lane.worker, &QObject::deleteLater);
        // With this object as context, the lambda runs on this object's thread, not the worker's,
        // so the row is changed without taking the mutex.
        QObject::connect(lane.worker, &CaptionOutputWorker::row_changed, this,
                         [this, i](OutputState state, const QString& reason, const QDateTime& last) {
                             Lane& l = lanes_[i];
                             if (!l.started) {
                                 return; // a late word from a run that is over
                             }
                             l.row.state = state;
                             l.row.reason = reason;
                             l.row.last_delivery = last;
                             Q_EMIT rows_changed();
                         });
        lane.thread.start();
        lane.enabled = lane_enabled(static_cast<Output>(i));
        if (lane.enabled) {
            lane.row.reason = STARTS_WITH_RUN;
        }
    }
}

CaptionOutputs::~CaptionOutputs() {
    for (Lane& lane : lanes_) {
        QMetaObject::invokeMethod(
            lane.worker, [w = lane.worker] { w->end(); }, Qt::QueuedConnection);
        lane.thread.quit();
    }
    // Waiting in a second loop lets the four threads wind down side by side. A QThread must not be
    // destroyed while it still runs.
    for (Lane& lane : lanes_) {
        lane.thread.wait();
    }
}

// These two follow their own settings and do not depend on a run.
void CaptionOutputs::start_at_start_up() {
    if (config_.flag(settings_keys::OBS_ENABLED)) {
        caption_server_.start_obs_server();
    }
    if (config_.flag(settings_keys::CLOUD_OVERLAY_ENABLED)) {
        relay_.start_cloud_overlay();
    }
}

bool CaptionOutputs::lane_enabled(Output output) const {
    return config_.flag(enabled_key(output));
}

// Picks the track for an output: an empty choice takes the run's first track, otherwise the chosen
// language is matched by code, ignoring case. With no tracks the setup goes back without a
// language.
OutputSetup CaptionOutputs::setup_for(Output output) const {
    OutputSetup setup;
    setup.config = std::make_shared<const SettingsRecord>(config_.snapshot());
    const QString chosen = config_.text(language_key(output)).trimmed();
    std::lock_guard lock(mutex_);
    if (tracks_.isEmpty()) {
        return setup;
    }
    if (chosen.isEmpty()) {
        setup.language = tracks_.front().name;
        setup.code = tracks_.front().code;
        return setup;
    }
    const QString code = translation_code(chosen);
    for (const HistoryTrack& track : tracks_) {
        if (track.code.compare(code, Qt::CaseInsensitive) == 0) {
            setup.language = track.name;
            setup.code = track.code;
            return setup;
        }
    }
    // The language is still filled in, but not_running makes start_lane leave the lane's code
    // empty, so no lines are routed to it.
    setup.language = chosen;
    setup.code = code;
    setup.not_running = QStringLiteral("%1 is not one of this run's languages").arg(chosen);
    return setup;
}

void CaptionOutputs::begin_run(quint64 run, const QList<HistoryTrack>& tracks, const QDateTime& wall_start) {
    {
        std::lock_guard lock(mutex_);
        run_ = run;
        wall_start_ = wall_start;
        tracks_.clear();
        for (const HistoryTrack& track : tracks) {
            // The original track is left out, so it can be neither the default nor a match in
            // setup_for.
            if (track.code != ORIGINAL_TRACK) {
                tracks_.append(track);
            }
        }
        running_ = true;
    }
    // Runs at once when called on this object's thread and is queued from any other. The lock is
    // released first because start_lanes takes it again.
    QMetaObject::invokeMethod(
        this, [this] { start_lanes(); }, Qt::AutoConnection);
}

void CaptionOutputs::end_run(quint64 run) {
    {
        std::lock_guard lock(mutex_);
        // A late end for an earlier run changes nothing: if run 7 has begun, ending run 6 returns
        // here.
        if (run != run_ || !running_) {
            return;
        }
        running_ = false;
        // Clearing the codes under the lock stops add_caption from routing at once, even if
        // stop_lanes is still waiting in the queue.
        for (Lane& lane : lanes_) {
            lane.code.clear();
        }
    }
    QMetaObject::invokeMethod(
        this, [this] { stop_lanes(); }, Qt::AutoConnection);
}

// Applies changed settings. Without a run only the row's reason changes; during one, disabled
// lanes stop and enabled ones get a new setup.
void CaptionOutputs::restart() {
    bool running = false;
    {
        std::lock_guard lock(mutex_);
        running = running_;
    }
    for (int i = 0; i < count; ++i) {
        Lane& lane = lanes_[i];
        lane.enabled = lane_enabled(static_cast<Output>(i));
        if (!running) {
            lane.row.reason = lane.enabled ? STARTS_WITH_RUN : QString();
            continue;
        }
        if (!lane.enabled) {
            stop_lane(lane);
            continue;
        }
        // A lane already started gets begin again with no end before it, and its row keeps its
        // state until the worker reports.
        start_lane(static_cast<Output>(i), !lane.started);
    }
    Q_EMIT rows_changed();
}

void CaptionOutputs::start_lane(Output output, bool fresh) {
    Lane& lane = lanes_[output];
    // setup_for locks the mutex itself, so it is called before the lock below.
    const OutputSetup setup = setup_for(output);
    {
        std::lock_guard lock(mutex_);
        lane.code = setup.not_running.isEmpty() ? setup.code : QString();
    }
    lane.started = true;
    if (fresh) {
        lane.row.state = OutputState::retrying;
        lane.row.reason = QStringLiteral("starting");
    }
    // The setup is captured by value, so the worker has its own copy and reads nothing shared with
    // this thread.
    QMetaObject::invokeMethod(
        lane.worker, [w = lane.worker, setup] { w->begin(setup); }, Qt::QueuedConnection);
}

void CaptionOutputs::stop_lane(Lane& lane) {
    {
        std::lock_guard lock(mutex_);
        lane.code.clear();
    }
    if (lane.started) {
        // Cleared before the row is set to off, so a report still queued from the worker is
        // ignored and cannot overwrite it.
        lane.started = false;
        QMetaObject::invokeMethod(
            lane.worker, [w = lane.worker] { w->end(); }, Qt::QueuedConnection);
    }
    lane.row.state = OutputState::off;
    lane.row.reason = lane.enabled ? STARTS_WITH_RUN : QString();
}

void CaptionOutputs::start_lanes() {
    {
        std::lock_guard lock(mutex_);
        // When this call was queued, the run may have ended before it got here.
        if (!running_) {
            return;
        }
    }
    for (int i = 0; i < count; ++i) {
        lanes_[i].enabled = lane_enabled(static_cast<Output>(i));
        if (lanes_[i].enabled) {
            start_lane(static_cast<Output>(i), true);
        }
    }
    Q_EMIT rows_changed();
}

void CaptionOutputs::stop_lanes() {
    for (Lane& lane : lanes_) {
        stop_lane(lane);
    }
    Q_EMIT rows_changed();
}

void CaptionOutputs::add_caption(quint64 run, const QString& code, const FinishedCaption& caption) {
    // Hidden captions go nowhere, not even later.
    if (hidden_.captions_hidden() || caption.text.trimmed().isEmpty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (run != run_ || !running_) {
        return;
    }
    // When the words were spoken: the capture time of the audio the line came from; when the
    // run could not tell, when its first text arrived.
    const QDateTime spoken =
        caption.spoken.isValid() ? caption.spoken : wall_start_.addMSecs(caption.start.count());
    for (int i = 0; i < count; ++i) {
        Lane& lane = lanes_[i];
        // vMix is skipped because its worker polls the served captions instead of taking lines. An
        // empty code marks a lane that is stopped or has no matching track. Lanes sharing a
        // language each get the line.
        if (i == vmix || lane.code.isEmpty() || lane.code.compare(code, Qt::CaseInsensitive) != 0) {
            continue;
        }
        // Queued while the lock is held, so each worker receives lines in the order they were
        // accepted here.
        QMetaObject::invokeMethod(
            lane.worker, [w = lane.worker, text = caption.text, spoken] { w->line(text, spoken); },
            Qt::QueuedConnection);
    }
}

// Reads the rows without the lock, so it belongs on this object's thread, where worker reports
// change them. Disabled outputs are left out.
QList<OutputRow> CaptionOutputs::rows() const {
    QList<OutputRow> shown;
    for (const Lane& lane : lanes_) {
        if (lane.enabled) {
            shown.append(lane.row);
        }
    }
    return shown;
}
