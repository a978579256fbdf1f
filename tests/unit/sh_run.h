// Running /bin/sh as pallix does, for the tests of the sh helpers: a
// temporary directory, the recorder linked into it, jobs a few at a time
// with a limit on how long each may take, and the recorder's log read back.
#ifndef PALLIX_TESTS_SH_RUN_H
#define PALLIX_TESTS_SH_RUN_H
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sh_quote.h"

extern char** environ;

namespace pallix_sh_test {

// A string as C source would write it, for failure messages.
inline std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return "\"" + out + "\"";
}

using Record = std::vector<std::string>;

// The recorder's log: per run the count of arguments, then each as its
// length, a colon, its bytes and a newline. A record cut short (a recorder
// killed in the background) ends the reading.
inline std::vector<Record> read_log(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Record> records;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t eol = data.find('\n', at);
        if (eol == std::string::npos) break;
        const unsigned long count = std::strtoul(data.c_str() + at, nullptr, 10);
        at = eol + 1;
        Record record;
        for (unsigned long k = 0; k < count; ++k) {
            const std::size_t colon = data.find(':', at);
            if (colon == std::string::npos) return records;
            const std::size_t length = std::strtoul(data.c_str() + at, nullptr, 10);
            if (colon + 1 + length >= data.size()) return records;
            record.push_back(data.substr(colon + 1, length));
            at = colon + 2 + length;
        }
        records.push_back(record);
    }
    return records;
}

// A fresh directory, removed with what is in it. Its path needs no quoting,
// so that it can stand bare in generated commands.
class TempDir {
public:
    TempDir() {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
        if (pallix::sh_quote(base) != base) base = "/tmp";
        std::string name = base + "/pallix-sh-XXXXXX";
        if (mkdtemp(&name[0]) == nullptr) {
            ADD_FAILURE() << "cannot make a directory in " << base;
            return;
        }
        path_ = name;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The recorder under a name that needs no quoting either.
inline std::string recorder_in(const TempDir& dir) {
    std::string link = dir.path() + "/rec";
    std::error_code error;
    std::filesystem::create_symlink(RECORDER_BIN, link, error);
    EXPECT_FALSE(error) << "cannot link the recorder: " << error.message();
    return link;
}

// /bin/sh -c SCRIPT sh ARGS... as pallix starts it, with nothing on stdin,
// its output dropped and its errors in `errors` (or dropped too), in a
// process group of its own.
inline pid_t spawn_sh(const std::string& script, const std::vector<std::string>& args,
                      const std::string& errors) {
    std::vector<std::string> words = {"sh", "-c", script, "sh"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.empty() ? "/dev/null" : errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

struct ShJob {
    std::string script;
    std::vector<std::string> args;
    std::string errors;  // a file for its stderr, or empty
    bool started = false;
    bool hung = false;
};

// Runs the jobs a few at a time. One still running after `limit` is killed
// and marked hung, so a command that waits forever cannot stall the test;
// whatever a job left in the background is killed when it ends.
inline void run_jobs(std::vector<ShJob>& jobs, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    struct Running {
        std::size_t job;
        pid_t pid;
        Clock::time_point started;
    };
    const std::size_t at_once = 8;
    std::vector<Running> running;
    std::size_t next = 0;
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && running.size() < at_once) {
            const pid_t pid = spawn_sh(jobs[next].script, jobs[next].args, jobs[next].errors);
            jobs[next].started = pid > 0;
            if (pid > 0) running.push_back({next, pid, Clock::now()});
            ++next;
        }
        bool ended = false;
        for (std::size_t k = 0; k < running.size();) {
            const Running& run = running[k];
            // Looked at without reaping: until it is reaped, its group is ours to kill.
            siginfo_t info{};
            const int flags = WEXITED | WNOHANG | WNOWAIT;
            const bool exited = waitid(P_PID, static_cast<id_t>(run.pid), &info, flags) == 0 &&
                                info.si_pid == run.pid;
            const bool late = !exited && Clock::now() - run.started > limit;
            if (!exited && !late) {
                ++k;
                continue;
            }
            if (late) jobs[run.job].hung = true;
            kill(-run.pid, SIGKILL);
            int status = 0;
            waitpid(run.pid, &status, 0);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
            ended = true;
        }
        if (!ended) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace pallix_sh_test

#endif  // PALLIX_TESTS_SH_RUN_H
