// The rules of the interpreter that runs each frame's command: /bin/sh on
// POSIX, cmd.exe on Windows. Pure text work; the build chooses the rules of
// the platform it builds for (interpreter_sh.cc, interpreter_cmd.cc).
#ifndef PALLIX_INTERPRETER_H
#define PALLIX_INTERPRETER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"

namespace pallix {

// Why the interpreter cannot run this batch safely (the names would not
// reach the command as its last two arguments), or cannot make the lines of
// the dry run asked for; empty when it can. A command run as written, with
// no names appended, is the user's own: only what keeps it whole is checked.
std::string interpreter_refusal(const Batch& batch);

// The line the interpreter runs for `command` given `names` as its last
// arguments (none: the command as written), as a user would type it: what
// --dry-run shows and the job log records. `form` is the dry run's, one
// the interpreter does not refuse: for DryRunForm::bat, the line as a
// batch file holds it.
std::string interpreter_line(const std::string& command, const std::vector<std::string>& names,
                             DryRunForm form = DryRunForm::piped);

// The line the interpreter runs for the frame of these names in this
// batch: the command with the names appended that appended_names gives
// (the output's alone for frames with no input name; none with --no-names
// or --chunk). What the job log records and the dry run and --report show.
std::string command_line(const Batch& batch, const std::string& in_name,
                         const std::string& out_name, DryRunForm form = DryRunForm::piped);

// The same for `frame`, its names made as the batch makes them.
std::string frame_line(const Batch& batch, std::int32_t frame,
                       DryRunForm form = DryRunForm::piped);

// The lines the dry run shows for one run of the command, each with its
// line end, in the batch's dry run form: the line that runs the frame of
// these names (the run's first), and before it, when
// dry_run_sets_environment(batch), what sets `environment` (NAME=VALUE
// pairs: what pallix's command would find there) for the command to find.
std::string dry_run_lines(const Batch& batch, const std::string& in_name,
                          const std::string& out_name,
                          const std::vector<std::pair<std::string, std::string>>& environment);

// The same lines, one run after another, appended to a buffer the caller
// keeps: what is the same for every run is worked out once, and a run's
// lines cost no allocation of their own (but for its `environment`).
class DryRunLines {
public:
    // The batch must outlive the lines.
    explicit DryRunLines(const Batch& batch);

    void append(const std::string& in_name, const std::string& out_name,
                const std::vector<std::pair<std::string, std::string>>& environment,
                std::string& into) const;

private:
    const Batch& batch_;
    std::string command_;  // the command as every line holds it
    bool sets_environment_;
};

// What the dry run's lines begin and end with, line ends and all: for a
// batch file its settings and its exit status; nothing for the piped forms.
std::string dry_run_opening(const Batch& batch);
std::string dry_run_closing(const Batch& batch);

// For a dry run whose standard output is the file `out_name` (empty when it
// is not a file, or its name is not known): the lines a batch file needs
// when the file is one (.bat, .cmd) and -n asked for none in particular,
// and what to tell of it on standard error (empty for nothing).
std::string dry_run_output(Batch& batch, const std::string& out_name);

// `word` as a user types it on this platform's command line, for a line
// pallix shows: quoted for sh on POSIX, for cmd.exe on Windows.
std::string shown_word(const std::string& word);

// The words of a program that the interpreter would run with nothing but
// those words (and the names), so that it can be run without it; empty
// when the interpreter is needed.
std::vector<std::string> interpreter_direct_words(const std::string& command);

}  // namespace pallix

#endif
