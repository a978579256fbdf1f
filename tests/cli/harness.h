// The black-box harness: the built pallix, run in a temporary directory with
// the recorder as its command, checked on exact stdout, stderr, exit status
// and the arguments every run of the command received.
//
// With PALLIX_EXE and RECORDER_EXE set, the same suite runs the Windows
// pallix.exe under Wine, with the recorder built for Windows and cmd.exe as
// the interpreter; what Windows has no form of is skipped.
#ifndef PALLIX_TESTS_HARNESS_H
#define PALLIX_TESTS_HARNESS_H
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pallix_test {

using Args = std::vector<std::string>;
using Records = std::vector<Args>;

inline const char* windows_exe() { return std::getenv("PALLIX_EXE"); }
inline bool on_windows() { return windows_exe() != nullptr; }

#define POSIX_ONLY() \
    if (on_windows()) GTEST_SKIP() << "Windows has no form of this"
#define WINDOWS_ONLY() \
    if (!on_windows()) GTEST_SKIP() << "cmd.exe only"

// The POSIX or the Windows form of a command operand.
inline std::string sh_or_cmd(const std::string& sh, const std::string& cmd) {
    return on_windows() ? cmd : sh;
}

inline std::string crlf_to_lf(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += s[i];
    }
    return out;
}

inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// `text` with the marks drawn at random that --atomic's temporaries carry
// each replaced by "*": "small/.img001.pallix-*.jpg".
inline std::string masked(const std::string& text) {
    static const std::regex marks(R"(\.pallix-[0-9a-v]{8}-[0-9a-v]{6})");
    return std::regex_replace(text, marks, ".pallix-*");
}

inline std::string announcement(const std::string& in_name, const std::string& out_name) {
    return "\n  Input file  = " + in_name + "\n" + "\n File to be written = " + out_name + " \n";
}

// What stdout holds after frames first..last of the prefixes in and out.
inline std::string announcements(const std::string& in, const std::string& out,
                          const std::vector<std::string>& numbers) {
    std::string all;
    for (const std::string& n : numbers) all += announcement(in + n, out + n);
    return all;
}

// How many runs a property test makes: `NAME` from the environment, else
// `fallback`.
inline int property_runs(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::atoi(text) : fallback;
}

// A property test's random seed: `NAME` from the environment (to repeat a
// failure), else a fresh one. The test shows it in a SCOPED_TRACE.
inline unsigned property_seed(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? static_cast<unsigned>(std::atoll(text)) : std::random_device{}();
}

// The last line of `text`, with its line end.
// `text` without the line a stopped batch with a job log ends with, which
// shows the whole line that resumes it ("pallix: to run them: ...").
inline std::string without_resume_line(const std::string& text) {
    const std::string lead = "pallix: to run them: ";
    const std::size_t at = text.rfind(lead);
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return text;
    const std::size_t end = text.find('\n', at);
    return text.substr(0, at) + (end == std::string::npos ? "" : text.substr(end + 1));
}

inline std::string last_line(const std::string& text) {
    if (text.size() < 2) return text;
    const std::size_t end = text.rfind('\n', text.size() - 2);
    return end == std::string::npos ? text : text.substr(end + 1);
}

// Every process /proc shows, zombies apart, with its process group and
// its command line (the arguments joined by spaces; under Wine, the Windows
// command line).
struct Process {
    pid_t pid;
    pid_t group;
    std::string command_line;
};

inline std::vector<Process> live_processes() {
    std::vector<Process> all;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return all;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        const std::string stat = read_file(base + "/stat");
        const std::size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        long group = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %ld %ld", &state, &parent, &group) != 3 ||
            state == 'Z' || state == 'X') {
            continue;
        }
        std::string line = read_file(base + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        all.push_back({pid, static_cast<pid_t>(group), line});
    }
    closedir(proc);
    return all;
}

