/*
 * Turns finished captions into paired .srt and .txt files, on a detached worker thread fed by a
 * queue of jobs. The public slots push begin, caption and end jobs under the mutex in `Shared`;
 * the worker takes them in order, keeps the state of one run at a time and opens a pair of files
 * per track at its first caption. Results travel back as queued calls on the writer object. A run
 * must be begun before its captions are added, since the worker drops a caption whose run or track
 * it does not know.
 */
#include "outputs/transcript_writer.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

struct Clock {
    qint64 hours, minutes, seconds, millis;
};

// A negative time counts as zero. 3723456 ms gives 1 h, 62 % 60 = 2 min, 3723 % 60 = 3 s and 456
// ms. Hours are not wrapped at 24, so a long run keeps counting up.
Clock split(std::chrono::milliseconds t) {
    const qint64 ms = std::max<qint64>(0, t.count());
    return {ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
}

// To the disk, not only to the system: a power cut must not take captions already written.
bool sync_to_disk(QFile& file) {
    // What Qt holds goes to the system first, because the calls below sync only what the system
    // already has.
    if (!file.flush()) {
        return false;
    }
#ifdef _WIN32
    return _commit(file.handle()) == 0;
#elif defined(__APPLE__)
    return ::fsync(file.handle()) == 0;
#else
    // fdatasync may leave out metadata such as file times, but it still stores the new size,
    // without which the appended bytes could not be read back.
    return ::fdatasync(file.handle()) == 0;
#endif
}

// Either the whole of `bytes` is on the disk and the result is true, or the file is cut back to
// its earlier size and the result is false. `error` may be null.
bool append_bytes(QFile& file, const QByteArray& bytes, QString* error) {
    const qint64 size_before = file.size();
    if (file.write(bytes) == bytes.size() && sync_to_disk(file)) {
        return true;
    }
    // The error text is taken before the file is cut back, as further calls on the file can
    // replace it.
    if (error != nullptr) {
        *error = file.errorString();
    }
    // A half-written cue would break every reader of the file: take it back.
    file.resize(size_before);
    // Cutting the file does not move the write position, so it is set to the new end for the next
    // caption.
    file.seek(size_before);
    return false;
}

} // namespace

QString srt_timestamp(std::chrono::milliseconds t) {
    const Clock c = split(t);
    return QStringLiteral("%1:%2:%3,%4")
        .arg(c.hours, 2, 10, QLatin1Char('0'))
        .arg(c.minutes, 2, 10, QLatin1Char('0'))
        .arg(c.seconds, 2, 10, QLatin1Char('0'))
        .arg(c.millis, 3, 10, QLatin1Char('0'));
}

// Milliseconds are cut off, not rounded: 1999 ms gives [00:00:01].
QString txt_timestamp(std::chrono::milliseconds t) {
    const Clock c = split(t);
    return QStringLiteral("[%1:%2:%3]")
        .arg(c.hours, 2, 10, QLatin1Char('0'))
        .arg(c.minutes, 2, 10, QLatin1Char('0'))
        .arg(c.seconds, 2, 10, QLatin1Char('0'));
}

QString one_line(const QString& text) {
    return text.simplified();
}

// An end before the start is raised to the start, so a cue never runs backwards: start 5000 ms
// with end 4200 ms gives 00:00:05,000 on both sides of the arrow.
QByteArray srt_cue(qint64 number, const FinishedCaption& caption) {
    const auto end = std::max(caption.start, caption.end);
    return (QString::number(number) + QLatin1Char('\n') + srt_timestamp(caption.start) +
            QStringLiteral(" --> ") + srt_timestamp(end) + QLatin1Char('\n') + one_line(caption.text) +
            QStringLiteral("\n\n"))
        .toUtf8();
}

QByteArray txt_line(const FinishedCaption& caption) {
    return (txt_timestamp(caption.start) + QLatin1Char(' ') + one_line(caption.text) + QLatin1Char('\n')).toUtf8();
}

