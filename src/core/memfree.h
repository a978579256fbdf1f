// --memfree's decisions: may a frame start now, must a running one end, as
// the memory available is read. Pure: the loop reads the memory and acts.
//
// A frame starts while the memory available, less SIZE for each frame
// started within the settle time before (whose use may not show yet), is
// at least SIZE: so a burst of starts cannot all pass on one reading, and
// where memory is short the next start waits the settle time after the
// last. Below half of SIZE the youngest running frame is ended, to run
// again later, and again after each settle time while it stays below; the
// last frame running is never ended, so that the batch always moves on.
#ifndef PALLIX_MEMFREE_H
#define PALLIX_MEMFREE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pallix {

// The time a started frame is given for its memory use to show, and that
// is left between two frames ended for memory: 1 second.
constexpr double memory_settle_seconds = 1.0;

// What the loop knows when it asks.
struct MemoryLook {
    bool known = false;           // the memory available could be read
    std::uint64_t available = 0;  // then the bytes
    std::size_t recent_starts = 0;  // frames started within the settle time before now
    double since_end = -1;  // seconds since a frame was last ended for memory; -1: never
    unsigned running = 0;   // frames running now
};

struct MemoryVerdict {
    bool start = true;          // a frame may start now
    bool end_youngest = false;  // the youngest running frame must end now
};

// The decision for --memfree SIZE (`least` bytes). Memory that cannot be
// read holds nothing back.
MemoryVerdict memory_verdict(std::uint64_t least, const MemoryLook& look);

// A size as the progress line and messages show it, in powers of 1024:
// "2.1G", "512M", "12G", "900k", "300 bytes"; one decimal below 10.
std::string memory_text(std::uint64_t bytes);

}  // namespace pallix

#endif
