#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

// The prefixes that make an item a status line rather than caption text (common/queue_item.h
// says how the window takes each).
inline constexpr QLatin1StringView UI_ERROR_PREFIX{"[ERROR]"};
inline constexpr QLatin1StringView UI_STATUS_PREFIX{"[STATUS]"};
inline constexpr QLatin1StringView UI_READY_ITEM{"[OK]"};

inline bool is_ui_status_item(const QString& item) {
    return item.startsWith(UI_ERROR_PREFIX) || item.startsWith(UI_STATUS_PREFIX) || item == UI_READY_ITEM;
}

// `text_queue`: the workers' only road to the window. Any thread puts a string; the UI thread
// drains it. "[ERROR]…" and "[STATUS]…" become status lines, "[OK]" restores the running
// status, anything else is caption text. An item put into the empty queue says so
// (`arrived`), so the drain can rest while nothing comes.
//
// Bounded, so a flood of fragments (a gateway that replays, a hostile endpoint) can neither
// grow memory nor keep the drain busy: once MERGE_AFTER items wait, a caption fragment joins
// the caption item before it (up to MERGED_UNITS); past CAPTION_UNITS of waiting caption text
// the oldest caption items go (the window keeps only the newest few hundred characters
// anyway). Status lines are never merged and never make way for captions; only past
// STATUS_LINES waiting (which only captions that look like status lines can reach) does the
// oldest of them go. Whatever goes is counted (`take_dropped`).
class UiMessageQueue : public QObject {
    Q_OBJECT
  public:
    static constexpr std::size_t MERGE_AFTER = 32;
    static constexpr qsizetype CAPTION_UNITS = 8192; // UTF-16 units of caption text waiting
    static constexpr qsizetype MERGED_UNITS = 2048;  // one joined item grows no larger
    static constexpr std::size_t STATUS_LINES = 256;

    struct Dropped {
        qint64 fragments = 0;    // caption fragments
        qint64 status_lines = 0; // status lines

        bool any() const { return fragments > 0 || status_lines > 0; }
    };

    // Any thread.
    void put(QString item);
    // Takes the next item without waiting.
    std::optional<QString> try_take();
    // What was dropped since the last call.
    Dropped take_dropped();

    void clear();
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // Caption text waiting, in UTF-16 units.
    qsizetype caption_units() const;

  Q_SIGNALS:
    // The queue was empty and holds an item now. Emitted on the putting thread.
    void arrived();

  private:
    struct Item {
        QString text;
        bool status = false;
        qint64 fragments = 1; // caption fragments joined in it
    };

    void put_caption_locked(QString text);
    void put_status_locked(QString text);

    mutable std::mutex mutex_;
    std::deque<Item> items_;
    qsizetype caption_units_ = 0;
    std::size_t status_lines_ = 0;
    Dropped dropped_;
};
