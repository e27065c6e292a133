#pragma once

#include "engine/caption_history.h"
#include "engine/live_caption.h"
#include "outputs/caption_handler.h"

#include <QString>

#include <string>
#include <string_view>

// `AUDIENCE_PAGE`: the reading page for phones that the caption server sends at "/live" (UTF-8):
// finished captions above the current one, a language picker, polling "/captions" on its own
// origin. It loads nothing but itself.
extern const std::string_view AUDIENCE_PAGE;

// How often the page asks for news, and how many finished captions one answer carries at most
// (a page that is further behind asks again at once).
inline constexpr int AUDIENCE_POLL_MS = 500;
inline constexpr int AUDIENCE_PAGE_LIMIT = 200;

// The query of GET /captions: `lang` (absent or empty: the run's first language) and `after`
// (the last sequence number the page has; absent or not a whole number: 0).
struct CaptionsQuery {
    QString lang;
    qint64 after = 0;
};
CaptionsQuery parse_captions_query(std::string_view target);

// The /captions answer: {"run": R, "lang": "de", "known": true, "hidden": false,
// "captions": [{"seq": 1, "text": "…", "start": ms, "end": ms}, …], "more": false,
// "current": "…", "languages": [{"code": "de", "name": "German"}, …]}, in the product's JSON
// form (ASCII, \u escapes). `current` is the caption being built ("" while hidden).
std::string captions_json(const HistoryPage& page, const QString& lang, const QString& current, bool hidden,
                          const QList<HistoryTrack>& languages);

// What the caption server's audience routes read, safe to call from its threads.
class AudienceFeed {
  public:
    // `captions`: the caption being built in each language (`caption_for`, trimmed here; a
    // language that is not running has none); `primary`: its Clear/Show state hides every
    // language. Both are read on the server's threads and must outlive the feed.
    AudienceFeed(const CaptionHistory& history, const ServedCaptions& captions, const LiveCaption& primary);

    // The body of GET /captions for a request target such as "/captions?lang=de&after=12".
    std::string captions_body(std::string_view target) const;

  private:
    const CaptionHistory& history_;
    const ServedCaptions& captions_;
    const LiveCaption& primary_;
};
