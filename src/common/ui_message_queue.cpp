#include "common/ui_message_queue.h"

#include <algorithm>
#include <utility>

void UiMessageQueue::put(QString item) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = items_.empty();
        if (item.isEmpty()) {
            // Nothing to show; never an item of its own, so the count of items stays bounded.
            return;
        }
        if (is_ui_status_item(item)) {
            put_status_locked(std::move(item));
        } else {
            put_caption_locked(std::move(item));
        }
    }
    if (first) {
        Q_EMIT arrived();
    }
}

void UiMessageQueue::put_caption_locked(QString text) {
    caption_units_ += text.size();
    // Joined only into an item that does not start with "[": the joined text can never come to
    // read as a status line ("[OK" + "]").
    if (items_.size() >= MERGE_AFTER && !items_.back().status && !items_.back().text.startsWith(u'[') &&
        items_.back().text.size() + text.size() <= MERGED_UNITS) {
        Item& last = items_.back();
        last.text += text;
        ++last.fragments;
    } else {
        items_.push_back(Item{std::move(text), false, 1});
    }
    // The oldest caption text goes first; the newest item stays whatever its size.
    while (caption_units_ > CAPTION_UNITS) {
        const auto oldest =
            std::find_if(items_.begin(), items_.end(), [](const Item& i) { return !i.status; });
        if (oldest == items_.end() || std::next(oldest) == items_.end()) {
            break;
        }
        caption_units_ -= oldest->text.size();
        dropped_.fragments += oldest->fragments;
        items_.erase(oldest);
    }
}

void UiMessageQueue::put_status_locked(QString text) {
    items_.push_back(Item{std::move(text), true, 0});
    ++status_lines_;
    if (status_lines_ > STATUS_LINES) {
        const auto oldest =
            std::find_if(items_.begin(), items_.end(), [](const Item& i) { return i.status; });
        items_.erase(oldest);
        --status_lines_;
        ++dropped_.status_lines;
    }
}

std::optional<QString> UiMessageQueue::try_take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
        return std::nullopt;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    if (item.status) {
        --status_lines_;
    } else {
        caption_units_ -= item.text.size();
    }
    return std::move(item.text);
}

UiMessageQueue::Dropped UiMessageQueue::take_dropped() {
    std::lock_guard lock(mutex_);
    return std::exchange(dropped_, Dropped{});
}

void UiMessageQueue::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    caption_units_ = 0;
    status_lines_ = 0;
}

std::size_t UiMessageQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

qsizetype UiMessageQueue::caption_units() const {
    std::lock_guard lock(mutex_);
    return caption_units_;
}