// The time is written with a hyphen because a colon is among the characters replaced below. The
// language name goes through the same replacement, so "A/B" becomes "A-B" and cannot point into
// another folder. Two runs within one minute get the same name here; TranscriptFiles::open tells
// them apart by a number.
QString transcript_name(const QDateTime& start, const QString& language) {
    QString name = start.toString(QStringLiteral("yyyy-MM-dd HH-mm")) + QLatin1Char(' ') + language;
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
    name.replace(unsafe, QStringLiteral("-"));
    return name;
}

QString transcripts_folder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) {
        documents = QDir::homePath() + QStringLiteral("/Documents");
    }
    return documents + QStringLiteral("/Vannor Live");
}

bool TranscriptFiles::open(const QString& folder, const QString& base_name, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot create the folder %1").arg(folder);
        }
        return false;
    }
    const QDir dir(folder);
    // Both names must be free before either is used, so the two files of a track share one suffix:
    // if only "X.txt" exists, the pair becomes "X (2).srt" and "X (2).txt". The search ends after
    // "(99)".
    for (int n = 1; n < 100; ++n) {
        const QString base = n == 1 ? base_name : QStringLiteral("%1 (%2)").arg(base_name).arg(n);
        const QString srt = dir.filePath(base + QStringLiteral(".srt"));
        const QString txt = dir.filePath(base + QStringLiteral(".txt"));
        if (QFile::exists(srt) || QFile::exists(txt)) {
            continue;
        }
        srt_.setFileName(srt);
        txt_.setFileName(txt);
        // NewOnly: an earlier run's file is never opened, let alone rewritten. Unbuffered: a
        // failed write leaves nothing behind in a buffer, so taking it back holds.
        if (srt_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::NewOnly | QIODevice::Unbuffered) &&
            txt_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            cues_ = 0;
            return true;
        }
        // Which of the two failed is read from isOpen, so this has to come before the close calls.
        if (error != nullptr) {
            *error = srt_.isOpen() ? txt_.errorString() : srt_.errorString();
        }
        srt_.close();
        txt_.close();
        return false;
    }
    if (error != nullptr) {
        *error = QStringLiteral("no free file name");
    }
    return false;
}

bool TranscriptFiles::append(const FinishedCaption& caption, QString* error) {
    if (!is_open()) {
        if (error != nullptr) {
            *error = QStringLiteral("the file is not open");
        }
        return false;
    }
    // The cue number advances once the cue is on disk and before the .txt is tried. A cue that was
    // taken back therefore leaves its number to the next one, and a failed .txt line cannot make a
    // number appear twice in the .srt.
    if (!append_bytes(srt_, srt_cue(cues_ + 1, caption), error)) {
        return false;
    }
    ++cues_;
    return append_bytes(txt_, txt_line(caption), error);
}

// ---------------------------------------------------------------------------------------------

namespace {

// The jobs carry copies of what they need, so the worker reads nothing that belongs to the calling
// thread. Each names its run, which lets the worker recognise jobs that do not belong to the
// current one.
struct BeginJob {
    quint64 run;
    QList<HistoryTrack> tracks;
    QDateTime wall_start;
};
struct CaptionJob {
    quint64 run;
    QString code;
    FinishedCaption caption;
};
struct EndJob {
    quint64 run;
};
using Job = std::variant<BeginJob, CaptionJob, EndJob>;

} // namespace

// State common to the writer and its worker, held by shared_ptr on both sides so that it outlives
// whichever ends first. `mutex` guards the fields below it.
struct TranscriptWriter::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    bool enabled = true;
    // Cleared by the writer's destructor; the worker reports only while it is set.
    QPointer<TranscriptWriter> owner;

    // The destructor clears `owner` under the same mutex, so the object cannot go away between the
    // test and the posting of the call. `what` runs later on the owner's thread, without this lock
    // held.
    void report(const std::function<void(TranscriptWriter*)>& what) {
        std::lock_guard lock(mutex);
        if (TranscriptWriter* o = owner.data()) {
            QMetaObject::invokeMethod(
                o, [p = QPointer<TranscriptWriter>(o), what] {
                    if (p) {
                        what(p.data());
                    }
                },
                Qt::QueuedConnection);
        }
    }
};

