#pragma once

#include "engine/caption_history.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

// The start of every note the transcripts put on the status line: a passing amber note, since
// the run itself goes on.
inline const QString TRANSCRIPT_NOTE_PREFIX = QStringLiteral("🟡 Transcript");

// The caption on one line: every line break and run of white space becomes one space.
QString one_line(const QString& text);
// "YYYY-MM-DD HH-MM Language" from the run's local start time; characters no file system
// takes are replaced.
QString transcript_name(const QDateTime& start, const QString& language);
// ~/Documents/Vannor Live, or the platform's documents folder.
QString transcripts_folder();
// Where the records of runs not yet made into files are kept, under the transcripts folder.
QString records_folder(const QString& folder);

// A run as its record holds it: every finished caption of each track, in order.
struct RecordedRun {
    QDateTime wall_start;
    QList<HistoryTrack> tracks;
    std::map<QString, QList<FinishedCaption>> captions; // code -> captions
};
// The record's lines: a header, then one caption a line (JSON).
QByteArray record_header(const QDateTime& wall_start, const QList<HistoryTrack>& tracks);
QByteArray record_line(const QString& code, const FinishedCaption& caption);
// Reads a record; a last line cut short by a crash is left out. Nothing when it is no record.
std::optional<RecordedRun> read_record(const QByteArray& content);

// Makes the files of a run in `folder`, each written whole or not at all: per language the
// .srt, the WebVTT .vtt and the .txt, the original's own three, and "Original + <Language>"
// .srt and .vtt. A name taken by anything (a file, a link that leads nowhere) moves on to
// "… (2)". Returns the paths made; false and `error` when a file could not be written.
bool make_transcripts(const RecordedRun& run, const QString& folder, QStringList* made, QString* error);

// Keeps the record of a run and makes its files, on a worker thread of its own so a slow disk
// never holds the session or the UI. Each finished caption is appended to the run's record and
// synced to the disk before the next is taken, so a crash or a power cut costs at most the
// caption being built; the files a person opens are made from the record when the run ends,
// and at the next start for a run a crash ended. A record whose folder went away mid-run is
// written again in full in the folder made anew. The slots may be called from any thread
// (captions arrive on session threads); they queue and return at once.
class TranscriptWriter : public QObject {
    Q_OBJECT
  public:
    explicit TranscriptWriter(QString folder = transcripts_folder(), QObject* parent = nullptr);
    // Whatever is queued is still written; the worker then ends by itself.
    ~TranscriptWriter() override;

    // Taken at the next run's start: an off setting writes nothing for that run.
    void set_enabled(bool enabled);
    QString folder() const { return folder_; }
    // Waits (at most `timeout`) until everything queued is written and the files of an ended
    // run are made: quitting calls it so the last run's files are whole before the exit.
    bool wait_until_written(std::chrono::milliseconds timeout);

  public Q_SLOTS:
    void begin_run(quint64 run, const QList<HistoryTrack>& tracks, const QDateTime& wall_start);
    void add(quint64 run, const QString& code, const FinishedCaption& caption);
    void end_run(quint64 run);

  Q_SIGNALS:
    // On the UI thread, once each time writing starts to fail: a passing amber note with the
    // reason and the place ("🟡 Transcript not written: No space left on device — /path …").
    void write_failed(const QString& status_text);
    // On the UI thread, after a caption went into the run's record on disk (tests wait for it).
    void written(const QString& code, qint64 seq);
    // On the UI thread, after the files of a run were made (at its end, or at the start after
    // a crash).
    void files_made(const QStringList& paths);

  private:
    struct Shared;
    QString folder_;
    std::shared_ptr<Shared> shared_;
};
