// --report: the logs gathered into compact tables (a record per frame of
// the set, a run per run of the command), what each frame came to, and the
// text. Longer than most units: the gathering, the walk in set order and
// the groups all work on the same tables, which stay private to it.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <queue>
#include <unordered_map>
#include <utility>

#include "framelist.h"
#include "interpreter.h"
#include "joblog.h"
#include "names.h"
#include "rules.h"

namespace pallix {

namespace {

// The log and the parts' logs beside it: the log first, then the parts by
// count and index.
std::vector<std::string> logs_of(const std::string& path, LogFiles& files,
                                 std::vector<std::string>& warnings) {
    const std::string separators = path_separators();
    const std::size_t cut = path.find_last_of(separators);
    const std::string directory = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    std::vector<std::string> names;
    std::string why;
    if (!files.names_in(directory, names, why)) {
        warnings.push_back("cannot read the directory " +
                           (directory.empty() ? std::string(".") : directory) + ": " + why);
    }
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::string>> parts;
    for (const std::string& name : names) {
        Shard part;
        if (is_part_log_name(name, base, part)) {
            parts.push_back({{part.count, part.index}, directory + name});
        }
    }
    std::sort(parts.begin(), parts.end());
    std::vector<std::string> logs;
    // The log itself is always tried: reading it tells whether there is one.
    logs.push_back(path);
    std::transform(parts.begin(), parts.end(), std::back_inserter(logs),
                   [](const auto& part) { return part.second; });
    return logs;
}

std::string seconds(double s) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// The runtime below which a share `q` of the sorted runtimes lie: the
// nearest rank.
std::size_t rank_of(std::size_t count, double q) {
    std::size_t k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(count)));
    if (k > 0) --k;
    return std::min(k, count - 1);
}

std::string count_of(std::int64_t n, const char* what) {
    return std::to_string(n) + " " + what;
}

}  // namespace

std::string failure_of(const ReportRecord& record) {
    return failure_of(std::make_pair(record.exitval, record.signal));
}

std::string failure_of(const std::pair<long, int>& status) {
    if (status.second != 0) return "signal " + std::to_string(status.second);
    if (status.first == -1) return "not started or timed out";
    return "exit " + std::to_string(status.first);
}

namespace {

// What a frame with a record and a run take.
static_assert(sizeof(FrameRecord) == 16, "a frame's record in 16 bytes");
static_assert(sizeof(ReportRun) == 32, "a run in 32 bytes");

bool by_frame(const FrameRecord& a, const FrameRecord& b) { return a.frame < b.frame; }
bool before_frame(const FrameRecord& r, std::int32_t frame) { return r.frame < frame; }
bool after_frame(std::int32_t frame, const FrameRecord& r) { return frame < r.frame; }

// The state of `frame`, told its last record (null for none).
FrameState state_with(const Report& report, std::int32_t frame, const FrameRecord* record) {
    if (record != nullptr && record->this_line != 0) {
        return record->succeeded() ? FrameState::done : FrameState::failed;
    }
    if (report.output_exists && report.output_exists(frame)) return FrameState::skipped;
    return FrameState::not_run;
}

}  // namespace

FrameState Report::state_of(std::int32_t frame, const FrameRecord** found) const {
    const auto it = std::lower_bound(last.begin(), last.end(), frame, before_frame);
    const FrameRecord* kept = it == last.end() || it->frame != frame ? nullptr : &*it;
    if (found != nullptr) *found = kept;
    return state_with(*this, frame, kept);
}

ReportRecord Report::record(const FrameRecord& kept) const {
    const ReportRun& run = runs[kept.run];
    ReportRecord r;
    r.frame = kept.frame;
    r.start_epoch = run.start;
    r.runtime = run.runtime;
    r.exitval = statuses[kept.status].first;
    r.signal = statuses[kept.status].second;
    r.log = log_of(kept.run);
    r.this_line = kept.this_line != 0;
    r.attempts = kept.attempts;
    return r;
}

std::size_t Report::log_of(std::size_t run) const {
    // The last log whose runs start at or before it (logs with none start
    // where the next one does).
    return static_cast<std::size_t>(std::upper_bound(log_runs.begin(), log_runs.end(), run) -
                                    log_runs.begin()) -
           1;
}

