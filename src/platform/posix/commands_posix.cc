// Frames' commands on POSIX: the runner, which starts them, waits for them
// and ends them, through the pieces around it:
//   launch_posix    what a command is started with (sh's or its program's
//                   argument vector, the environment), kept in its berth
//   start_posix     how it is started: without waiting for its exec
//                   (start_unwaited_posix.cc), or with posix_spawn
//                   (start_spawn_posix.cc) for a few at once where
//                   processes cannot share pallix's memory
//   child_posix     the new process's side of a start that does not wait
//   reap_posix      ending commands, and reaping those that have ended
//   keeper_posix    the process that ends the running commands should
//                   pallix die without ending them
//   stop_posix      the stop signals, and the self-pipe that wakes waiting
// The runner's table has a berth for each command that may run at once; a
// started command holds one, with what it was started with, until it has
// been reaped. A berth's number is the runner's own, not the PALLIX_SLOT of
// the frame's command.
// Waiting is one poll over the self-pipe (woken by SIGCHLD and the stop
// signals) and the collected commands' output pipes, then a wait for any
// child that has ended.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child_posix.h"
#include "clock.h"
#include "commands.h"
#include "keeper_posix.h"
#include "launch_posix.h"
#include "memlimit_posix.h"
#include "reap_posix.h"
#include "start_posix.h"
#include "stop_first.h"
#include "stop_posix.h"

namespace pallix {

namespace {

// Where processes cannot share pallix's memory, from this many commands at
// once on they are forked without waiting for their exec (measured on 15
// cores: at 4 at once posix_spawn is faster, at 6 and more fork, up to 1.5
// times the frames a second at 15). Sharing it, they are started so at any
// number: faster than posix_spawn from one at once on.
constexpr std::size_t fork_from_at_once = 6;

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

void not_started(RunResult& failure, int error) {
    failure.kind = RunResult::Kind::not_started;
    failure.detail = std::string(shell_path) + ": " + std::strerror(error);
    failure.for_now = short_for_now(error);
}

// The most a command's output pipe holds: from the usual 64 KiB up to 1 MiB
// (as much as a user may ask for), all of them at once within 16 MiB, well
// inside the pages the system lets one user's pipes have before it makes
// every new pipe of theirs small. A command that writes much then seldom
// waits for pallix, and its output mostly waits there while pallix writes
// out an earlier frame's, not in a temporary file.
std::size_t out_pipe_size(std::size_t jobs) {
    const std::size_t all = std::size_t{16} << 20;
    return std::max<std::size_t>(65536, std::min<std::size_t>(std::size_t{1} << 20, all / jobs));
}

// Two pipes per running command may need more descriptors than the usual
// soft limit of 1024.
void make_room_for_pipes(std::size_t jobs) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = static_cast<rlim_t>(jobs) * 4 + 64;
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted ? wanted : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// What a runner left to pallix when it went with commands unreaped that
// read its memory until their exec: it stays as long as pallix runs.
Berths* kept_berths = nullptr;
Starter* kept_starter = nullptr;
Keeper* kept_keeper = nullptr;
MemoryGroups* kept_groups = nullptr;

class PosixCommands final : public Commands, private Reaped {
public:
    explicit PosixCommands(const CommandsSetup& setup)
        : capacity_(setup.slots == 0 ? 1 : setup.slots),
          berths_(std::make_unique<Berths>(setup, capacity_)),
          collect_out_(setup.collect && !setup.pass_out),
          collect_err_(setup.collect && !setup.pass_err),
          hold_stops_(setup.hold_stops),
          reaper_(setup.own_groups) {
        // In a background group a command that reads the terminal is
        // stopped; it reads the null device instead, as collected ones do.
        const bool own_groups = setup.own_groups;
        const bool null_input = setup.collect || (own_groups && isatty(0) != 0);
        // Opened once: a command's start then takes no descriptor of its
        // own, which at the descriptor limit it might not get.
        const int null_fd = null_input ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
        const StopHandling& signals =
            posix_handle_stops(capacity_, setup.collect, own_groups, setup.hold_stops);
        wake_ = signals.wake;
        if (own_groups) {
            // What leaves a command's group and outlives its parent comes
            // to pallix, not to init, so that --timeout can end it too.
            prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        }
        keeper_ = std::make_unique<Keeper>(posix_running_pids(), capacity_, own_groups);
        reaper_.spare(keeper_->pid());
        if (setup.collect) make_room_for_pipes(capacity_);
        pipe_size_ = out_pipe_size(capacity_);
        chunk_.resize(std::min<std::size_t>(pipe_size_, std::size_t{256} << 10));
        StartSetup starts;
        starts.program = berths_->program().empty() ? nullptr : berths_->program().c_str();
        starts.new_groups = own_groups;
        starts.input = null_fd;
        starts.open_null = null_input && null_fd < 0;
        starts.signals = &signals;
        const bool share = can_share_memory();
        if (setup.mem_limit > 0) {
            memory_groups_ = std::make_unique<MemoryGroups>(setup.mem_limit, capacity_);
            starts.memory_groups = memory_groups_.get();
            if (!memory_groups_->made()) {
                starts.address_limit = setup.mem_limit;
                memory_note_ = "--mem-limit " + setup.mem_limit_text +
                               ": no memory control group can be made here; each command's "
                               "address space is limited to it instead (RLIMIT_AS), and an "
                               "allocation past it fails";
            }
            oom_words_ = "out of memory (limit " + setup.mem_limit_text + ")";
        }
        // posix_spawn has no way to pin what it starts to CPUs, nor to
        // limit its memory.
        if (share || capacity_ >= fork_from_at_once || setup.pin || setup.mem_limit > 0) {
            starter_ = make_unwaited_starter(starts, capacity_, share);
        }
        if (!starter_) starter_ = make_spawn_starter(starts);
    }

