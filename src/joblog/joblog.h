// The job log: one line per ended frame, in the tab-separated layout that
// existing job-log tools read, and what such a log says when a run resumes.
#ifndef PALLIX_JOBLOG_H
#define PALLIX_JOBLOG_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "files.h"
#include "frameset.h"
#include "result.h"
#include "rules.h"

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

    bool succeeded() const { return record_succeeded(exitval, signal); }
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
    std::map<std::int32_t, std::uint64_t> command;  // frame -> command_key of that record's Command
    std::vector<std::size_t> skipped;        // lines that are not records, by number (the header is 1)
};

// What a log says of each frame it records, in 16 bytes a record: filled
// a record at a time, in the order of the lines, and sorted out once the
// log is read (settle), in place, to the last record of each frame. A log
// that records the same frames again and again is sorted out as it grows,
// so that it takes about as much as its frames do.
class LoggedFrames {
public:
    struct Entry {
        std::int32_t frame = 0;
        std::uint32_t line : 31;       // in the order read, since the table was last sorted out
        std::uint32_t succeeded : 1;   // Exitval 0 and Signal 0
        std::uint64_t key = 0;         // command_key of its Command
        Entry() : line(0), succeeded(0) {}
    };

    // The next record read.
    void add(std::int32_t frame, bool succeeded, std::uint64_t key);

    // Keeps of each frame its last record, in frame order.
    void settle();

    // Once settled: the last record of `frame`, null when there is none.
    const Entry* find(std::int32_t frame) const;

    // Once settled: each frame of `run` (its step apart, in its order) that
    // has a record, handed to `visit` with it until `visit` returns false.
    void each_of(const FrameItem& run,
                 const std::function<bool(const Entry&)>& visit) const;

    std::size_t size() const { return entries_.size(); }
    const std::deque<Entry>& entries() const { return entries_; }

private:
    std::deque<Entry> entries_;
    std::size_t settled_ = 0;    // the entries in frame order, one per frame, at the start
    std::uint32_t next_line_ = 0;
};

// Reads the whole text of an existing log. Returns an empty string and fills
// `state` when it is a job log (possibly empty text, or header only);
// otherwise, when its first line is not the header, the reason it is
// refused, written to follow the file's name: "is not a job log (its first
// line is not the job log header)".
//
// A line cut short by a run that was killed or ran out of disk is ignored:
// the unterminated last line whatever it holds, and, anywhere, a line with
// fewer than nine fields whose fields are the start of a record (it becomes
// a middle line once later records are appended after a "\n"). Empty lines
// are nothing. Any other line that is not a record is skipped and its number
// kept in `skipped`, to be warned about: the frame it may have recorded is
// then not done, and runs again. "\r\n" line ends are accepted.
std::string read_joblog(const std::string& text, JobLogState& state);

// The same reading, handing each record to `take` in the order of the
// lines (Command as the line holds it, newlines as NUL bytes), the numbers
// of the lines skipped in `skipped`.
std::string read_joblog_records(const std::string& text,
                                const std::function<void(const JobRecord&)>& take,
                                std::vector<std::size_t>& skipped);

// The same reading, of a text given a piece at a time (the pieces may cut
// it anywhere), in memory that holds one line of it: each record handed to
// `take` as the piece that ends its line comes.
class JobLogReader {
public:
    explicit JobLogReader(std::function<void(const JobRecord&)> take);

    // The next `size` bytes of the text. False once the text is known not
    // to be a job log (its first line is not the header, as far as it has
    // come): the rest need not be read, and finish() says why.
    bool feed(const char* data, std::size_t size);

    // The end of the text: what read_joblog_records returns for the whole
    // of it, empty for a job log.
    std::string finish();

    // The numbers of the lines skipped so far (the header is 1).
    const std::vector<std::size_t>& skipped() const { return skipped_; }

private:
    void take_line();  // `line_`, a whole line without its "\n"

    std::function<void(const JobRecord&)> take_;
    std::string line_;                // the line begun and not yet ended
    std::size_t lines_ = 0;           // the lines ended so far
    bool refused_ = false;            // its first line is not the header
    std::vector<std::size_t> skipped_;
    JobRecord record_;
};

// What to write before the first new record when appending to a log whose
// whole text is `existing` (and which read_joblog accepted): the header for
// an empty log, "\n" after a torn last line (so that the torn line does not
// swallow the new record), else nothing.
std::string joblog_append_prefix(const std::string& existing);

