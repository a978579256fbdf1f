// --memfree in the loop: the memory available read (at most ten times a
// second, however many frames start), the frames started within the
// settle time, and the decisions of memfree.h made over them.
#ifndef PALLIX_MEMORY_WATCH_H
#define PALLIX_MEMORY_WATCH_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "memfree.h"

namespace pallix {

// Reads the memory available into its argument; false when not known.
using MemoryReader = std::function<bool(std::uint64_t&)>;

class MemoryWatch {
public:
    // Watches nothing, and allows every start, when `least` is 0.
    MemoryWatch(std::uint64_t least, MemoryReader read);

    bool active() const { return least_ > 0; }

    // A frame may start now.
    bool may_start(double now);
    // A frame has started.
    void started(double now);
    // Of the `running` frames, the youngest must end now.
    bool must_end(double now, unsigned running);
    // The youngest has been asked to end.
    void ended(double now);

    // When the loop is to look again, while it watches.
    double next_look(double now) const { return now + look_interval; }

    // "mem 2.1G free", or "" before the memory could be read.
    std::string shown() const;

    // The memory could not be read at the first look (told once).
    bool unknown() const { return looked_ && !known_; }

private:
    static constexpr double look_interval = 0.1;

    MemoryLook look(double now, unsigned running);

    const std::uint64_t least_;
    const MemoryReader read_;
    bool looked_ = false;
    double read_at_ = 0;
    bool known_ = false;
    std::uint64_t available_ = 0;
    std::deque<double> starts_;  // within the settle time
    double last_end_ = -1;
};

}  // namespace pallix

#endif
