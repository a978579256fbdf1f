// Frames' commands on POSIX: each runs as
//   /bin/sh -c -- '<command> "$1" "$2"' sh IN OUT
// so that the names are arguments, never script text, and a command that
// starts with "-" is never read as sh's options. On Linux each is started
// by a process that shares pallix's memory until its exec
// (spawn_posix.cc), on a stack of its own slot, and pallix goes on at once
// without waiting for the exec, which is what caps the frames a second of
// posix_spawn and vfork; its argument vectors and environment are kept by
// its slot until it is reaped. Where that cannot be (no clone3, as under
// valgrind), a few at once are started with posix_spawn, and from
// fork_from_slots at once on they are forked. Started without waiting, a
// command that could not be started at all leaves why in memory shared with
// pallix, ends with status 127 and is reported as not started when it is
// reaped.
// A command of plain words whose program is found on PATH is started as
// that program with those words and the names, as sh would start it, but
// without sh; should the program not start after all, sh runs it, and says
// why as it always does.
// Waiting is one poll over a self-pipe (woken by SIGCHLD and the stop
// signals) and the collected commands' output pipes, then a wait for any
// child that has ended.
//
// With a process group per command, the terminal's signals reach pallix
// alone, so pallix passes the stop signals on to every running group. A
// command being ended is reaped only once nothing else of its group runs
// (Linux's /proc tells) or the group has been killed: until then its
// zombie keeps the group's ID from being given to another process.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "io_posix.h"
#include "sh_quote.h"
#include "spawn_posix.h"

extern char** environ;

namespace pallix {

namespace {

const char shell_path[] = "/bin/sh";

// What the signal handler may touch: plain flags, the self-pipe's write
// end, and a table of running pids sized before any handler is installed.
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t wake_fd = -1;
volatile std::sig_atomic_t collecting = 0;  // commands do not share the terminal's input
volatile std::sig_atomic_t grouped = 0;     // every command leads a process group of its own
std::atomic<pid_t>* running_pids = nullptr;
std::size_t running_capacity = 0;
static_assert(std::atomic<pid_t>::is_always_lock_free, "pids must be signal-safe to read");

void wake() {
    const int fd = wake_fd;
    if (fd < 0) return;
    const char byte = 0;
    // A full pipe already wakes the waiter; nothing more to do then.
    ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
}

// True when the process `pid` will act on a signal sent to it now: it has
// neither ended nor begun to end. A process that is already exiting (Linux
// shows it in /proc/PID/stat) ends with its own status whatever it is sent.
// Only async-signal-safe calls: it runs in the signal handler.
bool will_see_signals(pid_t pid) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
        return false;  // ended (or already reaped)
    }
    char path[32] = "/proc/";
    char digits[16];
    int n = 0;
    for (pid_t v = pid; v > 0 && n < 15; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    std::size_t at = 6;
    while (n > 0) path[at++] = digits[--n];
    for (const char* tail = "/stat"; *tail != '\0'; ++tail) path[at++] = *tail;
    path[at] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // no /proc: it has not ended, so it will see it
    char stat[512];
    const ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0) return true;
    // "pid (comm) state ppid pgrp session tty tpgid flags ...": the fields
    // after the last ')'; flags is the sixth after the state.
    ssize_t i = got - 1;
    while (i > 0 && stat[i] != ')') --i;
    int field = 0;
    unsigned long flags = 0;
    for (++i; i < got && field <= 7; ++i) {
        if (stat[i] == ' ') {
            ++field;
        } else if (field == 7 && stat[i] >= '0' && stat[i] <= '9') {
            flags = flags * 10 + static_cast<unsigned long>(stat[i] - '0');
        }
    }
    const unsigned long exiting = 0x4;  // PF_EXITING
    return (flags & exiting) == 0;
}

// Sends `sig` to every running command: to its group when it has one of
// its own, else to its interpreter.
void pass_on(int sig) {
    for (std::size_t i = 0; i < running_capacity; ++i) {
        const pid_t pid = running_pids[i].load();
        if (pid > 0) kill(grouped != 0 ? -pid : pid, sig);
    }
}

