#pragma once

#include "common/fifo_queue.h"

#include <QString>

// `text_queue`: the workers' only road to the window. Any thread puts a string; the UI thread
// drains it. "[ERROR]…" and "[STATUS]…" become status lines, "[OK]" restores the running
// status, anything else is caption text.
using UiMessageQueue = FifoQueue<QString>;
