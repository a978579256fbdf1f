/*
 * Answers whether a frame may start and whether the youngest must end, both by memory_verdict().
 * Each question first refreshes a shared look at the memory, through look(). What started() and
 * ended() record feeds the later looks.
 */
#include "memory_watch.h"

#include <utility>

namespace pallix {

MemoryWatch::MemoryWatch(std::uint64_t least, MemoryReader read)
    : least_(least), read_(std::move(read)) {}

MemoryLook MemoryWatch::look(double now, unsigned running) {
    // A clock that went back also forces a reading; one taken at 5.0 still serves at 5.05.
    if (!looked_ || now - read_at_ >= look_interval || now < read_at_) {
        looked_ = true;
        read_at_ = now;
        // Calling an empty std::function would throw, so it is tested first.
        known_ = read_ && read_(available_);
    }
    while (!starts_.empty() && now - starts_.front() >= memory_settle_seconds) {
        starts_.pop_front();
    }
    MemoryLook look;
    look.known = known_;
    look.available = available_;
    look.recent_starts = starts_.size();
    look.since_end = last_end_ < 0 ? -1 : now - last_end_;
    look.running = running;
    return look;
}

bool MemoryWatch::may_start(double now) {
    if (!active()) return true;
    return memory_verdict(least_, look(now, 0)).start;
}

void MemoryWatch::started(double now) {
    if (active()) starts_.push_back(now);
}

bool MemoryWatch::must_end(double now, unsigned running) {
    if (!active()) return false;
    return memory_verdict(least_, look(now, running)).end_youngest;
}

void MemoryWatch::ended(double now) { last_end_ = now; }

std::string MemoryWatch::shown() const {
    if (!known_) return {};
    return "mem " + memory_text(available_) + " free";
}

}  // namespace pallix