// Ctrl-C or Ctrl-\ from the terminal reached pallix. A command that runs
// alone shares the terminal and got the same signal (in a group of its own,
// pallix passes it on); it decides, as bash lets it: if it dies of it the
// batch stops, if it handles it and ends normally the batch goes on. When
// no command has been seen to run, or it has ended or begun to end, nobody
// else acts on it, so the batch stops here.
void on_interrupt(int sig) {
    if (grouped != 0) pass_on(sig);
    if (collecting != 0) {
        if (stop_signal == 0) stop_signal = sig;
        return;
    }
    const pid_t child = running_pids[0].load();
    if ((child <= 0 || !will_see_signals(child)) && stop_signal == 0) stop_signal = sig;
}

extern "C" void on_signal(int sig) {
    const int saved_errno = errno;
    if (sig == SIGINT || sig == SIGQUIT) {
        on_interrupt(sig);
    } else if (sig == SIGPIPE) {
        // pallix's own output is gone: the batch stops, and the running
        // frames are waited for and logged; they are not signalled.
        if (stop_signal == 0) stop_signal = sig;
    } else if (sig == SIGTERM || sig == SIGHUP) {
        if (stop_signal == 0) stop_signal = sig;
        pass_on(sig);
    } else if (sig == SIGUSR1 || sig == SIGUSR2) {
        // A batch engine's warning before it ends the task (Grid Engine's
        // -notify, Slurm's --signal): the batch stops, and the commands are
        // asked to end as by SIGTERM.
        if (stop_signal == 0) stop_signal = sig;
        pass_on(SIGTERM);
    }
    wake();
    errno = saved_errno;
}

// Where sh would find the program `name`: `name` itself when it holds a
// '/', else in the first directory of PATH (dash's default path without
// one; an empty entry is the current directory) that holds an executable
// regular file of that name. Empty when there is none: sh then says so.
std::string find_program(const std::string& name) {
    const auto runnable = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
    const char* value = std::getenv("PATH");
    const std::string path =
        value != nullptr ? value : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    for (std::size_t at = 0;;) {
        const std::size_t end = std::min(path.find(':', at), path.size());
        const std::string dir = end == at ? std::string(".") : path.substr(at, end - at);
        std::string candidate = dir;
        candidate += '/';
        candidate += name;
        if (runnable(candidate)) return candidate;
        if (end == path.size()) return std::string();
        at = end + 1;
    }
}

