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

#include "clock.h"
#include "stop_posix.h"

namespace pallix {

namespace {

// How often a command being ended is looked at, while its interpreter has
// ended and others of its group may still run.
constexpr int lingering_poll_ms = 50;

// True when a process other than `leader` is in the process group
// `group`, as /proc shows; without /proc, always true. Zombies do not count.
bool group_has_others(pid_t group, pid_t leader) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return true;
    bool found = false;
    while (!found) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == leader) continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // gone meanwhile
        char stat[512];
        const ssize_t got = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (got <= 0) continue;
        stat[got] = '\0';
        // "pid (comm) state ppid pgrp ...": the fields after the last ')'.
        const char* close_paren = std::strrchr(stat, ')');
        if (close_paren == nullptr) continue;
        char state = 0;
        long parent = 0;
        long pgrp = 0;
        if (std::sscanf(close_paren + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
        found = pgrp == group && state != 'Z' && state != 'X';
    }
    closedir(proc);
    return found;
}

// True when the child `pid` has ended, left unreaped.
bool has_ended(pid_t pid) {
    siginfo_t info;
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

}  // namespace

void Reaper::end(Child& child, bool force) const {
    child.ending = true;
    child.forced = child.forced || force;
    // Unreaped, the pid (and so the group's ID) is still this command's.
    const pid_t target = own_groups_ ? -child.pid : child.pid;
    kill(target, force ? SIGKILL : SIGTERM);
    if (!force) kill(target, SIGCONT);  // a stopped process acts on it too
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
        if (children[k].lingering || held(children[k])) {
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
            child.lingering = held(child);
        } else if (look_again || child.forced) {
            child.lingering = held(child);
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
void Reaper::reap(std::vector<Child>& children, std::size_t k, Reaped& to) const {
    Child child = children[k];
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(k));
    const pid_t pid = child.pid;
    posix_forget(child.berth);
    // Whatever is left of a group being ended ends with it.
    if (own_groups_ && child.ending) kill(-pid, SIGKILL);
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    to.reaped(child, reaped == pid, status, errno);
}

// True when `child`, whose interpreter has ended, stays unreaped for now:
// it was asked to end gently and others of its group still run.
bool Reaper::held(const Child& child) const {
    return own_groups_ && child.ending && !child.forced &&
           group_has_others(child.pid, child.pid);
}

}  // namespace pallix
