// A stand-in for a frame converter, used as pallix's command in the tests.
//
//   recorder [--log FILE] [--exit N] [--fail-on ARG=N] [--sleep SECONDS]
//            [--sleep-on ARG=SECONDS] [--say TEXT] [--say-err TEXT]
//            [--say-bytes N] [--fail-times K] [--sleep-times K]
//            [--write-out BYTES] [--write-on ARG=BYTES] [--gate NAME]
//            [--gate-half NAME] [--tick SECONDS] [--tick-on ARG=SECONDS]
//            [--ignore-term] [--say-var NAME] [--say-cpus] [--allocate MB]
//            -- ARGS...
//
// Appends one record of ARGS to FILE (the count, then each argument as its
// length and its bytes), prints TEXT on stdout (and on stderr), writes N
// bytes of filler on stdout, writes the file named by the last of ARGS,
// sleeps (for the time given for ARG when ARG is among ARGS), and exits
// with N (or with the status given for ARG when ARG is among ARGS; --fail-on
// and --sleep-on may be given more than once, and the last that matches
// counts). With
// --fail-times K that status holds only for the first K runs with the same
// ARGS (counted in FILE), and later runs exit 0; with --sleep-times K,
// later runs do not sleep.
//
// The file --write-out writes is BYTES bytes of the next-to-last of ARGS
// (the input name; of a single one, that one: the output name alone) and
// a newline, repeated and cut at BYTES, written slowly
// in pieces (256 bytes a millisecond), so that a kill lands in the middle
// and a test can tell a whole file from a cut one. --write-on ARG=BYTES
// (repeatable) writes BYTES in its place when ARG is among ARGS (-1:
// nothing).
//
// With --gate NAME it first makes the file NAME.waiting and waits until a
// file NAME exists, once its record is logged and before it opens the file
// it writes; with --gate-half NAME it does so once it has written half of
// that file: so that a test acts at that moment, however long it takes to
// come.
//
// With --tick SECONDS it writes "tick" and a newline on stdout every
// SECONDS while it sleeps (--tick-on ARG=SECONDS, repeatable: when ARG is
// among ARGS). With --ignore-term it ignores SIGTERM (on
// POSIX; Windows has no such signal to ignore).
//
// With --say-var NAME (repeatable) it prints "SLOT=<PALLIX_SLOT> NAME=<value>"
// (or "NAME unset") and a newline on stdout; with --say-cpus,
// "SLOT=<PALLIX_SLOT> CPUS=<list>", the CPUs it may run on as Linux's
// Cpus_allowed_list has them (0-3,6), from /proc/self/status on POSIX and
// from the process's affinity mask on Windows. With --allocate MB it first
// allocates MB MiB and writes every byte of it, held until it ends; where
// that cannot be had, it says so on stderr and exits with 70.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// On Windows the arguments are read as the system passed them, in UTF-16,
// and taken on as UTF-8: the C library's argv holds them in the ANSI code
// page, which has no form for most names. With RECORDER_LINE_LOG set, the
// whole command line as received is first appended to that file, in UTF-8
// with a line end, so a test can see exactly what the interpreter was given.
#include <windows.h>
#include <shellapi.h>

#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<std::size_t>(size) : 1U, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}

void windows_arguments(int& argc, char**& argv) {
    const wchar_t* line = GetCommandLineW();
    if (const char* line_log = std::getenv("RECORDER_LINE_LOG")) {
        if (std::FILE* f = std::fopen(line_log, "ab")) {
            std::fprintf(f, "%s\n", utf8(line).c_str());
            std::fclose(f);
        }
    }
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(line, &count);
    if (wide == nullptr) return;
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    for (int k = 0; k < count; ++k) args.push_back(utf8(wide[k]));
    for (std::string& a : args) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    LocalFree(wide);
    argc = count;
    argv = pointers.data();
}

}  // namespace
#endif

