#pragma once

#include <QFuture>
#include <QMap>
#include <QString>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

// The operator's secrets live apart from the settings: in the system keychain (macOS Keychain,
// Windows Credential Manager, Secret Service on Linux) where one runs, otherwise in a file of
// their own that only the owner can read. Never merged into the settings file, never logged,
// never shown in a status.
inline const QString GEMINI_API_KEY = QStringLiteral("gemini_api_key");
inline const QString RELAY_KEY = QStringLiteral("relay_key");
// The remote control's token in LAN mode (control/remote_control.h).
inline const QString CONTROL_TOKEN = QStringLiteral("control_token");
// The caption outputs' secrets (outputs/caption_outputs.h), and the stream's last caption
// number, kept with a fingerprint of the URL it belongs to ("<n> <fingerprint>").
inline const QString OBS_WEBSOCKET_PASSWORD = QStringLiteral("obs_websocket_password");
inline const QString STREAM_CAPTIONS_URL = QStringLiteral("stream_captions_url");
inline const QString STREAM_CAPTIONS_SEQ = QStringLiteral("stream_captions_seq");
inline const QString MEETING_CAPTIONS_URL = QStringLiteral("meeting_captions_url");
// The keychain entries' service name.
inline const QString KEYCHAIN_SERVICE = QStringLiteral("Vannor Live");

QString credentials_file_path(); // ~/.live-translator-credentials.json

// One read of a key. Unreadable is not "not set": a full descriptor table or a keychain that
// does not answer says so, and a run asks again later instead of giving up on a missing key.
struct CredentialRead {
    enum class Outcome { Found, NotSet, Unreadable };
    Outcome outcome = Outcome::NotSet;
    QString value; // Found: trimmed, never blank
    QString error; // Unreadable: the line for the status ("Could not read the credentials file: …")
};

// From the file at `path`: nothing stored when the file is missing or broken, or the value is
// missing, not a string or blank; Unreadable when the file is there but cannot be read.
CredentialRead read_credential_file(const QString& path, const QString& key);
// The same, folded to a value or nothing (tests, other homes).
std::optional<QString> read_credential_from(const QString& path, const QString& key);

// Stores the changed keys in the file: a non-blank value is set (trimmed), a blank one removes
// the key. Other keys in the file stay. A file that cannot be parsed holds no usable key and is
// replaced. Written atomically, owner read/write only. Never throws; true when written.
bool write_credentials_file(const QMap<QString, QString>& changed, const QString& path);

// Where the keys of this process are kept, and the start-up work on them: a credentials file
// that others can read is made owner-only; where a keychain answers, the file's keys move into
// it (each read back before the file lets go of it) and the file is removed once empty.
// Thread-safe; the keychain calls block the calling thread (never call them on a session
// thread's loop; the token source runs on the pool).
class CredentialsStore {
  public:
    struct Options {
        QString file_path = credentials_file_path();
        QString service = KEYCHAIN_SERVICE;
        bool use_keychain = true; // false: the file only
    };
    struct StartReport {
        bool keychain = false;          // the keys are in the system keychain
        bool permissions_fixed = false; // the file was readable by others and was set to 0600
        bool migrated = false;          // keys moved from the file into the keychain
    };

    CredentialsStore();
    explicit CredentialsStore(Options options);

    // Runs the start-up work once; later calls return its report.
    StartReport prepare();
    // A key given to `expect` and not yet written is read as given, without waiting.
    CredentialRead read(const QString& key);
    // Stores the changed keys (blank: removed) where this store keeps them. When the keychain
    // refuses a write, the key goes to the owner-only file rather than being lost.
    bool write(const QMap<QString, QString>& changed);
    // The newest values of `changed`, about to be written on another thread: reads give them
    // at once from now on, so a run started right after the dialog never uses an older key.
    // Never blocks. Returns the mark `written` takes.
    quint64 expect(const QMap<QString, QString>& changed);
    // The write of the values expected under `mark` is over (stored or not): reads go to the
    // store again, unless newer values were expected since.
    void written(quint64 mark);
    // Values expected and not yet written.
    bool writes_pending();
    const QString& file_path() const { return options_.file_path; }

  private:
    StartReport prepare_locked();

    Options options_;
    std::mutex mutex_;
    bool prepared_ = false;
    StartReport report_;
    // Keychain values read or written by this process: one keychain round trip per key, not per
    // relay post. Nothing here is ever written out.
    std::map<QString, CredentialRead> cache_;
    // Values expected and not yet written, with the mark of the write that brings them. Under
    // a lock of its own, which is never held while the keychain is asked.
    struct Expected {
        QString value; // trimmed; blank: the key is being removed
        quint64 mark = 0;
    };
    std::mutex expected_mutex_;
    std::map<QString, Expected> expected_;
    quint64 next_mark_ = 0;
};

// The process's store.
CredentialsStore& credentials_store();
// Starts the process store's start-up work on a worker thread, so that a slow keychain never
// holds up the window; reads wait for it.
void prepare_credentials_in_background();

// The Account tab's keys: where they are kept and what is stored, read on the credentials
// worker (the keychain may take seconds to answer, or not answer at all).
struct StoredKeys {
    CredentialsStore::StartReport report;
    CredentialRead gemini_api_key;
    CredentialRead relay_key;
    CredentialRead control_token;
    // The caption outputs' secrets.
    CredentialRead obs_websocket_password;
    CredentialRead stream_captions_url;
    CredentialRead meeting_captions_url;
};
QFuture<StoredKeys> read_stored_keys_queued();
// `write_credentials` on the credentials worker, returned from at once: the writes run one at a
// time in the order they were queued, and from the call on, reads give the new values. The
// future says whether they were stored.
QFuture<bool> write_credentials_queued(const QMap<QString, QString>& changed);
// A new secret token: 32 random bytes from the system's generator, URL-safe base64 without
// padding (43 characters).
QString make_secret_token();
// One key read on the credentials worker (after every write queued before it).
QFuture<CredentialRead> read_credential_queued(const QString& key);
// Waits until every credentials job queued before the call has run, at most `timeout_ms`.
bool wait_for_credentials_writes(int timeout_ms = 20000);

// The stored value of `key` ("gemini_api_key", "relay_key"), from the process's store; nothing
// when not set or not readable. Never throws.
std::optional<QString> read_credential(const QString& key);
// Through the process's store. Never throws; true when written.
bool write_credentials(const QMap<QString, QString>& changed);
// Into the file at `path` only (tests, other homes).
bool write_credentials(const QMap<QString, QString>& changed, const QString& path);
