// The keeper (see keeper_posix.h). Once pallix has died, the commands that
// ran are stopped, they and all they started, until no new one turns up
// (a stopped process starts none), and then killed: killing one first
// would hand its children to another parent, out of reach of the walk up
// their parents.
#include "keeper_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "reap_posix.h"

namespace pallix {

namespace {

void close_all_but(int kept) {
    // close_range where it is; one at a time up to the limit otherwise.
    if (close_range(3, static_cast<unsigned>(kept) - 1, 0) == 0 &&
        close_range(static_cast<unsigned>(kept) + 1, ~0U, 0) == 0) {
        return;
    }
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
        if (fd != kept) close(static_cast<int>(fd));
    }
}

[[noreturn]] void keep(int read_end, const std::atomic<pid_t>* pids, std::size_t berths,
                       bool groups) {
    // Out of pallix's group, which a caller may look at or signal; and
    // no signal but SIGKILL ends it, should one be sent it all the same.
    setpgid(0, 0);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    if (read_end < 3) {
        const int moved = fcntl(read_end, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) _exit(1);
        read_end = moved;
    }
    close_all_but(read_end);
    // Holding neither pallix's output nor its directory.
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && null >= 0; ++fd) {
        if (null != fd) dup2(null, fd);
    }
    if (null > 2) close(null);
    if (chdir("/") != 0) {
        // Nothing to do about it: the directory stays in use.
    }
    char byte = 0;
    ssize_t got = 0;
    while ((got = read(read_end, &byte, 1)) != 0 && !(got < 0 && errno != EINTR)) {
    }
    std::vector<pid_t> roots;
    for (std::size_t i = 0; i < berths; ++i) {
        const pid_t pid = pids[i].load();
        if (pid > 0) roots.push_back(pid);
    }
    if (roots.empty()) _exit(0);
    std::vector<pid_t> stopped;
    for (int round = 0; round < 100; ++round) {
        bool more = false;
        for (const pid_t pid : posix_descendants(posix_processes(), roots, groups)) {
            if (std::find(stopped.begin(), stopped.end(), pid) != stopped.end()) continue;
            kill(pid, SIGSTOP);
            stopped.push_back(pid);
            more = true;
        }
        if (!more) break;
    }
    for (const pid_t pid : roots) kill(groups ? -pid : pid, SIGKILL);
    for (const pid_t pid : stopped) kill(pid, SIGKILL);
    _exit(0);
}

}  // namespace

Keeper::Keeper(const std::atomic<pid_t>* pids, std::size_t berths, bool groups) {
    int ends[2];
    if (pids == nullptr || pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t forked = fork();
    if (forked == 0) {
        close(ends[1]);
        keep(ends[0], pids, berths, groups);
    }
    close(ends[0]);
    if (forked < 0) {
        close(ends[1]);
        return;
    }
    pid_ = forked;
    pipe_ = ends[1];
}

Keeper::~Keeper() {
    if (pid_ <= 0) return;
    close(pipe_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace pallix