std::pair<std::size_t, std::size_t> Report::runs_of(std::size_t log) const {
    return {log_runs[log], log + 1 < log_runs.size() ? log_runs[log + 1] : runs.size()};
}

void Report::walk(
    const std::function<bool(const FrameItem&, FrameState, const FrameRecord*)>& visit) const {
    FrameCursor cursor(*set);
    FrameItem run;
    // The frames from `a` to `b`, `stride` apart, none with a record.
    const auto gap = [&](std::int64_t a, std::int64_t b, std::int64_t stride) {
        if ((stride > 0 && a > b) || (stride < 0 && a < b)) return true;
        if (!output_exists) {
            const FrameItem stretch{static_cast<std::int32_t>(a), static_cast<std::int32_t>(b),
                                    static_cast<std::int32_t>(stride > 0 ? stride : -stride)};
            return visit(stretch, FrameState::not_run, nullptr);
        }
        for (std::int64_t f = a;; f += stride) {
            const auto frame = static_cast<std::int32_t>(f);
            if (!visit({frame, frame, 1}, state_with(*this, frame, nullptr), nullptr)) return false;
            if (f == b) return true;
        }
    };
    const auto single = [&](const FrameRecord& record) {
        return visit({record.frame, record.frame, 1}, state_with(*this, record.frame, &record),
                     &record);
    };
    while (cursor.next_stretch(run)) {
        const bool up = run.to >= run.from;
        const std::int64_t stride = up ? run.step : -static_cast<std::int64_t>(run.step);
        std::int64_t next = run.from;  // the first frame of the run not yet given
        const auto on_grid = [&](std::int32_t f) {
            return (static_cast<std::int64_t>(f) - run.from) % run.step == 0;
        };
        if (up) {
            for (auto it = std::lower_bound(last.begin(), last.end(), run.from, before_frame);
                 it != last.end() && it->frame <= run.to; ++it) {
                if (!on_grid(it->frame)) continue;
                if (!gap(next, static_cast<std::int64_t>(it->frame) - stride, stride) ||
                    !single(*it)) {
                    return;
                }
                next = static_cast<std::int64_t>(it->frame) + stride;
            }
        } else {
            auto it = std::upper_bound(last.begin(), last.end(), run.from, after_frame);
            while (it != last.begin()) {
                --it;
                if (it->frame < run.to) break;
                if (!on_grid(it->frame)) continue;
                if (!gap(next, static_cast<std::int64_t>(it->frame) - stride, stride) ||
                    !single(*it)) {
                    return;
                }
                next = static_cast<std::int64_t>(it->frame) + stride;
            }
        }
        if (!gap(next, run.to, stride)) return;
    }
}

