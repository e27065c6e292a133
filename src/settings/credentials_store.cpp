#include "settings/credentials_store.h"

#include "common/json_form.h"
#include "common/serial_worker.h"
#include "settings/keychain_reach.h"
#include "settings/settings_store.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <qt6keychain/keychain.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>

#include <sys/stat.h>

namespace {

// A keychain that has not answered in this time is taken as absent, so a broken session bus
// costs one pause at start rather than one per connection attempt.
constexpr int KEYCHAIN_TIMEOUT_MS = 8000;

CredentialRead value_of(const Json& object, const QString& key) {
    CredentialRead result;
    const auto it = object.find(key.toStdString());
    if (it == object.end() || !it->is_string()) {
        return result;
    }
    const QString value = QString::fromStdString(it->get<std::string>()).trimmed();
    if (!value.isEmpty()) {
        result.outcome = CredentialRead::Outcome::Found;
        result.value = value;
    }
    return result;
}

struct KeychainAnswer {
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
    QString error_text;
    bool answered = false;
};

// QtKeychain's jobs report through an event loop, and it runs them one at a time from an
// object of its own that stays on the thread of the first job. They all start on one thread
// kept for them, whose loop serves nothing else; the caller waits for the answer without an
// event loop of its own (a loop on the caller's thread would also serve the caller's other
// queued work, such as the credentials worker's next job, which then waits for the lock this
// one holds). The caller waits at most KEYCHAIN_TIMEOUT_MS, also when the keychain thread is
// stuck inside a bus connection (a bus that takes the connection and never answers holds it
// there for good).
SerialWorker& keychain_thread() {
    static SerialWorker thread(QStringLiteral("keychain"));
    return thread;
}

template <typename Job, typename Setup>
KeychainAnswer run_keychain_job(const QString& service, const QString& key, Setup setup) {
    KeychainAnswer answer;
    if (!QCoreApplication::instance()) {
        // Jobs need an application's event machinery; without one there is no keychain.
        answer.error_text = QStringLiteral("no application object");
        return answer;
    }
    auto reply = std::make_shared<std::promise<KeychainAnswer>>();
    std::future<KeychainAnswer> replied = reply->get_future();
    (void)keychain_thread().run([reply, service, key, setup]() mutable {
        // Deleted by itself once it has finished, whenever that is.
        auto* job = new Job(service);
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(key);
        setup(*job);
        QObject::connect(job, &QKeychain::Job::finished, job, [reply, job] {
            KeychainAnswer result;
            result.answered = true;
            result.error = job->error();
            result.error_text = job->errorString();
            if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) {
                result.text = job->textData();
            }
            reply->set_value(result);
        });
        job->start();
    });
    if (replied.wait_for(std::chrono::milliseconds(KEYCHAIN_TIMEOUT_MS)) != std::future_status::ready) {
        answer.error_text = QStringLiteral("the system keychain did not answer");
        return answer;
    }
    return replied.get();
}

KeychainAnswer keychain_read(const QString& service, const QString& key) {
    return run_keychain_job<QKeychain::ReadPasswordJob>(service, key, [](auto&) {});
}

KeychainAnswer keychain_write(const QString& service, const QString& key, const QString& value) {
    // By value: the job's thread may outlive this call.
    return run_keychain_job<QKeychain::WritePasswordJob>(
        service, key, [value](QKeychain::WritePasswordJob& job) { job.setTextData(value); });
}

KeychainAnswer keychain_delete(const QString& service, const QString& key) {
    return run_keychain_job<QKeychain::DeletePasswordJob>(service, key, [](auto&) {});
}

bool keychain_ok(const KeychainAnswer& answer) {
    return answer.answered && answer.error == QKeychain::NoError;
}

// Owner-only, whatever the file had: a key that others could read is fixed at once.
bool make_owner_only(const QString& path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    if ((st.st_mode & 077) == 0) {
        return false;
    }
    return ::chmod(native.constData(), 0600) == 0;
}

} // namespace

QString credentials_file_path() {
    return QDir::home().filePath(QStringLiteral(".live-translator-credentials.json"));
}

CredentialRead read_credential_file(const QString& path, const QString& key) {
    try {
        const JsonFileRead read = read_json_file(path);
        if (read.outcome == JsonFileRead::Outcome::Unreadable) {
            return CredentialRead{CredentialRead::Outcome::Unreadable,
                                  {},
                                  QStringLiteral("Could not read the credentials file: %1").arg(read.error)};
        }
        if (!read.read() || !read.text.value.is_object()) {
            return {};
        }
        return value_of(read.text.value, key);
    } catch (...) {
        return CredentialRead{CredentialRead::Outcome::Unreadable,
                              {},
                              QStringLiteral("Could not read the credentials file: out of memory")};
    }
}

std::optional<QString> read_credential_from(const QString& path, const QString& key) {
    const CredentialRead read = read_credential_file(path, key);
    if (read.outcome != CredentialRead::Outcome::Found) {
        return std::nullopt;
    }
    return read.value;
}

