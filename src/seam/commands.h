// Starting frames' commands and waiting for them: the part of the platform
// seam that runs things. One implementation per platform
// (commands_posix.cc, commands_win32.cc), chosen by the build.
#ifndef PALLIX_COMMANDS_H
#define PALLIX_COMMANDS_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "result.h"
#include "stream.h"

namespace pallix {

// What waiting brought.
struct Event {
    enum class Kind {
        idle,     // the time given passed with nothing to report
        output,   // a collected command wrote `data` on `stream`
        ended,    // the command of `id` has ended with `result`
        stop,     // pallix was asked to stop (`stop`: the signal); told once
    };
    Kind kind = Kind::idle;
    int id = -1;
    Stream stream = Stream::out;
    std::string data;
    RunResult result;
    int stop = 0;
    // A further stop, in a batch that holds them (CommandsSetup::hold_stops):
    // every command is to end now. Told once, after the first.
    bool again = false;
};

// One start of the command.
struct Launch {
    // The command's last arguments, as CommandsSetup::names says: both, the
    // output's alone (in_name is then ""), or none.
    std::string in_name;
    std::string out_name;
    // NAME=VALUE pairs the command gets in its environment, beside the rest
    // of pallix's, which passes unchanged (a variable of the same name is
    // replaced).
    std::vector<std::pair<std::string, std::string>> environment;
    // The CPUs the command (and what it starts) may run on, by their
    // numbers; empty for those pallix may.
    std::vector<unsigned> cpus;
    // The batch's check (CommandsSetup::check) is started, not its command.
    bool check = false;
};

// The commands of one batch, all of them the same command line run with
// each frame's names.
class Commands {
public:
    virtual ~Commands() = default;

    // Starts the command with the launch's names as its last arguments
    // (CommandsSetup::names), which reach it byte for byte and are never parsed as part
    // of the command line, and its environment. Returns an id (>= 0) for
    // the events, or -1 with `failure` telling why it could not start.
    virtual int start(const Launch& launch, RunResult& failure) = 0;

    // Waits until a started command has ended or has collected output, a
    // stop is asked for, or `timeout_ms` has passed (-1: no limit; 0: only
    // what is there already).
    virtual Event wait(int timeout_ms) = 0;

    // Ends the running command of `id` together with everything it
    // started: gently (`force` false), so that it can still clean up, or for
    // good. On POSIX that is SIGTERM (and SIGCONT, for a stopped one), then
    // SIGKILL, to its process group; on Windows, where a console process
    // has no gentle end but Ctrl-Break to a console process group of its
    // own (with hold_stops), it is that, else and then the end of its job
    // object. Once asked to end,
    // a command is reported ended only when nothing of its group runs any
    // longer or it has been ended for good. False, and nothing done, when
    // the command of `id` has already been seen to end (its event is on its
    // way, or was told).
    virtual bool end(int id, bool force) = 0;

    // What the user is told once, before the batch, of how the memory
    // limit is kept (when it is not as asked); empty for nothing.
    virtual std::string memory_limit_note() const { return {}; }
};

// What the commands of one batch are.
struct CommandsSetup {
    std::string command;  // the command line, as given
    // The line that checks a frame's output once its command succeeded,
    // started as the command is (the same names, if any, appended) but
    // always by the interpreter; empty for none.
    std::string check;
    unsigned slots = 1;   // the most that run at once
    // Each command's standard input is the null device and its standard
    // output and error come back as output events; otherwise it shares
    // pallix's own.
    bool collect = false;
    // With `collect`, a stream that is not collected all the same but is
    // pallix's own (which the batch asks for where pallix's own is the
    // null device and nothing reads the command's output), so that no pipe
    // is made for it. A platform may collect it all the same.
    bool pass_out = false;
    bool pass_err = false;
    // Every command runs in a group of its own that end() can end whole
    // (POSIX: a process group, to which pallix passes on the stop signals
    // it receives, since the terminal's no longer reach it; Windows: a job
    // object). Otherwise commands share pallix's, and end() reaches only
    // the interpreter, or when it ends it for good, also what descends
    // from it as far as the system tells (POSIX).
    bool own_groups = false;
    // A stop is held: it reaches pallix alone, not the commands, which run
    // in groups of their own (own_groups, which it needs; on Windows also
    // new console process groups, deaf to the console's Ctrl-C), so
    // that pallix decides which of them end; a check may still start. A
    // further stop is passed on as ever, and told (Event::again).
    bool hold_stops = false;
    // How many of a launch's names are the command's last arguments: 2, its
    // in_name and out_name; 1, its out_name alone (frames with no input
    // name); 0, none: the command runs as written.
    int names = 2;
    // The command as the words of one program that may be run without the
    // interpreter, when it is found; empty for the interpreter always.
    std::vector<std::string> direct;
    // Launches may name the CPUs their command runs on (Launch::cpus).
    bool pin = false;
    // The most memory each command, with all it starts, may use, in bytes
    // (0: no limit), and as told ("100M"). Linux: a memory control group
    // for each command at once, where pallix can make one, and a command
    // the kernel kills for passing it is told as "out of memory (limit
    // 100M)"; elsewhere the command's address space (RLIMIT_AS), where an
    // allocation past it fails. Windows: the job object's limit of the
    // memory a process commits, where an allocation past it fails.
    std::uint64_t mem_limit = 0;
    std::string mem_limit_text;
};

// The stop that pallix's own standard output going away makes (SIGPIPE's
// number, on Windows too, which has no such signal). Unlike the other
// stops, it is not passed on: the running commands are left to end by
// themselves.
constexpr int output_gone_stop = 13;

// The stop a batch drained by --control ends by, as if stopped politely
// (SIGTERM's number; on Windows the console's interrupt status).
constexpr int drained_stop = 15;

// The platform's commands for a batch. Making them installs pallix's
// handling of the stop signals (Ctrl-C, SIGTERM, SIGHUP, and the SIGPIPE of
// a closed standard output), which lasts until pallix ends.
std::unique_ptr<Commands> make_commands(const CommandsSetup& setup);

// The most commands this platform runs at once.
unsigned max_jobs();

// Ends the process as `stop` asks: by the same signal on POSIX, with the
// console's interrupt status on Windows.
[[noreturn]] void end_by_stop(int stop);

}  // namespace pallix

#endif