// True once no live process matches `left` (given up after ten seconds:
// a SIGKILL takes effect at once, so that is the wide margin).
template <typename Match>
inline bool none_left(Match left) {
    for (int i = 0; i < 1000; ++i) {
        const std::vector<Process> all = live_processes();
        if (std::none_of(all.begin(), all.end(), left)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline const char usage[] = "Usage: pallix command in_keyword out_keyword f_frame l_frame\n\n";

struct Result {
    std::string out;
    std::string err;
    int wait_status = 0;
    long max_rss_kib = 0;  // of pallix or the largest of its reaped children

    // Under Wine only the low eight bits of a Windows exit code come through.
    bool exited_with(long code) const {
        return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == (code & 0xff);
    }
    bool killed_by(int sig) const { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sig; }
};

struct Options {
    std::string stdout_path;  // empty: a file in the test's directory
    std::string stderr_path;  // the same
    bool own_group = false;   // start pallix in a process group of its own
    std::string stdin_path = "/dev/null";
    std::vector<std::string> env;  // NAME=VALUE added to pallix's environment
};

class Pallix : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/pallix-test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        if (on_windows()) {
            const char* recorder_exe = std::getenv("RECORDER_EXE");
            ASSERT_NE(recorder_exe, nullptr);
            std::filesystem::copy_file(recorder_exe, path("recorder.exe"));
        }
    }

    void TearDown() override {
        if (group_ > 0) kill(-group_, SIGKILL);  // sleeping commands left behind
        const std::string rm = "rm -rf " + shell_quote(dir_);
        EXPECT_EQ(std::system(rm.c_str()), 0);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // The command operand that runs the recorder with `options`, logging to "log".
    static std::string recorder(const std::string& options = "") {
        std::string cmd = on_windows() ? "recorder.exe --log log"
                                       : shell_quote(RECORDER_BIN) + " --log log";
        if (!options.empty()) cmd += " " + options;
        return cmd + " --";
    }

    pid_t start(const Args& args, const Options& options = {}) {
        std::vector<char*> argv;
        Args copy = args;
        if (on_windows()) copy.insert(copy.begin(), windows_exe());
        std::string bin = on_windows() ? "wine" : PALLIX_BIN;
        argv.push_back(&bin[0]);
        for (std::string& a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);

        const std::string out = options.stdout_path.empty() ? path("stdout") : options.stdout_path;
        const std::string err = options.stderr_path.empty() ? path("stderr") : options.stderr_path;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (options.own_group) {
            posix_spawnattr_setpgroup(&attr, 0);
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        }
        std::vector<std::string> env_copy = options.env;
        std::vector<char*> envp;
        for (std::string& e : env_copy) envp.push_back(&e[0]);
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, bin.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        EXPECT_EQ(rc, 0);
        if (options.own_group) group_ = pid;
        return pid;
    }

    Result finish(pid_t pid, const Options& options = {}) {
        Result r;
        struct rusage usage{};
        EXPECT_EQ(wait4(pid, &r.wait_status, 0, &usage), pid);
        r.max_rss_kib = usage.ru_maxrss;
        if (options.stdout_path.empty()) r.out = read_file(path("stdout"));
        if (options.stderr_path.empty()) r.err = read_file(path("stderr"));
        if (on_windows()) {
            r.out = crlf_to_lf(r.out);
            r.err = crlf_to_lf(r.err);
        }
        return r;
    }

    Result run(const Args& args, const Options& options = {}) {
        return finish(start(args, options), options);
    }

    // Every run of the recorder, in order, with the arguments it was given,
    // as it logged them in `log`.
    Records records(const std::string& log = "log") const {
        Records all;
        std::istringstream in(read_file(path(log)));
        std::size_t count = 0;
        while (in >> count) {
            in.get();
            Args args;
            for (std::size_t i = 0; i < count; ++i) {
                std::size_t length = 0;
                in >> length;
                in.get();  // ':'
                std::string arg(length, '\0');
                in.read(&arg[0], static_cast<std::streamsize>(length));
                in.get();  // '\n'
                args.push_back(arg);
            }
            all.push_back(args);
        }
        return all;
    }

    // Runs pallix with `options` (shell text) over two frames that fail with
    // status 3, started through perl after `perl_setup` has set up the
    // signal state a parent may leave (dash would reset it; perl is in
    // Debian's essential perl-base). Returns the wait status.
    int run_failing_pair_after(const std::string& perl_setup, const std::string& options) const {
        const std::string line =
            "cd " + shell_quote(dir_) + " && timeout -s KILL 20 perl -MPOSIX -e " +
            shell_quote(perl_setup + "; exec @ARGV") + " " + shell_quote(PALLIX_BIN) + options +
            " " + shell_quote(recorder("--exit 3")) + " img out 1 2 > stdout 2> stderr";
        return std::system(line.c_str());
    }

    // Waits until the recorder has logged `n` runs.
    bool wait_for_records(std::size_t n) const {
        for (int i = 0; i < 1000; ++i) {
            if (records().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string dir_;
    pid_t group_ = 0;
};

}  // namespace pallix_test

#endif
