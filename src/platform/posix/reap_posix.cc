// Ending frames' commands on POSIX and reaping them (see reap_posix.h).
#include "reap_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "clock.h"
#include "commands.h"
#include "stop_posix.h"

namespace pallix {

namespace {

// How often a command being ended is looked at, while its interpreter has
// ended and others of its group may still run.
constexpr int lingering_poll_ms = 50;

// True when the child `pid` has ended, left unreaped.
bool has_ended(pid_t pid) {
    siginfo_t info;
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

}  // namespace

std::vector<ProcessEntry> posix_processes() {
    std::vector<ProcessEntry> all;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return all;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // gone meanwhile
        char stat[1024];
        const ssize_t got = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (got <= 0) continue;
        stat[got] = '\0';
        // "pid (comm) state ppid pgrp ...": the fields after the last ')';
        // the start time is the 22nd.
        const char* close_paren = std::strrchr(stat, ')');
        if (close_paren == nullptr) continue;
        char state = 0;
        long parent = 0;
        long group = 0;
        unsigned long long started = 0;
        if (std::sscanf(close_paren + 1,
                        " %c %ld %ld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                        "%*s %*s %llu",
                        &state, &parent, &group, &started) != 4) {
            continue;
        }
        ProcessEntry process;
        process.pid = static_cast<pid_t>(pid);
        process.parent = static_cast<pid_t>(parent);
        process.group = static_cast<pid_t>(group);
        process.started = started;
        process.ended = state == 'Z' || state == 'X';
        all.push_back(process);
    }
    closedir(proc);
    return all;
}

std::vector<pid_t> posix_descendants(const std::vector<ProcessEntry>& all,
                                     const std::vector<pid_t>& roots, bool groups) {
    std::unordered_map<pid_t, std::size_t> by_pid;
    for (std::size_t i = 0; i < all.size(); ++i) by_pid[all[i].pid] = i;
    const std::unordered_set<pid_t> root_set(roots.begin(), roots.end());
    std::vector<pid_t> found;
    for (const ProcessEntry& process : all) {
        if (process.ended) continue;
        bool ours = groups && root_set.count(process.group) != 0;
        // Up its parents (a cycle cannot be, but a bound costs nothing).
        const ProcessEntry* up = &process;
        for (int depth = 0; !ours && depth < 4096; ++depth) {
            if (root_set.count(up->pid) != 0) {
                ours = true;
                break;
            }
            const auto parent = by_pid.find(up->parent);
            if (up->parent <= 1 || parent == by_pid.end()) break;
            up = &all[parent->second];
        }
        if (ours) found.push_back(process.pid);
    }
    return found;
}

void Reaper::end(Child& child, bool force, const std::vector<Child>& children) const {
    child.ending = true;
    child.forced = child.forced || force;
    // Unreaped, the pid (and so the group's ID) is still this command's.
    const pid_t target = own_groups_ ? -child.pid : child.pid;
    const int sig = force ? SIGKILL : SIGTERM;
    if (!own_groups_ && force) {
        // Sharing pallix's group, it is ended for good with its
        // descendants, as far as /proc tells, taken before any of them ends.
        for (const pid_t pid : posix_descendants(posix_processes(), {child.pid}, false)) {
            if (pid != child.pid) kill(pid, SIGKILL);
        }
    }
    kill(target, sig);
    if (!force) kill(target, SIGCONT);  // a stopped process acts on it too
    if (!own_groups_) return;
    // And what left its group.
    for (const pid_t pid : started_by(child, children)) {
        kill(pid, sig);
        if (!force) kill(pid, SIGCONT);
    }
}

// The live processes other than `child` itself that `child`'s command
// started, as far as /proc tells: those in its group, those descended from
// it, and the orphans pallix (the subreaper) has been handed since it
// started that are in no other frame's group, nor in that of a frame that
// ended of itself while this one ran (a daemon that frame meant to leave),
// with their own descendants. An orphan that left its group, handed on by
// another frame that ran meanwhile, cannot be told from this frame's own.
std::vector<pid_t> Reaper::started_by(const Child& child,
                                      const std::vector<Child>& children) const {
    const std::vector<ProcessEntry> all = posix_processes();
    const pid_t self = getpid();
    unsigned long long since = 0;
    bool known = false;
    for (const ProcessEntry& process : all) {
        if (process.pid == child.pid) {
            since = process.started;
            known = true;
        }
    }
    const auto another_frames = [&](pid_t pid, pid_t group) {
        return std::any_of(children.begin(), children.end(),
                           [&](const Child& c) {
                               return c.pid != child.pid && (c.pid == pid || c.pid == group);
                           }) ||
               std::any_of(ended_.begin(), ended_.end(), [&](const Ended& e) {
                   return e.group == group && e.last_running >= child.id;
               });
    };
    std::vector<pid_t> roots{child.pid};
    for (const ProcessEntry& process : all) {
        if (!known || process.parent != self || process.pid == child.pid ||
            process.pid == spared_ || process.started < since ||
            another_frames(process.pid, process.group)) {
            continue;
        }
        roots.push_back(process.pid);
    }
    std::vector<pid_t> found = posix_descendants(all, roots, true);
    found.erase(std::remove(found.begin(), found.end(), child.pid), found.end());
    return found;
}

void Reaper::reap_ended(std::vector<Child>& children, Reaped& to) {
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
            return;
        }
        const pid_t pid = info.si_pid;
        std::size_t k = 0;
        while (k < children.size() && children[k].pid != pid) ++k;
        if (k == children.size()) {
            int ignored = 0;
            waitpid(pid, &ignored, 0);
            continue;
        }
        if (children[k].lingering || held(children[k], children)) {
            // Waiting for any child would find this one again and
            // again: each is looked at on its own instead.
            reap_each(children, to);
            return;
        }
        reap(children, k, to);
    }
}

