#include "engine/token_source.h"

#include <utility>

TokenSource::TokenSource() : reader_([](const QString& key) { return read_credential(key); }) {}

TokenSource::TokenSource(CredentialReader reader) : reader_(std::move(reader)) {}

TokenAnswer TokenSource::fetch() const {
    std::optional<QString> key = reader_ ? reader_(GEMINI_API_KEY) : std::nullopt;
    // Pasted keys often carry a stray blank or line break.
    const QString trimmed = key ? key->trimmed() : QString();
    if (trimmed.isEmpty()) {
        return TokenAnswer{std::nullopt, NO_API_KEY_TEXT};
    }
    return TokenAnswer{trimmed, {}};
}
