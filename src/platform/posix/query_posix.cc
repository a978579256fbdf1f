// Asking a program for what it prints, on POSIX: posix_spawnp with its
// standard output a pipe, read until it closes or the time is up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "query.h"

extern char** environ;

namespace pallix {

// Runs words[0], looked up in PATH, with the rest as its arguments, and gathers its output until
// end of file or the deadline. True only for exit status 0; otherwise `why` says what failed, and
// `output` may still hold what came before.
bool program_output(const std::vector<std::string>& words, int timeout_ms, std::string& output,
                    std::string& why) {
    output.clear();
    if (words.empty()) {
        why = "no program";
        return false;
    }
    int pipe_ends[2];
    // Close-on-exec keeps both ends out of the program; the dup2 to descriptor 1 below makes a
    // copy without that flag.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // One longer than the words: the last entry stays null, which ends argv.
    std::vector<char*> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(),
                   [](const std::string& word) { return const_cast<char*>(word.c_str()); });
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While pallix held this end too, read() would never report the end of the output.
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        // posix_spawnp returns its error instead of setting errno.
        why = words[0] + ": " + std::strerror(spawned);
        return false;
    }
    // One fixed deadline, so that output trickling in or interrupted calls do not extend the time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool timed_out = false;
    char piece[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Less than a millisecond left is cut to 0 and counts as none.
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd ready{pipe_ends[0], POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) continue;
        const ssize_t n = read(pipe_ends[0], piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        // 0 means that every copy of the write end is closed.
        if (n <= 0) break;
        output.append(piece, static_cast<std::size_t>(n));
    }
    close(pipe_ends[0]);
    // Killed before the wait below, which would otherwise last as long as the program does.
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        why = words[0] + " did not answer within " + std::to_string(timeout_ms / 1000) + " s";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = words[0] + (WIFEXITED(status)
                              ? " exited with status " + std::to_string(WEXITSTATUS(status))
                              : " was ended by signal " + std::to_string(WTERMSIG(status)));
        return false;
    }
    return true;
}

}  // namespace pallix
