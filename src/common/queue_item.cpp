/*
 * Sorts a queued string by its prefix and swaps that prefix for a coloured mark, so "[ERROR]disk
 * full" shows as "🔴 disk full".
 */
#include "common/queue_item.h"

#include "common/ui_message_queue.h"

QueueItem classify_queue_item(const QString& item) {
    if (item.startsWith(UI_ERROR_PREFIX)) {
        return {QueueItemKind::Error, QStringLiteral("🔴 ") + item.mid(UI_ERROR_PREFIX.size())};
    }
    if (item.startsWith(UI_STATUS_PREFIX)) {
        return {QueueItemKind::Status, QStringLiteral("🟡 ") + item.mid(UI_STATUS_PREFIX.size())};
    }
    // The whole string must match: "[OK] then" is caption text.
    if (item == UI_READY_ITEM) {
        return {QueueItemKind::Ready, {}};
    }
    return {QueueItemKind::Caption, item};
}
