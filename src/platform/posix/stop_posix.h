// pallix's handling of the stop signals on POSIX: the handlers and the
// stop they note, the running commands they pass the signals on to, the
// self-pipe by which they wake a waiting runner, and writing that gives way
// to a stop. The runner (commands_posix.cc) sets it up and tells it which
// commands run; the console and the files only write through it.
#ifndef PALLIX_STOP_POSIX_H
#define PALLIX_STOP_POSIX_H

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "stream.h"

namespace pallix {

// The signals pallix handles, as the commands are started with them, and
// what the handlers wake.
struct StopHandling {
    sigset_t handled;         // every signal with pallix's handler
    sigset_t child_defaults;  // those a command starts with at their default action
    sigset_t base_mask;       // the mask pallix was started with, which commands get
    int wake = -1;  // the self-pipe's read end, readable once a handled signal came; -1: none
};

// Installs pallix's handlers of SIGCHLD and the stop signals, which last
// until pallix ends, for a batch of at most `berths` commands at once (see
// StopsHeld::started), whose output pallix collects or not (`collect`),
// each in a process group of its own or not (`own_groups`): what a handler
// does with an interrupt depends on both. Holding the stops (`hold`), the
// first is not passed on, a further one is. What it returns lasts as long.
const StopHandling& posix_handle_stops(std::size_t berths, bool collect, bool own_groups,
                                      bool hold);

// The stop signal pallix has received, 0 when none.
int posix_stop_signal();

// Holding the stops: 1 once a further stop has come (and was passed on).
int posix_stop_again();

// True once a stop has been passed on to the commands' groups.
bool posix_stop_passed_on();

// Holds the handled signals off while a command starts, from its making
// until it is destroyed, so that no stop slips in between the look at the
// stop (posix_stop_signal) and the command's pid being known: a stop
// signal passed on is then never lost. Three changes of the signal mask at
// most, and nothing else.
class StopsHeld {
public:
    StopsHeld();
    ~StopsHeld();
    StopsHeld(const StopsHeld&) = delete;
    StopsHeld& operator=(const StopsHeld&) = delete;

    // Notes `pid` as the command of berth `berth` (none when `pid` is not
    // above 0) and lets the interrupts through: an interrupt that comes
    // before the pid is known is one the command may not have seen, so it
    // stops the batch; in a group of its own the command sees none but
    // those passed on, so there they wait for the pid as well.
    void started(std::size_t berth, pid_t pid);

private:
    sigset_t saved_;
};

// Forgets the command of berth `berth`, which has ended, before it is
// reaped: until then its pid cannot be given to another process, so that a
// signal passed on meanwhile reaches it or its zombie.
void posix_forget(std::size_t berth);

// The pid of each berth's running command, 0 where none runs: memory
// shared with processes forked after posix_handle_stops (keeper_posix.h).
const std::atomic<pid_t>* posix_running_pids();

// Writes all of `data` to `fd`, through EINTR and a non-blocking
// descriptor; `error` is errno when it fails. A write interrupted by a stop
// gives up (Written::stopped). Into a pipe, the bytes pass through a pipe
// of pallix's own and are spliced on, as much at once as the pipes hold,
// never in a call that waits; a write that may wait on anything else
// waits for room first and gives PIPE_BUF bytes at a time.
Written posix_write_all(int fd, const char* data, std::size_t size, int& error);

// What a descriptor is to a write: a regular file, which takes it at once;
// a pipe; or something else that may make it wait (a terminal, a socket).
enum class Target { file, pipe, other };

// What `fd` is (anything that cannot be looked at counts as `other`).
Target posix_target(int fd);

// posix_write_all told what `fd` is (posix_target), looked at once.
Written posix_write_all(int fd, const char* data, std::size_t size, int& error, Target target);

// Copies the bytes of the file `from` at `offset` up to `end` to `fd`
// inside the kernel (spliced into a pipe, else sendfile), as
// posix_write_all writes them, `offset`
// moved past what was copied. Written::failed with `error` set (errno) when
// the copy could not go on, for either side: what is left may be copied
// another way, which tells which side failed.
Written posix_send_all(int fd, int from, std::int64_t& offset, std::int64_t end, int& error,
                       Target target);

}  // namespace pallix

#endif