bool write_credentials_file(const QMap<QString, QString>& changed, const QString& path) {
    try {
        Json object = load_config_file(path);
        for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
            const std::string key = it.key().toStdString();
            const QString value = it.value().trimmed();
            if (value.isEmpty()) {
                object.erase(key);
            } else {
                object[key] = value.toStdString();
            }
        }
        return write_private_file_atomically(path, QByteArray::fromStdString(json_form(object)));
    } catch (...) {
        return false;
    }
}

CredentialsStore::CredentialsStore() : CredentialsStore(Options{}) {}

CredentialsStore::CredentialsStore(Options options) : options_(std::move(options)) {}

CredentialsStore::StartReport CredentialsStore::prepare() {
    std::lock_guard lock(mutex_);
    return prepare_locked();
}

CredentialsStore::StartReport CredentialsStore::prepare_locked() {
    if (prepared_) {
        return report_;
    }
    prepared_ = true;
    report_.permissions_fixed = make_owner_only(options_.file_path);
    if (!options_.use_keychain || !system_keychain_reachable()) {
        return report_;
    }
    // One read tells whether a keychain answers: a key that is not there is an answer too.
    const KeychainAnswer probe = keychain_read(options_.service, GEMINI_API_KEY);
    if (!probe.answered || (probe.error != QKeychain::NoError && probe.error != QKeychain::EntryNotFound)) {
        return report_;
    }
    report_.keychain = true;

    // Move the file's keys in. A key leaves the file only once the keychain gives it back.
    const JsonFileRead file = read_json_file(options_.file_path);
    if (!file.read() || !file.text.value.is_object()) {
        return report_;
    }
    QMap<QString, QString> moved;
    for (const QString& key : {GEMINI_API_KEY, RELAY_KEY}) {
        const CredentialRead stored = value_of(file.text.value, key);
        if (stored.outcome != CredentialRead::Outcome::Found) {
            continue;
        }
        if (!keychain_ok(keychain_write(options_.service, key, stored.value))) {
            continue;
        }
        const KeychainAnswer back = keychain_read(options_.service, key);
        if (keychain_ok(back) && back.text == stored.value) {
            moved.insert(key, QString());
        }
    }
    if (moved.isEmpty()) {
        return report_;
    }
    Json rest = file.text.value;
    for (auto it = moved.constBegin(); it != moved.constEnd(); ++it) {
        rest.erase(it.key().toStdString());
    }
    // Blank values are no keys; a file with nothing else in it goes altogether.
    bool anything_left = false;
    for (auto it = rest.begin(); it != rest.end(); ++it) {
        if (!(it.key() == GEMINI_API_KEY.toStdString() || it.key() == RELAY_KEY.toStdString())) {
            anything_left = true;
        }
    }
    const bool done =
        anything_left ? write_credentials_file(moved, options_.file_path) : QFile::remove(options_.file_path);
    report_.migrated = done;
    return report_;
}

quint64 CredentialsStore::expect(const QMap<QString, QString>& changed) {
    std::lock_guard lock(expected_mutex_);
    const quint64 mark = ++next_mark_;
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
        expected_[it.key()] = Expected{it.value().trimmed(), mark};
    }
    return mark;
}

void CredentialsStore::written(quint64 mark) {
    std::lock_guard lock(expected_mutex_);
    for (auto it = expected_.begin(); it != expected_.end();) {
        it = it->second.mark <= mark ? expected_.erase(it) : std::next(it);
    }
}

bool CredentialsStore::writes_pending() {
    std::lock_guard lock(expected_mutex_);
    return !expected_.empty();
}

CredentialRead CredentialsStore::read(const QString& key) {
    {
        std::lock_guard expected_lock(expected_mutex_);
        if (const auto it = expected_.find(key); it != expected_.end()) {
            return it->second.value.isEmpty()
                       ? CredentialRead{}
                       : CredentialRead{CredentialRead::Outcome::Found, it->second.value, {}};
        }
    }
    std::lock_guard lock(mutex_);
    const StartReport report = prepare_locked();
    if (report.keychain) {
        if (const auto cached = cache_.find(key); cached != cache_.end()) {
            return cached->second;
        }
        const KeychainAnswer answer = keychain_read(options_.service, key);
        if (keychain_ok(answer)) {
            CredentialRead found;
            const QString value = answer.text.trimmed();
            if (!value.isEmpty()) {
                found = CredentialRead{CredentialRead::Outcome::Found, value, {}};
            }
            cache_[key] = found;
            return found;
        }
        if (answer.answered && answer.error != QKeychain::EntryNotFound) {
            // Not cached: the next attempt asks the keychain again.
            return CredentialRead{
                CredentialRead::Outcome::Unreadable,
                {},
                QStringLiteral("Could not read the system keychain: %1").arg(answer.error_text)};
        }
        if (!answer.answered) {
            return CredentialRead{
                CredentialRead::Outcome::Unreadable,
                {},
                QStringLiteral("Could not read the system keychain: %1").arg(answer.error_text)};
        }
        // Not in the keychain: a key that could not be moved at start is still in the file.
    }
    return read_credential_file(options_.file_path, key);
}

