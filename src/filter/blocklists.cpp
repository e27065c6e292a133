/*
 * Finds a language's built-in words by scanning the table for an exact, case-sensitive name and
 * converts the UTF-8 entries to QStrings.
 */
#include "filter/blocklists.h"

QStringList builtin_blocklist(const QString& language) {
    const QByteArray name = language.toUtf8();
    // A view into the buffer of `name`, which therefore has to outlive the loop.
    const std::string_view key(name.constData(), static_cast<std::size_t>(name.size()));
    for (const BuiltInBlocklist& list : BLOCKLISTS) {
        if (list.language == key) {
            QStringList words;
            words.reserve(static_cast<qsizetype>(list.words.size()));
            for (std::string_view word : list.words) {
                words.append(QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size())));
            }
            return words;
        }
    }
    return {};
}
