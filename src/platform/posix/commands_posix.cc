// Frames' commands on POSIX: each runs as
//   /bin/sh -c -- '<command> "$1" "$2"' sh IN OUT
// so that the names are arguments, never script text, and a command that
// starts with "-" is never read as sh's options. On Linux each is started
// by a process that shares pallix's memory until its exec
// (spawn_posix.cc), on a stack of its own berth's, and pallix goes on at
// once without waiting for the exec, which is what caps the frames a second
// of posix_spawn and vfork; its argument vectors and environment are kept
// by its berth until it is reaped. Where that cannot be (no clone3, as under
// valgrind), a few at once are started with posix_spawn, and from
// fork_from_at_once at once on they are forked. Started without waiting, a
// command that could not be started at all leaves why in memory shared with
// pallix, ends with status 127 and is reported as not started when it is
// reaped.
// A command of plain words whose program is found on PATH is started as
// that program with those words and the names, as sh would start it, but
// without sh; should the program not start after all, sh runs it, and says
// why as it always does.
// The runner's table has a berth for each command that may run at once; a
// started command holds one, with what it was started with, until it has
// been reaped. A berth's number is the runner's own, not the PALLIX_SLOT of
// the frame's command.
// Waiting is one poll over the self-pipe of the stop signals' handlers
// (stop_posix.cc, woken by SIGCHLD too) and the collected commands' output
// pipes, then a wait for any child that has ended.
//
// A command being ended is reaped only once nothing else of its group runs
// (Linux's /proc tells) or the group has been killed: until then its
// zombie keeps the group's ID from being given to another process.
#include <algorithm>
#include <cerrno>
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
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "sh_quote.h"
#include "spawn_posix.h"
#include "stop_first.h"
#include "stop_posix.h"

extern char** environ;