// Appends the record with one write at the end of the file, so that
// recorders running side by side never overwrite each other's records.
bool append_record(const char* log, const std::string& record) {
#ifdef _WIN32
    // Opened for appending only, each write goes to the end as one piece;
    // and under a lock, since recorders side by side under Wine can
    // otherwise both write at what each took for the end.
    const HANDLE file = CreateFileA(log, GENERIC_READ | FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED whole{};
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    DWORD written = 0;
    const bool ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written,
                              nullptr) != 0 &&
                    written == record.size();
    if (locked) UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    return CloseHandle(file) != 0 && ok;
#else
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, record.data(), record.size()) ==
                    static_cast<ssize_t>(record.size());
    return close(fd) == 0 && ok;
#endif
}

// The CPUs this process may run on, as ranges: "0-3,6".
std::string allowed_cpus() {
#ifdef _WIN32
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return "?";
    std::string list;
    for (unsigned cpu = 0; cpu < sizeof process * 8; ++cpu) {
        if (((process >> cpu) & 1U) == 0) continue;
        unsigned last = cpu;
        while (last + 1 < sizeof process * 8 && ((process >> (last + 1)) & 1U) != 0) ++last;
        list += (list.empty() ? "" : ",") + std::to_string(cpu);
        if (last > cpu) list += "-" + std::to_string(last);
        cpu = last;
    }
    return list;
#else
    std::FILE* f = std::fopen("/proc/self/status", "rb");
    if (f == nullptr) return "?";
    char line[4096];
    std::string list = "?";
    const char key[] = "Cpus_allowed_list:";
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, sizeof key - 1) != 0) continue;
        list = line + sizeof key - 1;
        list.erase(0, list.find_first_not_of(" \t"));
        list.erase(list.find_last_not_of(" \t\n") + 1);
    }
    std::fclose(f);
    return list;
#endif
}

