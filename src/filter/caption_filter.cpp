#include "filter/caption_filter.h"

#include "filter/blocklists.h"
#include "settings/blocklist_file.h"
#include "settings/settings_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>
#include <utility>

namespace {

bool ends_line(char16_t c) {
    switch (c) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case u'\x1c':
    case u'\x1d':
    case u'\x1e':
    case u'\x85':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

qsizetype code_point_count(QStringView text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) {
            ++count;
        }
    }
    return count;
}

QString without_lone_surrogates(const QString& text) {
    QString clean;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool paired_high = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const bool paired_low = c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate();
        if (c.isSurrogate() && !paired_high && !paired_low) {
            if (clean.isNull()) {
                clean = text;
            }
            clean[i] = QChar::ReplacementCharacter;
        }
    }
    return clean.isNull() ? text : clean;
}

} // namespace

QStringList parse_user_blocklist(const QString& text) {
    QStringList words;
    qsizetype start = 0;
    const auto take_line = [&](qsizetype end) {
        const QString line = text.mid(start, end - start).trimmed().toLower();
        if (!line.isEmpty() && !line.startsWith(u'#')) {
            words.append(line);
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!ends_line(c)) {
            continue;
        }
        take_line(i);
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    take_line(text.size());
    return words;
}

QStringList read_user_blocklist(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {};
    }
    return parse_user_blocklist(decode_blocklist_bytes(bytes).text);
}

QStringList censor_words(const QString& target_language, bool enabled, const QString& blocklist_path) {
    if (!enabled) {
        return {};
    }
    QSet<QString> set;
    for (const QString& word : builtin_blocklist(target_language)) {
        set.insert(word);
    }
    for (const QString& word : read_user_blocklist(blocklist_path)) {
        set.insert(word);
    }
    struct Entry {
        qsizetype length;
        QString word;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(set.size()));
    for (const QString& word : set) {
        entries.push_back({code_point_count(word), word});
    }
    // Longest first; the tie order does not change what gets masked, but a fixed one keeps the
    // pattern the same from run to run.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.length != b.length ? a.length > b.length : a.word < b.word;
    });
    QStringList words;
    words.reserve(static_cast<qsizetype>(entries.size()));
    for (Entry& entry : entries) {
        words.append(std::move(entry.word));
    }
    return words;
}

QString censor_pattern(const QStringList& words_longest_first) {
    QString pattern = QStringLiteral("\\b(?:");
    bool first = true;
    for (const QString& word : words_longest_first) {
        if (!first) {
            pattern += u'|';
        }
        first = false;
        pattern += QRegularExpression::escape(word);
    }
    pattern += QStringLiteral(")\\b");
    return pattern;
}

namespace {

constexpr auto CENSOR_OPTIONS =
    QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;

// One code point standing for itself. NUL gets the braced form so that a digit after it
// cannot turn it into an octal escape.
void append_literal(QString& pattern, char32_t cp) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_') {
        pattern += QChar(static_cast<char16_t>(cp));
    } else if (cp == 0) {
        pattern += QStringLiteral("\\x{0}");
    } else {
        pattern += u'\\';
        pattern += QString::fromUcs4(&cp, 1);
    }
}

std::vector<char32_t> folded_code_points(const QString& word) {
    std::vector<char32_t> folded;
    for (char32_t cp : word.toUcs4()) {
        folded.push_back(QChar::toCaseFolded(cp));
    }
    return folded;
}

// A prefix tree over case-folded code points, built from sorted words so that each new
// branch is always the last child of its parent.
class PrefixTree {
  public:
    PrefixTree(const std::vector<std::vector<char32_t>>& sorted, std::size_t begin, std::size_t end) {
        nodes_.emplace_back();
        for (std::size_t i = begin; i < end; ++i) {
            insert(sorted[i]);
        }
    }

    // Depth first without recursion, so a very long line in the user's file cannot exhaust
    // the stack.
    QString pattern() const {
        QString out = QStringLiteral("\\b");
        struct Frame {
            std::size_t node;
            std::size_t next_child;
        };
        std::vector<Frame> stack{{0, 0}};
        open_group(out, 0);
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const Node& node = nodes_[frame.node];
            if (frame.next_child < node.children.size()) {
                const auto [cp, child] = node.children[frame.next_child];
                if (frame.next_child > 0) {
                    out += u'|';
                }
                ++frame.next_child;
                append_literal(out, cp);
                open_group(out, child);
                stack.push_back({child, 0});
                continue;
            }
            if (is_group(node)) {
                // Ending here is the last choice: longer words are tried first.
                out += node.terminal ? QStringLiteral("|)") : QStringLiteral(")");
            }
            stack.pop_back();
        }
        out += QStringLiteral("\\b");
        return out;
    }

  private:
    struct Node {
        std::vector<std::pair<char32_t, std::size_t>> children;
        bool terminal = false;
    };

    void insert(const std::vector<char32_t>& word) {
        std::size_t at = 0;
        for (char32_t cp : word) {
            auto& children = nodes_[at].children;
            if (!children.empty() && children.back().first == cp) {
                at = children.back().second;
                continue;
            }
            const std::size_t added = nodes_.size();
            children.emplace_back(cp, added);
            nodes_.emplace_back();
            at = added;
        }
        nodes_[at].terminal = true;
    }

    static bool is_group(const Node& node) { return node.children.size() + (node.terminal ? 1 : 0) > 1; }
    void open_group(QString& out, std::size_t node) const {
        if (is_group(nodes_[node])) {
            out += QStringLiteral("(?:");
        }
    }

    std::vector<Node> nodes_;
};