namespace {

// Of the records of `table` from `from` on, in the order read, the last of
// each frame, in frame order, with the attempts of all of them.
void keep_last_of_each_frame(std::deque<FrameRecord>& table, std::size_t from) {
    const auto begin = table.begin() + static_cast<std::ptrdiff_t>(from);
    const bool in_order =
        std::adjacent_find(begin, table.end(), [](const FrameRecord& a, const FrameRecord& b) {
            return a.frame >= b.frame;
        }) == table.end();
    if (in_order) return;  // each frame once, as a log of one run in frame order has them
    std::stable_sort(begin, table.end(), by_frame);
    auto out = begin;
    std::uint32_t attempts = 0;  // of the frame's records before `it`
    for (auto it = begin; it != table.end(); ++it) {
        attempts += it->attempts;
        const auto next = it + 1;
        if (next != table.end() && next->frame == it->frame) continue;  // a later line of it follows
        *out = *it;
        out->attempts = attempts;
        ++out;
        attempts = 0;
    }
    table.erase(out, table.end());
}

// The records of `report.last` from `from` on (of one log, one per frame,
// in frame order) merged with those before them (of the logs read before,
// the same): of a frame in both, the record that decides stays, with the
// attempts of both.
void merge_log(Report& report, std::size_t from) {
    std::deque<FrameRecord>& table = report.last;
    if (from == 0 || from == table.size()) return;
    if (table[from - 1].frame < table[from].frame) return;  // after them all
    std::inplace_merge(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(from),
                       table.end(), by_frame);
    // Each frame once or twice now, the record read first first.
    const auto seen = [&report](const FrameRecord& r) {
        return Seen{report.log_of(r.run), r.this_line != 0, report.runs[r.run].end()};
    };
    auto out = table.begin();
    for (auto it = table.begin(); it != table.end();) {
        const auto next = it + 1;
        if (next != table.end() && next->frame == it->frame) {
            const std::uint32_t attempts = it->attempts + next->attempts;
            *out = decides_over(seen(*next), seen(*it)) ? *next : *it;
            out->attempts = attempts;
            ++out;
            it = next + 1;
        } else {
            *out++ = *it;
            it = next;
        }
    }
    table.erase(out, table.end());
}

// Each log's runs their slots: each run, by its start, takes the lowest
// slot free.
void recover_slots(Report& report) {
    // A start and a runtime are each given to the millisecond, so a run
    // may seem to start up to 1.5 ms before the one before it in its slot
    // ended.
    constexpr double slack = 0.0015 + 1e-6;
    using Busy = std::pair<double, int>;  // when it frees, the slot
    std::deque<ReportRun>& runs = report.runs;
    for (std::size_t log = 0; log < report.logs.size(); ++log) {
        const std::size_t begin = report.runs_of(log).first;
        const std::size_t end = report.runs_of(log).second;
        // The log's runs by their start, in the order read when they start together.
        std::vector<std::uint32_t> order(end - begin);
        std::iota(order.begin(), order.end(), std::uint32_t{0});
        std::sort(order.begin(), order.end(), [&runs, begin](std::uint32_t a, std::uint32_t b) {
            const double start_a = runs[begin + a].start;
            const double start_b = runs[begin + b].start;
            return start_a != start_b ? start_a < start_b : a < b;
        });
        std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
        std::priority_queue<int, std::vector<int>, std::greater<>> idle;
        int slots = 0;
        for (const std::uint32_t k : order) {
            ReportRun& run = runs[begin + k];
            while (!busy.empty() && busy.top().first <= run.start + slack) {
                idle.push(busy.top().second);
                busy.pop();
            }
            if (idle.empty()) {
                run.slot = slots++;
            } else {
                run.slot = idle.top();
                idle.pop();
            }
            busy.push({run.end(), run.slot});
        }
    }
}

// Records of the frames of the set kept of a log before its last records
// of each frame are sorted out: at least this many, and twice as many as
// there were after the last time.
constexpr std::size_t least_kept = 1 << 16;

// The size of the pieces a log is read in.
constexpr std::size_t piece_size = 1 << 16;

// What a report keeps of the logs, gathered a record at a time as each log
// is read.
class Gathering {
public:
    Gathering(Report& report, const Batch& batch, LogFiles& logs)
        : report_(report),
          batch_(batch),
          logs_(logs),
          // The same key for every frame when no names are appended.
          plain_key_(batch.names ? 0 : command_key(frame_line(batch, 0))),
          piece_(piece_size) {
        report_.statuses.emplace_back(0, 0);
    }

    // Reads `file`, the log `path`, into the report. False with `why` set
    // when it cannot be read to its end, or with `refused` set when it is
    // not a job log: nothing of it is kept then.
    bool read(ReadableFile& file, const std::string& path, std::string& why, std::string& refused) {
        runs_before_ = report_.runs.size();
        const std::size_t run_frames_before = report_.run_frames.size();
        const double time_before = report_.command_time;
        from_ = report_.last.size();
        keep_at_ = least_kept;
        JobLogReader reader([this](const JobRecord& record) { take(record); });
        bool whole = true;
        for (;;) {
            const long n = file.read(piece_.data(), piece_.size(), why);
            if (n < 0) whole = false;
            if (n <= 0 || !reader.feed(piece_.data(), static_cast<std::size_t>(n))) break;
        }
        refused = whole ? reader.finish() : std::string();
        if (!whole || !refused.empty()) {
            report_.runs.resize(runs_before_);
            report_.run_frames.resize(run_frames_before);
            report_.command_time = time_before;
            report_.last.resize(from_);
            return false;
        }
        report_.logs.push_back(path);
        report_.log_runs.push_back(runs_before_);
        // Read without its lock: a batch may still be adding to it.
        if (logs_.in_use(path)) report_.warnings.push_back(running_warning(path));
        for (std::string& warning : skipped_line_warnings(path, reader.skipped())) {
            report_.warnings.push_back(std::move(warning));
        }
        keep_last_of_each_frame(report_.last, from_);
        merge_log(report_, from_);
        return true;
    }

private:
    // The key of the line this batch records for `frame`.
    std::uint64_t key_of(std::int32_t frame) const {
        return batch_.names ? command_key(frame_line(batch_, frame)) : plain_key_;
    }

