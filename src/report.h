// Where a batch stands, from its job logs: the log a run wrote and those
// its parts wrote beside it (FILE.I-of-N), read without running anything.
// What each frame of the batch's set came to, the runtimes, and the text
// that --report prints. The files are read through the seam; the rest is
// plain work on what they hold.
#ifndef PALLIX_REPORT_H
#define PALLIX_REPORT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch.h"
#include "files.h"

namespace pallix {

// One record of one of the logs.
struct ReportRecord {
    std::int32_t frame = 0;
    double start_epoch = 0;
    double runtime = 0;
    long exitval = 0;
    int signal = 0;
    std::uint64_t command = 0;  // command_key of its Command
    std::size_t log = 0;       // which of Report::logs
    bool this_line = true;     // recorded by this batch's command line for the frame
    bool succeeded() const { return exitval == 0 && signal == 0; }
};

enum class FrameState {
    done,     // its last record is of success
    failed,   // its last record is of failure
    not_run,  // no record of this command line
    skipped,  // no record, but --skip-existing finds its output
};

struct Report {
    std::vector<std::string> logs;      // the files read, in the order read
    std::vector<std::string> warnings;  // each to follow "pallix: ": files and lines skipped
    std::vector<ReportRecord> records;  // every record of those files, file by file
    std::int64_t frames = 0;            // frames of the set
    std::int64_t done = 0;
    std::int64_t failed = 0;
    std::int64_t not_run = 0;
    std::int64_t skipped = 0;
    std::int64_t by_another_command = 0;  // of not_run: recorded by another command line only

    // The state of `frame` and, unless none, its last record (the record
    // the frame's state comes from).
    FrameState state_of(std::int32_t frame, const ReportRecord** last) const;

    // The set in set order, a stretch at a time: frames with no record
    // (not run) as a whole stretch of the set ({first, last, step}, not
    // run), every other frame alone ({frame, frame, 1}) with its state and
    // last record; with --skip-existing, frames with no record one by one
    // too. The walk ends when `visit` returns false.
    void walk(const std::function<bool(const FrameItem&, FrameState, const ReportRecord*)>&
                  visit) const;

    // Internal: the set, what --skip-existing finds, and each frame's last record.
    const FrameSet* set = nullptr;
    std::function<bool(std::int32_t)> output_exists;  // null without --skip-existing
    std::map<std::int32_t, std::size_t> last;          // frame -> index in records
};

// Reads the job log `batch.joblog` and every FILE.I-of-N beside it (a file
// that cannot be read, or is not a job log, is named in a warning and left
// out) and what they say of each frame of `batch.frames`. A frame's last
// record is the one that ended last; within one file, its last line. A
// record made by another command line than this batch's for that frame
// does not count. With --skip-existing a frame with no record whose output
// is a finished one counts as skipped.
Report make_report(const Batch& batch, LogFiles& logs, OutputFiles& outputs);

// The text --report prints: the counts, the frames of each state as frame
// lists (the failed grouped by how they failed), the runtimes of the frames
// that ran (minimum, median, 95th percentile, maximum), the five slowest,
// the total time of the commands, and the logs read.
std::string report_text(const Report& report);

// What a failed record says: "exit 3", "signal 9", "not started or timed
// out" (Exitval -1).
std::string failure_of(const ReportRecord& record);

}  // namespace pallix

#endif
