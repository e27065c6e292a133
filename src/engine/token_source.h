#pragma once

#include "settings/credentials_store.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// The answer to one request for a credential: a non-empty credential, or the text that tells
// the operator what is wrong.
struct TokenAnswer {
    enum class Status {
        Ready,      // `credential` holds the key
        NoKey,      // no key is stored: the operator has to enter one
        ReadFailed, // the store could not be read (a full descriptor table, a keychain that does
                    // not answer): the key may well be there, so ask again at the next back-off step
    };
    std::optional<QString> credential;
    QString error;
    // Without a credential: the store could not be read (not "no key"), so the run reports
    // `error` and asks again at its next back-off step instead of halting.
    bool read_failed = false;

    Status status() const {
        if (credential && !credential->isEmpty()) {
            return Status::Ready;
        }
        return read_failed ? Status::ReadFailed : Status::NoKey;
    }
};

// Where the token source reads the key: the process's credentials store (StoredCredentials);
// a credentials file of its own (CredentialFile) or a script in tests.
class CredentialKeys {
  public:
    virtual ~CredentialKeys() = default;
    // One key: found, not set, or the store could not be read. May block. Any thread.
    virtual CredentialRead read(const QString& key) const = 0;
};

// The process's credentials store: the keychain or the owner-only file.
class StoredCredentials final : public CredentialKeys {
  public:
    CredentialRead read(const QString& key) const override;
};

// One credentials file (another home).
class CredentialFile final : public CredentialKeys {
  public:
    explicit CredentialFile(QString path) : path_(std::move(path)) {}
    CredentialRead read(const QString& key) const override;

  private:
    const QString path_;
};

inline const QString NO_API_KEY_TEXT =
    QStringLiteral("No Gemini API key — enter it under ⚙ Settings → Account");

// Where a run asks for its credential before every connection attempt, on a pool thread; may
// block. Implemented by TokenSource; tests script their own answers.
class TokenProvider {
  public:
    virtual ~TokenProvider() = default;
    virtual TokenAnswer fetch() const = 0;
};

// The session token source. Asked before every connection attempt, on a pool thread: it reads
// the key afresh each time, so a key entered during a run is used at the next reconnect.
// When the store cannot be read (a keychain that stops answering, a full descriptor table) it
// answers the key it read last, so a run that already had its key keeps reconnecting; only a
// store that was never read is reported. May block (file or keychain access); never throws for
// a missing or blank key. Copies share what was read last. Any thread.
class TokenSource final : public TokenProvider {
  public:
    // Reads the process's credentials store (keychain or ~/.live-translator-credentials.json).
    TokenSource();
    explicit TokenSource(std::shared_ptr<const CredentialKeys> keys);
    TokenAnswer fetch() const override;

  private:
    struct LastRead {
        std::mutex mutex;
        std::optional<QString> key;
    };

    std::shared_ptr<const CredentialKeys> keys_;
    std::shared_ptr<LastRead> last_ = std::make_shared<LastRead>();
};