// The PWD that sh exports to the commands it runs: the one it was given
// when that is an absolute name of the current directory, else the
// directory's own name.
std::string shell_pwd() {
    const char* given = std::getenv("PWD");
    struct stat here {};
    struct stat there {};
    if (given != nullptr && given[0] == '/' && stat(".", &here) == 0 &&
        stat(given, &there) == 0 && here.st_dev == there.st_dev && here.st_ino == there.st_ino) {
        return given;
    }
    std::string name(4096, '\0');
    while (getcwd(&name[0], name.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        name.resize(name.size() * 2);
    }
    name.resize(std::strlen(name.c_str()));
    return name;
}

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

RunResult from_status(int status) {
    RunResult result;
    if (WIFEXITED(status)) {
        result.kind = RunResult::Kind::exited;
        result.code = static_cast<unsigned long>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        result.kind = RunResult::Kind::signaled;
        result.code = static_cast<unsigned long>(sig);
        const char* name = strsignal(sig);
        result.detail = name != nullptr ? name : "unknown signal";
        // Ctrl-C or Ctrl-\ at the terminal: the whole batch stops.
        if (sig == SIGINT || sig == SIGQUIT) result.stop = sig;
    }
    return result;
}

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

// How often a command being ended is looked at, while its interpreter has
// ended and others of its group may still run.
constexpr int lingering_poll_ms = 50;

struct Child {
    pid_t pid = 0;
    int id = -1;
    std::size_t slot = 0;  // in running_pids
    int out = -1;          // read ends of the collected output, -1 when closed
    int err = -1;
    bool ending = false;     // asked to end
    bool forced = false;     // ended for good
    bool lingering = false;  // ended, unreaped while others of its group run
};

// Where processes cannot share pallix's memory, from this many commands at
// once on they are forked without waiting for their exec (measured on 15
// cores: at 4 at once posix_spawn is faster, at 6 and more fork, up to 1.5
// times the frames a second at 15). Sharing it, they are started so at any
// number: faster than posix_spawn from one at once on.
constexpr std::size_t fork_from_slots = 6;

// What the command of one slot is started with, kept by the slot: a
// process that shares pallix's memory reads it until it has exec'd, so it
// changes only once that slot's last command has been reaped.
struct SlotStart {
    ChildPlan plan;
    std::string in_name;
    std::string out_name;
    std::vector<std::string> added;  // NAME=VALUE of its own variables
    std::vector<char*> environment;
    std::vector<char*> program_argv;
    std::vector<char*> shell_argv;
};

class PosixCommands final : public Commands {
public:
    explicit PosixCommands(const CommandsSetup& setup)
        : capacity_(setup.slots == 0 ? 1 : setup.slots),
          collect_(setup.collect),
          own_groups_(setup.own_groups),
          names_(setup.names),
          script_(sh_trimmed(setup.command) + (setup.names ? " \"$1\" \"$2\"" : "")) {
        if (!setup.direct.empty()) {
            program_ = find_program(setup.direct.front());
            if (!program_.empty()) {
                words_ = setup.direct;
                pwd_ = shell_pwd();
            }
        }
        const bool collect = setup.collect;
        const bool own_groups = setup.own_groups;
        running_capacity = capacity_;
        const bool share = can_share_memory();
        if (share || capacity_ >= fork_from_slots) {
            void* shared = mmap(nullptr, capacity_ * sizeof(int), PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (shared != MAP_FAILED) start_errors_ = static_cast<volatile int*>(shared);
        }
        running_pids = new std::atomic<pid_t>[capacity_];
        for (std::size_t i = 0; i < capacity_; ++i) running_pids[i].store(0);
        collecting = collect ? 1 : 0;
        grouped = own_groups ? 1 : 0;
        // In a background group a command that reads the terminal is
        // stopped; it reads the null device instead, as collected ones do.
        null_input_ = collect || (own_groups && isatty(0) != 0);
        // Opened once: a command's start then takes no descriptor of its
        // own, which at the descriptor limit it might not get.
        if (null_input_) null_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            wake_read_ = fds[0];
            wake_fd = fds[1];
        }
        if (collect) make_room_for_pipes(capacity_);
        install_handlers();
        chunk_.resize(65536);
        slot_starts_.resize(capacity_);
        if (start_errors_ != nullptr && share) {
            // A stack for each slot, each above a page that is never
            // mapped, so that running off one faults.
            const std::size_t guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
            void* stacks = mmap(nullptr, capacity_ * (guard + sharing_stack_size),
                                PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
            if (stacks != MAP_FAILED) {
                stacks_ = static_cast<char*>(stacks);
                stack_stride_ = guard + sharing_stack_size;
                for (std::size_t i = 0; i < capacity_; ++i) {
                    mprotect(stacks_ + i * stack_stride_, guard, PROT_NONE);
                }
            }
        }
        for (std::size_t i = 0; i < capacity_; ++i) {
            ChildPlan& plan = slot_starts_[i].plan;
            for (int sig = 1; sig < NSIG && plan.default_count < 64; ++sig) {
                if (sigismember(&handled_, sig) == 1) plan.defaults[plan.default_count++] = sig;
            }
            plan.new_group = own_groups_;
            plan.input = null_fd_;
            plan.open_null = null_input_ && null_fd_ < 0;
            plan.mask = &base_mask_;
            plan.shell = shell_path;
            plan.error = start_errors_ != nullptr ? &start_errors_[i] : nullptr;
        }
    }

    ~PosixCommands() override {
        if (stacks_ == nullptr) return;
        if (children_.empty()) {
            munmap(stacks_, capacity_ * stack_stride_);
            return;
        }
        // A command not yet reaped may not have exec'd: what it reads stays.
        new (std::nothrow) std::vector<SlotStart>(std::move(slot_starts_));
    }

    PosixCommands(const PosixCommands&) = delete;
    PosixCommands& operator=(const PosixCommands&) = delete;

    int start(const Launch& launch, RunResult& failure) override {
        const bool collect = collect_;
        std::size_t slot = 0;
        while (slot < capacity_ && used_slot(slot)) ++slot;
        if (slot == capacity_) {
            failure.kind = RunResult::Kind::not_started;
            failure.detail = std::string(shell_path) + ": too many commands at once";
            return -1;
        }
        SlotStart& given = slot_starts_[slot];
        prepare(given, launch);
        int out_pipe[2] = {-1, -1};
        int err_pipe[2] = {-1, -1};
        // Started without waiting, the command makes its own end blocking
        // again, so both ends are made non-blocking at once.
        const int pipe_flags = O_CLOEXEC | (forking() ? O_NONBLOCK : 0);
        if (collect &&
            (pipe2(out_pipe, pipe_flags) != 0 || pipe2(err_pipe, pipe_flags) != 0)) {
            const int error = errno;
            for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
                if (fd >= 0) close(fd);
            }
            not_started(failure, error);
            return -1;
        }

        // What posix_spawn does in the new process (one started without
        // waiting does it itself, in become_command): adding each action
        // costs system calls.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (!forking()) {
            if (null_fd_ >= 0) {
                posix_spawn_file_actions_adddup2(&actions, null_fd_, 0);
            } else if (null_input_) {
                posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            }
            if (collect) {
                posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
                posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
            }
            posix_spawnattr_setsigdefault(&attr, &child_defaults_);
            posix_spawnattr_setsigmask(&attr, &base_mask_);
            short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
            if (own_groups_) {
                posix_spawnattr_setpgroup(&attr, 0);
                flags |= POSIX_SPAWN_SETPGROUP;
            }
            posix_spawnattr_setflags(&attr, flags);
        }
        // The stop signals wait until the pid is in the table, so that one
        // passed on is never lost; an interrupt that comes before the pid is
        // known is one the command may not have seen, so it stops the batch
        // (in a group of its own, the command sees none but those passed
        // on, so interrupts wait for the pid as well). Once a stop has come,
        // nothing more starts: looked at with the signals blocked, so that
        // no stop can slip in before the pid is known.
        sigset_t saved;
        sigprocmask(SIG_BLOCK, &handled_, &saved);
        if (stop_signal != 0) {
            sigprocmask(SIG_SETMASK, &saved, nullptr);
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
            for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
                if (fd >= 0) close(fd);
            }
            failure.kind = RunResult::Kind::not_started;
            failure.detail = "stopped";
            failure.stop = stop_signal;
            return -1;
        }
        pid_t pid = 0;
        int spawn_error = 0;
        if (forking()) {
            ChildPlan& plan = given.plan;
            plan.program = program_.empty() ? nullptr : program_.c_str();
            plan.program_argv = given.program_argv.data();
            plan.shell_argv = given.shell_argv.data();
            plan.environment = given.environment.data();
            plan.out = out_pipe[1];
            plan.err = err_pipe[1];
            start_errors_[slot] = 0;
            if (sharing()) {
                pid = start_sharing_memory(&plan, stacks_ + (slot + 1) * stack_stride_);
            } else {
                pid = fork();
                if (pid == 0) become_command(plan);
            }
            spawn_error = pid < 0 ? errno : 0;
            // Set here too, so that the group is there once the pid is known.
            if (pid > 0 && own_groups_) setpgid(pid, pid);
        } else {
            bool through_shell = program_.empty();
            if (!through_shell) {
                spawn_error = posix_spawn(&pid, program_.c_str(), &actions, &attr,
                                          given.program_argv.data(), given.environment.data());
                // A program that does not start is left to the shell, which
                // says why; short of processes or descriptors, the shell
                // would be too.
                through_shell = spawn_error != 0 && !short_for_now(spawn_error);
            }
            if (through_shell) {
                spawn_error = posix_spawn(&pid, shell_path, &actions, &attr,
                                          given.shell_argv.data(), given.environment.data());
            }
        }
        if (spawn_error == 0 && own_groups_) running_pids[slot].store(pid);
        sigprocmask(SIG_UNBLOCK, &interrupts_, nullptr);
        if (spawn_error == 0 && !own_groups_) running_pids[slot].store(pid);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);

        if (collect) {
            close(out_pipe[1]);
            close(err_pipe[1]);
        }
        if (spawn_error != 0) {
            if (collect) {
                close(out_pipe[0]);
                close(err_pipe[0]);
            }
            not_started(failure, spawn_error);
            return -1;
        }
        Child child;
        child.pid = pid;
        child.id = next_id_++;
        child.slot = slot;
        if (collect) {
            child.out = out_pipe[0];
            child.err = err_pipe[0];
            if (!forking()) {
                fcntl(child.out, F_SETFL, O_NONBLOCK);
                fcntl(child.err, F_SETFL, O_NONBLOCK);
            }
        }
        children_.push_back(child);
        return child.id;
    }

    Event wait(int timeout_ms) override {
        const double deadline = timeout_ms < 0 ? 0 : monotonic_seconds() + timeout_ms / 1000.0;
        for (;;) {
            // A stop comes first: nothing more is started after it.
            if (stop_signal != 0 && !stop_told_) {
                stop_told_ = true;
                Event event;
                event.kind = Event::Kind::stop;
                event.stop = stop_signal;
                return event;
            }
            if (!pending_.empty()) return pop();
            reap_ended();
            if (!pending_.empty()) return pop();
            int wait_ms = -1;
            if (timeout_ms >= 0) {
                const double left = deadline - monotonic_seconds();
                if (left <= 0) return Event();
                wait_ms = static_cast<int>(left * 1000) + 1;
            }
            if (own_groups_ && any_lingering() && (wait_ms < 0 || wait_ms > lingering_poll_ms)) {
                wait_ms = lingering_poll_ms;
            }
            poll_once(wait_ms);
        }
    }

    bool end(int id, bool force) override {
        const auto found = std::find_if(children_.begin(), children_.end(),
                                        [id](const Child& c) { return c.id == id; });
        if (found == children_.end()) return false;
        found->ending = true;
        found->forced = found->forced || force;
        // Unreaped, the pid (and so the group's ID) is still this command's.
        const pid_t target = own_groups_ ? -found->pid : found->pid;
        kill(target, force ? SIGKILL : SIGTERM);
        if (!force) kill(target, SIGCONT);  // a stopped process acts on it too
        return true;
    }

