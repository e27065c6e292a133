#pragma once

#include <chrono>
#include <cstdint>

// Bounds that keep one client of the caption server from holding a thread or memory for long.
struct CaptionServerLimits {
    // Request line and headers together.
    std::uint32_t header_limit = 16 * 1024;
    // A GET has no use for a body; a small one is read and ignored.
    std::uint64_t body_limit = 16 * 1024;
    // Whole time allowed for a request to arrive, and for the response to leave.
    std::chrono::milliseconds read_timeout{5000};
    std::chrono::milliseconds write_timeout{5000};
};
