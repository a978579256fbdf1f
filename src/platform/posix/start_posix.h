// The two ways a frame's command is started on POSIX, each in its own
// file: without waiting for its exec (start_unwaited_posix.cc), on Linux in
// a process that shares pallix's memory until then, else forked; or with
// posix_spawn (start_spawn_posix.cc), where the former cannot be or is
// slower. The runner (commands_posix.cc) chooses one for the batch and does
// the rest of a start around it: the berth, the pipes, the stop.
#ifndef PALLIX_START_POSIX_H
#define PALLIX_START_POSIX_H

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

#include "launch_posix.h"
#include "memlimit_posix.h"
#include "stop_posix.h"

namespace pallix {

// What every start of a batch's commands shares.
struct StartSetup {
    const char* program = nullptr;  // tried first, unless null; then sh (shell_path)
    bool new_groups = false;        // each command leads a process group of its own
    int input = -1;                 // made each command's standard input, unless -1
    bool open_null = false;         // with no input: the null device is opened as it
    const StopHandling* signals = nullptr;
    // --mem-limit: the berths' memory control groups each command joins,
    // when made; else the address space each is limited to (0: none).
    const MemoryGroups* memory_groups = nullptr;
    std::uint64_t address_limit = 0;
};

class Starter {
public:
    virtual ~Starter() = default;

    // True when a collected command must be given the ends of its pipes
    // blocking: pallix makes its own non-blocking once the command has
    // started. Otherwise both are made non-blocking at once, and the
    // command makes its own blocking again.
    virtual bool blocking_pipes() const = 0;

    // Starts the command that berth `index` holds, its standard output and
    // error the pipes `out` and `err` (pallix's own where -1); the stop
    // signals are held off meanwhile (StopsHeld). Its pid, or -1 with
    // `error` the errno.
    virtual pid_t start(std::size_t index, const Berth& berth, int out, int err, int& error) = 0;

    // Why the command last started from berth `index`, which has ended with
    // status 127, could not be started at all, when its start did not wait
    // to know; 0 when it started, or its start waited.
    virtual int start_error(std::size_t index) const = 0;

    // True when a started command reads pallix's memory (its berth and its
    // stack) until its exec: they must then stay while it is unreaped.
    virtual bool shares_memory() const = 0;
};

// Starting without waiting for the exec, for `berths` commands at once:
// sharing pallix's memory when `share` (can_share_memory()), else forked.
// Null when it cannot be set up here.
std::unique_ptr<Starter> make_unwaited_starter(const StartSetup& setup, std::size_t berths,
                                               bool share);

// Starting with posix_spawn, which waits for the exec.
std::unique_ptr<Starter> make_spawn_starter(const StartSetup& setup);

// True when a start failed for want of processes, descriptors or memory,
// which may be there again once a running command has ended.
inline bool short_for_now(int error) {
    return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

}  // namespace pallix

#endif
