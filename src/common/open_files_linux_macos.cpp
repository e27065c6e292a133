// Open-files limit on Linux and macOS: RLIMIT_NOFILE.
#include "common/open_files.h"

#include <sys/resource.h>
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include <limits>

void raise_open_files_limit() {
    rlimit lim{};
    // A failed query, or a soft limit already level with the hard one, leaves nothing to raise.
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) {
        return;
    }
    rlim_t wanted = lim.rlim_max;
#if defined(__APPLE__)
    // macOS refuses a soft limit above kern.maxfilesperproc, and its hard limit is often
    // "unlimited".
    int per_process = 0;
    std::size_t size = sizeof per_process;
    // With an unlimited hard limit and a kernel value of 10240, the target becomes 10240. If the
    // query fails, the hard limit stays the target.
    if (::sysctlbyname("kern.maxfilesperproc", &per_process, &size, nullptr, 0) == 0 && per_process > 0 &&
        static_cast<rlim_t>(per_process) < wanted) {
        wanted = static_cast<rlim_t>(per_process);
    }
#endif
    // The cap may lie below the soft limit already in force; returning here keeps this function
    // from ever lowering it.
    if (wanted <= lim.rlim_cur) {
        return;
    }
    // Only the soft limit changes; rlim_max goes back as it was read.
    lim.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &lim);
}

std::size_t open_files_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) {
        return 0;
    }
    // Clamped rather than cut off where rlim_t is wider than size_t.
    return lim.rlim_cur > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                  : static_cast<std::size_t>(lim.rlim_cur);
}
