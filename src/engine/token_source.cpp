/*
 * Turns each key lookup into the answer for one connection attempt, falling back on a remembered
 * key that copies share.
 */
#include "engine/token_source.h"

#include <utility>

CredentialRead StoredCredentials::read(const QString& key) const {
    return credentials_store().read(key);
}

CredentialRead CredentialFile::read(const QString& key) const {
    return read_credential_file(path_, key);
}

TokenSource::TokenSource() : TokenSource(std::make_shared<const StoredCredentials>()) {}

TokenSource::TokenSource(std::shared_ptr<const CredentialKeys> keys) : keys_(std::move(keys)) {}

TokenAnswer TokenSource::fetch() const {
    const CredentialRead read = keys_->read(GEMINI_API_KEY);
    // Locked only after the read, which may block, so a slow store does not hold up other callers.
    std::lock_guard lock(last_->mutex);
    if (read.outcome == CredentialRead::Outcome::Unreadable) {
        if (last_->key) {
            return TokenAnswer{last_->key, {}};
        }
        // No key remembered, either never read or since removed; the flag makes status()
        // ReadFailed instead of NoKey.
        return TokenAnswer{std::nullopt, read.error, /*read_failed=*/true};
    }
    // Pasted keys often carry a stray blank or line break.
    const QString trimmed = read.outcome == CredentialRead::Outcome::Found ? read.value.trimmed() : QString();
    // Not set and blank end alike: " \n" trims to empty.
    if (trimmed.isEmpty()) {
        // Removed on purpose: not to be used again.
        last_->key.reset();
        return TokenAnswer{std::nullopt, NO_API_KEY_TEXT};
    }
    last_->key = trimmed;
    return TokenAnswer{trimmed, {}};
}
