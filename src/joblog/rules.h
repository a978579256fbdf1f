// The job log's rules, each decided here and nowhere else: when a record
// is one of success, which record of a frame decides what became of it,
// when a frame is done for a resume mode, the name of a part's log, and
// the warnings about lines that are not records, and how a record is
// appended after a write that failed. A run, its summary and --report all
// ask these.
#ifndef PALLIX_RULES_H
#define PALLIX_RULES_H

#include <cstddef>
#include <string>
#include <vector>

#include "batch.h"
#include "files.h"
#include "shard.h"

namespace pallix {

// A record of success: Exitval 0 and Signal 0.
inline bool record_succeeded(long exitval, int signal) { return exitval == 0 && signal == 0; }

// A record of a frame, as far as deciding which one counts goes.
struct Seen {
    std::size_t log = 0;    // which log holds it
    bool this_line = true;  // made by this batch's command line for the frame
    double end = 0;         // when it ended: Starttime + JobRuntime
};

// Whether `next` decides what became of a frame in place of `known`, an
// earlier-read record of the same frame. Within one log its later line
// always does: a log is appended to as frames end, so a resume of that log
// reads its last line. Across logs (each log's own deciding record): a
// record of this batch's command line over one of another command line,
// which is another batch's; else the one that ended later, or at the same
// time the one read later.
bool decides_over(const Seen& next, const Seen& known);

enum class Done {
    no,
    yes,
    by_another_command,  // done by a record of another command line: not done for this run
};

// Whether a frame is done for this resume mode, told of the record that
// decides for it: with Resume::all any record, with Resume::failed one of
// success, with Resume::none never; and only when that record was made by
// this run's command line for the frame.
Done done_for(Resume resume, bool has_record, bool succeeded, bool this_line);

// The log of one part of a sharded batch, kept beside the batch's own:
// "jobs.log.3-of-8" for part 3 of 8 of "jobs.log".
std::string part_log_name(const std::string& log, const Shard& shard);

// True, with `shard` set, when `name` (a file name without its directory)
// is the log of a part of the log named `base` (the same, without its
// directory).
bool is_part_log_name(const std::string& name, const std::string& base, Shard& shard);

// Appends `line`, a whole record ending "\n", to `file`, the log named
// `name`, in one write. What a failed write left may be the start of a
// record: after one (`torn`), the line is written after a "\n" that closes
// it off, so that this record is not glued to it (when it left nothing,
// the line is empty, which a reader passes over). False with `why` set.
bool append_record_line(AppendFile& file, bool& torn, const std::string& line,
                        const std::string& name, std::string& why);

// The warnings, each to follow "pallix: ", about the lines of `log` that
// are not job log records, `lines` by number: the first few named, then
// how many more, so that a log of many foreign lines is not a screenful.
std::vector<std::string> skipped_line_warnings(const std::string& log,
                                               const std::vector<std::size_t>& lines);

}  // namespace pallix

#endif
