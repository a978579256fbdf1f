// pallix's handling of the stop signals on POSIX (see stop_posix.h).
//
// With a process group per command, the terminal's signals reach pallix
// alone, so pallix passes the stop signals on to every running group.
// Waiting is woken by a byte the handlers write to a self-pipe, for
// SIGCHLD as for the stop signals.
#include "stop_posix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.h"

namespace pallix {

namespace {

// What the signal handler may touch: plain flags, the self-pipe's write
// end, and a table of running pids sized before any handler is installed.
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t wake_fd = -1;
volatile std::sig_atomic_t collecting = 0;  // commands do not share the terminal's input
volatile std::sig_atomic_t grouped = 0;     // every command leads a process group of its own
volatile std::sig_atomic_t holding = 0;     // the first stop is not passed on (hold_stops)
volatile std::sig_atomic_t again = 0;       // holding, a further stop came and was passed on
std::atomic<pid_t>* running_pids = nullptr;  // by berth; 0 where none runs
std::size_t running_capacity = 0;
static_assert(std::atomic<pid_t>::is_always_lock_free, "pids must be signal-safe to read");
static_assert(SIGPIPE == output_gone_stop, "the stop of an output gone is SIGPIPE's");

// The signals handled, as the runner and StopsHeld use them, and SIGINT
// and SIGQUIT among them; they last as the handlers do.
StopHandling handling;
sigset_t interrupt_signals;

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

// Holding the stops: the first is noted alone, for the loop to decide
// which commands end; a further one is passed on, as it always is without.
void on_held_stop(int sig) {
    if (stop_signal == 0) {
        stop_signal = sig;
        return;
    }
    again = 1;
    pass_on(sig == SIGUSR1 || sig == SIGUSR2 ? SIGTERM : sig);
}

extern "C" void on_signal(int sig) {
    const int saved_errno = errno;
    if (holding != 0 && sig != SIGCHLD && sig != SIGPIPE) {
        on_held_stop(sig);
    } else if (sig == SIGINT || sig == SIGQUIT) {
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

void install_handlers() {
    // An inherited SIGCHLD of SIG_IGN would have children reaped unseen
    // and their exit status lost; a handler also wakes the poll.
    sigemptyset(&handling.handled);
    sigemptyset(&interrupt_signals);
    sigemptyset(&handling.child_defaults);
    sigprocmask(SIG_SETMASK, nullptr, &handling.base_mask);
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
        sigaddset(&handling.handled, sig);
        if (sig != SIGCHLD) sigaddset(&handling.child_defaults, sig);
        if (sig == SIGINT || sig == SIGQUIT) sigaddset(&interrupt_signals, sig);
    }
    // Blocked by whoever started pallix, they would never wake the wait;
    // the commands still start with the mask pallix was given.
    sigprocmask(SIG_UNBLOCK, &handling.handled, nullptr);
}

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

// A pipe of pallix's own that bytes from memory pass through on their way
// into a pipe, so that they can be moved on by splice(), which unlike
// write() can be told never to wait: made once, large, and emptied again
// by every copy, or made afresh after one that gave up part way.
constexpr int staging_size = 1 << 20;
int staging[2] = {-1, -1};

bool have_staging() {
    if (staging[0] >= 0) return true;
    if (pipe2(staging, O_CLOEXEC | O_NONBLOCK) != 0) {
        staging[0] = staging[1] = -1;
        return false;
    }
    fcntl(staging[1], F_SETPIPE_SZ, staging_size);  // where refused, it stays as it is
    return true;
}

void drop_staging() {
    close(staging[0]);
    close(staging[1]);
    staging[0] = staging[1] = -1;
}

// What a move into a pipe came to.
enum class Moved { some, stopped, failed, unsupported };

// Moves up to `size` bytes from `from` (a file at `*offset`, or a pipe
// when `offset` is null) into the pipe `fd`, never waiting on a write:
// splice() that gives up at once on a full pipe, and poll() for room in
// between, which gives way to a stop. `moved` is what went, at least one
// byte, for Moved::some; `error` is errno for the others; `unsupported`:
// the system cannot splice these two, and nothing moved.
Moved move_into_pipe(int from, loff_t* offset, int fd, std::size_t size, std::size_t& moved,
                     int& error) {
    for (;;) {
        const ssize_t n = splice(from, offset, fd, nullptr, size, SPLICE_F_NONBLOCK);
        if (n > 0) {
            moved = static_cast<std::size_t>(n);
            return Moved::some;
        }
        if (n == 0) {  // a file that ended before what was to be copied
            error = EIO;
            return Moved::failed;
        }
        if (errno == EAGAIN) {
            if (wait_for_room(fd) == Written::stopped) {
                error = EINTR;
                return Moved::stopped;
            }
            continue;
        }
        if (errno == EINTR && stop_signal == 0) continue;
        error = errno;
        if (stop_signal != 0) return Moved::stopped;
        return errno == EINVAL || errno == ENOSYS ? Moved::unsupported : Moved::failed;
    }
}

Written told(Moved moved) { return moved == Moved::stopped ? Written::stopped : Written::failed; }

// Writes `data` into the pipe `fd` through the staging pipe. `unsupported`
// when the system cannot splice into `fd` (nothing of `data` is written
// then), else as posix_write_all tells, `data` and `size` moved past what
// was written.
Moved stage_into_pipe(int fd, const char*& data, std::size_t& size, int& error) {
    while (size > 0) {
        // The staging pipe is empty here, so that this never waits.
        const ssize_t staged =
            ::write(staging[1], data, std::min<std::size_t>(size, staging_size));
        if (staged <= 0) return Moved::unsupported;
        auto left = static_cast<std::size_t>(staged);
        while (left > 0) {
            std::size_t moved = 0;
            const Moved result = move_into_pipe(staging[0], nullptr, fd, left, moved, error);
            if (result != Moved::some) {
                // What was staged and not moved is dropped with the pipe,
                // or for a pipe that cannot take a splice, written the
                // plain way.
                drop_staging();
                if (result == Moved::unsupported && left == static_cast<std::size_t>(staged)) {
                    return Moved::unsupported;
                }
                data += static_cast<std::size_t>(staged) - left;
                size -= static_cast<std::size_t>(staged) - left;
                return result == Moved::unsupported ? Moved::failed : result;
            }
            left -= moved;
        }
        data += staged;
        size -= static_cast<std::size_t>(staged);
    }
    return Moved::some;
}

}  // namespace

const StopHandling& posix_handle_stops(std::size_t berths, bool collect, bool own_groups,
                                      bool hold) {
    running_capacity = berths;
    // Shared with the keeper (keeper_posix.h), which reads it once pallix
    // has died; private memory should that not be had.
    void* shared = mmap(nullptr, berths * sizeof(std::atomic<pid_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    running_pids = shared != MAP_FAILED ? new (shared) std::atomic<pid_t>[berths]
                                        : new std::atomic<pid_t>[berths];
    for (std::size_t i = 0; i < berths; ++i) running_pids[i].store(0);
    collecting = collect ? 1 : 0;
    grouped = own_groups ? 1 : 0;
    holding = hold ? 1 : 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        handling.wake = fds[0];
        wake_fd = fds[1];
    }
    install_handlers();
    return handling;
}

int posix_stop_signal() { return stop_signal; }

int posix_stop_again() { return again; }

bool posix_stop_passed_on() {
    const int stop = stop_signal;
    return stop != 0 && stop != output_gone_stop && (holding == 0 || again != 0);
}

StopsHeld::StopsHeld() { sigprocmask(SIG_BLOCK, &handling.handled, &saved_); }

StopsHeld::~StopsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void StopsHeld::started(std::size_t berth, pid_t pid) {
    if (pid > 0 && grouped != 0) running_pids[berth].store(pid);
    sigprocmask(SIG_UNBLOCK, &interrupt_signals, nullptr);
    if (pid > 0 && grouped == 0) running_pids[berth].store(pid);
}

void posix_forget(std::size_t berth) { running_pids[berth].store(0); }

const std::atomic<pid_t>* posix_running_pids() { return running_pids; }

Target posix_target(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Target::other;
    if (S_ISREG(st.st_mode)) return Target::file;
    return S_ISFIFO(st.st_mode) ? Target::pipe : Target::other;
}

Written posix_write_all(int fd, const char* data, std::size_t size, int& error) {
    return posix_write_all(fd, data, size, error, posix_target(fd));
}

Written posix_write_all(int fd, const char* data, std::size_t size, int& error, Target target) {
    // Into a pipe, through the staging pipe: as much at once as the pipes
    // hold, never waiting on a write.
    if (target == Target::pipe && size > 0 && have_staging()) {
        const Moved moved = stage_into_pipe(fd, data, size, error);
        if (moved == Moved::some) return Written::ok;
        if (moved != Moved::unsupported) return told(moved);
    }
    while (size > 0) {
        // What may wait takes PIPE_BUF bytes once poll() found room: a pipe
        // with room takes as much whole, and any other stream some of it.
        std::size_t chunk = size;
        if (target != Target::file) {
            if (wait_for_room(fd) == Written::stopped) {
                error = EINTR;
                return Written::stopped;
            }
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

Written posix_send_all(int fd, int from, std::int64_t& offset, std::int64_t end, int& error,
                       Target target) {
    // sendfile and splice move at most a little under 2 GiB at once.
    const std::int64_t most = 1 << 30;
    // Into a pipe, spliced from the file, as much at once as the pipe
    // holds, never waiting on a write.
    if (target == Target::pipe) {
        while (offset < end) {
            loff_t at = offset;
            std::size_t moved = 0;
            const Moved result = move_into_pipe(
                from, &at, fd, static_cast<std::size_t>(std::min(end - offset, most)), moved,
                error);
            if (result == Moved::unsupported) break;  // the other way, below
            if (result != Moved::some) return told(result);
            offset += static_cast<std::int64_t>(moved);
        }
        if (offset == end) return Written::ok;
    }
    while (offset < end) {
        std::size_t chunk = static_cast<std::size_t>(std::min(end - offset, most));
        if (target != Target::file) {
            if (wait_for_room(fd) == Written::stopped) {
                error = EINTR;
                return Written::stopped;
            }
            chunk = std::min<std::size_t>(chunk, PIPE_BUF);
        }
        off_t at = static_cast<off_t>(offset);
        const ssize_t n = sendfile(fd, from, &at, chunk);
        if (n > 0) {
            offset += n;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN) && stop_signal == 0) continue;
        if (stop_signal != 0) {
            error = n < 0 ? errno : EINTR;
            return Written::stopped;
        }
        // The file ended before `end`, or sendfile cannot copy between
        // these two (a stdout opened to append, say).
        error = n < 0 ? errno : EIO;
        return Written::failed;
    }
    return Written::ok;
}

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
