#pragma once

#include <QString>

// How the window takes one string off the UI message queue. The prefix decides; there is no
// escaping, so caption text that happens to start with a prefix is taken as that kind.
enum class QueueItemKind { Error, Status, Ready, Caption };

struct QueueItem {
    QueueItemKind kind;
    QString text; // the status text to show (Error/Status) or the caption text (Caption)
};

QueueItem classify_queue_item(const QString& item);
