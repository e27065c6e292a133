#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Bounds that keep clients of the caption server from holding its threads, descriptors or
// memory for long.
struct CaptionServerLimits {
    // Request line and headers together.
    std::uint32_t header_limit = 16 * 1024;
    // A GET has no use for a body; a small one is read and ignored.
    std::uint64_t body_limit = 16 * 1024;
    // Whole time allowed for a request to arrive (on a connection kept open: from the end of
    // the previous answer), and for the response to leave.
    std::chrono::milliseconds read_timeout{5000};
    std::chrono::milliseconds write_timeout{5000};
    // Most connections open at once: enough for a venue's phones on keep-alive. The server
    // never goes above half of the process's open-files limit, whatever this says.
    std::size_t max_connections = 4096;
    // Threads serving every connection; 0: one per core, at most MAX_SERVER_THREADS.
    unsigned threads = 0;
};

constexpr unsigned MAX_SERVER_THREADS = 8;
