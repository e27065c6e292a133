#pragma once

#include "settings/settings_store.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <QFuture>

#include <memory>
#include <mutex>
#include <vector>

// The mask: one per code point of a blocked word, so a caption keeps its shape and length.
inline constexpr char16_t MASK_CHARACTER = u'\u2731'; // ✱ HEAVY ASTERISK

// The user words of the blocked-words file's text: lines split at LF, CR LF, CR and the other
// Unicode line separators, trimmed, lower-cased (full Unicode mapping); empty lines and lines
// starting with "#" are skipped. Duplicates stay (the word set removes them).
QStringList parse_user_blocklist(const QString& text);
// The same from the file, lines that are not UTF-8 read as Latin-1; nothing when the file is
// missing or unreadable.
QStringList read_user_blocklist(const QString& path);

// The run's word set: the built-in list of exactly `target_language` plus the user words,
// each once, longest (in code points) first. Empty when `enabled` is false.
QStringList censor_words(const QString& target_language, bool enabled, const QString& blocklist_path);

// One pattern for the words, taken longest first: a word boundary, the words as literal
// alternatives in that order, a word boundary. Meant for UseUnicodePropertiesOption |
// CaseInsensitiveOption. The plain form; the filter compiles the equivalent prefix-tree form.
QString censor_pattern(const QStringList& words_longest_first);

// The same matches as `censor_pattern`, with the alternatives factored by common prefixes of
// their case-folded code points: at each character the longer continuations come first and
// "the word ends here" last, so the longest word that stands at a position still wins. PCRE2
// then tries a handful of branches per position instead of every word, and thousands of
// words fit in a compiled pattern.
QString censor_tree_pattern(const QStringList& words);

// The compiled matcher: normally one expression. A word set too large for one PCRE2 pattern
// (its compiled form is limited to 64 K code units) is split into a few expressions over runs
// of the sorted words; masking then takes, at each position, the longest match of any of them,
// which is what the single pattern would have matched. A word that cannot be compiled at all
// is left out rather than costing the run its whole filter.
std::vector<QRegularExpression> compile_censor(const QStringList& words);

// Every match in `text` replaced by one mask character per code point, scanning left to
// right: the leftmost match wins, the longest at equal starts, and the scan goes on after it.
QString mask_matches(const std::vector<QRegularExpression>& matchers, const QString& text);
QString mask_matches(const QRegularExpression& matcher, const QString& text);

// The caption filter of a run (`censor_re` with `build_censor` and `censor`). Built on a
// worker at each run start (a 100,000-line blocked-words file takes a second or more), so
// Start returns at once; `censor` runs on session threads, possibly one of the previous run
// still ending, and waits for the newest build: no caption passes unfiltered or through the
// previous run's words. The compiled matcher is immutable once built and is swapped whole.
class CaptionFilter {
  public:
    CaptionFilter() = default;
    CaptionFilter(const CaptionFilter&) = delete;
    CaptionFilter& operator=(const CaptionFilter&) = delete;

    // Starts building the matcher for this target language on a worker and returns at once;
    // none when the filter is off or there are no words. Reads the blocked-words file; a
    // missing or unreadable file adds nothing.
    void build_censor(const QString& target_language, bool enabled,
                      const QString& blocklist_path = blocklist_file_path());
    // `text` with every blocked word masked; unchanged when there is no filter. Waits for a
    // build still under way.
    QString censor(const QString& text) const;
    // Whether a matcher is in place (after waiting for a build under way).
    bool has_filter() const;
    // Whether the newest build is done (never waits).
    bool is_built() const;

  private:
    struct Matcher {
        std::vector<QRegularExpression> expressions;
    };
    std::shared_ptr<const Matcher> matcher() const;

    mutable std::mutex mutex_;
    QFuture<std::shared_ptr<const Matcher>> censor_re_;
};
