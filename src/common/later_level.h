#pragma once

#include <atomic>

// The second level of a block that the level meter shows over two redraws. The idle meter reads
// 200 ms blocks: it puts the first half's level where every source puts its level (shown at the
// meter's next redraw) and gives the second half's here, for the redraw after, so the bar still
// moves ten times a second while the reader and the sound server's client wake five times.
class LaterLevel {
  public:
    // The giver (one thread), once the first half's level is in place.
    void give(double later) {
        level_.store(later, std::memory_order_relaxed);
        blocks_.fetch_add(1, std::memory_order_release);
    }

    // Counts the blocks given: a new count is a new block whose later level is still to show.
    unsigned blocks() const { return blocks_.load(std::memory_order_acquire); }
    double level() const { return level_.load(std::memory_order_relaxed); }

  private:
    std::atomic<double> level_{0.0};
    std::atomic<unsigned> blocks_{0};
};