// The same, told only whether the log is empty and whether it ends with
// "\n".
std::string joblog_append_prefix(bool empty, bool ends_line);

// A key for a Command field as the log holds it (newlines as NUL bytes),
// so that a frame's record can be matched with the line this run would
// record, without keeping every command line in memory.
std::uint64_t command_key(const std::string& command);

// Whether a log's record of `frame` makes it done for this resume mode
// (done_for), `command` being the line this run records for the frame.
Done done_in_log(const JobLogState& state, std::int32_t frame, Resume resume,
                 const std::string& command);
Done done_in_log(const LoggedFrames& frames, std::int32_t frame, Resume resume,
                 const std::string& command);

// The record of a frame whose last attempt ended with `result`: Exitval its
// exit status, or 0 and Signal the signal that killed it, or -1 when it
// never ran (or, having timed out, still exited with 0).
JobRecord record_of(std::int32_t frame, double start_epoch, double runtime,
                    std::uint64_t received, const RunResult& result, const std::string& command);

// Why a batch is refused a log that another batch holds, to follow
// "pallix: ": "jobs.log is in use: a batch is running on it".
std::string in_use_message(const std::string& path);

// What a reader of a log that a batch holds is told, to follow "pallix: ":
// "jobs.log: a batch is still running on it".
std::string running_warning(const std::string& path);

// A run's job log: what it held when the run began, and where the run's
// own records go.
class JobLog {
public:
    // Unless `write` is false (a dry run), opens `path` for appending and
    // takes its lock, held until the JobLog is destroyed or pallix ends, so
    // that no two batches run on one log at once; then reads it and writes
    // the header when it is new. Null with `why` set (a message to follow
    // "pallix: ") when it cannot be read or written, is not a regular file,
    // is not a job log, or another batch holds it (in_use_message). A file
    // system that cannot lock it is warned about, and the batch goes on. A
    // dry run takes no lock, and warns when a batch holds the log
    // (running_warning).
    static std::unique_ptr<JobLog> open(LogFiles& files, const std::string& path, Resume resume,
                                        bool write, std::string& why);

    const std::string& name() const { return name_; }

    // What opening the log found to warn about, each a message to follow
    // "pallix: ": a lock that could not be taken or a batch running on it
    // (see open), then the lines skipped as not records ("jobs.log: line 7
    // is not a job log record; skipped"), the first few by number, then how
    // many more.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // True when the log says `frame`, run as `command`, is done for this
    // run's resume mode.
    bool done(std::int32_t frame, const std::string& command) {
        const Done done = done_in_log(frames_, frame, resume_, command);
        if (done == Done::by_another_command) ++by_another_command_;
        return done == Done::yes;
    }

    // How many frames done() found done only by another command line.
    std::int64_t by_another_command() const { return by_another_command_; }

    // False when there was no such file before this run.
    bool existed() const { return existed_; }

    // True when this run skips the frames the log says are done.
    bool resuming() const { return resume_ != Resume::none; }

    // The first of the frames of `run` (in its order: up, or down when
    // run.to < run.from) that the log says is done for this run's resume
    // mode, as done() decides, `line_of` giving the line this run records
    // for a frame; in a time that grows with the records of those frames,
    // not with their number. False when there is none.
    bool first_done(const FrameItem& run,
                    const std::function<std::string(std::int32_t)>& line_of,
                    std::int32_t& frame) const;

    // How many frames of `run` (in its order) the log records as done for
    // this run's resume mode, but by another command line than the one
    // `line_of` gives for them, which the run will run again; `first` is
    // set to the first of them. In a time that grows with the records of
    // those frames.
    std::int64_t done_by_another(const FrameItem& run,
                                 const std::function<std::string(std::int32_t)>& line_of,
                                 std::int32_t& first) const;

    // Appends one record; false with `why` set (a message to follow
    // "pallix: ") when it could not be written. A dry run writes nothing.
    // After a write that failed, and so may have left part of a record,
    // the next record is written after a "\n", on a line of its own.
    bool append(const JobRecord& record, std::string& why);

private:
    JobLog(std::string name, Resume resume) : name_(std::move(name)), resume_(resume) {}

    std::string name_;
    Resume resume_;
    LoggedFrames frames_;  // the last record of each frame the log holds
    std::vector<std::string> warnings_;
    std::unique_ptr<AppendFile> file_;
    bool existed_ = false;
    bool torn_ = false;  // the last write failed: the log may end inside a line
    std::int64_t by_another_command_ = 0;
};

}  // namespace pallix

#endif