    ~PosixCommands() override {
        // A command not yet reaped may not have exec'd: what it reads stays.
        if (!children_.empty() && starter_->shares_memory()) {
            kept_berths = berths_.release();
            kept_starter = starter_.release();
            kept_groups = memory_groups_.release();
        }
        // Commands left running stay the keeper's, should pallix die.
        if (!children_.empty()) kept_keeper = keeper_.release();
    }

    PosixCommands(const PosixCommands&) = delete;
    PosixCommands& operator=(const PosixCommands&) = delete;

    int start(const Launch& launch, RunResult& failure) override {
        std::size_t berth = 0;
        while (berth < capacity_ && taken(berth)) ++berth;
        if (berth == capacity_) {
            failure.kind = RunResult::Kind::not_started;
            failure.detail = std::string(shell_path) + ": too many commands at once";
            return -1;
        }
        const Berth& given = berths_->fill(berth, launch);
        int out_pipe[2] = {-1, -1};
        int err_pipe[2] = {-1, -1};
        const bool blocking = starter_->blocking_pipes();
        const int pipe_flags = O_CLOEXEC | (blocking ? 0 : O_NONBLOCK);
        if ((collect_out_ && pipe2(out_pipe, pipe_flags) != 0) ||
            (collect_err_ && pipe2(err_pipe, pipe_flags) != 0)) {
            const int error = errno;
            for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
                if (fd >= 0) close(fd);
            }
            not_started(failure, error);
            return -1;
        }
        // Where the system refuses, the pipe stays as it is.
        if (collect_out_ && pipe_size_ > 65536) {
            fcntl(out_pipe[0], F_SETPIPE_SZ, static_cast<int>(pipe_size_));
        }

        // The stop is looked at with the stop signals held off, so that
        // none can slip in before the pid is known.
        int stop = 0;
        pid_t pid = -1;
        int error = 0;
        // A check still starts while a stop is held.
        bool let = false;
        {
            StopsHeld hold;
            stop = posix_stop_signal();
            let = launch.check && hold_stops_ && posix_stop_again() == 0;
            if (stop == 0 || let) {
                if (memory_groups_) memory_groups_->starting(berth);
                pid = starter_->start(berth, given, out_pipe[1], err_pipe[1], error);
                hold.started(berth, error == 0 ? pid : 0);
            }
        }
        if (StopFirst::refuses_start(stop, failure, let)) {
            for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
                if (fd >= 0) close(fd);
            }
            return -1;
        }
        for (const int fd : {out_pipe[1], err_pipe[1]}) {
            if (fd >= 0) close(fd);
        }
        if (error != 0) {
            for (const int fd : {out_pipe[0], err_pipe[0]}) {
                if (fd >= 0) close(fd);
            }
            not_started(failure, error);
            return -1;
        }
        Child child;
        child.pid = pid;
        child.id = next_id_++;
        child.berth = berth;
        child.out = out_pipe[0];
        child.err = err_pipe[0];
        if (blocking) {
            for (const int fd : {child.out, child.err}) {
                if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
            }
        }
        children_.push_back(child);
        return child.id;
    }

