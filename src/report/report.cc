#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <memory>
#include <queue>
#include <unordered_map>
#include <utility>

#include "framelist.h"
#include "interpreter.h"
#include "joblog.h"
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
double rank(const std::vector<double>& sorted, double q) {
    const auto n = static_cast<double>(sorted.size());
    std::size_t k = static_cast<std::size_t>(std::ceil(q * n));
    if (k > 0) --k;
    return sorted[std::min(k, sorted.size() - 1)];
}

std::string count_of(std::int64_t n, const char* what) {
    return std::to_string(n) + " " + what;
}

}  // namespace

std::string failure_of(const ReportRecord& record) {
    if (record.signal != 0) return "signal " + std::to_string(record.signal);
    if (record.exitval == -1) return "not started or timed out";
    return "exit " + std::to_string(record.exitval);
}

FrameState Report::state_of(std::int32_t frame, const ReportRecord** found) const {
    const auto it = last.find(frame);
    const ReportRecord* record = it == last.end() ? nullptr : &records[it->second];
    if (found != nullptr) *found = record;
    if (record != nullptr && record->this_line) {
        return record->succeeded() ? FrameState::done : FrameState::failed;
    }
    if (output_exists && output_exists(frame)) return FrameState::skipped;
    return FrameState::not_run;
}

void Report::walk(
    const std::function<bool(const FrameItem&, FrameState, const ReportRecord*)>& visit) const {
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
            if (!visit({frame, frame, 1}, state_of(frame, nullptr), nullptr)) return false;
            if (f == b) return true;
        }
    };
    const auto single = [&](std::int32_t frame) {
        const ReportRecord* record = nullptr;
        const FrameState state = state_of(frame, &record);
        return visit({frame, frame, 1}, state, record);
    };
    while (cursor.next_stretch(run)) {
        const bool up = run.to >= run.from;
        const std::int64_t stride = up ? run.step : -static_cast<std::int64_t>(run.step);
        std::int64_t next = run.from;  // the first frame of the run not yet given
        const auto on_grid = [&](std::int32_t f) {
            return (static_cast<std::int64_t>(f) - run.from) % run.step == 0;
        };
        if (up) {
            for (auto it = last.lower_bound(run.from); it != last.end() && it->first <= run.to;
                 ++it) {
                if (!on_grid(it->first)) continue;
                if (!gap(next, static_cast<std::int64_t>(it->first) - stride, stride) ||
                    !single(it->first)) {
                    return;
                }
                next = static_cast<std::int64_t>(it->first) + stride;
            }
        } else {
            auto it = last.upper_bound(run.from);
            while (it != last.begin()) {
                --it;
                if (it->first < run.to) break;
                if (!on_grid(it->first)) continue;
                if (!gap(next, static_cast<std::int64_t>(it->first) - stride, stride) ||
                    !single(it->first)) {
                    return;
                }
                next = static_cast<std::int64_t>(it->first) + stride;
            }
        }
        if (!gap(next, run.to, stride)) return;
    }
}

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
    // The key of the line this batch records for a frame: the same for
    // every frame when no names are appended.
    const std::uint64_t plain_key = batch.names ? 0 : command_key(frame_line(batch, 0));
    const auto key_of = [&batch, plain_key](std::int32_t frame) {
        return batch.names ? command_key(frame_line(batch, frame)) : plain_key;
    };
    const auto seen = [&report](std::size_t index) {
        const ReportRecord& r = report.records[index];
        return Seen{r.log, r.this_line, r.start_epoch + r.runtime};
    };
    for (const std::string& path : logs_of(batch.joblog, logs, report.warnings)) {
        std::string text;
        std::string why;
        bool exists = false;
        if (!logs.read_file(path, text, exists, why)) {
            if (path == batch.joblog) {
                report.refused = "cannot read " + path;
                report.refused += ": " + why;
                return report;
            }
            std::string warning = "cannot read " + path;
            warning += ": " + why + "; skipped";
            report.warnings.push_back(std::move(warning));
            continue;
        }
        if (!exists) continue;
        const std::size_t log = report.logs.size();
        const std::size_t first = report.records.size();
        std::map<std::int32_t, std::size_t> deciding;  // of this log: frame -> its record
        std::vector<std::size_t> skipped;
        const std::string refused = read_joblog_records(
            text,
            [&](const JobRecord& record) {
                ReportRecord r;
                r.frame = record.frame;
                r.start_epoch = record.start_epoch;
                r.runtime = record.runtime;
                r.exitval = record.exitval;
                r.signal = record.signal;
                r.command = command_key(record.command);
                r.log = log;
                if (batch.frames.contains(record.frame)) {
                    r.this_line = r.command == key_of(record.frame);
                    deciding[record.frame] = report.records.size();  // its later line decides
                }
                report.records.push_back(r);
            },
            skipped);
        if (!refused.empty()) {
            report.records.resize(first);
            std::string warning = path;
            warning += " " + refused + "; skipped";
            report.warnings.push_back(std::move(warning));
            continue;
        }
        report.logs.push_back(path);
        // Read without its lock: a batch may still be adding to it.
        if (logs.in_use(path)) report.warnings.push_back(running_warning(path));
        for (std::string& warning : skipped_line_warnings(path, skipped)) {
            report.warnings.push_back(std::move(warning));
        }
        // Each log's deciding record of a frame against those of the logs
        // read before it.
        for (const auto& [frame, index] : deciding) {
            const auto known = report.last.find(frame);
            if (known == report.last.end()) {
                report.last.emplace(frame, index);
            } else if (decides_over(seen(index), seen(known->second))) {
                known->second = index;
            }
        }
    }
    // The counts are those of the whole set as one group.
    const FrameGroup all = group_frames(report, 1).front();
    report.done = all.done;
    report.failed = all.failed;
    report.not_run = all.not_run;
    report.skipped = all.skipped;
    report.by_another_command = all.by_another_command;
    return report;
}

