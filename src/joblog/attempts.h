// The job log's side file of the engine's attempts, FILE.attempts beside
// the job log FILE: one line per batch started on the log under an array
// engine that counts its reruns of a task (see engine_attempt), so that a
// later look can tell a part the engine requeued. The job log's own
// columns stay as job-log tools read them. Lines are tab-separated, with a
// header; a line is written with one write, and a torn one is read as the
// job log's are.
#ifndef PALLIX_ATTEMPTS_H
#define PALLIX_ATTEMPTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "attempt.h"
#include "files.h"

namespace pallix {

// One line of the side file: a batch's start, and what the engine said.
struct AttemptRecord {
    double start = 0;          // seconds since the epoch, to the millisecond
    EngineAttempt attempt;     // `found` true
};

// FILE.attempts, for the job log FILE.
std::string attempts_log_name(const std::string& joblog);

// The header line, with its "\n": "Start\tEngine\tVariable\tValue\tRestarts\n".
std::string attempts_header();

// One whole line, ending "\n": the start in seconds with three decimals
// ("1797921202.612"), the engine ("Slurm"), its variable and its value as
// the environment held them, and the restarts before this batch: a whole
// number, or with a "+" after it ("1+") when the engine says only that the
// task was restarted. A tab, line feed or carriage return in a field is
// written as a space, so that each keeps to its field.
std::string format_attempt_record(const AttemptRecord& record);

// The records of the whole text of a side file, in the order of its lines.
// Returns an empty string for a side file (an empty text too), else the
// reason it is not one, to follow its name. An unterminated last line, and
// a line cut short anywhere (fewer fields than a record), is a torn write
// and is passed over; any other line that is not a record is skipped, and
// its number kept in `skipped`. "\r\n" line ends are accepted.
std::string read_attempts(const std::string& text, std::vector<AttemptRecord>& records,
                          std::vector<std::size_t>& skipped);

// What the records of a side file say of the task's restarts: the most
// any batch start recorded (a task the engine requeued K times records
// 0, 1, ..., K as it goes; a later submission of the task counts anew).
struct Restarts {
    std::int64_t count = 0;  // 0: never restarted, as far as the records tell
    bool counted = true;     // false: restarted, and not told how often
};
Restarts most_restarts(const std::vector<AttemptRecord>& records);

// Appends `record` to the side file `path` with one write: after the
// header when the file is new or empty (after the rest of it when it was
// cut short), after a "\n" when its last line is torn. The lines it skips
// as not records are added to `warnings` (each to follow "pallix: ").
// False with `why` set (to follow "pallix: ") when it cannot be read or
// written, or is not a side file of attempts.
bool append_attempt(LogFiles& files, const std::string& path, const AttemptRecord& record,
                    std::vector<std::string>& warnings, std::string& why);

}  // namespace pallix

#endif
