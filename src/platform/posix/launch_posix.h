// What a frame's command is started with on POSIX: the argument vectors and
// the environment, made ready in a berth of the runner's before each start.
// Each command runs as
//   /bin/sh -c -- '<command> "$1" "$2"' sh IN OUT
// (or '<command> "$1"' with OUT alone, for frames that have no input name)
// so that the names are arguments, never script text, and a command that
// starts with "-" is never read as sh's options. A command of plain words
// whose program is found on PATH is started as that program with those
// words and the names, as sh would start it, but without sh; should the
// program not start after all, sh runs it, and says why as it always does.
// A frame's check runs the same way, always through sh.
#ifndef PALLIX_LAUNCH_POSIX_H
#define PALLIX_LAUNCH_POSIX_H

#include <sched.h>

#include <cstddef>
#include <string>
#include <vector>

#include "commands.h"

namespace pallix {

inline constexpr char shell_path[] = "/bin/sh";

// An entry of the runner's table, which a started command holds until it
// has been reaped (commands_posix.cc): what that command was started with.
// A process started without waiting for its exec reads it until it has
// exec'd, so it changes only once the berth's last command has been reaped.
struct Berth {
    std::string in_name;
    std::string out_name;
    std::vector<std::string> added;  // NAME=VALUE of its own variables
    std::vector<char*> environment;
    std::vector<char*> shell_argv;
    std::vector<char*> program_argv;  // empty when sh runs the command (the check always)
    bool pinned = false;  // it runs on the CPUs of `cpus` alone
    cpu_set_t cpus{};
};

// The berths of a batch's commands, which never move, and how one is made
// ready for a launch.
class Berths {
public:
    Berths(const CommandsSetup& setup, std::size_t count);
    Berths(const Berths&) = delete;
    Berths& operator=(const Berths&) = delete;

    std::size_t size() const { return berths_.size(); }
    const Berth& operator[](std::size_t i) const { return berths_[i]; }

    // The path of the program run without sh, empty when sh runs the
    // command.
    const std::string& program() const { return program_; }

    // Fills berth `i` for `launch`: its names, its argument vectors and its
    // environment, pallix's with the launch's variables put in (replacing
    // those of the same name). Once its vectors have grown to the size a
    // command needs, nothing is allocated.
    const Berth& fill(std::size_t i, const Launch& launch);

private:
    std::vector<Berth> berths_;
    const int names_;  // how many names the command has, $1 and $2 or $1 alone (OUT), or none
    std::string script_;
    std::string check_script_;  // the check's, when the batch has one
    std::string program_;             // run without the shell when not empty: the path
    std::string pwd_;                 // then the PWD that sh would give it
    std::vector<std::string> words_;  // and its words
    const std::string pwd_name_ = "PWD";
    std::vector<std::string> base_names_;  // the variables the last launch set
    std::vector<char*> base_environment_;  // pallix's own, without those
};

}  // namespace pallix

#endif