    std::uint32_t status_of(long exitval, int signal) {
        if (exitval == 0 && signal == 0) return 0;
        const auto found = status_index_.emplace(
            std::make_pair(exitval, signal), static_cast<std::uint32_t>(report_.statuses.size()));
        if (found.second) report_.statuses.emplace_back(exitval, signal);
        return found.first->second;
    }

    void take(const JobRecord& record) {
        const std::uint64_t key = command_key(record.command);
        const std::uint32_t status = status_of(record.exitval, record.signal);
        // Of the run before, when one after it in the log, of its command
        // line, with its start and runtime: a run of --chunk.
        if (report_.runs.size() > runs_before_ && key == run_key_ &&
            record.start_epoch == report_.runs.back().start &&
            record.runtime == report_.runs.back().runtime) {
            ReportRun& run = report_.runs.back();
            ++run.records;
            if (status != 0) ++run.failed;
        } else {
            ReportRun run;
            run.start = record.start_epoch;
            run.runtime = record.runtime;
            run.failed = status != 0 ? 1 : 0;
            run.status = status;
            report_.runs.push_back(run);
            report_.command_time += run.runtime;
            run_key_ = key;
        }
        report_.run_frames.push_back(record.frame);
        if (!batch_.frames.contains(record.frame)) return;
        FrameRecord kept;
        kept.frame = record.frame;
        kept.run = static_cast<std::uint32_t>(report_.runs.size() - 1);
        kept.status = status;
        kept.this_line = key == key_of(record.frame) ? 1 : 0;
        kept.attempts = kept.this_line;
        report_.last.push_back(kept);
        // A log that runs frames again and again is kept to about its
        // frames.
        if (report_.last.size() - from_ >= keep_at_) {
            keep_last_of_each_frame(report_.last, from_);
            keep_at_ = std::max(least_kept, 2 * (report_.last.size() - from_));
        }
    }

    Report& report_;
    const Batch& batch_;
    LogFiles& logs_;
    const std::uint64_t plain_key_;
    std::map<std::pair<long, int>, std::uint32_t> status_index_;  // in report_.statuses
    std::vector<char> piece_;
    // Of the log being read: where its runs and its records of frames of
    // the set start, when to sort the latter out, and its last run's key.
    std::size_t runs_before_ = 0;
    std::size_t from_ = 0;
    std::size_t keep_at_ = least_kept;
    std::uint64_t run_key_ = 0;
};

// The warnings and refusals about a log named `path`.
std::string skipped_as(const std::string& path, const std::string& refused) {
    return path + " " + refused + "; skipped";
}
std::string cannot_read(const std::string& path, const std::string& why) {
    return "cannot read " + path + ": " + why;
}
std::string read_once(const std::string& path, const std::string& first_name) {
    return path + " is the same file as " + first_name + "; read once";
}

}  // namespace

