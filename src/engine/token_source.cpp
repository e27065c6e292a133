#include "engine/token_source.h"

#include <utility>

TokenSource::TokenSource() : reader_([](const QString& key) { return credentials_store().read(key); }) {}

TokenSource::TokenSource(CredentialReader reader)
    : reader_([reader = std::move(reader)](const QString& key) {
          CredentialRead read;
          if (const auto value = reader ? reader(key) : std::nullopt) {
              read = CredentialRead{CredentialRead::Outcome::Found, *value, {}};
          }
          return read;
      }) {}

TokenSource::TokenSource(CheckedCredentialReader reader) : reader_(std::move(reader)) {}

TokenAnswer TokenSource::fetch() const {
    const CredentialRead read = reader_ ? reader_(GEMINI_API_KEY) : CredentialRead{};
    std::lock_guard lock(last_->mutex);
    if (read.outcome == CredentialRead::Outcome::Unreadable) {
        if (last_->key) {
            return TokenAnswer{last_->key, {}};
        }
        return TokenAnswer{std::nullopt, read.error, /*read_failed=*/true};
    }
    // Pasted keys often carry a stray blank or line break.
    const QString trimmed = read.outcome == CredentialRead::Outcome::Found ? read.value.trimmed() : QString();
    if (trimmed.isEmpty()) {
        // Removed on purpose: not to be used again.
        last_->key.reset();
        return TokenAnswer{std::nullopt, NO_API_KEY_TEXT};
    }
    last_->key = trimmed;
    return TokenAnswer{trimmed, {}};
}
