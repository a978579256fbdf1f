// The new process's side of starting a frame's command on POSIX without
// waiting for its exec: what it does between its creation and its exec,
// and, on Linux, its creation sharing pallix's memory (clone without the
// wait for exec that vfork and posix_spawn make). Used by
// start_unwaited_posix.cc.
#ifndef PALLIX_CHILD_POSIX_H
#define PALLIX_CHILD_POSIX_H

#include <csignal>
#include <cstddef>
#include <sys/types.h>

namespace pallix {

// Everything a new process needs to become the command, made ready before
// it exists; read by it, never written, until it has exec'd or ended.
struct ChildPlan {
    int defaults[64] = {};  // the signals put back to their default action
    int default_count = 0;
    bool new_group = false;    // leads a process group of its own
    int input = -1;            // made its standard input, unless -1
    bool open_null = false;    // with no input: open /dev/null as it
    int out = -1;              // made its standard output and error (and
    int err = -1;              // blocking), each unless -1
    const sigset_t* mask = nullptr;  // the signal mask it execs with
    const char* program = nullptr;   // tried first, unless null
    char* const* program_argv = nullptr;
    const char* shell = nullptr;     // then this
    char* const* shell_argv = nullptr;
    char* const* environment = nullptr;
    volatile int* error = nullptr;   // errno, when neither could be exec'd
    const void* cpus = nullptr;      // the CPU mask it runs on, unless null
    long cpus_size = 0;              // its bytes
    const char* join_group = nullptr;  // the cgroup.procs it writes "0" to, unless null
    const void* address_limit = nullptr;  // its RLIMIT_AS (the kernel's rlimit64), unless null
};

// In the new process: does what `plan` says and execs; should nothing be
// exec'd, leaves the errno in *plan.error and ends with status 127. Only
// system calls made directly, which touch no errno: in a process that
// shares pallix's memory, errno is pallix's.
[[noreturn]] void become_command(const ChildPlan& plan);

// The bytes of stack a process started by start_sharing_memory needs.
constexpr std::size_t sharing_stack_size = std::size_t{64} * 1024;

// True when start_sharing_memory works here: Linux with clone3 on a CPU
// whose system calls are made directly here. Where clone3 is missing (a
// kernel before 5.3, or valgrind, which emulates neither it nor a clone
// that shares memory without being a thread) processes are forked.
bool can_share_memory();

// Starts a process that shares pallix's memory and runs become_command
// on the stack that ends at `stack_top` (16-byte aligned); returns its pid,
// or -1 with errno. pallix goes on at once: until that process has been
// reaped, neither `plan`, what it points to, nor the stack may change.
pid_t start_sharing_memory(const ChildPlan* plan, void* stack_top);

}  // namespace pallix

#endif