Report make_report(const Batch& batch, LogFiles& logs, OutputFiles& outputs) {
    Report report;
    report.set = &batch.frames;
    report.frames = batch.frames.count();
    if (batch.skip_existing) {
        // Each output is looked at once, however often the report asks.
        auto seen = std::make_shared<std::unordered_map<std::int32_t, bool>>();
        report.output_exists = [&batch, &outputs, seen](std::int32_t frame) {
            const auto known = seen->find(frame);
            if (known != seen->end()) return known->second;
            const bool exists = outputs.is_finished_output(output_name(batch, frame));
            seen->emplace(frame, exists);
            return exists;
        };
    }
    Gathering gathering(report, batch, logs);
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> files_read;  // by FileId
    for (const std::string& path : logs_of(batch.joblog, logs, report.warnings)) {
        std::unique_ptr<ReadableFile> file;
        FileId id;
        std::string why;
        if (logs.open_read(path, file, id, why)) {
            if (!file) continue;  // none by that name
            if (id.known) {
                const auto read = files_read.emplace(std::make_pair(id.volume, id.file), path);
                if (!read.second) {
                    report.warnings.push_back(read_once(path, read.first->second));
                    continue;
                }
            }
            std::string refused;
            if (gathering.read(*file, path, why, refused)) continue;
            if (!refused.empty()) {
                report.warnings.push_back(skipped_as(path, refused));
                continue;
            }
        }
        // A log that cannot be read: the batch's own refuses the report,
        // as it refuses a run; a part's is left out.
        if (path == batch.joblog) {
            report.refused = cannot_read(path, why);
            return report;
        }
        report.warnings.push_back(cannot_read(path, why) + "; skipped");
    }
    recover_slots(report);
    // The counts are those of the whole set as one group.
    const FrameGroup all = group_frames(report, 1).front();
    report.done = all.done;
    report.failed = all.failed;
    report.not_run = all.not_run;
    report.skipped = all.skipped;
    report.by_another_command = all.by_another_command;
    verify_outputs(report, batch, logs, outputs);
    read_restarts(report, batch, logs);
    return report;
}

void read_restarts(Report& report, const Batch& batch, LogFiles& logs) {
    const std::string separators = path_separators();
    const std::string base = batch.joblog.substr(directory_of(batch.joblog, separators).size());
    for (std::size_t k = 0; k < report.logs.size(); ++k) {
        const std::string& log = report.logs[k];
        const std::string path = attempts_log_name(log);
        std::string text;
        bool exists = false;
        std::string why;
        if (!logs.read_file(path, text, exists, why)) {
            report.warnings.push_back(cannot_read(path, why) + "; skipped");
            continue;
        }
        if (!exists) continue;
        std::vector<AttemptRecord> records;
        std::vector<std::size_t> skipped;
        const std::string refused = read_attempts(text, records, skipped);
        if (!refused.empty()) {
            report.warnings.push_back(skipped_as(path, refused));
            continue;
        }
        for (std::string& warning : skipped_line_warnings(path, skipped)) {
            report.warnings.push_back(std::move(warning));
        }
        Report::Restarted restarted;
        restarted.log = k;
        restarted.restarts = most_restarts(records);
        if (restarted.restarts.count == 0) continue;
        restarted.part = is_part_log_name(log.substr(directory_of(log, separators).size()), base,
                                          restarted.shard);
        report.restarted.push_back(restarted);
    }
}

ReportLists report_lists(const Report& report, std::size_t limit) {
    ReportLists lists(limit);
    gather_lists(report, lists);
    return lists;
}

namespace {

// The most failed frames whose reasons the text names.
constexpr std::size_t failures_told = 5;

// Why the first failed frames failed, as their side files tell: what
// their checks found, and the last line they wrote on stderr.
std::string failure_notes(const Report& report) {
    std::string text;
    std::size_t told = 0;
    report.walk([&](const FrameItem& stretch, FrameState state, const FrameRecord*) {
        if (state != FrameState::failed) return true;
        const std::string why = failure_reason(report, stretch.from, false);
        if (why.empty()) return true;
        text += "  " + std::to_string(stretch.from) + ": " + why + "\n";
        return ++told < failures_told;
    });
    return text;
}

}  // namespace