private:
    // Whether commands are started without waiting for their exec, and
    // then whether they share pallix's memory until it (else are forked).
    bool forking() const { return start_errors_ != nullptr; }
    bool sharing() const { return stacks_ != nullptr; }

    static bool short_for_now(int error) {
        return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
    }

    static void not_started(RunResult& failure, int error) {
        failure.kind = RunResult::Kind::not_started;
        failure.detail = std::string(shell_path) + ": " + std::strerror(error);
        failure.for_now = short_for_now(error);
    }

    // Fills `given` for the launch: its names, its argument vectors and its
    // environment, pallix's with the launch's variables put in (replacing
    // those of the same name). Once its vectors have grown to the size a
    // command needs, nothing is allocated.
    void prepare(SlotStart& given, const Launch& launch) {
        given.in_name = launch.in_name;
        given.out_name = launch.out_name;
        const auto& added = launch.environment;
        // sh exports PWD to what it runs; so does pallix in its place.
        const bool with_pwd = !pwd_.empty();
        const std::size_t count = added.size() + (with_pwd ? 1 : 0);
        const auto name_of = [&](std::size_t i) -> const std::string& {
            return i < added.size() ? added[i].first : pwd_name_;
        };
        bool same = base_names_.size() == count;
        for (std::size_t i = 0; same && i < count; ++i) same = base_names_[i] == name_of(i);
        if (!same) {
            // What of pallix's own environment stays: looked at again only
            // when the launch's variables are others than last time's.
            base_names_.clear();
            for (std::size_t i = 0; i < count; ++i) base_names_.push_back(name_of(i));
            base_environment_.clear();
            for (char** e = environ; *e != nullptr; ++e) {
                const bool replaced =
                    std::any_of(base_names_.begin(), base_names_.end(), [e](const std::string& n) {
                        return std::strncmp(*e, n.c_str(), n.size()) == 0 && (*e)[n.size()] == '=';
                    });
                if (!replaced) base_environment_.push_back(*e);
            }
        }
        given.added.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::string& pair = given.added[i];
            pair = name_of(i);
            pair += '=';
            pair += i < added.size() ? added[i].second : pwd_;
        }
        given.environment.assign(base_environment_.begin(), base_environment_.end());
        for (std::string& pair : given.added) given.environment.push_back(&pair[0]);
        given.environment.push_back(nullptr);

        char* const in_name = &given.in_name[0];
        char* const out_name = &given.out_name[0];
        given.shell_argv.clear();
        for (const char* word : {"sh", "-c", "--"}) given.shell_argv.push_back(const_cast<char*>(word));
        given.shell_argv.push_back(&script_[0]);
        given.shell_argv.push_back(const_cast<char*>("sh"));
        if (names_) {
            given.shell_argv.push_back(in_name);
            given.shell_argv.push_back(out_name);
        }
        given.shell_argv.push_back(nullptr);
        given.program_argv.clear();
        if (program_.empty()) return;
        for (std::string& word : words_) given.program_argv.push_back(&word[0]);
        if (names_) {
            given.program_argv.push_back(in_name);
            given.program_argv.push_back(out_name);
        }
        given.program_argv.push_back(nullptr);
    }

    bool any_lingering() const {
        return std::any_of(children_.begin(), children_.end(),
                           [](const Child& c) { return c.lingering; });
    }

    // True when `child`, whose interpreter has ended, stays unreaped for
    // now: it was asked to end gently and others of its group still run.
    bool held(const Child& child) const {
        return own_groups_ && child.ending && !child.forced &&
               group_has_others(child.pid, child.pid);
    }

    bool used_slot(std::size_t slot) const {
        return std::any_of(children_.begin(), children_.end(),
                           [slot](const Child& c) { return c.slot == slot; });
    }

    void install_handlers() {
        // An inherited SIGCHLD of SIG_IGN would have children reaped unseen
        // and their exit status lost; a handler also wakes the poll.
        sigemptyset(&handled_);
        sigemptyset(&interrupts_);
        sigemptyset(&child_defaults_);
        sigprocmask(SIG_SETMASK, nullptr, &base_mask_);
        for (const int sig : {SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2}) {
            struct sigaction current;
            sigaction(sig, nullptr, &current);
            // Ignored as under nohup or in a background job: stay immune,
            // and so do the commands.
            if (sig != SIGCHLD && current.sa_handler == SIG_IGN) continue;
            struct sigaction action{};
            action.sa_handler = on_signal;
            // No SA_RESTART: a write blocked on a full pipe gives way to a stop.
            action.sa_flags = sig == SIGCHLD ? SA_NOCLDSTOP : 0;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
            sigaddset(&handled_, sig);
            if (sig != SIGCHLD) sigaddset(&child_defaults_, sig);
            if (sig == SIGINT || sig == SIGQUIT) sigaddset(&interrupts_, sig);
        }
        // Blocked by whoever started pallix, they would never wake the wait;
        // the commands still start with the mask pallix was given.
        sigprocmask(SIG_UNBLOCK, &handled_, nullptr);
    }

    // Two pipes per running command may need more descriptors than the
    // usual soft limit of 1024.
    static void make_room_for_pipes(unsigned jobs) {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        const rlim_t wanted = static_cast<rlim_t>(jobs) * 4 + 64;
        if (limit.rlim_cur >= wanted) return;
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted
                             ? wanted
                             : limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    Event pop() {
        Event event = std::move(pending_.front());
        pending_.pop_front();
        return event;
    }

    // Reads what one pipe holds now; false at its end (it is then closed).
    bool read_pipe(Child& child, int& fd, Stream stream, bool all) {
        while (fd >= 0) {
            const ssize_t n = read(fd, &chunk_[0], chunk_.size());
            if (n > 0) {
                Event event;
                event.kind = Event::Kind::output;
                event.id = child.id;
                event.stream = stream;
                event.data.assign(chunk_.data(), static_cast<std::size_t>(n));
                pending_.push_back(std::move(event));
                if (!all) return true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return true;
            close(fd);
            fd = -1;
            return false;
        }
        return false;
    }

    // Every child that has ended: a frame's command is forgotten, its
    // remaining output read, then it is reaped; any other child (an orphan
    // handed to pallix as PID 1) is just reaped.
    void reap_ended() {
        for (;;) {
            siginfo_t info;
            info.si_pid = 0;
            if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
                return;
            }
            const pid_t pid = info.si_pid;
            std::size_t k = 0;
            while (k < children_.size() && children_[k].pid != pid) ++k;
            if (k == children_.size()) {
                int ignored = 0;
                waitpid(pid, &ignored, 0);
                continue;
            }
            if (children_[k].lingering || held(children_[k])) {
                // Waiting for any child would find this one again and
                // again: each is looked at on its own instead.
                reap_each();
                return;
            }
            reap(k);
        }
    }

    // Every frame's command that has ended and is not held, each looked at
    // on its own; orphans wait for the next reap_ended() without a held one.
    // The groups of those held are looked at again (in /proc) only every
    // lingering_poll_ms, however often waiting wakes.
    void reap_each() {
        const double now = monotonic_seconds();
        const bool look_again = now >= next_lingering_look_;
        for (std::size_t k = 0; k < children_.size();) {
            Child& child = children_[k];
            if (!child.lingering) {
                siginfo_t info;
                info.si_pid = 0;
                if (waitid(P_PID, static_cast<id_t>(child.pid), &info,
                           WEXITED | WNOHANG | WNOWAIT) != 0 ||
                    info.si_pid == 0) {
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
                reap(k);
            }
        }
        if (look_again) next_lingering_look_ = now + lingering_poll_ms / 1000.0;
    }

    // Reaps children_[k], which has ended, and forgets it.
    void reap(std::size_t k) {
        Child child = children_[k];
        children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(k));
        const pid_t pid = child.pid;
        // Until it is reaped the pid cannot be reused, so a signal passed
        // on meanwhile reaches this child or its zombie. Forget it, then reap.
        running_pids[child.slot].store(0);
        // Whatever is left of a group being ended ends with it.
        if (own_groups_ && child.ending) kill(-pid, SIGKILL);
        read_pipe(child, child.out, Stream::out, true);
        read_pipe(child, child.err, Stream::err, true);
        for (const int fd : {child.out, child.err}) {
            if (fd >= 0) close(fd);  // left open by a command's own background child
        }
        int status = 0;
        pid_t reaped;
        while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        Event event;
        event.kind = Event::Kind::ended;
        event.id = child.id;
        const int start_error = start_errors_ != nullptr ? start_errors_[child.slot] : 0;
        if (reaped == pid && start_error != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            // The command started without waiting could not be started at all.
            not_started(event.result, start_error);
        } else if (reaped == pid) {
            event.result = from_status(status);
        } else {
            event.result.kind = RunResult::Kind::not_started;
            event.result.detail = std::string(shell_path) + ": " + std::strerror(errno);
        }
        pending_.push_back(std::move(event));
    }

    void poll_once(int wait_ms) {
        fds_.clear();
        owners_.clear();
        fds_.push_back(pollfd{wake_read_, POLLIN, 0});
        for (std::size_t k = 0; k < children_.size(); ++k) {
            for (const int fd : {children_[k].out, children_[k].err}) {
                if (fd < 0) continue;
                fds_.push_back(pollfd{fd, POLLIN, 0});
                owners_.push_back(k);
            }
        }
        if (poll(fds_.data(), fds_.size(), wait_ms) <= 0) return;
        if (fds_[0].revents != 0) {
            char drain[256];
            while (read(wake_read_, drain, sizeof drain) > 0) {
            }
        }
        for (std::size_t i = 1; i < fds_.size(); ++i) {
            if (fds_[i].revents == 0) continue;
            Child& c = children_[owners_[i - 1]];
            if (c.out == fds_[i].fd) {
                read_pipe(c, c.out, Stream::out, false);
            } else {
                read_pipe(c, c.err, Stream::err, false);
            }
        }
    }

    const std::size_t capacity_;
    int wake_read_ = -1;
    sigset_t handled_;         // every signal with pallix's handler
    sigset_t interrupts_;      // SIGINT and SIGQUIT where handled
    sigset_t child_defaults_;  // what commands start with at the default
    sigset_t base_mask_;       // the mask pallix was started with
    std::vector<Child> children_;
    std::deque<Event> pending_;
    std::vector<pollfd> fds_;
    std::vector<std::size_t> owners_;  // the child in children_ of each of fds_ after the first
    std::string chunk_;
    const bool collect_;
    const bool own_groups_;
    const bool names_;  // the names are $1 and $2; otherwise the command has none
    bool null_input_ = false;  // commands read the null device
    int null_fd_ = -1;         // which pallix holds open for them
    double next_lingering_look_ = 0;  // when held commands' groups are next looked at
    std::string script_;
    std::string program_;              // run without the shell when not empty: the path
    std::string pwd_;                  // then the PWD that sh would give it
    std::vector<std::string> words_;   // and its words
    // Why the command of each slot started without waiting could not be
    // started, written by that process before it gives up: memory shared
    // with pallix; null when commands are started with posix_spawn.
    volatile int* start_errors_ = nullptr;
    std::vector<SlotStart> slot_starts_;  // one for each slot, never moved
    const std::string pwd_name_ = "PWD";
    std::vector<std::string> base_names_;  // the variables the last launch set
    std::vector<char*> base_environment_;  // pallix's own, without those
    // Sharing memory, the slots' stacks, each stack_stride_ bytes above
    // the last, a page that is never mapped at their foot; else null.
    char* stacks_ = nullptr;
    std::size_t stack_stride_ = 0;
    int next_id_ = 0;
    bool stop_told_ = false;
};

}  // namespace

