// A part's side file of its submission, FILE.engine beside the part's log
// FILE (FILE.I-of-N.engine beside FILE.I-of-N): one line per batch started
// on the log by a task of an array engine that tells its submission (see
// submission.h), so that --report can print the resubmission of the tasks
// whose parts have frames not done. The job log's own columns stay as
// job-log tools read them. Lines are tab-separated, with a header:
//   Start Engine Task First Step Placed Directory Script Options WORDS...
// Start in seconds since the epoch with three decimals; Task the engine's
// task id; part I is task First + I * Step; Placed "range" when a rerun
// passes the array's range on (PALLIX_ARRAY), "id" when the task id alone
// is its part; Options the count K of the option words that follow, then
// the script's arguments. In every field a backslash, tab, line feed and
// carriage return are written \\, \t, \n and \r. A line is written with one
// write, and a torn one is read as the job log's are.
#ifndef PALLIX_SUBMISSIONS_H
#define PALLIX_SUBMISSIONS_H

#include <cstddef>
#include <string>
#include <vector>

#include "files.h"
#include "submission.h"

namespace pallix {

struct SubmissionRecord {
    double start = 0;
    Submission submission;
};

// FILE.engine, for the log FILE.
std::string submissions_log_name(const std::string& log);

// The header line, with its "\n".
std::string submissions_header();

// One whole line, ending "\n".
std::string format_submission_record(const SubmissionRecord& record);

// The records of the whole text of a side file, in the order of its lines.
// Returns an empty string for a side file (an empty text too), else the
// reason it is not one, to follow its name. An unterminated last line, and
// a line cut short (fewer fields than a record), is a torn write and is
// passed over; any other line that is not a record is skipped, and its
// number kept in `skipped`. "\r\n" line ends are accepted.
std::string read_submissions(const std::string& text, std::vector<SubmissionRecord>& records,
                             std::vector<std::size_t>& skipped);

// Appends `record` to the side file `path` with one write: after the
// header when the file is new or empty (after the rest of it when it was
// cut short), after a "\n" when its last line is torn. The lines it skips
// as not records are added to `warnings` (each to follow "pallix: ").
// False with `why` set (to follow "pallix: ") when it cannot be read or
// written, or is not such a side file.
bool append_submission(LogFiles& files, const std::string& path, const SubmissionRecord& record,
                       std::vector<std::string>& warnings, std::string& why);

}  // namespace pallix

#endif
