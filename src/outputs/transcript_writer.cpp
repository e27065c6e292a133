/*
 * Turns the captions of a run into a synced record on disk and later into subtitle and text files.
 * Callers on other threads push begin, caption and end jobs into a queue guarded by one mutex; a
 * single detached worker takes them in order and does the file work. The first caption of a run
 * creates a JSON-lines record, later ones are appended, and the end job, or a following begin,
 * hands the run to make_transcripts and then removes the record. Records still lying in the folder
 * at construction go the same way before the first queued job is taken. Results return to the
 * owner as queued calls on its own thread.
 */
#include "outputs/transcript_writer.h"

#include "outputs/subtitle_cues.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// To the disk, not only to the system: a power cut must not take captions already written.
bool sync_to_disk(int fd) {
#ifdef _WIN32
    return _commit(fd) == 0;
#elif defined(__APPLE__)
    return ::fsync(fd) == 0;
#else
    // Flushes the data and the metadata needed to read it back, such as the new file size, but may
    // skip timestamps, which saves work when this runs after each caption.
    return ::fdatasync(fd) == 0;
#endif
}

QString errno_text(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The record of the run being written: appended to, synced line by line, and written again in
// full when its folder went away under it.
class RecordFile {
  public:
    ~RecordFile() { close(); }
    bool is_open() const { return fd_ >= 0; }
    QString path() const { return path_; }

    // Keeps path_ on purpose: the worker still asks for it after a failed write, to find the old
    // record and remove it once a new one stands. Calling it twice does nothing the second time,
    // since fd_ is then -1.
    void close() {
        if (fd_ >= 0) {
#ifdef _WIN32
            ::_close(fd_);
#else
            ::close(fd_);
#endif
        }
        fd_ = -1;
    }

    // False when the file is no longer at its path (deleted, or its folder was).
    bool still_there() const {
#ifdef _WIN32
        return QFileInfo::exists(path_);
#else
        struct stat at_path {};
        struct stat open_file {};
        // On Unix a deleted file still accepts writes through its open descriptor, so appends
        // would succeed and yet be lost. Comparing inode and device also catches another file put
        // under the same name. The descriptor must be open, so callers check is_open() first.
        return ::stat(QFile::encodeName(path_).constData(), &at_path) == 0 && ::fstat(fd_, &open_file) == 0 &&
               at_path.st_ino == open_file.st_ino && at_path.st_dev == open_file.st_dev;
#endif
    }

    // Makes the record under a free name in `folder` and writes `content` into it.
    bool create(const QString& folder, const QString& base, const QByteArray& content, QString* error) {
        // One object holds one descriptor at a time; the previous record is closed here but not
        // deleted.
        close();
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        // Tries "base", then "base (2)", up to "base (999)". Creating with the exclusive flag
        // tests and takes the name in one step, so no other process can slip in between. Only
        // EEXIST moves on to the next number; another error, such as a missing permission, would
        // meet each name alike and ends the search.
        for (int n = 1; n < 1000; ++n) {
            const QString name = n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
            const QString path = QDir(folder).filePath(name + QStringLiteral(".jsonl"));
            const QByteArray native = QFile::encodeName(path);
#ifdef _WIN32
            const int fd =
                ::_open(native.constData(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_APPEND | _O_BINARY, 0600);
#else
            // O_EXCL also refuses a name a dangling link holds.
            const int fd =
                ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
#endif
            if (fd < 0) {
                if (errno == EEXIST) {
                    continue;
                }
                *error = QStringLiteral("%1 — %2").arg(errno_text(errno), folder);
                return false;
            }
            // Both members are set before the write because write_all uses fd_ for the data and
            // path_ for its error text.
            fd_ = fd;
            path_ = path;
            // A record that could not be written whole is removed again, so that the next start
            // does not find half of one. path_ still holds the removed name afterwards.
            if (!write_all(content, error)) {
                close();
                QFile::remove(path);
                return false;
            }
            return true;
        }
        *error = QStringLiteral("no free file name — %1").arg(folder);
        return false;
    }

    // Appends and syncs; a failed write is taken back so the record stays whole lines.
    bool append(const QByteArray& bytes, QString* error) {
#ifdef _WIN32
        const long long before = ::_lseeki64(fd_, 0, SEEK_END);
#else
        // Remembers the length before the write so that a failure can be undone. With 500 bytes in
        // the file and a line of 120 of which 70 fit, the file is cut back to 500. A failed sync
        // is undone the same way, even though the bytes were accepted.
        const off_t before = ::lseek(fd_, 0, SEEK_END);
#endif
        if (write_all(bytes, error)) {
            return true;
        }
#ifdef _WIN32
        ::_chsize_s(fd_, before);
#else
        if (before >= 0 && ::ftruncate(fd_, before) != 0) {
            // The next line starts after a cut one; the reader skips what it cannot read.
        }
#endif
        return false;
    }

  private:
    // Success means written and synced, not merely handed to the system. `error` is set only on
    // failure.
    bool write_all(const QByteArray& bytes, QString* error) {
        const char* data = bytes.constData();
        qsizetype left = bytes.size();
        // One write may take fewer bytes than asked, for instance on a nearly full disk, so the
        // loop goes on from where the last one stopped. An interrupted call (EINTR) wrote nothing
        // and is simply repeated.
        while (left > 0) {
#ifdef _WIN32
            const int n = ::_write(fd_, data, static_cast<unsigned>(left));
#else
            const ssize_t n = ::write(fd_, data, static_cast<size_t>(left));
#endif
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // A short write is followed by this one, which says why (ENOSPC, EDQUOT…).
                *error = QStringLiteral("%1 — %2").arg(errno_text(errno), QFileInfo(path_).absolutePath());
                return false;
            }
            data += n;
            left -= n;
        }
        if (!sync_to_disk(fd_)) {
            *error = QStringLiteral("%1 — %2").arg(errno_text(errno), QFileInfo(path_).absolutePath());
            return false;
        }
        return true;
    }

    int fd_ = -1;
    QString path_;
};

bool name_taken(const QString& path) {
    const QFileInfo info(path);
    // exists() follows a link; a link that leads nowhere takes the name all the same.
    return info.exists() || info.isSymLink();
}

bool write_whole(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    // The name was free: write it, never follow whatever may have come to stand there.
    file.setDirectWriteFallback(false);
    // QSaveFile writes to a temporary file and moves it to `path` in commit(). If opening or
    // writing fails, the chain stops before commit() and the temporary is discarded with the
    // object, so a partial file never appears under the final name.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("%1 — %2").arg(file.errorString(), QFileInfo(path).absolutePath());
        return false;
    }
    return true;
}

