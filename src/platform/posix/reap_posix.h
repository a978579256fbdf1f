// Ending frames' commands on POSIX and reaping those that have ended. A
// command being ended is reaped only once nothing else it started runs, in
// its process group or out of it (Linux's /proc tells), or all that has
// been killed: until then
// its zombie keeps the group's ID from being given to another process, and
// pallix looks at the group again every so often. Used by the runner
// (commands_posix.cc), which turns what is reaped into events.
#ifndef PALLIX_REAP_POSIX_H
#define PALLIX_REAP_POSIX_H

#include <cstddef>
#include <sys/types.h>
#include <vector>

namespace pallix {

// A process as Linux's /proc shows it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long long started = 0;  // in clock ticks since boot
    bool ended = false;              // a zombie
};

// Every process /proc shows; empty without /proc.
std::vector<ProcessEntry> posix_processes();

// The live processes of `all` that descend from one of `roots` (by their
// parents, as they are now), or, when `groups`, are in a process group
// that one of `roots` leads; `roots` themselves among them.
std::vector<pid_t> posix_descendants(const std::vector<ProcessEntry>& all,
                                     const std::vector<pid_t>& roots, bool groups);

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

    // Asks `child` to end, and all it started: gently, so that it can
    // still clean up, or, when `force`, for good (see Commands::end; in
    // pallix's own group, its descendants too). `children` are all that
    // run.
    void end(Child& child, bool force, const std::vector<Child>& children) const;

    // Reaps every child that has ended and is not held, taking it out of
    // `children` and handing it to `to`; any other child of pallix's (an
    // orphan handed to pallix as PID 1) is just reaped.
    void reap_ended(std::vector<Child>& children, Reaped& to);

    // `pid`, a child of pallix's that is no frame's (the keeper), is never
    // taken for an orphan a command left.
    void spare(pid_t pid) { spared_ = pid; }

    // How long waiting may block (`wait_ms`, -1 for no limit) before held
    // commands' groups are looked at again.
    int wait_limit(const std::vector<Child>& children, int wait_ms) const;

private:
    void reap_each(std::vector<Child>& children, Reaped& to);
    void reap(std::vector<Child>& children, std::size_t k, Reaped& to);
    bool held(const Child& child, const std::vector<Child>& children) const;
    std::vector<pid_t> started_by(const Child& child, const std::vector<Child>& children) const;

    const bool own_groups_;
    // The commands that ended of themselves while others ran, and the
    // highest id among the commands running then: what was left in their
    // groups stays theirs (see started_by).
    struct Ended {
        pid_t group;
        int last_running;
    };
    std::vector<Ended> ended_;
    pid_t spared_ = 0;
    double next_lingering_look_ = 0;  // when held commands' groups are next looked at
};

}  // namespace pallix

#endif