bool CredentialsStore::write(const QMap<QString, QString>& changed) {
    std::lock_guard lock(mutex_);
    const StartReport report = prepare_locked();
    if (!report.keychain) {
        return write_credentials_file(changed, options_.file_path);
    }
    QMap<QString, QString> to_file;
    QMap<QString, QString> out_of_file;
    for (auto it = changed.constBegin(); it != changed.constEnd(); ++it) {
        const QString value = it.value().trimmed();
        cache_.erase(it.key());
        const KeychainAnswer answer = value.isEmpty() ? keychain_delete(options_.service, it.key())
                                                      : keychain_write(options_.service, it.key(), value);
        const bool ok = keychain_ok(answer) ||
                        (value.isEmpty() && answer.answered && answer.error == QKeychain::EntryNotFound);
        if (ok) {
            cache_[it.key()] = value.isEmpty() ? CredentialRead{}
                                               : CredentialRead{CredentialRead::Outcome::Found, value, {}};
            out_of_file.insert(it.key(), QString());
        } else {
            to_file.insert(it.key(), it.value());
        }
    }
    bool written = true;
    if (!to_file.isEmpty()) {
        written = write_credentials_file(to_file, options_.file_path);
    }
    // A key kept in the keychain has no business in the file any more.
    if (!out_of_file.isEmpty() && QFileInfo::exists(options_.file_path)) {
        for (auto it = out_of_file.constBegin(); it != out_of_file.constEnd(); ++it) {
            if (read_credential_file(options_.file_path, it.key()).outcome ==
                CredentialRead::Outcome::Found) {
                written = write_credentials_file(out_of_file, options_.file_path) && written;
                break;
            }
        }
    }
    return written;
}

CredentialsStore& credentials_store() {
    static CredentialsStore store;
    return store;
}

namespace {

// The keychain's jobs wait on the system's answer: they run here, one at a time and in order,
// never on the UI thread.
SerialWorker& credentials_worker() {
    static SerialWorker worker(QStringLiteral("credentials"));
    return worker;
}

} // namespace

void prepare_credentials_in_background() {
    (void)credentials_worker().run([] { credentials_store().prepare(); });
}

QFuture<StoredKeys> read_stored_keys_queued() {
    return credentials_worker().run([] {
        StoredKeys keys;
        try {
            CredentialsStore& store = credentials_store();
            keys.report = store.prepare();
            keys.gemini_api_key = store.read(GEMINI_API_KEY);
            keys.relay_key = store.read(RELAY_KEY);
            keys.control_token = store.read(CONTROL_TOKEN);
            keys.obs_websocket_password = store.read(OBS_WEBSOCKET_PASSWORD);
            keys.stream_captions_url = store.read(STREAM_CAPTIONS_URL);
            keys.meeting_captions_url = store.read(MEETING_CAPTIONS_URL);
        } catch (...) {
            keys.gemini_api_key = keys.relay_key = keys.control_token = keys.obs_websocket_password =
                keys.stream_captions_url = keys.meeting_captions_url =
                    CredentialRead{CredentialRead::Outcome::Unreadable, {}, QStringLiteral("out of memory")};
        }
        return keys;
    });
}

QFuture<bool> write_credentials_queued(const QMap<QString, QString>& changed) {
    const quint64 mark = credentials_store().expect(changed);
    return credentials_worker().run([changed, mark] {
        const bool stored = write_credentials(changed);
        credentials_store().written(mark);
        return stored;
    });
}

QString make_secret_token() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray raw(reinterpret_cast<const char*>(words.data()), sizeof(words));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QFuture<CredentialRead> read_credential_queued(const QString& key) {
    return credentials_worker().run([key] {
        try {
            return credentials_store().read(key);
        } catch (...) {
            return CredentialRead{CredentialRead::Outcome::Unreadable, {}, QStringLiteral("out of memory")};
        }
    });
}

bool wait_for_credentials_writes(int timeout_ms) {
    return credentials_worker().wait_until_idle(timeout_ms);
}

std::optional<QString> read_credential(const QString& key) {
    try {
        const CredentialRead read = credentials_store().read(key);
        if (read.outcome != CredentialRead::Outcome::Found) {
            return std::nullopt;
        }
        return read.value;
    } catch (...) {
        return std::nullopt;
    }
}

bool write_credentials(const QMap<QString, QString>& changed) {
    try {
        return credentials_store().write(changed);
    } catch (...) {
        return false;
    }
}

bool write_credentials(const QMap<QString, QString>& changed, const QString& path) {
    return write_credentials_file(changed, path);
}
