// Ending frames' commands on POSIX and reaping those that have ended. A
// command being ended is reaped only once nothing else of its process
// group runs (Linux's /proc tells) or the group has been killed: until then
// its zombie keeps the group's ID from being given to another process, and
// pallix looks at the group again every so often. Used by the runner
// (commands_posix.cc), which turns what is reaped into events.
#ifndef PALLIX_REAP_POSIX_H
#define PALLIX_REAP_POSIX_H

#include <cstddef>
#include <sys/types.h>
#include <vector>

namespace pallix {

// A frame's command while it is unreaped, as pallix's side knows it.
struct Child {
    pid_t pid = 0;
    int id = -1;
    std::size_t berth = 0;   // its place in the runner's table (launch_posix.h)
    int out = -1;            // read ends of the collected output, -1 when closed
    int err = -1;
    bool ending = false;     // asked to end
    bool forced = false;     // ended for good
    bool lingering = false;  // ended, unreaped while others of its group run
};

// What becomes of a command once it has been reaped.
class Reaped {
public:
    // `child`, no longer among the children, has been reaped: when
    // `waited`, `status` is its wait status; otherwise the wait failed
    // with the errno `error`.
    virtual void reaped(Child& child, bool waited, int status, int error) = 0;

protected:
    ~Reaped() = default;
};

class Reaper {
public:
    // `own_groups`: every command leads a process group of its own.
    explicit Reaper(bool own_groups) : own_groups_(own_groups) {}

    // Asks `child` to end: gently, so that it can still clean up, or, when
    // `force`, for good (see Commands::end).
    void end(Child& child, bool force) const;

    // Reaps every child that has ended and is not held, taking it out of
    // `children` and handing it to `to`; any other child of pallix's (an
    // orphan handed to pallix as PID 1) is just reaped.
    void reap_ended(std::vector<Child>& children, Reaped& to);

    // How long waiting may block (`wait_ms`, -1 for no limit) before held
    // commands' groups are looked at again.
    int wait_limit(const std::vector<Child>& children, int wait_ms) const;

private:
    void reap_each(std::vector<Child>& children, Reaped& to);
    void reap(std::vector<Child>& children, std::size_t k, Reaped& to) const;
    bool held(const Child& child) const;

    const bool own_groups_;
    double next_lingering_look_ = 0;  // when held commands' groups are next looked at
};

}  // namespace pallix

#endif