int Reaper::wait_limit(const std::vector<Child>& children, int wait_ms) const {
    const bool any_lingering = std::any_of(children.begin(), children.end(),
                                           [](const Child& c) { return c.lingering; });
    if (own_groups_ && any_lingering && (wait_ms < 0 || wait_ms > lingering_poll_ms)) {
        return lingering_poll_ms;
    }
    return wait_ms;
}

// Every frame's command that has ended and is not held, each looked at on
// its own; orphans wait for the next reap_ended() without a held one. The
// groups of those held are looked at again (in /proc) only every
// lingering_poll_ms, however often waiting wakes.
void Reaper::reap_each(std::vector<Child>& children, Reaped& to) {
    const double now = system_clock().monotonic_seconds();
    const bool look_again = now >= next_lingering_look_;
    for (std::size_t k = 0; k < children.size();) {
        Child& child = children[k];
        if (!child.lingering) {
            if (!has_ended(child.pid)) {
                ++k;
                continue;
            }
            child.lingering = held(child, children);
        } else if (look_again || child.forced) {
            child.lingering = held(child, children);
        }
        if (child.lingering) {
            ++k;
        } else {
            reap(children, k, to);
        }
    }
    if (look_again) next_lingering_look_ = now + lingering_poll_ms / 1000.0;
}

// Reaps children[k], which has ended, and forgets it.
void Reaper::reap(std::vector<Child>& children, std::size_t k, Reaped& to) {
    Child child = children[k];
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(k));
    const pid_t pid = child.pid;
    posix_forget(child.berth);
    if (own_groups_ && child.ending) {
        // Whatever is left of a command being ended ends with it: its
        // group, and what left the group, now handed to pallix.
        kill(-pid, SIGKILL);
        for (const pid_t left : started_by(child, children)) kill(left, SIGKILL);
    } else if (own_groups_) {
        // What it left in its group is its own, should another frame be
        // ended: remembered while the frames that ran meanwhile, and the
        // next one, run.
        const int next = child.id + 1;
        int last = next;
        int oldest = next;
        for (const Child& c : children) {
            last = std::max(last, c.id + 1);
            oldest = std::min(oldest, c.id);
        }
        ended_.erase(std::remove_if(ended_.begin(), ended_.end(),
                                    [oldest](const Ended& e) { return e.last_running < oldest; }),
                     ended_.end());
        ended_.push_back(Ended{pid, last});
    }
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    to.reaped(child, reaped == pid, status, errno);
}

// True when `child`, whose interpreter has ended, stays unreaped for now:
// it was asked to end gently, or a stop that pallix passed on to its group
// has come, and others it started still run (always, without /proc to
// tell); so that the end for good after the grace still reaches them.
bool Reaper::held(const Child& child, const std::vector<Child>& children) const {
    const bool stop_passed_on = posix_stop_passed_on();
    if (!own_groups_ || !(child.ending || stop_passed_on) || child.forced) return false;
    if (access("/proc/self/stat", R_OK) != 0) return true;
    return !started_by(child, children).empty();
}

}  // namespace pallix
