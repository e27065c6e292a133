/*
 * Turns the text of an edit box into a file's bytes and back, and decides whether a save may
 * replace what is on disk. Loading reads the raw bytes, decodes them line by line and keeps both
 * forms. A later save compares the box with the decoded text and, if the operator changed nothing,
 * the disk with the raw bytes. That decision runs on a snapshot, so one path serves both the
 * direct and the queued save. After a queued write, the caller has to report back through `saved`,
 * or the box keeps comparing against the old state.
 */
#include "settings/blocklist_file.h"

#include "common/serial_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <utility>

namespace {

// Text boxes hand back "\n"; a text pasted from elsewhere may still carry CR LF or CR.
QString with_lf_line_ends(QString text) {
    // CR LF goes first: were lone CRs replaced before it, "a\r\nb" would become "a\n\nb", with an
    // extra empty line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    return text;
}

struct DiskState {
    bool exists = false;
    bool readable = false;
    QByteArray bytes;
    QString error;
};

DiskState read_disk_state(const QString& path) {
    DiskState state;
    const QFileInfo info(path);
    // `exists()` follows links, so a link whose target is gone needs the second test. It then
    // counts as a file that cannot be read, not as a missing one.
    state.exists = info.exists() || info.isSymLink();
    if (!state.exists) {
        return state;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.error = file.errorString();
        return state;
    }
    state.bytes = file.readAll();
    state.readable = file.error() == QFileDevice::NoError;
    if (!state.readable) {
        state.error = file.errorString();
    }
    return state;
}

} // namespace

BlocklistText decode_blocklist_bytes(const QByteArray& bytes) {
    BlocklistText result;
    QByteArrayView rest(bytes);
    if (rest.startsWith("\xef\xbb\xbf")) {
        rest = rest.sliced(3);
    }
    result.text.reserve(rest.size());
    while (!rest.isEmpty()) {
        // CR and LF never occur inside a UTF-8 sequence, so lines can be cut on bytes.
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r') {
            ++end;
        }
        const QByteArrayView line = rest.first(end);
        // A fresh decoder for each line confines an error to that line. Stateless makes a sequence
        // cut off by the line's end an error instead of a wait for more bytes: "caf" plus the byte
        // E9 fails here and is read as Latin-1 "café". ConvertInitialBom keeps a U+FEFF at a
        // line's start, which each new decoder would otherwise drop.
        QStringDecoder utf8(QStringConverter::Utf8,
                            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        const QString decoded = utf8.decode(line);
        if (utf8.hasError()) {
            result.text += QString::fromLatin1(line);
            result.latin1_lines = true;
        } else {
            result.text += decoded;
        }
        // CR LF takes two rounds: the CR ends the line, then the LF ends an empty one, so both
        // bytes come out unchanged. The last line may have no end.
        if (end < rest.size()) {
            result.text += QLatin1Char(rest[end]);
            ++end;
        }
        rest = rest.sliced(end);
    }
    return result;
}

QByteArray blocklist_file_bytes(const QString& box_text) {
    // For example, "  spam\r\neggs \n\n" becomes "spam\neggs", then gets its single closing line
    // end below.
    QString text = with_lf_line_ends(box_text).trimmed();
    if (!text.isEmpty()) {
        text += u'\n';
    }
#ifdef Q_OS_WIN
    // Works only because the text holds bare LFs by now; a CR LF left in it would turn into CR CR
    // LF.
    text.replace(QChar(u'\n'), QStringLiteral("\r\n"));
#endif
    return text.toUtf8();
}

bool save_blocklist_text(const QString& box_text, const QString& path) {
    try {
        const QByteArray bytes = blocklist_file_bytes(box_text);
        // No special permissions: a new file gets the usual mode, an existing one keeps its own.
        return write_file_atomically(path, bytes, FileAccess::Usual);
    } catch (...) {
        return false;
    }
}

BlocklistLoad load_blocklist_text(const QString& path) {
    BlocklistLoad result;
    try {
        const DiskState disk = read_disk_state(path);
        if (!disk.exists) {
            return result;
        }
        result.raw = disk.bytes;
        if (!disk.readable) {
            result.outcome = BlocklistLoad::Outcome::Failed;
            result.error = disk.error;
            return result;
        }
        BlocklistText decoded = decode_blocklist_bytes(disk.bytes);
        result.outcome = BlocklistLoad::Outcome::Loaded;
        result.text = with_lf_line_ends(std::move(decoded.text));
        result.latin1_lines = decoded.latin1_lines;
    } catch (...) {
        // The whole result is replaced, so no half-filled text or bytes go out with the failure.
        result =
            BlocklistLoad{BlocklistLoad::Outcome::Failed, {}, {}, false, QStringLiteral("out of memory")};
    }
    return result;
}