// Makes NAME.waiting, then waits until NAME exists.
void wait_at(const std::string& name) {
    if (std::FILE* f = std::fopen((name + ".waiting").c_str(), "wb")) std::fclose(f);
    std::error_code error;
    while (!std::filesystem::exists(name, error)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int main(int argc, char** argv) {
#ifdef _WIN32
    windows_arguments(argc, argv);
#endif
    const char* log = nullptr;
    const char* say = nullptr;
    const char* say_err = nullptr;
    long long say_bytes = 0;
    long long write_out = -1;
    int fail_times = -1;
    int sleep_times = -1;
    std::vector<std::pair<std::string, double>> sleep_on;  // repeatable
    double tick = 0;
    std::vector<std::pair<std::string, double>> tick_on;  // repeatable
    int status = 0;
    double sleep_seconds = 0;
    std::vector<std::pair<std::string, int>> fail_on;  // repeatable
    std::vector<std::pair<std::string, long long>> write_on;  // repeatable
    bool say_env = false;
    std::vector<const char*> say_vars;  // repeatable
    bool say_cpus = false;
    long long allocate_mb = 0;
    const char* hold_slot = nullptr;
    const char* gate = nullptr;
    const char* gate_half = nullptr;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--log") == 0 && has_value) {
            log = argv[++i];
        } else if (std::strcmp(argv[i], "--exit") == 0 && has_value) {
            status = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--sleep") == 0 && has_value) {
            sleep_seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--say") == 0 && has_value) {
            say = argv[++i];
        } else if (std::strcmp(argv[i], "--say-err") == 0 && has_value) {
            say_err = argv[++i];
        } else if (std::strcmp(argv[i], "--say-bytes") == 0 && has_value) {
            say_bytes = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--write-out") == 0 && has_value) {
            write_out = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--fail-times") == 0 && has_value) {
            fail_times = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--sleep-times") == 0 && has_value) {
            sleep_times = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--sleep-on") == 0 && has_value) {
            const std::string spec = argv[++i];
            const std::size_t eq = spec.rfind('=');
            sleep_on.emplace_back(spec.substr(0, eq),
                                  eq == std::string::npos ? 0 : std::atof(spec.c_str() + eq + 1));
        } else if (std::strcmp(argv[i], "--tick") == 0 && has_value) {
            tick = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--tick-on") == 0 && has_value) {
            const std::string spec = argv[++i];
            const std::size_t eq = spec.rfind('=');
            tick_on.emplace_back(spec.substr(0, eq),
                                 eq == std::string::npos ? 0 : std::atof(spec.c_str() + eq + 1));
        } else if (std::strcmp(argv[i], "--ignore-term") == 0) {
#ifndef _WIN32
            std::signal(SIGTERM, SIG_IGN);
#endif
        } else if (std::strcmp(argv[i], "--say-env") == 0) {
            say_env = true;
        } else if (std::strcmp(argv[i], "--say-var") == 0 && has_value) {
            say_vars.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--say-cpus") == 0) {
            say_cpus = true;
        } else if (std::strcmp(argv[i], "--allocate") == 0 && has_value) {
            allocate_mb = std::atoll(argv[++i]);
        } else if (std::strcmp(argv[i], "--hold-slot") == 0 && has_value) {
            hold_slot = argv[++i];
        } else if (std::strcmp(argv[i], "--gate") == 0 && has_value) {
            gate = argv[++i];
        } else if (std::strcmp(argv[i], "--gate-half") == 0 && has_value) {
            gate_half = argv[++i];
        } else if (std::strcmp(argv[i], "--write-on") == 0 && has_value) {
            const std::string spec = argv[++i];
            const std::size_t eq = spec.rfind('=');
            write_on.emplace_back(spec.substr(0, eq),
                                  eq == std::string::npos ? -1 : std::atoll(spec.c_str() + eq + 1));
        } else if (std::strcmp(argv[i], "--fail-on") == 0 && has_value) {
            const std::string spec = argv[++i];
            const std::size_t eq = spec.rfind('=');
            fail_on.emplace_back(spec.substr(0, eq),
                                 eq == std::string::npos ? 1 : std::atoi(spec.c_str() + eq + 1));
        } else {
            std::fprintf(stderr, "recorder: unknown option %s\n", argv[i]);
            return 64;
        }
    }
    if (i < argc) ++i;  // the "--"

    std::string record = std::to_string(argc - i) + "\n";
    for (int k = i; k < argc; ++k) {
        record += std::to_string(std::strlen(argv[k])) + ":" + argv[k] + "\n";
        for (const auto& [arg, code] : fail_on) {
            if (arg == argv[k]) status = code;
        }
        for (const auto& [arg, seconds] : sleep_on) {
            if (arg == argv[k]) sleep_seconds = seconds;
        }
        for (const auto& [arg, seconds] : tick_on) {
            if (arg == argv[k]) tick = seconds;
        }
        for (const auto& [arg, bytes] : write_on) {
            if (arg == argv[k]) write_out = bytes;
        }
    }
    if ((fail_times >= 0 || sleep_times >= 0) && log != nullptr) {
        // Runs with these arguments so far, this one not yet logged.
        std::FILE* f = std::fopen(log, "rb");
        std::string seen;
        if (f != nullptr) {
            char buf[65536];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) seen.append(buf, n);
            std::fclose(f);
        }
        int runs = 0;
        for (std::size_t at = seen.find(record); at != std::string::npos;
             at = seen.find(record, at + 1)) {
            if (at == 0 || seen[at - 1] == '\n') ++runs;
        }
        if (fail_times >= 0 && runs >= fail_times) status = 0;
        if (sleep_times >= 0 && runs >= sleep_times) sleep_seconds = 0;
    }
    if (log != nullptr) {
        if (!append_record(log, record)) {
            std::perror("recorder: log");
            return 65;
        }
    }
    if (say_env) {
        std::string line;
        for (const char* name :
             {"FRAME", "IN", "OUT", "SLOT", "ATTEMPT", "FIRST", "LAST", "FRAMES", "FRAMELIST"}) {
            const char* value = std::getenv((std::string("PALLIX_") + name).c_str());
            line += std::string(line.empty() ? "" : " ") + name + "=" + (value ? value : "(unset)");
        }
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    if (allocate_mb > 0) {
        const std::size_t bytes = static_cast<std::size_t>(allocate_mb) << 20;
        char* block = static_cast<char*>(std::malloc(bytes));
        if (block == nullptr) {
            std::fputs("recorder: cannot allocate\n", stderr);
            return 70;
        }
        std::memset(block, 1, bytes);
        // Read back, so that the writes are not left out.
        long long sum = 0;
        for (std::size_t at = 0; at < bytes; at += 4096) sum += block[at];
        if (sum == 0) return 71;
        // Held until the recorder ends, so that it counts while it sleeps.
        static char* held_block = block;
        (void)held_block;
    }
    if (!say_vars.empty() || say_cpus) {
        const char* slot_value = std::getenv("PALLIX_SLOT");
        const std::string slot = std::string("SLOT=") + (slot_value ? slot_value : "(unset)");
        std::string lines;
        for (const char* name : say_vars) {
            const char* value = std::getenv(name);
            lines += slot + " " + name + (value ? std::string("=") + value : " unset") + "\n";
        }
        if (say_cpus) lines += slot + " CPUS=" + allowed_cpus() + "\n";
        std::fputs(lines.c_str(), stdout);
        std::fflush(stdout);
    }
    std::filesystem::path held;
    if (hold_slot != nullptr) {
        const char* slot = std::getenv("PALLIX_SLOT");
        held = std::filesystem::path(hold_slot) / (std::string("slot") + (slot ? slot : "none"));
        std::error_code error;
        if (!std::filesystem::create_directory(held, error)) {
            std::fprintf(stderr, "recorder: slot %s is held by another command\n", slot);
            return 9;
        }
    }
    if (say != nullptr) {
        std::fputs(say, stdout);
        std::fflush(stdout);
    }
    if (say_err != nullptr) {
        std::fputs(say_err, stderr);
        std::fflush(stderr);
    }
    if (say_bytes > 0) {
        static char filler[65536];
        std::memset(filler, 'x', sizeof filler);
        for (long long left = say_bytes; left > 0;) {
            const std::size_t n = left < static_cast<long long>(sizeof filler)
                                      ? static_cast<std::size_t>(left)
                                      : sizeof filler;
            if (std::fwrite(filler, 1, n, stdout) != n) return 66;
            left -= static_cast<long long>(n);
        }
        std::fflush(stdout);
    }
    if (gate != nullptr) wait_at(gate);
    if (write_out >= 0 && argc - i >= 1) {
        std::FILE* f = std::fopen(argv[argc - 1], "wb");
        if (f == nullptr) {
            std::perror("recorder: write-out");
            return 67;
        }
        const std::string line = std::string(argv[argc - (argc - i >= 2 ? 2 : 1)]) + "\n";
        std::string content;
        while (static_cast<long long>(content.size()) < write_out) content += line;
        content.resize(static_cast<std::size_t>(write_out));
        for (std::size_t at = 0; at < content.size(); at += 256) {
            if (gate_half != nullptr && at >= content.size() / 2) {
                wait_at(gate_half);
                gate_half = nullptr;
            }
            const std::size_t n = std::min<std::size_t>(256, content.size() - at);
            if (std::fwrite(content.data() + at, 1, n, f) != n || std::fflush(f) != 0) return 68;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (std::fclose(f) != 0) return 68;
    }
    if (sleep_seconds > 0 && tick > 0) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(sleep_seconds));
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::duration<double>(tick));
            std::fputs("tick\n", stdout);
            std::fflush(stdout);
        }
    } else if (sleep_seconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(sleep_seconds));
    }
    if (!held.empty()) std::filesystem::remove(held);
    return status;
}
