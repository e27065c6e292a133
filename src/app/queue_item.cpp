/*
 * Sorts queued strings by prefix, swapping the tag for a coloured dot.
 */
#include "app/queue_item.h"

QueueItem classify_queue_item(const QString& item) {
    if (item.startsWith(QLatin1String("[ERROR]"))) {
        // Skips the seven characters of the tag: "[ERROR]No input" becomes "🔴 No input".
        return {QueueItemKind::Error, QStringLiteral("🔴 ") + item.mid(7)};
    }
    if (item.startsWith(QLatin1String("[STATUS]"))) {
        return {QueueItemKind::Status, QStringLiteral("🟡 ") + item.mid(8)};
    }
    if (item == QLatin1String("[OK]")) {
        return {QueueItemKind::Ready, {}};
    }
    return {QueueItemKind::Caption, item};
}
