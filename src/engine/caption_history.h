#pragma once

#include "engine/live_caption.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QString>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// The track of the source language's own words, beside the translation codes ("de", "fr"…).
inline const QString ORIGINAL_TRACK = QStringLiteral("original");
// Finished captions kept per track; older ones are dropped (transcripts keep everything).
inline constexpr int HISTORY_LIMIT = 2000;

// One finished caption of a track, numbered from 1 within its run, with its times counted
// from the run's start. A caption said while captions were hidden is `withheld`: it is not
// numbered (seq 0), not kept for the audience, and goes to the operator's .txt alone.
struct FinishedCaption {
    qint64 seq = 0;
    QString text;
    std::chrono::milliseconds start{0};
    std::chrono::milliseconds end{0};
    bool withheld = false;
    // When its words were spoken (UTC), as far as the run could tell; invalid when it could not.
    QDateTime spoken = {};
};
Q_DECLARE_METATYPE(FinishedCaption)

// A language of the run as the audience and the transcripts name it.
struct HistoryTrack {
    QString code; // translation code, or ORIGINAL_TRACK
    QString name; // "German", "Original"
};
Q_DECLARE_METATYPE(HistoryTrack)

// What one track holds after a sequence number.
struct HistoryPage {
    quint64 run = 0;
    bool known = false;              // the track runs now
    QList<FinishedCaption> captions; // after the asked number, oldest first, at most `limit`
    bool more = false;               // further captions follow those returned
    QString current;                 // the original's caption being built (original track only)
};

// A finished caption longer than `max_chars` code points cut into captions of whole sentences,
// each as long as fits (a sentence longer than that alone is cut between words); their times
// share the caption's by length. One caption of thousands of characters (a burst) reads as
// nobody can read it.
QList<EndedCaption> split_at_sentences(const EndedCaption& caption, int max_chars);

// The words of the source language arrive in fragments without captions of their own: they
// are gathered here and cut into captions the way translations are (turn end, silence gap,
// paging at `max_chars`).
class OriginalAssembly {
  public:
    // Adds a fragment; returns the captions this ended (a gap before it, or a page cut).
    QList<EndedCaption> add(const QString& text, SteadyTime now, int max_chars);
    // The turn ended: the caption so far, if any.
    QList<EndedCaption> finish(SteadyTime now);
    QString current() const { return text_.trimmed(); }
    void clear();

  private:
    QString text_;
    std::optional<SteadyTime> start_;
    std::optional<SteadyTime> last_;
};

// Every finished caption of the current run, per language: the one source the audience page
// and the transcripts read. Lives for the process on the UI thread; captions arrive from
// session threads and pages are read from the caption server's threads, so every access
// takes the one mutex.
class CaptionHistory : public QObject {
    Q_OBJECT
  public:
    explicit CaptionHistory(QObject* parent = nullptr);

    struct RunTrack {
        HistoryTrack track;
        LiveCaption* caption = nullptr;
    };
    // A new run: forgets the last run's captions and follows `tracks` (one per translation,
    // primary first); the primary's caption also carries the original words and the Clear/Show
    // state that hides every language. `censor` masks
    // the original (with the source language's words, as a translation's filter masks its
    // captions with its own). UI thread.
    void begin_run(const QList<RunTrack>& tracks, SteadyTime start, const QDateTime& wall_start,
                   CensorFn censor = {}, int max_chars = 80);
    // The run stopped: what each caption still shows, and the original so far, count as
    // finished; nothing more is taken into this run. UI thread.
    void end_run(SteadyTime now);

    // Any thread.
    void add_caption(const QString& code, const EndedCaption& caption);
    void add_original(const QString& text, SteadyTime now);
    void finish_original(SteadyTime now);

    HistoryPage captions_after(const QString& code, qint64 after, int limit = 200) const;
    // The text of the track's last finished caption ("" when none).
    QString last_text(const QString& code) const;
    // The run's tracks: translations in order, the original last. Empty before the first run.
    QList<HistoryTrack> tracks() const;
    quint64 run() const;
    bool running() const;

  Q_SIGNALS:
    // Emitted on the thread that finished the caption; connect queued to write elsewhere.
    void run_begun(quint64 run, const QList<HistoryTrack>& tracks, const QDateTime& wall_start);
    void caption_finished(quint64 run, const QString& code, const FinishedCaption& caption);
    void run_ended(quint64 run);

  private:
    struct Track {
        HistoryTrack info;
        std::deque<FinishedCaption> captions;
        qint64 next_seq = 1;
    };
    // With the lock held: stores the caption (a withheld one only goes to the signal); an
    // empty text when there was nothing to store.
    FinishedCaption record(Track& track, const EndedCaption& caption, bool withheld);
    void record_original(const QList<EndedCaption>& ended);
    // With the lock held: whether any of [start, end] fell while captions were hidden.
    bool said_while_hidden(const EndedCaption& caption) const;
    void hidden_changed(bool hidden, SteadyTime at);

    mutable std::mutex mutex_;
    std::map<QString, Track> tracks_;
    QList<HistoryTrack> order_;
    QList<QPair<LiveCaption*, QString>> followed_;
    QList<QMetaObject::Connection> connections_;
    OriginalAssembly original_;
    CensorFn censor_;
    int max_chars_ = 80;
    SteadyTime start_{};
    // Clear/Show of the run: the spans captions were hidden, and since when they are now.
    std::vector<std::pair<SteadyTime, SteadyTime>> hidden_spans_;
    std::optional<SteadyTime> hidden_since_;
    quint64 run_ = 0;
    bool open_ = false;
};
