#pragma once

#include "settings/settings_store.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

// The operator's blocked-words file (`BLOCKLIST_FILE`): UTF-8 without a byte-order mark, one
// word or phrase per line, kept exactly as typed. Written from the settings dialog's box, read
// into that box and, separately, by the caption filter at each run start.

// The file's text, line by line: a line that is valid UTF-8 as UTF-8, any other line as
// Latin-1 (what older editors save), so one stray byte never costs the operator a word. Line
// ends are kept as they are; a leading byte-order mark is dropped.
struct BlocklistText {
    QString text;
    bool latin1_lines = false; // some line was not UTF-8
};
BlocklistText decode_blocklist_bytes(const QByteArray& bytes);

inline const QString BLOCKLIST_LATIN1_NOTICE =
    QStringLiteral("Some lines of your blocked-words file are not UTF-8 and were read as Latin-1 — saving "
                   "will convert the file");

// The box's text as the file holds it: white space trimmed from both ends, one line end after
// a non-empty text, the platform's line ends (CR LF on Windows, LF elsewhere), UTF-8. An empty
// box gives an empty file.
QByteArray blocklist_file_bytes(const QString& box_text);

// Blocked-words save, unguarded: writes `blocklist_file_bytes(box_text)` to `path`, creating
// or replacing the file (atomically, so a crash mid-write keeps the old words). Never throws;
// true when the file was written. The dialog goes through BlocklistBox, which adds the rules
// that keep the operator's words.
bool save_blocklist_text(const QString& box_text, const QString& path = blocklist_file_path());

struct BlocklistLoad {
    enum class Outcome {
        Missing, // no file: the box starts empty, and saving it is safe
        Loaded,  // `text` holds the file's text with every line end turned into "\n"
        Failed,  // the file exists but could not be read: the box starts empty
    };
    Outcome outcome = Outcome::Missing;
    QString text;
    QByteArray raw;            // the bytes read, for noticing later changes on disk
    bool latin1_lines = false; // Loaded: some lines were read as Latin-1
    QString error;             // Failed: why, in the system's words
};

// Blocked-words load: accepts LF, CR LF and CR line ends. Never throws.
BlocklistLoad load_blocklist_text(const QString& path = blocklist_file_path());

// The state of the settings dialog's blocked-words box. Saving the box never loses words that
// are only in the file:
// - a box whose load failed (file unreadable) never overwrites the file;
// - a box the operator has not edited since it was loaded (or last saved) does not overwrite a
//   file that changed on disk in the meantime, so edits made in the external editor after
//   "Open file…" survive the dialog's Start.
// An edited box is saved as the operator typed it.
class BlocklistBox {
  public:
    explicit BlocklistBox(QString path = blocklist_file_path());

    // Reads the file and returns the text the box starts with (empty when missing or failed).
    QString load();
    // The dialog calls this on every change the operator makes to the box (for example from
    // QPlainTextEdit::textChanged, connected after the loaded text is set). A box text that
    // differs from the loaded one also counts as edited.
    void mark_edited() { edited_ = true; }
    bool edited(const QString& box_text) const;
    bool load_failed() const { return outcome_ == BlocklistLoad::Outcome::Failed; }
    // Why the load failed, in the system's words; empty otherwise.
    const QString& load_error() const { return load_error_; }
    // The loaded file had lines that were not UTF-8; saving writes them as UTF-8.
    bool read_as_latin1() const { return latin1_lines_; }
    const QString& path() const { return path_; }

    // Blocked-words save under the rules above, here and now. True when the file was written;
    // after a write the box counts as freshly loaded with that text. Never throws.
    bool save(const QString& box_text);

    // The same save queued on the settings writer, behind every settings and blocked-words
    // write queued before it, so a slow disk never holds up the caller; returns at once. The
    // rules are applied to the box as it is now. The caller hands a written text back to
    // saved() on the box's own thread.
    QFuture<bool> save_queued(const QString& box_text);
    // After a queued save that wrote `box_text`: the box counts as freshly loaded with it.
    void saved(const QString& box_text);

  private:
    // What one save needs of the box, taken when it is asked for: a job that runs anywhere.
    struct SaveJob {
        QString path;
        QString box_text;
        bool load_failed = false;
        bool edited = false;
        bool disk_exists = false;
        QByteArray disk_bytes; // the file as the box last knew it
        bool run() const;
    };
    SaveJob save_job(const QString& box_text) const;

    QString path_;
    BlocklistLoad::Outcome outcome_ = BlocklistLoad::Outcome::Missing;
    QString loaded_text_;
    QByteArray disk_bytes_; // what the file held when loaded or last saved
    bool disk_exists_ = false;
    bool edited_ = false;
    bool latin1_lines_ = false;
    QString load_error_;
};

// How the system's text editor is started on a file: the program and its arguments, given to
// the operating system directly (no shell, so no character of the path has a meaning).
struct EditorCommand {
    QString program;
    QStringList arguments;
};
EditorCommand blocklist_editor_command(const QString& path);

// `open_blocklist_file`: the guarded blocked-words save of `box_text`, then
// start_blocklist_editor on the box's file.
std::optional<QString> open_blocklist_file(BlocklistBox& box, const QString& box_text);
// The editor started on `path` as a detached process without waiting for it. When it cannot
// start, the text of the "Blocked words" information box the dialog shows:
// "Edit this file:\n{path}\n\n({error})". Nothing when the editor started.
std::optional<QString> start_blocklist_editor(const QString& path);

inline const QString BLOCKLIST_INFO_TITLE = QStringLiteral("Blocked words");
