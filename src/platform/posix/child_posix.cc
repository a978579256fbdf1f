// The new process's side of a command's start. It may share pallix's
// memory (and so its errno and its stack protector's canary, and it runs on
// a stack of its own): it makes its system calls directly, calls nothing of
// the C library, and writes nothing but its own stack and *plan.error.
// Compiled without the sanitizers' instrumentation (whose run-time state
// is pallix's) in the few functions that run there.
#include "child_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pallix {

namespace {

#define PALLIX_CHILD_CODE __attribute__((no_sanitize("address", "undefined"), always_inline)) inline

// A system call made directly: the result, or -errno.
#if defined(__x86_64__)
constexpr bool direct_calls = true;
PALLIX_CHILD_CODE long call(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}
#elif defined(__aarch64__)
constexpr bool direct_calls = true;
PALLIX_CHILD_CODE long call(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
    register long x8 __asm__("x8") = n;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}
#else
// Elsewhere only forked processes run this, and the C library's errno is
// their own.
constexpr bool direct_calls = false;
inline long call(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
    const long result = syscall(n, a, b, c, d);
    return result < 0 ? -errno : result;
}
#endif

#undef PALLIX_CHILD_CODE

// The kernel's sigaction for SIG_DFL: all zero on every Linux CPU, and
// larger than any of them; read-only, so that nothing is written for it.
const long default_action[8] = {};

// The kernel's signal set, as the C library passes it.
constexpr long kernel_sigset_size = 8;

__attribute__((no_sanitize("address", "undefined"))) int dup_onto(int from, int to) {
    // dup3 leaves out close-on-exec; onto itself, the flag is cleared.
    const long result = from == to ? call(SYS_fcntl, to, F_SETFD, 0) : call(SYS_dup3, from, to, 0);
    return result < 0 ? static_cast<int>(-result) : 0;
}

__attribute__((no_sanitize("address", "undefined"))) int run_plan(const ChildPlan& plan) {
    for (int i = 0; i < plan.default_count; ++i) {
        call(SYS_rt_sigaction, plan.defaults[i], reinterpret_cast<long>(default_action), 0,
             kernel_sigset_size);
    }
    if (plan.new_group) call(SYS_setpgid, 0, 0);
    // A mask the system refuses leaves the command on pallix's CPUs.
    if (plan.cpus != nullptr) {
        call(SYS_sched_setaffinity, 0, plan.cpus_size, reinterpret_cast<long>(plan.cpus));
    }
    int error = 0;
    if (plan.join_group != nullptr) {
        const long fd =
            call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(plan.join_group), O_WRONLY | O_CLOEXEC);
        long result = fd;
        if (fd >= 0) {
            result = call(SYS_write, fd, reinterpret_cast<long>("0"), 1);
            call(SYS_close, fd);
        }
        if (result < 0) return static_cast<int>(-result);
    }
    if (plan.address_limit != nullptr) {
        call(SYS_prlimit64, 0, RLIMIT_AS, reinterpret_cast<long>(plan.address_limit), 0);
    }
    if (plan.input >= 0) {
        error = dup_onto(plan.input, 0);
    } else if (plan.open_null) {
        const long null = call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDONLY);
        if (null < 0) {
            error = static_cast<int>(-null);
        } else if (null != 0) {
            error = dup_onto(static_cast<int>(null), 0);
            call(SYS_close, null);
        }
    }
    // The pipes were made non-blocking for pallix's end.
    const int pipes[2] = {plan.out, plan.err};
    for (long fd = 1; error == 0 && fd <= 2; ++fd) {
        if (pipes[fd - 1] < 0) continue;
        error = dup_onto(pipes[fd - 1], static_cast<int>(fd));
        if (error != 0) break;
        const long result = call(SYS_fcntl, fd, F_SETFL, 0);
        if (result < 0) error = static_cast<int>(-result);
    }
    if (error == 0) {
        call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(plan.mask), 0,
             kernel_sigset_size);
        if (plan.program != nullptr) {
            call(SYS_execve, reinterpret_cast<long>(plan.program),
                          reinterpret_cast<long>(plan.program_argv),
                          reinterpret_cast<long>(plan.environment));
        }
        const long result = call(SYS_execve, reinterpret_cast<long>(plan.shell),
                      reinterpret_cast<long>(plan.shell_argv),
                      reinterpret_cast<long>(plan.environment));
        error = result < 0 ? static_cast<int>(-result) : EINVAL;
    }
    return error != 0 ? error : EINVAL;
}

__attribute__((no_sanitize("address", "undefined"))) int shared_child(void* plan) {
    become_command(*static_cast<const ChildPlan*>(plan));
}

}  // namespace

__attribute__((no_sanitize("address", "undefined"))) void become_command(const ChildPlan& plan) {
    *plan.error = run_plan(plan);
    for (;;) call(SYS_exit_group, 127);
}

bool can_share_memory() {
    if (!direct_calls) return false;
    // Too short an argument: EINVAL where clone3 is, ENOSYS where it is not.
    const long result = syscall(SYS_clone3, nullptr, 0);
    return result < 0 && errno == EINVAL;
}

pid_t start_sharing_memory(const ChildPlan* plan, void* stack_top) {
    return clone(shared_child, stack_top, CLONE_VM | SIGCHLD, const_cast<ChildPlan*>(plan));
}

}  // namespace pallix
