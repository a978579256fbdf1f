// Where a batch stands, from its job logs: the log a run wrote and those
// its parts wrote beside it (FILE.I-of-N), read without running anything.
// What each frame of the batch's set came to, the runtimes, and the text
// that --report prints. The files are read through the seam, a piece at a
// time; the rest is plain work on what they hold.
#ifndef PALLIX_REPORT_H
#define PALLIX_REPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "attempts.h"
#include "batch.h"
#include "files.h"
#include "framelist.h"
#include "outputs.h"
#include "rules.h"

namespace pallix {

// A record of one of the logs, as the report tells of it.
struct ReportRecord {
    std::int32_t frame = 0;
    double start_epoch = 0;
    double runtime = 0;
    long exitval = 0;
    int signal = 0;
    std::size_t log = 0;       // which of Report::logs
    bool this_line = true;     // recorded by this batch's command line for the frame
    std::uint32_t attempts = 0;  // the frame's records of this command line (FrameRecord)
    bool succeeded() const { return record_succeeded(exitval, signal); }
};

// What the report keeps of the record that decides for a frame of the set
// (the rest is its run's), and how many records of the frame the logs hold
// of this batch's command line: 16 bytes. The count is of 32 bits, as the
// runs are (see ReportRun).
struct FrameRecord {
    FrameRecord() : status(0), this_line(0) {}
    std::int32_t frame = 0;
    std::uint32_t run = 0;         // its run, in Report::runs
    std::uint32_t status : 31;     // its (Exitval, Signal), in Report::statuses
    std::uint32_t this_line : 1;   // recorded by this batch's command line for the frame
    std::uint32_t attempts = 0;    // the frame's records of this batch's command line, all logs
    bool succeeded() const { return status == 0; }
};

// A run of the command as the logs hold it: one record, or the records of
// one run of --chunk (one after another in a log, of one command line,
// with the same start and runtime): 32 bytes. Its log is the one whose
// runs it is among (Report::runs_of), and its records' frames follow those
// of the runs before it in Report::run_frames. Runs and records are counted
// in 32 bits: a log of more than 4000 million would be some 200 GB.
struct ReportRun {
    double start = 0;           // the Starttime of its records
    double runtime = 0;         // and their JobRuntime
    std::uint32_t records = 1;
    std::uint32_t failed = 0;   // of its records, those of failure
    std::uint32_t status = 0;   // its first record's (Exitval, Signal), in Report::statuses
    int slot = 0;               // from 0, within its log: see Report::runs
    double end() const { return start + runtime; }
    bool succeeded() const { return failed == 0; }
};

// What the side file of outputs (FILE.outputs) of the log whose record
// decides for a frame says of it, and what its output is now.
struct FrameOutputs {
    OutputRecord recorded;  // the side file's last line of the frame
    OutputChange change = OutputChange::unknown;  // of a done frame: its output now
    bool outlier = false;   // a done frame's output far smaller than those around it
};

enum class FrameState {
    done,     // its last record is of success
    failed,   // its last record is of failure
    not_run,  // no record of this command line
    skipped,  // no record, but --skip-existing finds its output
};

// Where the batch stands, in memory that grows with the frames of the set
// that have a record and with the runs of the logs, never with the logs'
// text: the logs are read a piece at a time.
struct Report {
    // Why the batch's own log (not a part's) cannot be read, as a run would
    // refuse it ("cannot read jobs.log: Is a directory"); empty when it can
    // be, or there is none. Nothing else is then filled in.
    std::string refused;
    std::vector<std::string> logs;      // the files read, in the order read
    std::vector<std::string> warnings;  // each to follow "pallix: ": files and lines skipped
    std::int64_t frames = 0;            // frames of the set
    std::int64_t done = 0;
    std::int64_t failed = 0;
    std::int64_t not_run = 0;
    std::int64_t skipped = 0;
    std::int64_t by_another_command = 0;  // of not_run: recorded by another command line only

    // From the logs' side files, of the frames of the set whose deciding
    // record they follow, by frame; `verify`: outputs of the size and time
    // recorded were hashed again. The done frames whose outputs are now
    // missing, cut short or changed, and the outliers.
    std::map<std::int32_t, FrameOutputs> outputs;
    bool verify = false;
    std::int64_t missing = 0;
    std::int64_t truncated = 0;
    std::int64_t changed = 0;
    std::int64_t outliers = 0;
    // True when a done frame's output is missing, cut short or changed.
    bool outputs_lost() const { return missing + truncated + changed > 0; }

    // From the logs' side files of attempts (FILE.attempts), each log whose
    // task the engine restarted, in the order of `logs`: the batch's own
    // log, or a part's (`part`, which one in `shard`).
    struct Restarted {
        std::size_t log = 0;  // in `logs`
        bool part = false;
        Shard shard;
        Restarts restarts;  // restarts.count above 0
    };
    std::vector<Restarted> restarted;

