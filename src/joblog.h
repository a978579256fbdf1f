// The job log: one line per ended frame, in the tab-separated layout that
// existing job-log tools read, and what such a log says when a run resumes.
#ifndef PALLIX_JOBLOG_H
#define PALLIX_JOBLOG_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "batch.h"
#include "files.h"
#include "result.h"

namespace pallix {

// One ended frame, as its log line records it.
struct JobRecord {
    std::int32_t frame = 0;      // Seq
    double start_epoch = 0;      // Starttime, seconds since the epoch
    double runtime = 0;          // JobRuntime, seconds
    std::uint64_t received = 0;  // Receive: bytes of collected output, else 0
    long exitval = 0;            // Exitval (-1 for a frame that could not start)
    int signal = 0;              // Signal (with Exitval 0 for a frame killed by it)
    std::string command;         // the frame's command line as shown
};

// The header line, with its "\n":
// "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n".
std::string joblog_header();

// One whole line, ending "\n", meant to be written with one write() so that
// a line is either whole or a torn tail. Host is ":" and Send 0; Starttime
// has milliseconds ("1797921202.612"), JobRuntime too, right-aligned in ten
// columns ("     0.005"). A newline in the command is written as a NUL byte
// so that the record stays on one line; a tab is written as it is (Command
// is the last field, so it needs no escape).
std::string format_record(const JobRecord& record);

// What a log says.
struct JobLogState {
    std::map<std::int32_t, bool> succeeded;  // frame -> its LAST record had Exitval 0 and Signal 0
};

// Reads the whole text of an existing log. Returns an empty string and fills
// `state` when it is a job log (possibly empty text, or header only);
// otherwise the reason it is refused, written to follow the file's name:
// "is not a job log (its first line is not the job log header)" or
// "has a malformed record on line 7".
//
// A line cut short by a run that was killed or ran out of disk is ignored:
// the unterminated last line whatever it holds, and, anywhere, a line with
// fewer than nine fields whose fields are the start of a record (it becomes
// a middle line once later records are appended after a "\n"). Any other
// line that is not a record is refused, as a log someone else has altered
// can not be trusted to say which frames are done. "\r\n" line ends are
// accepted.
std::string read_joblog(const std::string& text, JobLogState& state);

// What to write before the first new record when appending to a log whose
// whole text is `existing` (and which read_joblog accepted): the header for
// an empty log, "\n" after a torn last line (so that the torn line does not
// swallow the new record), else nothing.
std::string joblog_append_prefix(const std::string& existing);

// Whether a log's record of `frame` makes it done for this resume mode:
// with Resume::all any record, with Resume::failed one of success, with
// Resume::none never.
bool done_in_log(const JobLogState& state, std::int32_t frame, Resume resume);

// The record of a frame whose last attempt ended with `result`.
JobRecord record_of(std::int32_t frame, double start_epoch, double runtime,
                    std::uint64_t received, const RunResult& result, const std::string& command);

// A run's job log: what it held when the run began, and where the run's
// own records go.
class JobLog {
public:
    // Reads `path` and, unless `write` is false (a dry run), opens it for
    // appending, writing the header when it is new. Null with `why` set
    // (a message to follow "pallix: ") when it cannot be read or written,
    // or is not a job log.
    static std::unique_ptr<JobLog> open(Files& files, const std::string& path, Resume resume,
                                        bool write, std::string& why);

    const std::string& name() const { return name_; }

    // True when the log says `frame` is done for this run's resume mode.
    bool done(std::int32_t frame) const { return done_in_log(state_, frame, resume_); }

    // The first of the frames from, from + step, ... up to `to` that the
    // log says is done for this run's resume mode, in a time that grows
    // with the records of those frames, not with their number; false when
    // there is none.
    bool first_done(std::int32_t from, std::int32_t to, std::int32_t step,
                    std::int32_t& frame) const;

    // Appends one record; false with `why` set (a message to follow
    // "pallix: ") when it could not be written. A dry run writes nothing.
    bool append(const JobRecord& record, std::string& why);

private:
    JobLog(std::string name, Resume resume) : name_(std::move(name)), resume_(resume) {}

    std::string name_;
    Resume resume_;
    JobLogState state_;
    std::unique_ptr<AppendFile> file_;
};

}  // namespace pallix

#endif