BlocklistBox::BlocklistBox(QString path) : path_(std::move(path)) {}

QString BlocklistBox::load() {
    const BlocklistLoad loaded = load_blocklist_text(path_);
    outcome_ = loaded.outcome;
    loaded_text_ = loaded.text;
    disk_bytes_ = loaded.raw;
    // True after a failed load too: the file is there, only its words are unknown.
    disk_exists_ = loaded.outcome != BlocklistLoad::Outcome::Missing;
    edited_ = false;
    latin1_lines_ = loaded.latin1_lines;
    load_error_ = loaded.error;
    return loaded_text_;
}

bool BlocklistBox::edited(const QString& box_text) const {
    // The flag stays set even when the operator types something and takes it back. The comparison
    // catches changes that were never reported through `mark_edited`; it needs LF ends on both
    // sides.
    return edited_ || with_lf_line_ends(box_text) != loaded_text_;
}

BlocklistBox::SaveJob BlocklistBox::save_job(const QString& box_text) const {
    return SaveJob{path_, box_text, load_failed(), edited(box_text), disk_exists_, disk_bytes_};
}

bool BlocklistBox::SaveJob::run() const {
    try {
        if (load_failed) {
            // The box never showed the file's words; writing it would wipe them. Once the file
            // is gone there is nothing left to lose.
            const QFileInfo info(path);
            if (info.exists() || info.isSymLink()) {
                return false;
            }
        } else if (!edited) {
            // Someone (the operator in the external editor) changed the file after we read it
            // and the box holds nothing new: the file's version is the one to keep. A file we
            // cannot read now cannot be shown to be unchanged.
            const DiskState now = read_disk_state(path);
            // Refuses when the file appeared, vanished, became unreadable or differs in any byte.
            // An unchanged file is still written, which is how Latin-1 lines become UTF-8 without
            // an edit.
            if (now.exists != disk_exists || (now.exists && (!now.readable || now.bytes != disk_bytes))) {
                return false;
            }
        }
        return save_blocklist_text(box_text, path);
    } catch (...) {
        return false;
    }
}

void BlocklistBox::saved(const QString& box_text) {
    try {
        outcome_ = BlocklistLoad::Outcome::Loaded;
        // Kept untrimmed, as the box shows it, while the bytes below are the trimmed form on disk.
        // If the operator typed on during a queued save, the box differs from this text and still
        // counts as edited, although the flag is cleared.
        loaded_text_ = with_lf_line_ends(box_text);
        disk_bytes_ = blocklist_file_bytes(box_text);
        disk_exists_ = true;
        edited_ = false;
        latin1_lines_ = false;
        load_error_.clear();
    } catch (...) {
    }
}

bool BlocklistBox::save(const QString& box_text) {
    try {
        if (!save_job(box_text).run()) {
            return false;
        }
        saved(box_text);
        return true;
    } catch (...) {
        return false;
    }
}

QFuture<bool> BlocklistBox::save_queued(const QString& box_text) {
    // The snapshot is taken on the calling thread and owned by the job, which never touches the
    // box; later typing does not reach it.
    return settings_writer().run([job = save_job(box_text)] { return job.run(); });
}

EditorCommand blocklist_editor_command(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
#if defined(Q_OS_MACOS)
    return {QStringLiteral("open"), {QStringLiteral("-t"), native}};
#elif defined(Q_OS_WIN)
    return {QStringLiteral("notepad.exe"), {native}};
#else
    return {QStringLiteral("xdg-open"), {native}};
#endif
}

std::optional<QString> open_blocklist_file(BlocklistBox& box, const QString& box_text) {
    // The result is not consulted: after a refused save the editor opens the file as it stands on
    // disk.
    box.save(box_text);
    return start_blocklist_editor(box.path());
}

std::optional<QString> start_blocklist_editor(const QString& path) {
    const EditorCommand command = blocklist_editor_command(path);
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    // The editor outlives this call and may outlive the program, so it gets none of the program's
    // own streams.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached()) {
        return std::nullopt;
    }
    QString error = process.errorString();
    if (error.isEmpty()) {
        error = QStringLiteral("could not start %1").arg(command.program);
    }
    // Both values go into one `arg` call, so a "%2" inside the path is not taken for a
    // placeholder.
    return QStringLiteral("Edit this file:\n%1\n\n(%2)").arg(QDir::toNativeSeparators(path), error);
}