    // Every run of every log, in the logs' order, each with a slot: the
    // slots of a log are recovered from the start and end times, as few as
    // the runs need (each run takes the lowest slot free when it starts; a
    // slot frees when its run ends, to the millisecond the log gives).
    std::deque<ReportRun> runs;
    // Where each log's runs start in `runs`, log by log.
    std::vector<std::size_t> log_runs;
    // The frames of the runs' records, run after run.
    std::deque<std::int32_t> run_frames;
    // The runtimes of the runs added up, in their order: the commands' time.
    double command_time = 0;
    // Each (Exitval, Signal) the records hold, once: (0, 0) first.
    std::vector<std::pair<long, int>> statuses;

    // The state of `frame` and, unless none, its last record (the record
    // the frame's state comes from).
    FrameState state_of(std::int32_t frame, const FrameRecord** last) const;

    // The whole of a record the report keeps.
    ReportRecord record(const FrameRecord& kept) const;

    // The log of runs[run], and the runs of `log` (from, to).
    std::size_t log_of(std::size_t run) const;
    std::pair<std::size_t, std::size_t> runs_of(std::size_t log) const;

    // The set in set order, a stretch at a time: frames with no record
    // (not run) as a whole stretch of the set ({first, last, step}, not
    // run), every other frame alone ({frame, frame, 1}) with its state and
    // last record; with --skip-existing, frames with no record one by one
    // too. The walk ends when `visit` returns false.
    void walk(const std::function<bool(const FrameItem&, FrameState, const FrameRecord*)>&
                  visit) const;

