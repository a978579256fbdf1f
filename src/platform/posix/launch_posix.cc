// What a frame's command is started with on POSIX (see launch_posix.h).
#include "launch_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "sh_quote.h"

extern char** environ;

namespace pallix {

namespace {

// Where sh would find the program `name`: `name` itself when it holds a
// '/', else in the first directory of PATH (dash's default path without
// one; an empty entry is the current directory) that holds an executable
// regular file of that name. Empty when there is none: sh then says so.
std::string find_program(const std::string& name) {
    const auto runnable = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
    const char* value = std::getenv("PATH");
    const std::string path =
        value != nullptr ? value : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    for (std::size_t at = 0;;) {
        const std::size_t end = std::min(path.find(':', at), path.size());
        const std::string dir = end == at ? std::string(".") : path.substr(at, end - at);
        std::string candidate = dir;
        candidate += '/';
        candidate += name;
        if (runnable(candidate)) return candidate;
        if (end == path.size()) return std::string();
        at = end + 1;
    }
}

// The PWD that sh exports to the commands it runs: the one it was given
// when that is an absolute name of the current directory, else the
// directory's own name.
std::string shell_pwd() {
    const char* given = std::getenv("PWD");
    struct stat here {};
    struct stat there {};
    if (given != nullptr && given[0] == '/' && stat(".", &here) == 0 &&
        stat(given, &there) == 0 && here.st_dev == there.st_dev && here.st_ino == there.st_ino) {
        return given;
    }
    std::string name(4096, '\0');
    while (getcwd(&name[0], name.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        name.resize(name.size() * 2);
    }
    name.resize(std::strlen(name.c_str()));
    return name;
}

// The script that runs `command` with `names` names, "$1" and on.
std::string script(const std::string& command, int names) {
    std::string text = sh_trimmed(command);
    for (int i = 1; i <= names; ++i) text += " \"$" + std::to_string(i) + "\"";
    return text;
}

}  // namespace

Berths::Berths(const CommandsSetup& setup, std::size_t count)
    : berths_(count),
      names_(setup.names),
      script_(script(setup.command, setup.names)),
      check_script_(setup.check.empty() ? std::string() : script(setup.check, setup.names)) {
    if (!setup.direct.empty()) {
        program_ = find_program(setup.direct.front());
        if (!program_.empty()) {
            words_ = setup.direct;
            pwd_ = shell_pwd();
        }
    }
}

const Berth& Berths::fill(std::size_t i, const Launch& launch) {
    Berth& given = berths_[i];
    given.in_name = launch.in_name;
    given.out_name = launch.out_name;
    given.pinned = false;
    CPU_ZERO(&given.cpus);
    for (const unsigned cpu : launch.cpus) {
        if (cpu >= CPU_SETSIZE) continue;
        CPU_SET(cpu, &given.cpus);
        given.pinned = true;
    }
    const auto& added = launch.environment;
    // sh exports PWD to what it runs; so does pallix in its place.
    const bool with_pwd = !pwd_.empty();
    const std::size_t count = added.size() + (with_pwd ? 1 : 0);
    const auto name_of = [&](std::size_t k) -> const std::string& {
        return k < added.size() ? added[k].first : pwd_name_;
    };
    bool same = base_names_.size() == count;
    for (std::size_t k = 0; same && k < count; ++k) same = base_names_[k] == name_of(k);
    if (!same) {
        // What of pallix's own environment stays: looked at again only
        // when the launch's variables are others than last time's.
        base_names_.clear();
        for (std::size_t k = 0; k < count; ++k) base_names_.push_back(name_of(k));
        base_environment_.clear();
        for (char** e = environ; *e != nullptr; ++e) {
            const bool replaced =
                std::any_of(base_names_.begin(), base_names_.end(), [e](const std::string& n) {
                    return std::strncmp(*e, n.c_str(), n.size()) == 0 && (*e)[n.size()] == '=';
                });
            if (!replaced) base_environment_.push_back(*e);
        }
    }
    given.added.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::string& pair = given.added[k];
        pair = name_of(k);
        pair += '=';
        pair += k < added.size() ? added[k].second : pwd_;
    }
    given.environment.assign(base_environment_.begin(), base_environment_.end());
    for (std::string& pair : given.added) given.environment.push_back(&pair[0]);
    given.environment.push_back(nullptr);

    char* const in_name = &given.in_name[0];
    char* const out_name = &given.out_name[0];
    given.shell_argv.clear();
    for (const char* word : {"sh", "-c", "--"}) given.shell_argv.push_back(const_cast<char*>(word));
    given.shell_argv.push_back(launch.check ? &check_script_[0] : &script_[0]);
    given.shell_argv.push_back(const_cast<char*>("sh"));
    if (names_ == 2) given.shell_argv.push_back(in_name);
    if (names_ >= 1) given.shell_argv.push_back(out_name);
    given.shell_argv.push_back(nullptr);
    given.program_argv.clear();
    if (program_.empty() || launch.check) return given;
    for (std::string& word : words_) given.program_argv.push_back(&word[0]);
    if (names_ == 2) given.program_argv.push_back(in_name);
    if (names_ >= 1) given.program_argv.push_back(out_name);
    given.program_argv.push_back(nullptr);
    return given;
}

}  // namespace pallix
