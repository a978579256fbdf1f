// How a frame's command ended, as the platform reports it, and the words
// pallix reports it with.
#ifndef PALLIX_RESULT_H
#define PALLIX_RESULT_H

#include <string>

namespace pallix {

struct RunResult {
    enum class Kind {
        exited,       // the interpreter ended; `code` is its exit status
        signaled,     // killed by signal `code`; `detail` names the signal
        not_started,  // the interpreter could not be started; `detail` says why
        unprepared,   // what the frame needs could not be made; `detail` says why
        not_placed,   // the command succeeded, but its output could not be put
                      // in place (--atomic); `detail` says why
    };
    Kind kind = Kind::exited;
    unsigned long code = 0;
    std::string detail;
    // Non-zero when this result stops the batch (the command was ended by
    // the terminal's interrupt): the stop to end the process with.
    int stop = 0;
    // With not_started: the system lacked descriptors or processes for the
    // moment, so starting again once a running command has ended may work.
    bool for_now = false;
    // When the command ran past a time limit and was ended (whatever it
    // then reported): the words that tell it, with the time it had
    // ("timed out after 90 s", "timed out: no output for 30 s").
    std::string timed_out;
    // When the command succeeded but what it wrote was found bad (--check,
    // --min-size, --fail-on): why, as told ("check failed: exited with
    // status 3"). The kind and code are then the check's, if it failed.
    std::string rejected;
    // When the command was killed for passing its memory limit (--mem-limit),
    // as the system told: the words that tell it ("out of memory (limit 100M)").
    std::string out_of_memory;

    bool succeeded() const {
        return kind == Kind::exited && code == 0 && timed_out.empty() && rejected.empty();
    }
};

// "command exited with status 3", "command killed by signal 9 (Killed)",
// "out of memory (limit 100M)",
// "cannot run /bin/sh: ...", "timed out after 90 s", the reason an output
// was not put in place, or why it was rejected; empty when the command
// succeeded.
std::string failure_text(const RunResult& result);

// The same without the word "command": "exited with status 3", "killed by
// signal 9 (Killed)", for what ended otherwise than a frame's command.
std::string ended_text(const RunResult& result);

}  // namespace pallix

#endif
