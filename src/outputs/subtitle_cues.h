#pragma once

#include "engine/caption_history.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// Subtitle files are made from a run's finished captions once the run is over, to the rules
// subtitlers work to: cues of at most two lines, lines that fit a screen, and times a reader
// can keep up with.
namespace subtitle_rules {
inline constexpr std::chrono::milliseconds MAX_DURATION{7000};
inline constexpr std::chrono::milliseconds MIN_DURATION{833}; // 5/6 s
inline constexpr std::chrono::milliseconds PER_WORD{300};
inline constexpr std::chrono::milliseconds MIN_GAP{80}; // two frames
// Shortest cue when the next one leaves no room for more.
inline constexpr std::chrono::milliseconds FLOOR{300};
inline constexpr int MAX_CHARS_PER_SECOND = 20;
inline constexpr int MAX_LINES = 2;
inline constexpr int LINE_CHARS = 42;
inline constexpr int LINE_CHARS_CJK = 16;
} // namespace subtitle_rules

struct SubtitleCue {
    std::chrono::milliseconds start{0};
    std::chrono::milliseconds end{0};
    QStringList lines;
};

// Characters a line for the track: 16 for Chinese and Japanese, 42 otherwise.
int subtitle_line_chars(const QString& code);

// `text` on one line (every line break and run of white space one space) cut into cue texts of
// at most two lines of `line_chars` code points, cut at a sentence end where one fits, else at
// a clause end, else between words (between characters in scripts without spaces).
QList<QStringList> subtitle_pieces(const QString& text, int line_chars);

// The cues of a track: each caption on screen from its start to its end, cut into pieces that
// share its time by length, then timed to the rules above (never overlapping, never zero long).
QList<SubtitleCue> subtitle_cues(const QList<FinishedCaption>& captions, int line_chars);

// The cues of the original words above their translation: each translated caption's cue
// carries the original captions that began while it was said (or nearest before it).
QList<SubtitleCue> bilingual_cues(const QList<FinishedCaption>& original,
                                  const QList<FinishedCaption>& translation, int line_chars);

// "01:02:03,456" and "01:02:03.456".
QString srt_timestamp(std::chrono::milliseconds t);
QString vtt_timestamp(std::chrono::milliseconds t);

QByteArray srt_file(const QList<SubtitleCue>& cues);
// A WebVTT file with the language named in its header ("Language: de").
QByteArray vtt_file(const QList<SubtitleCue>& cues, const QString& language_code);
// The operator's transcript: one line per caption with its clock time; what was said while
// captions were hidden stands between "— captions off —" and "— captions on —".
QByteArray txt_file(const QList<FinishedCaption>& captions, const QDateTime& wall_start);

inline const QString CAPTIONS_OFF_LINE = QStringLiteral("— captions off —");
inline const QString CAPTIONS_ON_LINE = QStringLiteral("— captions on —");