ReportLists report_lists(const Report& report, std::size_t limit) {
    ReportLists lists(limit);
    report.walk([&lists](const FrameItem& stretch, FrameState state, const ReportRecord* r) {
        switch (state) {
        case FrameState::done: lists.done.add(stretch.from); break;
        case FrameState::skipped: lists.skipped.add(stretch.from); break;
        case FrameState::not_run:
            lists.not_run.add_stretch(stretch.from, stretch.to, stretch.step);
            break;
        case FrameState::failed: {
            const std::pair<long, int> how{r->exitval, r->signal};
            auto& failed = lists.failed;
            auto group = std::find_if(failed.begin(), failed.end(),
                                      [&how](const auto& g) { return g.first == how; });
            if (group == failed.end()) {
                group = failed.insert(failed.end(), {how, FrameList(lists.limit)});
            }
            group->second.add(stretch.from);
            break;
        }
        }
        return true;
    });
    return lists;
}

std::string report_text(const Report& report, int strip_marks) {
    const ReportLists lists = report_lists(report);
    const FrameList& done = lists.done;
    const FrameList& skipped = lists.skipped;
    const FrameList& not_run = lists.not_run;
    const auto& failed = lists.failed;
    std::vector<std::pair<double, std::int32_t>> ran;  // runtime, frame
    report.walk([&ran](const FrameItem& stretch, FrameState state, const ReportRecord* r) {
        if (state == FrameState::done || state == FrameState::failed) {
            ran.emplace_back(r->runtime, stretch.from);
        }
        return true;
    });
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
    if (not_run.count() > 0) text += "not run: " + not_run.text() + "\n";
    if (skipped.count() > 0) text += "skipped (output exists): " + skipped.text() + "\n";
    if (report.by_another_command > 0) {
        text += "recorded by another command line, so not run: " +
                std::to_string(report.by_another_command) +
                (report.by_another_command == 1 ? " frame\n" : " frames\n");
    }
    if (!ran.empty()) {
        std::vector<double> sorted(ran.size());
        std::transform(ran.begin(), ran.end(), sorted.begin(),
                       [](const auto& r) { return r.first; });
        std::sort(sorted.begin(), sorted.end());
        text += "runtime: min " + seconds(sorted.front()) + ", median " +
                seconds(rank(sorted, 0.5)) + ", 95th percentile " + seconds(rank(sorted, 0.95)) +
                ", max " + seconds(sorted.back()) + "\n";
        // The slowest first; of equal ones, the earliest in the set.
        std::stable_sort(ran.begin(), ran.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        text += "slowest:";
        const char* between = " ";
        for (std::size_t i = 0; i < std::min<std::size_t>(5, ran.size()); ++i) {
            text += between + std::to_string(ran[i].second) + " (" + seconds(ran[i].first) + ")";
            between = ", ";
        }
        text += "\n";
    }
    // A run of several frames (--chunk) records each of them with the
    // run's start and runtime: counted once.
    const std::vector<ReportRun> runs_of_logs = report_runs(report);
    const double total = std::accumulate(
        runs_of_logs.begin(), runs_of_logs.end(), 0.0,
        [&report](double sum, const ReportRun& run) { return sum + report.records[run.first].runtime; });
    const auto runs = static_cast<std::int64_t>(runs_of_logs.size());
    text += "command time: " + seconds(total) + " in " + std::to_string(runs) +
            (runs == 1 ? " run\n" : " runs\n");
    text += "logs:";
    if (report.logs.empty()) text += " none found";
    const char* between = " ";
    for (const std::string& log : report.logs) {
        text += between + log;
        between = ", ";
    }
    text += "\n";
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
    report.walk([&](const FrameItem& stretch, FrameState state, const ReportRecord* r) {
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
                group.done_runtime += r->runtime * static_cast<double>(take);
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

std::vector<ReportRun> report_runs(const Report& report) {
    std::vector<ReportRun> runs;
    for (std::size_t i = 0; i < report.records.size(); ++i) {
        const ReportRecord& r = report.records[i];
        if (i > 0) {
            const ReportRecord& previous = report.records[i - 1];
            if (previous.log == r.log && previous.command == r.command &&
                previous.start_epoch == r.start_epoch && previous.runtime == r.runtime) {
                ++runs.back().records;
                runs.back().succeeded = runs.back().succeeded && r.succeeded();
                continue;
            }
        }
        ReportRun run;
        run.first = i;
        run.log = r.log;
        run.start = r.start_epoch;
        run.end = r.start_epoch + r.runtime;
        run.succeeded = r.succeeded();
        runs.push_back(run);
    }
    // Each log on its own, its runs by their start.
    std::vector<std::size_t> order(runs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&runs](std::size_t a, std::size_t b) {
        return runs[a].log != runs[b].log ? runs[a].log < runs[b].log
                                          : runs[a].start < runs[b].start;
    });
    // A start and a runtime are each given to the millisecond, so a run
    // may seem to start up to 1.5 ms before the one before it in its slot
    // ended.
    constexpr double slack = 0.0015 + 1e-6;
    using Busy = std::pair<double, int>;  // when it frees, the slot
    std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
    std::priority_queue<int, std::vector<int>, std::greater<>> idle;
    int slots = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        ReportRun& run = runs[order[k]];
        if (k == 0 || runs[order[k - 1]].log != run.log) {
            busy = {};
            idle = {};
            slots = 0;
        }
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
        busy.push({run.end, run.slot});
    }
    return runs;
}

}  // namespace pallix