std::string report_text(const Report& report, int strip_marks) {
    const ReportLists lists = report_lists(report);
    const FrameList& done = lists.done;
    const FrameList& skipped = lists.skipped;
    const FrameList& not_run = lists.not_run;
    const auto& failed = lists.failed;
    const RuntimeFigures runtimes = runtime_figures(report);
    std::string text = std::to_string(report.frames) +
                       (report.frames == 1 ? " frame: " : " frames: ") +
                       count_of(report.done, "done") + ", " + count_of(report.failed, "failed") +
                       ", " + count_of(report.not_run, "not run");
    if (report.skipped > 0) text += ", " + count_of(report.skipped, "skipped (output exists)");
    text += "\n";
    if (strip_marks > 0) text += report_strip(report, strip_marks) + "\n";
    if (done.count() > 0) text += "done: " + done.text() + "\n";
    if (!failed.empty()) {
        text += "failed:";
        const char* between = " ";
        for (const auto& [status, frames] : failed) {
            ReportRecord how;
            how.exitval = status.first;
            how.signal = status.second;
            text += between + frames.text() + " (" + failure_of(how) + ")";
            between = "; ";
        }
        text += "\n";
    }
    text += failure_notes(report);
    // Done frames whose outputs are no longer as they were made.
    const std::pair<const char*, const FrameList*> lost[] = {
        {"missing", &lists.missing}, {"truncated", &lists.truncated},
        {"changed", &lists.changed},
        {"outliers (under a quarter of the size of those around them)", &lists.outliers}};
    for (const auto& [what, frames] : lost) {
        if (frames->count() > 0) text += std::string(what) + ": " + frames->text() + "\n";
    }
    if (not_run.count() > 0) text += "not run: " + not_run.text() + "\n";
    if (skipped.count() > 0) text += "skipped (output exists): " + skipped.text() + "\n";
    if (report.by_another_command > 0) {
        text += "recorded by another command line, so not run: " +
                std::to_string(report.by_another_command) +
                (report.by_another_command == 1 ? " frame\n" : " frames\n");
    }
    if (runtimes.ran > 0) {
        text += "runtime: min " + seconds(runtimes.min) + ", median " + seconds(runtimes.median) +
                ", 95th percentile " + seconds(runtimes.p95) + ", max " + seconds(runtimes.max) +
                "\n";
        text += "slowest:";
        const char* between = " ";
        for (const ReportRecord& r : slowest_frames(report, 5)) {
            text += between + std::to_string(r.frame) + " (" + seconds(r.runtime) + ")";
            between = ", ";
        }
        text += "\n";
    }
    // A run of several frames (--chunk) records each of them with the
    // run's start and runtime: counted once.
    const auto runs = static_cast<std::int64_t>(report.runs.size());
    text += "command time: " + seconds(report.command_time) + " in " + std::to_string(runs) +
            (runs == 1 ? " run\n" : " runs\n");
    text += "logs:";
    if (report.logs.empty()) text += " none found";
    const char* between = " ";
    for (const std::string& log : report.logs) {
        text += between + log;
        between = ", ";
    }
    text += "\n";
    // The parts the engine reran: "restarted: part 2-of-4, 3 times".
    for (const Report::Restarted& restarted : report.restarted) {
        const Restarts& restarts = restarted.restarts;
        std::string what;
        if (restarted.part) {
            what = "part " + std::to_string(restarted.shard.index) + "-of-" +
                   std::to_string(restarted.shard.count);
        }
        std::string often;
        if (!restarts.counted) {
            often = restarted.part ? "" : "at least once";
        } else if (restarts.count == 1) {
            often = "once";
        } else {
            often = std::to_string(restarts.count) + " times";
        }
        text += "restarted: ";
        text += what;
        if (!what.empty() && !often.empty()) text += ", ";
        text += often;
        text += "\n";
    }
    return text;
}

FrameState FrameGroup::shown() const {
    if (failed > 0) return FrameState::failed;
    if (not_run > 0) return FrameState::not_run;
    if (done > 0) return FrameState::done;
    return FrameState::skipped;
}

std::vector<FrameGroup> group_frames(const Report& report, std::int64_t most) {
    most = std::max<std::int64_t>(most, 1);
    const std::int64_t frames = std::max<std::int64_t>(report.frames, 1);
    const std::int64_t size = (frames + most - 1) / most;
    std::vector<FrameGroup> groups(static_cast<std::size_t>((frames + size - 1) / size));
    std::int64_t at = 0;  // the stretch's first frame's place in the set
    report.walk([&](const FrameItem& stretch, FrameState state, const FrameRecord* r) {
        const std::int64_t count = stretch.count();
        // A stretch of frames with no record may span many groups: a
        // group's share of it at a time.
        for (std::int64_t k = 0; k < count;) {
            const std::int64_t place = at + k;
            FrameGroup& group = groups[static_cast<std::size_t>(place / size)];
            const std::int64_t take = std::min(count - k, (place / size + 1) * size - place);
            if (group.frames == 0) group.first = stretch.at(k);
            group.last = stretch.at(k + take - 1);
            group.frames += take;
            switch (state) {
            case FrameState::done:
                group.done += take;
                group.done_runtime += report.runs[r->run].runtime * static_cast<double>(take);
                break;
            case FrameState::failed: group.failed += take; break;
            case FrameState::skipped: group.skipped += take; break;
            case FrameState::not_run:
                group.not_run += take;
                if (r != nullptr) group.by_another_command += take;
                break;
            }
            if (size == 1) group.record = r;
            k += take;
        }
        at += count;
        return true;
    });
    return groups;
}

