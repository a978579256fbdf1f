// Running a frame's command on POSIX: /bin/sh -c '<command> "$1" "$2"' sh IN OUT,
// started with posix_spawn so that the names are arguments, never script text.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run.h"

extern char** environ;

namespace pallix {

namespace {

const char shell_path[] = "/bin/sh";

volatile std::sig_atomic_t stop_signal = 0;  // SIGTERM or SIGHUP, once received
volatile std::sig_atomic_t running_child = 0;  // pid of the interpreter, 0 when none

bool initialised = false;
struct sigaction original_int, original_quit;
sigset_t forwarded;  // SIGTERM and SIGHUP where they are caught

extern "C" void on_stop_signal(int sig) {
    const int saved_errno = errno;
    if (stop_signal == 0) stop_signal = sig;
    const pid_t child = running_child;
    if (child > 0) kill(child, sig);
    errno = saved_errno;
}

void initialise() {
    if (initialised) return;
    initialised = true;
    sigaction(SIGINT, nullptr, &original_int);
    sigaction(SIGQUIT, nullptr, &original_quit);
    // An inherited SIGCHLD of SIG_IGN would have children reaped unseen and
    // their exit status lost.
    std::signal(SIGCHLD, SIG_DFL);
    sigemptyset(&forwarded);
    for (const int sig : {SIGTERM, SIGHUP}) {
        struct sigaction current;
        sigaction(sig, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // as under nohup: stay immune
        struct sigaction action{};
        action.sa_handler = on_stop_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
        sigaddset(&forwarded, sig);
    }
}

void set_disposition(int sig, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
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

}  // namespace

std::string refusal(const Batch& /*batch*/) {
    return {};  // the names travel as arguments: anything goes
}

int pending_stop() {
    initialise();
    return stop_signal;
}

RunResult run_frame_command(const std::string& command, const std::string& in_name,
                            const std::string& out_name) {
    initialise();
    // Held back until the child's pid is known, so a stop signal is never lost.
    sigset_t saved_mask;
    sigprocmask(SIG_BLOCK, &forwarded, &saved_mask);
    if (stop_signal != 0) {
        sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
        RunResult result;
        result.kind = RunResult::Kind::not_run;
        result.stop = stop_signal;
        return result;
    }

    // As system() does: the driver ignores the terminal's interrupt and quit
    // while the command runs; the command gets them as the driver found them.
    sigset_t defaults;
    sigemptyset(&defaults);
    if (original_int.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
    if (original_quit.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
    for (const int sig : {SIGTERM, SIGHUP}) {
        if (sigismember(&forwarded, sig) == 1) sigaddset(&defaults, sig);
    }
    set_disposition(SIGINT, SIG_IGN);
    set_disposition(SIGQUIT, SIG_IGN);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &saved_mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string script = command;
    script += " \"$1\" \"$2\"";
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), &script[0],
                          const_cast<char*>("sh"), const_cast<char*>(in_name.c_str()),
                          const_cast<char*>(out_name.c_str()), nullptr};
    pid_t pid = 0;
    const int spawn_error = posix_spawn(&pid, shell_path, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (spawn_error == 0) running_child = pid;
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);

    RunResult result;
    if (spawn_error != 0) {
        result.kind = RunResult::Kind::not_started;
        result.detail = std::string(shell_path) + ": " + std::strerror(spawn_error);
    } else {
        // Wait without reaping: until it is reaped the pid cannot be reused,
        // so a signal passed on meanwhile reaches this child or its zombie.
        // Forget the child, then reap it.
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        running_child = 0;
        int status = 0;
        pid_t reaped;
        while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (reaped == pid) {
            result = from_status(status);
        } else {
            result.kind = RunResult::Kind::not_started;
            result.detail = std::string(shell_path) + ": " + std::strerror(errno);
        }
    }
    sigaction(SIGINT, &original_int, nullptr);
    sigaction(SIGQUIT, &original_quit, nullptr);
    if (stop_signal != 0) result.stop = stop_signal;
    return result;
}

void end_batch(int stop) {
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
