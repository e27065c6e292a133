#pragma once

#include "common/fifo_queue.h"

#include <QObject>
#include <QString>

// `text_queue`: the workers' only road to the window. Any thread puts a string; the UI thread
// drains it. "[ERROR]…" and "[STATUS]…" become status lines, "[OK]" restores the running
// status, anything else is caption text. An item put into the empty queue says so
// (`arrived`), so the drain can rest while nothing comes.
class UiMessageQueue : public QObject, public FifoQueue<QString> {
    Q_OBJECT
  public:
    // Any thread.
    void put(QString item) {
        if (FifoQueue<QString>::put(std::move(item))) {
            Q_EMIT arrived();
        }
    }

  Q_SIGNALS:
    // The queue was empty and holds an item now. Emitted on the putting thread.
    void arrived();
};
