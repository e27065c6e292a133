#pragma once

#include "engine/caption_history.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

// "01:02:03,456", the cue time form of .srt files.
QString srt_timestamp(std::chrono::milliseconds t);
// "[01:02:03]", the line mark of .txt transcripts (whole seconds).
QString txt_timestamp(std::chrono::milliseconds t);
// The caption on one line: every line break and run of white space becomes one space, so a
// caption can never end an .srt cue early or split a .txt line.
QString one_line(const QString& text);
// One numbered cue with its blank line after it.
QByteArray srt_cue(qint64 number, const FinishedCaption& caption);
// "[hh:mm:ss] text" and a line end.
QByteArray txt_line(const FinishedCaption& caption);
// "YYYY-MM-DD HH-MM Language" from the run's local start time; characters no file system
// takes are replaced.
QString transcript_name(const QDateTime& start, const QString& language);
// ~/Documents/Vannor Live, or the platform's documents folder.
QString transcripts_folder();

// The .txt and .srt of one track of one run, written by appending only: each caption goes to
// the system and to the disk before the next is taken, so a crash or a power cut costs at
// most the caption being built, and a file is never rewritten.
class TranscriptFiles {
  public:
    // Creates the two files under a name not yet taken ("… German (2).srt" when needed).
    bool open(const QString& folder, const QString& base_name, QString* error);
    bool is_open() const { return srt_.isOpen() && txt_.isOpen(); }
    // Appends one caption to both; a failed write is taken back so the file stays readable.
    bool append(const FinishedCaption& caption, QString* error);
    QString srt_path() const { return srt_.fileName(); }
    QString txt_path() const { return txt_.fileName(); }

  private:
    QFile srt_;
    QFile txt_;
    qint64 cues_ = 0;
};

// Writes every finished caption of a run into its transcripts, on a worker thread of its own
// so a slow disk never holds the session or the UI. The slots may be called from any thread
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

  public Q_SLOTS:
    void begin_run(quint64 run, const QList<HistoryTrack>& tracks, const QDateTime& wall_start);
    void add(quint64 run, const QString& code, const FinishedCaption& caption);
    void end_run(quint64 run);

  Q_SIGNALS:
    // On the UI thread, at most once per run: the amber status line of a failed write.
    void write_failed(const QString& status_text);
    // On the UI thread, after a caption went to disk (tests wait for it).
    void written(const QString& code, qint64 seq);

  private:
    struct Shared;
    QString folder_;
    std::shared_ptr<Shared> shared_;
};