    Event wait(int timeout_ms) override {
        Clock& clock = system_clock();
        const double deadline =
            timeout_ms < 0 ? 0 : clock.monotonic_seconds() + timeout_ms / 1000.0;
        for (;;) {
            // Reaped before the stop is looked at: a signal sent to the whole
            // group (an engine's notice) reaches pallix before any command
            // it kills has ended, so a command seen ended by it is told
            // after the stop, as a frame the stop cut off.
            if (pending_.empty()) reaper_.reap_ended(children_, *this);
            const int stop = posix_stop_signal();
            if (stop_first_.untold(stop)) return StopFirst::stop_event(stop);
            if (stop_first_.untold_again(posix_stop_again() != 0)) {
                return StopFirst::again_event(stop);
            }
            if (!pending_.empty()) return pop();
            int wait_ms = -1;
            if (timeout_ms >= 0) {
                const double left = deadline - clock.monotonic_seconds();
                if (left <= 0) return Event();
                wait_ms = static_cast<int>(left * 1000) + 1;
            }
            poll_once(reaper_.wait_limit(children_, wait_ms));
        }
    }

    std::string memory_limit_note() const override { return memory_note_; }

    bool end(int id, bool force) override {
        const auto found = std::find_if(children_.begin(), children_.end(),
                                        [id](const Child& c) { return c.id == id; });
        if (found == children_.end()) return false;
        reaper_.end(*found, force, children_);
        return true;
    }

private:
    bool taken(std::size_t berth) const {
        return std::any_of(children_.begin(), children_.end(),
                           [berth](const Child& c) { return c.berth == berth; });
    }

    Event pop() {
        Event event = std::move(pending_.front());
        pending_.pop_front();
        return event;
    }

    // Its remaining output read, the ended command is told.
    void reaped(Child& child, bool waited, int status, int error) override {
        read_pipe(child, child.out, Stream::out, true);
        read_pipe(child, child.err, Stream::err, true);
        for (const int fd : {child.out, child.err}) {
            if (fd >= 0) close(fd);  // left open by a command's own background child
        }
        Event event;
        event.kind = Event::Kind::ended;
        event.id = child.id;
        const int start_error = starter_->start_error(child.berth);
        if (waited && start_error != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
            // The command started without waiting could not be started at all.
            not_started(event.result, start_error);
        } else if (waited) {
            event.result = from_status(status);
            if (memory_groups_ && memory_groups_->oom_killed(child.berth)) {
                event.result.out_of_memory = oom_words_;
            }
        } else {
            event.result.kind = RunResult::Kind::not_started;
            event.result.detail = std::string(shell_path) + ": " + std::strerror(error);
        }
        pending_.push_back(std::move(event));
    }

    // Reads what one pipe holds now; false at its end (it is then closed).
    bool read_pipe(const Child& child, int& fd, Stream stream, bool all) {
        while (fd >= 0) {
            const ssize_t n = read(fd, &chunk_[0], chunk_.size());
            if (n > 0) {
                Event event;
                event.kind = Event::Kind::output;
                event.id = child.id;
                event.stream = stream;
                const std::size_t got = static_cast<std::size_t>(n);
                if (got >= chunk_.size() / 2) {
                    // Mostly full: the piece itself is handed on, not a copy.
                    const std::size_t size = chunk_.size();
                    event.data.swap(chunk_);
                    event.data.resize(got);
                    chunk_.resize(size);
                } else {
                    event.data.assign(chunk_.data(), got);
                }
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

    void poll_once(int wait_ms) {
        fds_.clear();
        owners_.clear();
        fds_.push_back(pollfd{wake_, POLLIN, 0});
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
            while (read(wake_, drain, sizeof drain) > 0) {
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
    std::unique_ptr<Berths> berths_;  // one for each command at once, never moved
    std::unique_ptr<MemoryGroups> memory_groups_;  // with --mem-limit, where made
    std::string memory_note_;  // how --mem-limit is kept, when not by control groups
    std::string oom_words_;    // what a command killed for --mem-limit is told with
    const bool collect_out_;  // the commands' stdout comes back through a pipe
    const bool collect_err_;  // and their stderr
    const bool hold_stops_;  // a stop reaches pallix alone (CommandsSetup::hold_stops)
    int wake_ = -1;  // the self-pipe's read end (stop_posix.h)
    std::unique_ptr<Starter> starter_;
    std::unique_ptr<Keeper> keeper_;
    Reaper reaper_;
    StopFirst stop_first_;
    std::vector<Child> children_;
    std::deque<Event> pending_;
    std::vector<pollfd> fds_;
    std::vector<std::size_t> owners_;  // the child in children_ of each of fds_ after the first
    std::size_t pipe_size_ = 65536;  // what a command's output pipe holds, at most
    std::string chunk_;  // what one read takes: up to 256 KiB, to keep memory small
    int next_id_ = 0;
};

}  // namespace

std::unique_ptr<Commands> make_commands(const CommandsSetup& setup) {
    return std::make_unique<PosixCommands>(setup);
}

unsigned max_jobs() { return 1024; }

}  // namespace pallix
