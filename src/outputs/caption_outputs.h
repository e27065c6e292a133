#pragma once

#include "engine/caption_history.h"
#include "engine/live_caption.h"
#include "outputs/caption_handler.h"
#include "outputs/obs_server_controller.h"
#include "outputs/propresenter_client.h"
#include "outputs/relay_publisher.h"
#include "outputs/speech_player.h"
#include "outputs/transcript_writer.h"
#include "settings/credentials_store.h"
#include "settings/settings_record.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <array>
#include <memory>
#include <mutex>

// How one caption output is doing, as its row in the operator window shows it.
enum class OutputState {
    off,       // not enabled, or no run
    ready,     // connected, nothing to send yet
    delivered, // the last caption was taken
    noted,     // delivering, with something the operator should know (the clock is off)
    retrying,  // trying again after a failure
    waiting,   // the peer is there but not taking captions yet (not streaming, meeting not started)
    refused,   // the peer refused (wrong password, bad URL, missing input): no retry storm
};
enum class OutputDot { grey, green, amber, red };

struct OutputRow {
    QString name; // "OBS stream captions"
    OutputState state = OutputState::off;
    QString reason; // what the operator reads beside the dot; never a secret
    QDateTime last_delivery;
};
Q_DECLARE_METATYPE(OutputRow)

// Green: delivered or nothing to send; amber: retrying or waiting; red: refused; grey: off.
OutputDot output_dot(OutputState state);

// What an output's worker gets at the start of a run: its settings, read on the UI thread, and
// the language it follows. Secrets are read by the worker itself from the credentials store.
struct OutputSetup {
    std::shared_ptr<const SettingsRecord> config; // a copy of the settings at the start
    QString language;                             // the language's name ("German")
    QString code;                                 // its translation code, as the run's tracks name it
    QString not_running; // non-empty: the language chosen for this output is not part of the run
};

// One output on its own thread. Everything here runs on that thread; the owner reaches it only
// through queued calls, so a slow peer holds up nothing but its own output.
class CaptionOutputWorker : public QObject {
    Q_OBJECT
  public:
    explicit CaptionOutputWorker(CredentialsStore& credentials) : credentials_(credentials) {}
    // A run begins (or the output's settings changed during one).
    virtual void begin(const OutputSetup& setup) = 0;
    // The run ended: the connection closes, nothing waiting is sent.
    virtual void end() = 0;
    // A finished line of the output's language, with when its words were spoken.
    virtual void line(const QString& text, const QDateTime& spoken) {
        (void)text;
        (void)spoken;
    }

  Q_SIGNALS:
    void row_changed(OutputState state, const QString& reason, const QDateTime& last_delivery);

  protected:
    void report(OutputState state, const QString& reason = {});
    void report_delivered(const QString& reason = {});
    QString secret(const QString& key);
    // A digest of what a setup holds (secrets included), to tell whether a new one changes it.
    static QByteArray setup_fingerprint(const QStringList& parts);
    CredentialsStore& credentials_;
    QByteArray setup_key_; // of the setup running; empty after end()
    QString secret_error_; // why the last secret could not be read (a keychain that did not answer)
    QDateTime last_delivery_;
};

// What the caption outputs read that others own; all of it outlives the outputs.
struct CaptionOutputFeeds {
    const SettingsRecord& config;
    // The primary caption: its Clear/Show hides every output.
    const LiveCaption& hidden;
    // Where the passwords, URLs and keys are kept.
    std::shared_ptr<CredentialsStore> credentials;
    // Where the relay publisher posts (the hosted relay unless a test gives its own).
    QUrl relay_url = QUrl(CLOUD_OVERLAY_URL);
};