TranscriptWriter::TranscriptWriter(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    // The thread captures copies of the shared state and the folder, never `this`, because it may
    // still be writing after the writer has been destroyed.
    std::thread([shared = shared_, folder = folder_] {
        struct Run {
            quint64 id = 0;
            QDateTime wall_start;
            std::map<QString, QString> names; // code -> language name
            std::map<QString, TranscriptFiles> files;
            bool reported = false;
        };
        Run run;
        // Tells the user about the first failure of a run and keeps quiet about later ones, which
        // could otherwise come with every caption. The flag is part of `Run`, so a new run can
        // report again.
        auto fail = [&](const QString& why) {
            if (run.reported) {
                return;
            }
            run.reported = true;
            const QString text = QStringLiteral("🟡 Transcript not written: %1 — captions go on").arg(why);
            shared->report([text](TranscriptWriter* w) { Q_EMIT w->write_failed(text); });
        };
        for (;;) {
            Job job;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
                // Stopping ends the loop only once the queue is empty; until then the remaining
                // jobs are taken as usual.
                if (shared->jobs.empty()) {
                    return;
                }
                // The job is moved out and the lock released before any file work, so a slow disk
                // does not block the slots.
                job = std::move(shared->jobs.front());
                shared->jobs.pop_front();
            }
            if (auto* begin = std::get_if<BeginJob>(&job)) {
                // Replacing the state destroys the previous run's files, which closes them even if
                // no end job came.
                run = Run{};
                run.id = begin->run;
                run.wall_start = begin->wall_start;
                for (const HistoryTrack& t : std::as_const(begin->tracks)) {
                    run.names[t.code] = t.name;
                }
            } else if (auto* caption = std::get_if<CaptionJob>(&job)) {
                // Drops captions of another run and of tracks not announced at the start. A run
                // begun with transcripts off has no names, so its captions all end here.
                if (caption->run != run.id || run.names.count(caption->code) == 0) {
                    continue;
                }
                TranscriptFiles& files = run.files[caption->code];
                QString error;
                // Files are made at the first caption, so a run without words leaves none;
                // a failed open is tried again with the next caption.
                if (!files.is_open() &&
                    !files.open(folder, transcript_name(run.wall_start, run.names[caption->code]), &error)) {
                    fail(error);
                    continue;
                }
                if (!files.append(caption->caption, &error)) {
                    fail(error);
                    continue;
                }
                shared->report([code = caption->code, seq = caption->caption.seq](TranscriptWriter* w) {
                    Q_EMIT w->written(code, seq);
                });
            } else if (auto* end = std::get_if<EndJob>(&job)) {
                // An end job for a run that has already been replaced must not close the files of
                // the current one.
                if (end->run == run.id) {
                    run = Run{};
                }
            }
        }
    }).detach();
}

// Does not wait for the worker. Once `owner` is cleared nothing more is posted to this object,
// while the files are still being written.
TranscriptWriter::~TranscriptWriter() {
    std::lock_guard lock(shared_->mutex);
    shared_->owner.clear();
    shared_->stopping = true;
    shared_->wake.notify_all();
}

void TranscriptWriter::set_enabled(bool enabled) {
    std::lock_guard lock(shared_->mutex);
    shared_->enabled = enabled;
}

void TranscriptWriter::begin_run(quint64 run, const QList<HistoryTrack>& tracks, const QDateTime& wall_start) {
    // The setting is read here and nowhere in the worker, so a change made during a run leaves
    // that run as it began.
    std::lock_guard lock(shared_->mutex);
    // A run with transcripts off has no tracks to write; it still closes the last run's files.
    shared_->jobs.push_back(BeginJob{run, shared_->enabled ? tracks : QList<HistoryTrack>{}, wall_start});
    shared_->wake.notify_one();
}

// Nothing is checked here; whether the run and code are known is decided by the worker when the
// job's turn comes.
void TranscriptWriter::add(quint64 run, const QString& code, const FinishedCaption& caption) {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(CaptionJob{run, code, caption});
    shared_->wake.notify_one();
}

void TranscriptWriter::end_run(quint64 run) {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(EndJob{run});
    shared_->wake.notify_one();
}
