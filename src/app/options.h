// Reading the command line into a Batch: options (GNU getopt_long style,
// before the operands), the five operands, and what is refused or warned of.
#ifndef PALLIX_OPTIONS_H
#define PALLIX_OPTIONS_H

#include <string>
#include <vector>

#include "batch.h"

namespace pallix {

struct CommandLine {
    enum class Action {
        run,      // run `batch`
        help,     // print help_text(), exit 0
        version,  // print the version, exit 0
        usage,    // wrong operand count: `error` on stderr when options were given,
                  // then the bell and the usage text on stdout, exit 2
        refused,  // `error` on stderr, exit 2, nothing run
    };
    Action action = Action::run;
    Batch batch;
    std::string error;                  // the message, without "pallix: "
    bool point_to_help = false;         // follow `error` with a pointer to --help
    std::vector<std::string> warnings;  // each without "pallix: "
    // --frames @FILE: the file the list is to be read from, "" for none;
    // `batch.frames` holds it only once it has been read.
    std::string frames_file;
};

// `max_jobs` is the most --jobs the platform takes.
CommandLine read_command_line(int argc, char** argv, unsigned max_jobs);

// The frames run at once for -j PERCENT%: that share of `cores`, rounded
// down, at least 1 and at most `max_jobs`.
unsigned jobs_for_percent(unsigned percent, unsigned cores, unsigned max_jobs);

// The usage line as the wrong operand count prints it (after a bell).
extern const char usage_text[];

// What --help prints.
std::string help_text(unsigned max_jobs);

}  // namespace pallix

#endif