std::vector<std::vector<char32_t>> sorted_folded_words(const QStringList& words) {
    std::vector<std::vector<char32_t>> folded;
    folded.reserve(static_cast<std::size_t>(words.size()));
    for (const QString& word : words) {
        if (!word.isEmpty()) {
            folded.push_back(folded_code_points(word));
        }
    }
    std::sort(folded.begin(), folded.end());
    folded.erase(std::unique(folded.begin(), folded.end()), folded.end());
    return folded;
}

} // namespace

QString censor_tree_pattern(const QStringList& words) {
    const auto folded = sorted_folded_words(words);
    return PrefixTree(folded, 0, folded.size()).pattern();
}

std::vector<QRegularExpression> compile_censor(const QStringList& words) {
    // Sorted, so that each split keeps shared prefixes together.
    const auto folded = sorted_folded_words(words);

    std::vector<QRegularExpression> expressions;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    if (!folded.empty()) {
        ranges.emplace_back(0, folded.size());
    }
    while (!ranges.empty()) {
        const auto [begin, end] = ranges.back();
        ranges.pop_back();
        QRegularExpression expression(PrefixTree(folded, begin, end).pattern(), CENSOR_OPTIONS);
        // Compile (and JIT) now, on the building thread, not on the first caption.
        expression.optimize();
        if (expression.isValid()) {
            expressions.push_back(std::move(expression));
        } else if (end - begin > 1) {
            const std::size_t middle = begin + (end - begin) / 2;
            ranges.emplace_back(middle, end);
            ranges.emplace_back(begin, middle);
        }
        // else: one word PCRE2 cannot take (say, a line of many thousand characters); it could
        // never stand in a caption fragment anyway.
    }
    return expressions;
}

QString mask_matches(const std::vector<QRegularExpression>& matchers, const QString& text) {
    struct Next {
        qsizetype start = -1;
        qsizetype end = -1;
        bool exhausted = false;
    };
    std::vector<Next> next(matchers.size());
    // PCRE2 refuses a subject with a lone surrogate outright, which would let every word in it
    // through. Match on a copy with such units replaced (same length, so positions carry over).
    const QString subject = without_lone_surrogates(text);
    QString result;
    result.reserve(text.size());
    qsizetype done = 0;
    qsizetype position = 0;
    while (position <= text.size()) {
        std::size_t best = matchers.size();
        for (std::size_t i = 0; i < matchers.size(); ++i) {
            Next& n = next[i];
            if (n.exhausted) {
                continue;
            }
            if (n.start < position) {
                const QRegularExpressionMatch match = matchers[i].match(subject, position);
                if (!match.hasMatch()) {
                    n.exhausted = true;
                    continue;
                }
                n.start = match.capturedStart();
                n.end = match.capturedEnd();
            }
            if (best == matchers.size() || n.start < next[best].start ||
                (n.start == next[best].start && n.end > next[best].end)) {
                best = i;
            }
        }
        if (best == matchers.size()) {
            break;
        }
        const Next& match = next[best];
        if (match.end <= match.start) {
            // No listed word is empty; never loop on an empty match all the same.
            position = match.start + 1;
            continue;
        }
        result += QStringView(text).mid(done, match.start - done);
        result += QString(code_point_count(QStringView(text).mid(match.start, match.end - match.start)),
                          QChar(MASK_CHARACTER));
        done = position = match.end;
    }
    result += QStringView(text).mid(done);
    return result;
}

QString mask_matches(const QRegularExpression& matcher, const QString& text) {
    return mask_matches(std::vector<QRegularExpression>{matcher}, text);
}

namespace {
constexpr int BLOCKLIST_WRITE_WAIT_MS = 5000;
} // namespace

void CaptionFilter::build_censor(const QString& target_language, bool enabled,
                                 const QString& blocklist_path) {
    // Only values go to the worker: the filter may be gone before the build is.
    auto build = [target_language, enabled, blocklist_path]() -> std::shared_ptr<const Matcher> {
        try {
            // The settings dialog's Start queues the box's words on the settings writer just
            // before the run starts: read the file once they are in it (a hung disk gets a few
            // seconds, then the run takes the file as it is).
            if (enabled && QCoreApplication::instance() != nullptr) {
                wait_for_settings_writes(BLOCKLIST_WRITE_WAIT_MS);
            }
            const QStringList words = censor_words(target_language, enabled, blocklist_path);
            if (words.isEmpty()) {
                return nullptr;
            }
            auto built = std::make_shared<Matcher>();
            built->expressions = compile_censor(words);
            if (built->expressions.empty()) {
                return nullptr;
            }
            return built;
        } catch (...) {
            return nullptr;
        }
    };
    QFuture<std::shared_ptr<const Matcher>> next = QtConcurrent::run(build);
    std::lock_guard lock(mutex_);
    censor_re_ = std::move(next);
}

std::shared_ptr<const CaptionFilter::Matcher> CaptionFilter::matcher() const {
    QFuture<std::shared_ptr<const Matcher>> current;
    {
        std::lock_guard lock(mutex_);
        current = censor_re_;
    }
    return current.isValid() ? current.result() : nullptr;
}

QString CaptionFilter::censor(const QString& text) const {
    if (text.isEmpty()) {
        return text;
    }
    const std::shared_ptr<const Matcher> built = matcher();
    if (!built) {
        return text;
    }
    return mask_matches(built->expressions, text);
}

bool CaptionFilter::has_filter() const {
    return matcher() != nullptr;
}

bool CaptionFilter::is_built() const {
    std::lock_guard lock(mutex_);
    return !censor_re_.isValid() || censor_re_.isFinished();
}