namespace pallix {

namespace {

const char shell_path[] = "/bin/sh";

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
    std::size_t berth = 0;  // its place in the table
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
constexpr std::size_t fork_from_at_once = 6;

// What the command of one berth is started with, kept by the berth: a
// process that shares pallix's memory reads it until it has exec'd, so it
// changes only once that berth's last command has been reaped.
struct Berth {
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
        const bool share = can_share_memory();
        if (share || capacity_ >= fork_from_at_once) {
            void* shared = mmap(nullptr, capacity_ * sizeof(int), PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (shared != MAP_FAILED) start_errors_ = static_cast<volatile int*>(shared);
        }
        // In a background group a command that reads the terminal is
        // stopped; it reads the null device instead, as collected ones do.
        null_input_ = collect || (own_groups && isatty(0) != 0);
        // Opened once: a command's start then takes no descriptor of its
        // own, which at the descriptor limit it might not get.
        if (null_input_) null_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        signals_ = &posix_handle_stops(capacity_, collect, own_groups);
        wake_read_ = signals_->wake;
        if (collect) make_room_for_pipes(capacity_);
        chunk_.resize(65536);
        berths_.resize(capacity_);
        if (start_errors_ != nullptr && share) {
            // A stack for each berth, each above a page that is never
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
            ChildPlan& plan = berths_[i].plan;
            for (int sig = 1; sig < NSIG && plan.default_count < 64; ++sig) {
                if (sigismember(&signals_->handled, sig) == 1) plan.defaults[plan.default_count++] = sig;
            }
            plan.new_group = own_groups_;
            plan.input = null_fd_;
            plan.open_null = null_input_ && null_fd_ < 0;
            plan.mask = &signals_->base_mask;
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
        new (std::nothrow) std::vector<Berth>(std::move(berths_));
    }

    PosixCommands(const PosixCommands&) = delete;
    PosixCommands& operator=(const PosixCommands&) = delete;

    int start(const Launch& launch, RunResult& failure) override {
        const bool collect = collect_;
        std::size_t berth = 0;
        while (berth < capacity_ && taken(berth)) ++berth;
        if (berth == capacity_) {
            failure.kind = RunResult::Kind::not_started;
            failure.detail = std::string(shell_path) + ": too many commands at once";
            return -1;
        }
        Berth& given = berths_[berth];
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
            posix_spawnattr_setsigdefault(&attr, &signals_->child_defaults);
            posix_spawnattr_setsigmask(&attr, &signals_->base_mask);
            short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
            if (own_groups_) {
                posix_spawnattr_setpgroup(&attr, 0);
                flags |= POSIX_SPAWN_SETPGROUP;
            }
            posix_spawnattr_setflags(&attr, flags);
        }
        // The stop is looked at with the stop signals held off, so that
        // none can slip in before the pid is known.
        int stop = 0;
        pid_t pid = 0;
        int spawn_error = 0;
        {
            StopsHeld hold;
            stop = posix_stop_signal();
            if (stop == 0) {
                spawn_error = start_process(given, berth, out_pipe[1], err_pipe[1], &actions, &attr,
                                            pid);
                hold.started(berth, spawn_error == 0 ? pid : 0);
            }
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (StopFirst::refuses_start(stop, failure)) {
            for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
                if (fd >= 0) close(fd);
            }
            return -1;
        }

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
        child.berth = berth;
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
            const int stop = posix_stop_signal();
            if (stop_first_.untold(stop)) return StopFirst::stop_event(stop);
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
    // Starts the command `given` holds, its output into `out` and `err`
    // unless -1, with the stop signals held off: 0 with its `pid`, or the
    // errno.
    int start_process(Berth& given, std::size_t berth, int out, int err,
                      const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                      pid_t& pid) {
        int spawn_error = 0;
        if (forking()) {
            ChildPlan& plan = given.plan;
            plan.program = program_.empty() ? nullptr : program_.c_str();
            plan.program_argv = given.program_argv.data();
            plan.shell_argv = given.shell_argv.data();
            plan.environment = given.environment.data();
            plan.out = out;
            plan.err = err;
            start_errors_[berth] = 0;
            if (sharing()) {
                pid = start_sharing_memory(&plan, stacks_ + (berth + 1) * stack_stride_);
            } else {
                pid = fork();
                if (pid == 0) become_command(plan);
            }
            spawn_error = pid < 0 ? errno : 0;
            // Set here too, so that the group is there once the pid is known.
            if (pid > 0 && own_groups_) setpgid(pid, pid);
            return spawn_error;
        }
        bool through_shell = program_.empty();
        if (!through_shell) {
            spawn_error = posix_spawn(&pid, program_.c_str(), actions, attr,
                                      given.program_argv.data(), given.environment.data());
            // A program that does not start is left to the shell, which
            // says why; short of processes or descriptors, the shell would
            // be too.
            through_shell = spawn_error != 0 && !short_for_now(spawn_error);
        }
        if (through_shell) {
            spawn_error = posix_spawn(&pid, shell_path, actions, attr, given.shell_argv.data(),
                                      given.environment.data());
        }
        return spawn_error;
    }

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
    void prepare(Berth& given, const Launch& launch) {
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

    bool taken(std::size_t berth) const {
        return std::any_of(children_.begin(), children_.end(),
                           [berth](const Child& c) { return c.berth == berth; });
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
        posix_forget(child.berth);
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
        const int start_error = start_errors_ != nullptr ? start_errors_[child.berth] : 0;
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
    const StopHandling* signals_ = nullptr;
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
    // Why the command of each berth started without waiting could not be
    // started, written by that process before it gives up: memory shared
    // with pallix; null when commands are started with posix_spawn.
    volatile int* start_errors_ = nullptr;
    std::vector<Berth> berths_;  // one for each command at once, never moved
    const std::string pwd_name_ = "PWD";
    std::vector<std::string> base_names_;  // the variables the last launch set
    std::vector<char*> base_environment_;  // pallix's own, without those
    // Sharing memory, the berths' stacks, each stack_stride_ bytes above
    // the last, a page that is never mapped at their foot; else null.
    char* stacks_ = nullptr;
    std::size_t stack_stride_ = 0;
    int next_id_ = 0;
    StopFirst stop_first_;
};

}  // namespace

std::unique_ptr<Commands> make_commands(const CommandsSetup& setup) {
    return std::make_unique<PosixCommands>(setup);
}

unsigned max_jobs() { return 1024; }

}  // namespace pallix