// A free base name for a group of files ("… German", "… German (2)", …).
QString free_base(const QDir& dir, const QString& base, const QStringList& suffixes) {
    // A number counts as free only when it is free for each suffix, so the files of a group keep
    // one base name. If only "X.vtt" exists, the .srt, .vtt and .txt are all named "X (2)". The
    // result is a full path without a suffix.
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
        if (std::none_of(suffixes.begin(), suffixes.end(),
                         [&](const QString& s) { return name_taken(dir.filePath(name + s)); })) {
            return dir.filePath(name);
        }
    }
}

} // namespace

QString one_line(const QString& text) {
    // Trims both ends as well: "  a\n b " becomes "a b".
    return text.simplified();
}

QString transcript_name(const QDateTime& start, const QString& language) {
    // Hours and minutes are joined by a hyphen because a colon is not allowed in Windows file
    // names. Seconds are left out, so two runs begun in the same minute get the same name and
    // free_base has to number the second.
    QString name = start.toString(QStringLiteral("yyyy-MM-dd HH-mm")) + QLatin1Char(' ') + language;
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
    // Runs over the whole name, so a language called "A/B" becomes "A-B" instead of pointing into
    // a subfolder.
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

QString records_folder(const QString& folder) {
    // Lies inside the transcripts folder, so deleting that folder takes the open record with it;
    // the worker checks for this before each append. The leading dot hides it in ordinary listings
    // on Unix-like systems.
    return QDir(folder).filePath(QStringLiteral(".unfinished"));
}

// The keys written here are the ones read_record asks for, so the two must change together. The
// offset is in seconds from UTC and lets the reader show the clock time of the place where the run
// was made.
QByteArray record_header(const QDateTime& wall_start, const QList<HistoryTrack>& tracks) {
    nlohmann::json header = nlohmann::json::object();
    header["start"] = wall_start.toString(Qt::ISODateWithMs).toStdString();
    header["offset"] = wall_start.offsetFromUtc();
    nlohmann::json list = nlohmann::json::array();
    for (const HistoryTrack& t : tracks) {
        list.push_back({{"code", t.code.toStdString()}, {"name", t.name.toStdString()}});
    }
    header["tracks"] = std::move(list);
    return QByteArray::fromStdString(header.dump()) + '\n';
}

QByteArray record_line(const QString& code, const FinishedCaption& caption) {
    nlohmann::json line = {{"code", code.toStdString()},         {"seq", caption.seq},
                           {"text", caption.text.toStdString()}, {"start", caption.start.count()},
                           {"end", caption.end.count()},         {"withheld", caption.withheld}};
    // dump() without an indent gives a single line and escapes line breaks inside the text, so the
    // newline added here is the only one. read_record relies on that when it splits at newlines.
    return QByteArray::fromStdString(line.dump()) + '\n';
}

// The header decides whether this is a record at all: a missing key, a wrong type or broken JSON
// throws and gives nullopt. Caption lines are judged one by one instead, so a bad one costs only
// itself.
std::optional<RecordedRun> read_record(const QByteArray& content) {
    const QList<QByteArray> lines = content.split('\n');
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    RecordedRun run;
    try {
        const nlohmann::json header = nlohmann::json::parse(lines.front().toStdString());
        run.wall_start = QDateTime::fromString(QString::fromStdString(header.at("start").get<std::string>()),
                                               Qt::ISODateWithMs);
        // A header without an offset is still accepted; the start then stays as parsed.
        if (header.contains("offset")) {
            run.wall_start = run.wall_start.toOffsetFromUtc(header.at("offset").get<int>());
        }
        for (const auto& t : header.at("tracks")) {
            run.tracks.append({QString::fromStdString(t.at("code").get<std::string>()),
                               QString::fromStdString(t.at("name").get<std::string>())});
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A start text that cannot be parsed gives an invalid date rather than an exception, so the
    // catch above does not cover it.
    if (!run.wall_start.isValid()) {
        return std::nullopt;
    }
    // A whole record ends in a newline, so the split leaves an empty last piece; it fails to parse
    // and is skipped like a damaged line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // The line a crash cut short, or a damaged one, is left out; the rest stands.
        try {
            const nlohmann::json line = nlohmann::json::parse(lines[i].toStdString());
            FinishedCaption c;
            c.seq = line.at("seq").get<qint64>();
            c.text = QString::fromStdString(line.at("text").get<std::string>());
            c.start = std::chrono::milliseconds(line.at("start").get<qint64>());
            c.end = std::chrono::milliseconds(line.at("end").get<qint64>());
            c.withheld = line.value("withheld", false);
            // Comes last in the block: a line lacking a field throws before anything is stored, so
            // neither a half-filled caption nor an empty track entry is left behind.
            run.captions[QString::fromStdString(line.at("code").get<std::string>())].append(c);
        } catch (const std::exception&) {
            continue;
        }
    }
    return run;
}

// Goes through the tracks of the header, not the keys of the caption map, so captions under a code
// the header does not name produce no file. A run without captions makes nothing and still returns
// true, which lets the caller drop its record.
bool make_transcripts(const RecordedRun& run, const QString& folder, QStringList* made, QString* error) {
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    const QDir dir(folder);
    const auto captions_of = [&](const QString& code) {
        const auto it = run.captions.find(code);
        return it == run.captions.end() ? QList<FinishedCaption>{} : it->second;
    };
    const QList<FinishedCaption> original = captions_of(ORIGINAL_TRACK);
    const auto write = [&](const QString& path, const QByteArray& bytes) {
        if (!write_whole(path, bytes, error)) {
            return false;
        }
        made->append(path);
        return true;
    };
    const QStringList three{QStringLiteral(".srt"), QStringLiteral(".vtt"), QStringLiteral(".txt")};
    for (const HistoryTrack& track : run.tracks) {
        const QList<FinishedCaption> captions = captions_of(track.code);
        if (captions.isEmpty()) {
            continue;
        }
        const bool is_original = track.code == ORIGINAL_TRACK;
        // "und" is the standard language tag for an undetermined language; the original track's
        // own code is an internal marker, not a language.
        const QString vtt_code = is_original ? QStringLiteral("und") : track.code;
        const int line_chars = subtitle_line_chars(track.code);
        // The .srt and .vtt are made from the same cue list and so agree in text and timing, while
        // the .txt is built from the captions themselves.
        const QList<SubtitleCue> cues = subtitle_cues(captions, line_chars);
        const QString base = free_base(dir, transcript_name(run.wall_start, track.name), three);
        if (!write(base + QStringLiteral(".srt"), srt_file(cues)) ||
            !write(base + QStringLiteral(".vtt"), vtt_file(cues, vtt_code)) ||
            !write(base + QStringLiteral(".txt"), txt_file(captions, run.wall_start))) {
            return false;
        }
        if (is_original || original.isEmpty()) {
            continue;
        }
        // The speaker's words above the translation: the lines of the wider of the two scripts.
        const QList<SubtitleCue> both =
            bilingual_cues(original, captions, std::min(line_chars, subtitle_line_chars(QString())));
        if (both.isEmpty()) {
            continue;
        }
        const QStringList two{QStringLiteral(".srt"), QStringLiteral(".vtt")};
        // The pair gets its own search for a free name with only its two suffixes, so its number
        // may differ from that of the three files above.
        const QString pair =
            free_base(dir, transcript_name(run.wall_start, QStringLiteral("Original + ") + track.name), two);
        if (!write(pair + QStringLiteral(".srt"), srt_file(both)) ||
            !write(pair + QStringLiteral(".vtt"), vtt_file(both, track.code))) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Each job carries the run number it was queued for, so the worker can tell late captions or ends
// of an earlier run from those of the current one.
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

// What the writer and its worker share. The worker holds its own shared_ptr, so this outlives the
// writer while queued work is finished. `mutex` guards every other member; `wake` tells the worker
// of new jobs or of stopping, `idle` tells waiters that the queue has run dry.
struct TranscriptWriter::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Job> jobs;
    bool busy = true; // until the records a crash left are made into files
    bool stopping = false;
    bool enabled = true;
    // Cleared by the writer's destructor; the worker reports only while it is set.
    QPointer<TranscriptWriter> owner;

    // Takes the mutex itself, so it must not be called while the mutex is held. Holding it keeps
    // the writer's destructor from completing between the check of owner and the posting of the
    // call. The call then runs on the owner's thread, where the pointer is checked again because
    // the owner may have gone in the meantime.
    void report(const std::function<void(TranscriptWriter*)>& what) {
        std::lock_guard lock(mutex);
        if (TranscriptWriter* o = owner.data()) {
            QMetaObject::invokeMethod(
                o,
                [p = QPointer<TranscriptWriter>(o), what] {
                    if (p) {
                        what(p.data());
                    }
                },
                Qt::QueuedConnection);
        }
    }
};

namespace {

// The worker's state for the current run, touched by no other thread. It holds the captions twice:
// `recorded` for making the files at the end, `content` as the exact bytes of the record.
struct Run {
    quint64 id = 0;
    RecordedRun recorded;
    QByteArray content; // the whole record so far, to write again where the file went away
    // Its keys decide which track codes are accepted; it is empty for a run begun with transcripts
    // off, so that run's captions are dropped.
    std::map<QString, QString> names;
    // Held by pointer so that a Run can be moved. A copied RecordFile would share the descriptor,
    // and the first destructor would close it under the other.
    std::unique_ptr<RecordFile> file = std::make_unique<RecordFile>();
    bool failing = false;
};

} // namespace

TranscriptWriter::TranscriptWriter(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    // The thread captures the shared state and the folder by value and never `this`, since it is
    // detached and may go on after the writer is destroyed.
    std::thread([shared = shared_, folder = folder_] {
        Run run;
        const auto note = [&](const QString& why) {
            const QString text =
                QStringLiteral("%1 not written: %2 — captions go on").arg(TRANSCRIPT_NOTE_PREFIX, why);
            shared->report([text](TranscriptWriter* w) { Q_EMIT w->write_failed(text); });
        };
        // One note when writing starts to fail, none while it goes on failing.
        const auto fail = [&](const QString& why) {
            // If captions 5 and 6 fail and 7 succeeds, there is one note, at 5; the success clears
            // the flag, so a failure at 8 is told again.
            if (!run.failing) {
                run.failing = true;
                note(why);
            }
        };
        const auto finish = [&](const RecordedRun& recorded, const QString& record_path) {
            QStringList made;
            QString error;
            if (!make_transcripts(recorded, folder, &made, &error)) {
                // The record stays: the next start makes the files from it.
                note(error);
                return;
            }
            // The record goes only after the files are made, so a crash in between leaves it for
            // the next start. The path is empty when no record is open.
            if (!record_path.isEmpty()) {
                QFile::remove(record_path);
            }
            if (!made.isEmpty()) {
                shared->report([made](TranscriptWriter* w) { Q_EMIT w->files_made(made); });
            }
        };
        // Runs a crash ended: their files are made now.
        const QDir records(records_folder(folder));
        // The list is complete before the loop starts, so removing records along the way does not
        // disturb it. Names begin with the start time, so sorting by name takes older runs first.
        for (const QString& name : records.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
            QFile file(records.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            // A file whose header cannot be read is passed over and stays where it is.
            if (const std::optional<RecordedRun> recorded = read_record(file.readAll())) {
                finish(*recorded, file.fileName());
            }
        }
        for (;;) {
            Job job;
            {
                std::unique_lock lock(shared->mutex);
                // An empty queue here means the last job is fully handled, its disk work included,
                // since jobs are carried out before the loop returns to this point.
                if (shared->jobs.empty()) {
                    shared->busy = false;
                    shared->idle.notify_all();
                }
                shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
                // The wait ends with an empty queue only when stopping, so jobs queued before the
                // writer was destroyed are still carried out. A run without an end by then keeps
                // its record, and the next start makes its files.
                if (shared->jobs.empty()) {
                    return;
                }
                // Set under the same lock that takes the job out; otherwise wait_until_written
                // could see an empty queue and an idle worker while this job is still ahead.
                shared->busy = true;
                job = std::move(shared->jobs.front());
                shared->jobs.pop_front();
            }
            if (auto* begin = std::get_if<BeginJob>(&job)) {
                // A run that never got its end (there is always one; still) is made now.
                if (!run.recorded.captions.empty()) {
                    // The path is read before close(), after which is_open() is false. Closing
                    // comes before finish() because Windows does not delete a file that is open
                    // this way.
                    const QString path = run.file->is_open() ? run.file->path() : QString();
                    run.file->close();
                    finish(run.recorded, path);
                }
                // Dropping the old Run also clears `failing`, so a new run reports its own first
                // failure.
                run = Run{};
                run.id = begin->run;
                run.recorded.wall_start = begin->wall_start;
                run.recorded.tracks = begin->tracks;
                run.content = record_header(begin->wall_start, begin->tracks);
                for (const HistoryTrack& t : std::as_const(begin->tracks)) {
                    run.names[t.code] = t.name;
                }
            } else if (auto* caption = std::get_if<CaptionJob>(&job)) {
                // Drops captions of another run, and codes that were not among the tracks at the
                // start, before they reach memory or disk.
                if (caption->run != run.id || run.names.count(caption->code) == 0) {
                    continue;
                }
                run.recorded.captions[caption->code].append(caption->caption);
                const QByteArray line = record_line(caption->code, caption->caption);
                // Added before the disk is tried, so `content` also holds the lines whose write
                // failed and a record made anew brings them back.
                run.content += line;
                QString error;
                bool ok = false;
                if (run.file->is_open() && run.file->still_there()) {
                    ok = run.file->append(line, &error);
                } else {
                    // The first caption makes the record (a run without words leaves none);
                    // a record whose folder went away is made anew, whole.
                    const QString old = run.file->path();
                    ok = run.file->create(
                        records_folder(folder),
                        run.recorded.wall_start.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")), run.content,
                        &error);
                    // After a failed append the old record may still hold its name, so the new one
                    // is made as "… (2)". The old one is removed only once the new one is synced,
                    // so one readable copy exists throughout. When the folder had gone, the name
                    // is free again, both paths are equal and nothing may be removed.
                    if (ok && !old.isEmpty() && old != run.file->path()) {
                        QFile::remove(old);
                    }
                }
                if (!ok) {
                    // Taken back, the line is only in memory: the next caption writes the
                    // record anew, whole, so a crash after it still finds every caption.
                    run.file->close();
                    fail(error);
                    continue;
                }
                run.failing = false;
                shared->report([code = caption->code, seq = caption->caption.seq](TranscriptWriter* w) {
                    Q_EMIT w->written(code, seq);
                });
            } else if (auto* end = std::get_if<EndJob>(&job)) {
                // An end that arrives for a run already closed by a later begin does not match and
                // is ignored.
                if (end->run == run.id) {
                    const QString path = run.file->is_open() ? run.file->path() : QString();
                    run.file->close();
                    if (!run.recorded.captions.empty()) {
                        finish(run.recorded, path);
                    }
                    run = Run{};
                }
            }
        }
    }).detach();
}

// Does not wait for the worker, so a slow disk cannot hold it up. Whoever needs the files finished
// before the process exits must call wait_until_written first.
TranscriptWriter::~TranscriptWriter() {
    std::lock_guard lock(shared_->mutex);
    // Cleared by hand because QPointer resets itself only in the QObject destructor, which runs
    // after this one; until then a report could still reach a half-destroyed writer.
    shared_->owner.clear();
    shared_->stopping = true;
    shared_->wake.notify_all();
}

void TranscriptWriter::set_enabled(bool enabled) {
    std::lock_guard lock(shared_->mutex);
    shared_->enabled = enabled;
}

bool TranscriptWriter::wait_until_written(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    // Both conditions are needed: a job just queued leaves `busy` false until the worker wakes,
    // and a job just taken leaves the queue empty. Returns false on timeout. A run still open does
    // not count as work, so end_run must be queued first for its files to be included.
    return shared_->idle.wait_for(lock, timeout, [&] { return !shared_->busy && shared_->jobs.empty(); });
}

void TranscriptWriter::begin_run(quint64 run, const QList<HistoryTrack>& tracks,
                                 const QDateTime& wall_start) {
    std::lock_guard lock(shared_->mutex);
    // A run with transcripts off has no tracks to write; it still closes the last run's files.
    shared_->jobs.push_back(BeginJob{run, shared_->enabled ? tracks : QList<HistoryTrack>{}, wall_start});
    shared_->wake.notify_one();
}

void TranscriptWriter::add(quint64 run, const QString& code, const FinishedCaption& caption) {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(CaptionJob{run, code, caption});
    // Waking one thread is enough, as only the worker waits on `wake`.
    shared_->wake.notify_one();
}

void TranscriptWriter::end_run(quint64 run) {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(EndJob{run});
    shared_->wake.notify_one();
}
