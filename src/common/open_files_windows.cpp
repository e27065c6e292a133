// Open-files limit on Windows: sockets are kernel handles without a per-process limit that
// matters here, so there is nothing to raise and no limit to report.
#include "common/open_files.h"

void raise_open_files_limit() {}

std::size_t open_files_limit() {
    return 0;
}
