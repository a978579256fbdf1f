// Everything a run is told by its command line, once it has been read.
#ifndef PALLIX_BATCH_H
#define PALLIX_BATCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "causes.h"
#include "frameset.h"
#include "names.h"
#include "shard.h"
#include "slots.h"

namespace pallix {

enum class Resume {
    none,    // the job log, if any, is only written
    all,     // frames the log records are not run again
    failed,  // frames the log records as succeeded are not run again
};

// What a dry run's lines are for.
enum class DryRunForm {
    piped,  // -n, --dry-run: piping into the interpreter pallix runs the commands with
    sh,     // --dry-run=sh: piping into sh, which pallix runs on POSIX
    cmd,    // --dry-run=cmd: piping into cmd, which pallix runs on Windows
    bat,    // --dry-run=bat: saving as a Windows batch file and running that
};

// Everything a run is told by its command line.
struct Batch {
    std::string command;  // run verbatim by the interpreter
    std::string in_key;   // prefix of the input names
    std::string out_key;  // prefix of the output names
    FrameSet frames;      // the frames run, in this order: the operands' range, or --frames
    bool names = true;    // each frame's names are appended to the command (not with
                          // --no-names or --chunk: it runs as written)
    std::int32_t chunk = 1;  // frames of the set per run of the command
    ShardOption shard_option;  // --shard as given
    Shard shard;               // the part of the set this run does, once known
    int width = 3;          // frame numbers padded to at least this many characters
    std::string in_suffix;
    std::string out_suffix;
    // --in and --out: the names made by these templates, in place of the
    // prefixes, the width and the suffixes. An output template alone
    // (no --in) gives the frames no input name: only the output's is
    // appended to the command.
    NameTemplate in_template;
    NameTemplate out_template;
    bool dry_run = false;        // show each frame's command line, run nothing
    DryRunForm dry_run_form = DryRunForm::piped;  // what the dry run's lines are for
    bool skip_existing = false;  // frames whose output is a finished file are skipped
    bool atomic = false;         // outputs written under a temporary name, renamed on success
    unsigned jobs = 1;           // frames run at once
    unsigned jobs_percent = 0;   // -j N%: jobs is N percent of the usable cores, once known
    bool fail_fast = false;      // no frame starts after one has failed
    bool max_failures_percent = false;  // max_failures is a percentage (see below)
    unsigned retries = 0;        // further attempts for a failed frame
    CauseList retry_on;          // retried only for these causes, when not empty
    CauseList no_retry_on;       // never retried for these
    double retry_delay = 0;      // seconds before the first retry, doubling for each next
    double retry_delay_most = 0; // up to this (equal to retry_delay: it stays)
    // Frames that may fail for good before no more start: -1 for any
    // number; with max_failures_percent, that percentage of the frames
    // (see failure_budget). As told, for the summary: "--fail-fast",
    // "--max-failures 10%".
    std::int64_t max_failures = -1;
    std::string max_failures_text;
    double timeout = 0;          // seconds a command may run before it is ended; 0: no limit
    std::string timeout_text;    // that time as told, for messages: "90 s", "1.5 min", "2 h"
    // --timeout N%: once 3 frames are done, a command may run N percent of
    // the median runtime of the frames done so far in this run (the smaller
    // of that and `timeout`, when both are given); 0: no such limit. As
    // told, for messages: "300%".
    double timeout_percent = 0;
    std::string timeout_percent_text;
    // Seconds a command no longer writes anything on stdout or stderr
    // before it is ended; 0: no limit. As told: "30 s".
    double idle_timeout = 0;
    std::string idle_timeout_text;
    // Seconds between asking a command to end (a time limit, or pallix's
    // own stop) and ending it for good.
    double kill_after = 2;
    // --grace: on a stop, the seconds that running frames predicted to end
    // within them have to finish (the others are ended at once); -1: none,
    // the stop reaches every command as it comes. As told: "30 s".
    double grace = -1;
    std::string grace_text;
    // --deadline: the moment, in seconds since the epoch, at which the
    // batch ends, no frame starting that is predicted to end after it; 0:
    // none. As given, for messages.
    double deadline = 0;
    std::string deadline_text;
    std::string joblog;          // job log file, empty for none
    // --control: the file whose new lines steer the running batch (-j N,
    // pause, resume, drain), empty for none; and the most frames that may
    // then run at once, set once the platform's limit is known.
    std::string control;
    unsigned jobs_most = 0;
    Resume resume = Resume::none;
    bool report = false;    // run nothing: tell where the batch stands, from its job logs
    std::string html;       // with report: the page written too, empty for none
    bool json = false;      // with report: the report as a JSON document, not as text
    bool progress = false;  // a progress line on stderr
    bool quiet = false;     // no announcements
    bool mkdir = false;     // the output's directory is made before a frame runs
    bool shell = false;     // every command through the interpreter, plain ones too
    bool verify = false;    // frames done by the job log are done only if their outputs are
                            // as recorded, hashed again when their size and time are
    bool pin = false;       // each slot's command on its share of the CPUs (see slot_env)
    // The five operands alone, no option: what pallix writes stays byte for
    // byte what it always was (a frame a stop ended is told by its status).
    bool plain = false;
    int failure_exit = 1;   // the exit status when a frame failed
    // What a frame's output must pass, once its command succeeded, for the
    // frame to be done: the command line that checks it (run as the
    // command is, empty for none), the least size of each output in bytes
    // (0: none; as told, "1k"), and the pattern of --fail-on that no line
    // of the command's output may match (empty for none).
    std::string check;
    std::uint64_t min_size = 0;
    std::string min_size_text;
    std::string fail_on;
    // --results: the directory each run's stdout and stderr are written
    // to, as FRAME.out and FRAME.err, instead of pallix's own; empty for
    // none.
    std::string results;
    // What each slot is given of the machine: --slot-env's variables, in
    // their order; with `pin`, its share of the CPUs pallix may run on.
    std::vector<SlotVariable> slot_env;
    // --memfree: a frame starts only while at least this many bytes of
    // memory are available (0: always); as told, "2G".
    std::uint64_t memfree = 0;
    std::string memfree_text;
    // --mem-limit: the most memory each command may use, in bytes (0: no
    // limit); as told, "100M".
    std::uint64_t mem_limit = 0;
    std::string mem_limit_text;
    // The line that runs again what this batch leaves undone, as a user
    // types it: pallix --resume-failed and the options and operands given.
    std::string resume_line;
};

// How many frames may fail for good before no more start, once `ended`
// frames of a set of `total` have ended: max_failures; or its percentage
// of the set's frames until 20 have ended, then of those ended, rounded
// down. -1 for no limit.
std::int64_t failure_budget(const Batch& batch, std::int64_t total, std::int64_t ended);

// The names of one frame: prefix, number padded to the width, suffix; or
// by the templates. The input's is "" when the frames have none.
std::string input_name(const Batch& batch, std::int32_t frame);
std::string output_name(const Batch& batch, std::int32_t frame);

// A frame number as the frames' names pad it ("007", "-05", "1234"):
// what --results names a run's files by.
std::string frame_number_text(const Batch& batch, std::int32_t frame);

// True, with `frame` set, when `name` is the output name of a frame (of
// the set or not).
bool output_frame(const Batch& batch, const std::string& name, std::int32_t& frame);

// The names a frame's command is given as its last arguments, of the frame
// of these names: the input's and the output's; the output's alone when
// the frames have no input name (--out without --in); none when the
// command runs as written (--no-names, --chunk). appended_names_count
// says how many that is for every frame.
std::vector<std::string> appended_names(const Batch& batch, const std::string& in_name,
                                        const std::string& out_name);
int appended_names_count(const Batch& batch);

// Why the batch's runs cannot be told their frames in PALLIX_FRAMES, the
// run's frames separated by spaces, when a variable holds at most `limit`
// characters (`holder`, in the message, says who takes no more: "Windows
// passes at most 32766 in a variable"); empty when they can. Its longest
// value is that of --chunk frames of the set written widest, as a run may
// be any of them once frames are skipped.
std::string frames_variable_refusal(const Batch& batch, std::int64_t limit,
                                    const std::string& holder);

// True when the dry run's lines set what a command finds in its
// environment (PALLIX_FRAME and the others): when the command runs as
// written, taking its frames from there, or names one of them (PALLIX_
// in any case, as cmd.exe reads names). Other commands are given their
// frame in their names, and their lines stay the plain command lines.
bool dry_run_sets_environment(const Batch& batch);

}  // namespace pallix

#endif