    // Internal: the set, what --skip-existing finds, and each frame's last
    // record, by frame.
    const FrameSet* set = nullptr;
    std::function<bool(std::int32_t)> output_exists;  // null without --skip-existing
    std::deque<FrameRecord> last;
};

// Reads the job log `batch.joblog` and every FILE.I-of-N beside it (a file
// that cannot be read, or is not a job log, is named in a warning and left
// out; one that a batch holds is read all the same, without its lock, and
// named in a warning, running_warning) and what they say of each frame of
// `batch.frames`. The record that decides for a frame is the one the job
// log's rules choose (decides_over): within one file its last line; across
// files one of this batch's command line over one of another, else the one
// that ended last. A frame whose deciding record was made by another
// command line was not run by this batch. With --skip-existing a frame
// with no record of this batch whose output is a finished one counts as
// skipped. A file reached under several names (links to one file, or a
// part's log that is a link to the log) is read under the first, and the
// others named in a warning. The logs' side files are read too
// (verify_outputs, read_restarts).
Report make_report(const Batch& batch, LogFiles& logs, OutputFiles& outputs);

// Reads the side file beside each log the report read, and compares each
// done frame's output with what was recorded (hashing it again with
// `batch.verify`): fills Report::outputs and the counts. An output is an
// outlier when it is less than a quarter of the median size of the (up to)
// ten fingerprinted done outputs around it in set order, five each side.
void verify_outputs(Report& report, const Batch& batch, LogFiles& logs, OutputFiles& outputs);

// Reads the side file of attempts beside each log the report read, and
// fills Report::restarted with the logs that show restarts. A side file
// that cannot be read, or is not one, is named in a warning and left out;
// so are its lines that are not records.
void read_restarts(Report& report, const Batch& batch, LogFiles& logs);

// The frames of each state as lists of type List (a FrameList, or any
// with add and add_stretch), in set order; the failed by how they failed
// (Exitval, Signal), in the order first seen; and the done frames whose
// outputs are now missing, truncated or changed, and the outliers.
template <typename List>
struct StateLists {
    explicit StateLists(const List& empty)
        : done(empty),
          not_run(empty),
          skipped(empty),
          missing(empty),
          truncated(empty),
          changed(empty),
          outliers(empty),
          empty_list(empty) {}
    List done;
    List not_run;
    List skipped;
    std::vector<std::pair<std::pair<long, int>, List>> failed;
    List missing;
    List truncated;
    List changed;
    List outliers;
    List empty_list;  // what a group of the failed starts as
};

// Fills `lists` from the report, walking its set once.
template <typename List>
void gather_lists(const Report& report, StateLists<List>& lists) {
    report.walk([&lists, &report](const FrameItem& stretch, FrameState state,
                                  const FrameRecord* r) {
        switch (state) {
        case FrameState::done: {
            lists.done.add(stretch.from);
            const auto found = report.outputs.find(stretch.from);
            if (found == report.outputs.end()) break;
            switch (found->second.change) {
            case OutputChange::missing: lists.missing.add(stretch.from); break;
            case OutputChange::truncated: lists.truncated.add(stretch.from); break;
            case OutputChange::changed: lists.changed.add(stretch.from); break;
            case OutputChange::same:
            case OutputChange::unknown: break;
            }
            if (found->second.outlier) lists.outliers.add(stretch.from);
            break;
        }
        case FrameState::skipped: lists.skipped.add(stretch.from); break;
        case FrameState::not_run:
            lists.not_run.add_stretch(stretch.from, stretch.to, stretch.step);
            break;
        case FrameState::failed: {
            const std::pair<long, int>& how = report.statuses[r->status];
            auto& failed = lists.failed;
            auto group = std::find_if(failed.begin(), failed.end(),
                                      [&how](const auto& g) { return g.first == how; });
            if (group == failed.end()) group = failed.insert(failed.end(), {how, lists.empty_list});
            group->second.add(stretch.from);
            break;
        }
        }
        return true;
    });
}

// The same as frame lists of at most `limit` characters shown (see
// FrameList).
struct ReportLists : StateLists<FrameList> {
    explicit ReportLists(std::size_t limit) : StateLists(FrameList(limit)), limit(limit) {}
    std::size_t limit;
};
ReportLists report_lists(const Report& report, std::size_t limit = FrameList::default_limit);

// The text --report prints: the counts, the frames of each state as frame
// lists (the failed grouped by how they failed), the runtimes of the frames
// that ran (minimum, median, 95th percentile, maximum), the five slowest,
// the total time of the commands, the logs read, and a line for each log
// whose task the engine restarted ("restarted: part 2-of-4, 3 times",
// "restarted: once" for the batch's own). With `strip_marks`
// above 0, the strip of at most that many marks (report_strip) follows the
// counts, for a terminal.
std::string report_text(const Report& report, int strip_marks = 0);

// Consecutive frames of the set, in set order: one group of the pictures
// of the set (a cell of the page's strip, a mark of the terminal's).
struct FrameGroup {
    std::int32_t first = 0;  // its first and last frame, in set order
    std::int32_t last = 0;
    std::int64_t frames = 0;
    std::int64_t done = 0;
    std::int64_t failed = 0;
    std::int64_t not_run = 0;
    std::int64_t skipped = 0;
    std::int64_t by_another_command = 0;  // of not_run: recorded by another command line
    double done_runtime = 0;              // the runtimes of the done frames, added up
    const FrameRecord* record = nullptr;  // of a group of one frame: its last record
    // What colours the group: failed, else not run, else done, else skipped
    // (a group of one frame: its state).
    FrameState shown() const;
};

// Why a failed frame failed, as its side file tells, empty when it tells
// nothing: what its checks found and the end of its stderr, the last line
// of it alone unless `whole_tail` ("output 5 bytes, at least 10 bytes
// expected; stderr: out of disk space?").
std::string failure_reason(const Report& report, std::int32_t frame, bool whole_tail);

// The word that marks a cell of the page's strip whose frame's output is
// lost or an outlier: "missing", "truncated", "changed", "outlier"; empty
// for others, and for a cell of several frames.
std::string output_mark(const Report& report, const FrameGroup& cell);

// The set cut into at most `most` groups (at least 1) of the same number of
// frames, the last one maybe fewer: one frame each when the set has no more
// than `most` frames. In a time that grows with the records and the groups,
// not with the frames.
std::vector<FrameGroup> group_frames(const Report& report, std::int64_t most);

// One line for a terminal: the set in at most `marks` marks between
// brackets, each a group of frames (group_frames), `#` done, `x` failed,
// `.` not run, `-` skipped, then the meaning of the marks it holds
// ("[####x##....]  # done  x failed  . not run").
std::string report_strip(const Report& report, int marks);

// Every run of every log, with its slot (Report::runs).
const std::deque<ReportRun>& report_runs(const Report& report);

// The runtimes of the frames that ran (done or failed), in set order.
std::vector<double> ran_runtimes(const Report& report);

// The runtimes of the frames that ran, as the text gives them: how many
// ran, the least, the median, the 95th percentile (each the nearest rank)
// and the most; all 0 when none ran.
struct RuntimeFigures {
    std::size_t ran = 0;
    double min = 0;
    double median = 0;
    double p95 = 0;
    double max = 0;
};
RuntimeFigures runtime_figures(const Report& report);

// The last records of the frames that ran that took longest, at most
// `most`: the slowest first; of equal ones, the earliest in the set.
std::vector<ReportRecord> slowest_frames(const Report& report, std::size_t most);

// What a failed record says: "exit 3", "signal 9", "not started or timed
// out" (Exitval -1); told its (Exitval, Signal).
std::string failure_of(const ReportRecord& record);
std::string failure_of(const std::pair<long, int>& status);

}  // namespace pallix

#endif