std::string report_strip(const Report& report, int marks) {
    // By state: done, failed, not run, skipped.
    static const struct {
        char mark;
        const char* meaning;
    } kinds[] = {{'#', "done"}, {'x', "failed"}, {'.', "not run"}, {'-', "skipped"}};
    const auto kind_of = [](FrameState state) -> std::size_t {
        switch (state) {
        case FrameState::done: return 0;
        case FrameState::failed: return 1;
        case FrameState::not_run: return 2;
        case FrameState::skipped: return 3;
        }
        return 0;
    };
    bool seen[4] = {};
    std::string line = "[";
    for (const FrameGroup& group : group_frames(report, marks)) {
        const std::size_t kind = kind_of(group.shown());
        seen[kind] = true;
        line += kinds[kind].mark;
    }
    line += "]";
    for (std::size_t k = 0; k < 4; ++k) {
        if (seen[k]) line += std::string("  ") + kinds[k].mark + " " + kinds[k].meaning;
    }
    return line;
}

const std::deque<ReportRun>& report_runs(const Report& report) { return report.runs; }

std::vector<double> ran_runtimes(const Report& report) {
    std::vector<double> runtimes;
    runtimes.reserve(static_cast<std::size_t>(report.done + report.failed));
    report.walk([&runtimes, &report](const FrameItem&, FrameState state, const FrameRecord* r) {
        if (state == FrameState::done || state == FrameState::failed) {
            runtimes.push_back(report.runs[r->run].runtime);
        }
        return true;
    });
    return runtimes;
}

RuntimeFigures runtime_figures(const Report& report) {
    // The runs of the frames that ran, in 4 bytes each rather than their
    // runtimes' 8, each rank found in place.
    std::vector<std::uint32_t> ran;
    ran.reserve(static_cast<std::size_t>(report.done + report.failed));
    report.walk([&ran](const FrameItem&, FrameState state, const FrameRecord* r) {
        if (state == FrameState::done || state == FrameState::failed) ran.push_back(r->run);
        return true;
    });
    RuntimeFigures figures;
    if (ran.empty()) return figures;
    const auto faster = [&report](std::uint32_t a, std::uint32_t b) {
        return report.runs[a].runtime < report.runs[b].runtime;
    };
    const auto at_rank = [&](std::size_t k) {
        std::nth_element(ran.begin(), ran.begin() + static_cast<std::ptrdiff_t>(k), ran.end(),
                         faster);
        return report.runs[ran[k]].runtime;
    };
    figures.ran = ran.size();
    figures.min = report.runs[*std::min_element(ran.begin(), ran.end(), faster)].runtime;
    figures.max = report.runs[*std::max_element(ran.begin(), ran.end(), faster)].runtime;
    figures.median = at_rank(rank_of(ran.size(), 0.5));
    figures.p95 = at_rank(rank_of(ran.size(), 0.95));
    return figures;
}

std::vector<ReportRecord> slowest_frames(const Report& report, std::size_t most) {
    if (most == 0) return {};
    std::vector<std::pair<double, const FrameRecord*>> slowest;  // the slowest first
    report.walk([&](const FrameItem&, FrameState state, const FrameRecord* r) {
        if (state != FrameState::done && state != FrameState::failed) return true;
        const double runtime = report.runs[r->run].runtime;
        if (slowest.size() == most && !(runtime > slowest.back().first)) return true;
        // After those as slow, which are earlier in the set.
        const auto at = std::find_if(slowest.begin(), slowest.end(),
                                     [runtime](const auto& s) { return s.first < runtime; });
        slowest.insert(at, {runtime, r});
        if (slowest.size() > most) slowest.pop_back();
        return true;
    });
    std::vector<ReportRecord> records(slowest.size());
    std::transform(slowest.begin(), slowest.end(), records.begin(),
                   [&report](const auto& s) { return report.record(*s.second); });
    return records;
}

}  // namespace pallix