// Every output of the captions, for the whole process: the record of what was said (the caption
// history) and the transcripts written from it, ProPresenter, the speech player, the caption
// server (overlay, audience page, /caption), the relay publisher, and the outputs that take a run's
// captions to the broadcast and the platforms: OBS stream captions, the vMix title, the live
// stream's caption ingestion and the meeting's captions. One owner for their start, stop and
// restart, and for the rows the operator window shows; each broadcast output runs on a worker
// thread of its own. A new output is one more member here.
//
// Finished lines (a paged line or a turn's end, the same ones the caption history keeps) go to
// OBS, the stream and the meeting; the current caption (the one the overlay shows) to vMix.
// While captions are hidden nothing is sent.
class CaptionOutputs : public QObject {
    Q_OBJECT
  public:
    enum Output { obs, vmix, stream, meeting, count };

    // Made before the outputs and kept here: `history`, the run's record, which `captions` (the
    // current caption per language, served and published) read too; `propresenter` and `speech`,
    // which the primary's run sends to. Each outlives every output that reads it.
    CaptionOutputs(const CaptionOutputFeeds& feeds, std::unique_ptr<CaptionHistory> history,
                   std::unique_ptr<ProPresenterClient> propresenter, std::unique_ptr<SpeechPlayer> speech,
                   std::shared_ptr<const ServedCaptions> captions, QObject* parent = nullptr);
    ~CaptionOutputs() override;
    CaptionOutputs(const CaptionOutputs&) = delete;
    CaptionOutputs& operator=(const CaptionOutputs&) = delete;

    // The parts, for the wiring and for the outputs' own start, stop and restart below.
    CaptionHistory& history() { return *history_; }
    TranscriptWriter& transcripts() { return transcripts_; }
    ProPresenterClient& propresenter() { return *propresenter_; }
    SpeechPlayer& speech_player() { return *speech_player_; }
    ObsServerController& caption_server() { return caption_server_; }
    RelayPublisher& relay() { return relay_; }
    // What the settings turn on, at start-up: the caption server and the relay.
    void start_at_start_up();

    // CaptionHistory's signals, connected directly: any thread, each returns at once.
    void begin_run(quint64 run, const QList<HistoryTrack>& tracks, const QDateTime& wall_start);
    void add_caption(quint64 run, const QString& code, const FinishedCaption& caption);
    void end_run(quint64 run);
    // UI thread: the settings (or a secret) changed. During a run each enabled output gets the new
    // setup and starts again only if something of its own changed; one turned off stops.
    void restart();

    // UI thread: the rows of the enabled outputs, in a fixed order.
    QList<OutputRow> rows() const;
    const OutputRow& row(Output output) const { return lanes_[output].row; }

  Q_SIGNALS:
    void rows_changed();

  private:
    struct Lane {
        QThread thread;
        CaptionOutputWorker* worker = nullptr;
        OutputRow row;
        bool enabled = false;
        bool started = false;
        QString code; // the language whose lines it takes in the current run; under mutex_
    };
    void start_lanes();
    void stop_lanes();
    // `fresh`: the lane was not running, its row starts over.
    void start_lane(Output output, bool fresh);
    void stop_lane(Lane& lane);
    bool lane_enabled(Output output) const;
    OutputSetup setup_for(Output output) const;

    const SettingsRecord& config_;
    const LiveCaption& hidden_;
    std::shared_ptr<CredentialsStore> credentials_keepalive_; // outlives the workers' threads
    // Before the outputs that read it, so a caption server still winding down never outlives it.
    std::unique_ptr<CaptionHistory> history_;
    TranscriptWriter transcripts_;
    std::unique_ptr<ProPresenterClient> propresenter_;
    std::unique_ptr<SpeechPlayer> speech_player_;
    ObsServerController caption_server_;
    RelayPublisher relay_;
    std::array<Lane, count> lanes_;

    // The run's tracks (primary first) and wall-clock start, read by add_caption on any thread.
    mutable std::mutex mutex_;
    QList<HistoryTrack> tracks_;
    QDateTime wall_start_;
    quint64 run_ = 0;
    bool running_ = false;
};