int posix_stop_signal() { return stop_signal; }

namespace {

// How long a write made after a stop waits for room: output that a reader
// still takes is written out, but pallix does not wait for ever on one
// that has gone quiet.
const int stopping_room_ms = 500;

// Waits until `fd` has room, giving way to a stop. A stop that arrives just
// before a blocking write() begins would not interrupt it, and the write
// would wait for a reader for ever; poll() is woken by the stop's signal,
// and looks again at the stop every so often for one that came just before
// it began.
Written wait_for_room(int fd) {
    for (;;) {
        const bool stopping = stop_signal != 0;
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, stopping ? stopping_room_ms : 100);
        if (ready > 0 || (ready < 0 && errno != EINTR)) return Written::ok;  // write() tells
        if (ready == 0 && stopping) return Written::stopped;
    }
}

}  // namespace

bool posix_may_wait(int fd) {
    // A regular file takes a write at once; a pipe, terminal or socket may
    // make it wait.
    struct stat st {};
    return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

Written posix_write_all(int fd, const char* data, std::size_t size, int& error) {
    return posix_write_all(fd, data, size, error, posix_may_wait(fd));
}

Written posix_write_all(int fd, const char* data, std::size_t size, int& error, bool may_wait) {
    while (size > 0) {
        std::size_t chunk = size;
        if (may_wait) {
            if (wait_for_room(fd) == Written::stopped) {
                error = EINTR;
                return Written::stopped;
            }
            // With room, a pipe takes PIPE_BUF bytes without waiting.
            chunk = std::min<std::size_t>(size, PIPE_BUF);
        }
        const ssize_t n = ::write(fd, data, chunk);
        if (n >= 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if ((errno == EINTR || errno == EAGAIN) && stop_signal == 0) continue;
        error = errno;
        // Interrupted by a stop, or the stop itself (a broken pipe's SIGPIPE).
        return stop_signal != 0 ? Written::stopped : Written::failed;
    }
    return Written::ok;
}

std::unique_ptr<Commands> make_commands(const CommandsSetup& setup) {
    return std::make_unique<PosixCommands>(setup);
}

unsigned max_jobs() { return 1024; }

[[noreturn]] void end_by_stop(int stop) {
    std::signal(stop, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, stop);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(stop);
    // raise() returns when the signal cannot end the process after all.
    // cppcheck-suppress unreachableCode
    _exit(128 + stop);
}

}  // namespace pallix
