// The resubmission of the tasks whose parts have frames not done (see
// rerun.h).
#include "rerun.h"

#include <algorithm>
#include <utility>

#include "names.h"
#include "rules.h"
#include "sh_quote.h"
#include "submissions.h"

namespace pallix {

namespace {

// Each word is quoted on its own, so a space or shell character inside one cannot split it when
// the line is pasted into a shell.
std::string words_line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) line += ' ';
        line += sh_quote(word);
    }
    return line;
}

// "1-3,7": the runs, each as its values' first and last (first + k * step).
std::string runs_text(const PartRuns& runs, std::int64_t first, std::int64_t step) {
    // Runs hold zero-based part numbers, both ends included: with first 1 and step 1, {0,2} and
    // {6,6} give "1-3,7".
    std::string text;
    for (const auto& [from, to] : runs) {
        if (!text.empty()) text += ',';
        text += std::to_string(first + from * step);
        if (to != from) text += "-" + std::to_string(first + to * step);
    }
    return text;
}

}  // namespace

// Finds the parts to run again by mapping the places of failed and not run frames to part numbers.
// The result is zero-based, ascending runs that neither touch nor overlap, which relies on the
// walk going in set order. It is empty for an empty set or a count below 1.
PartRuns parts_not_done(const Report& report, std::int64_t count) {
    PartRuns parts;
    const std::int64_t frames = report.frames;
    if (frames == 0 || count < 1) return parts;
    std::int64_t at = 0;  // the place of the stretch's first frame in the set
    report.walk([&](const FrameItem& stretch, FrameState state, const FrameRecord*) {
        const std::int64_t n = stretch.count();
        if (state == FrameState::failed || state == FrameState::not_run) {
            // With more parts than frames some parts are empty: the part of
            // each frame then, else every part from the first frame's to
            // the last one's.
            const std::int64_t step = count > frames ? 1 : n;
            // With step equal to n this loops once, from the part of place at to that of place at
            // + n - 1; with step 1 both ends are the same frame, so empty parts between two frames
            // are not listed.
            for (std::int64_t k = 0; k < n; k += step) {
                const std::int64_t first = shard_of_position(frames, count, at + k);
                const std::int64_t last =
                    shard_of_position(frames, count, at + std::min(k + step, n) - 1);
                // Neighbouring stretches often share a part or end in adjacent ones: after {0,2},
                // a first of 2 or 3 extends that run, while 4 opens a new one.
                if (!parts.empty() && first <= parts.back().second + 1) {
                    parts.back().second = std::max(parts.back().second, last);
                } else {
                    parts.emplace_back(first, last);
                }
            }
        }
        // Done and skipped stretches advance the place too, or every later frame would be mapped
        // to the wrong part.
        at += n;
        return true;
    });
    return parts;
}

std::string slurm_array(const PartRuns& parts, std::int64_t first, std::int64_t step) {
    if (step == 1) return runs_text(parts, first, 1);
    // A stepped array's tasks are not consecutive: each alone.
    PartRuns each;
    // With first 1 and step 3, the run {0,2} becomes "1,4,7"; written as "1-7" it would also start
    // tasks 2, 3, 5 and 6.
    for (const auto& [from, to] : parts) {
        for (std::int64_t part = from; part <= to; ++part) each.emplace_back(part, part);
    }
    return runs_text(each, first, step);
}

// One range per run, since qsub's -t takes a single range and not a list. With first 1 and step 3,
// {0,2} gives "1-7:3" and {4,4} gives "13-13".
std::vector<std::string> grid_engine_ranges(const PartRuns& parts, std::int64_t first,
                                            std::int64_t step) {
    std::vector<std::string> ranges;
    for (const auto& [from, to] : parts) {
        std::string range =
            std::to_string(first + from * step) + "-" + std::to_string(first + to * step);
        if (to != from && step != 1) range += ":" + std::to_string(step);
        ranges.push_back(range);
    }
    return ranges;
}

// Builds the commands that submit only the given parts again, one sbatch for all runs or one qsub
// per run. With no recorded script, or another engine, it returns a single descriptive line
// flagged false, which rerun_text prints as prose.
Rerun rerun_commands(const Submission& submission, std::int64_t count, const PartRuns& parts) {
    const EngineTask& task = submission.task;
    // The array's range, for tasks that are not placed by their id alone.
    std::string range = std::to_string(task.first) + "-" +
                        std::to_string(task.first + (count - 1) * task.step);
    // The last task is first + (count - 1) * step: 4 parts from 1 by 2 give "1-7:2". It spans the
    // whole array, not just the parts run again, because a resubmitted array's own range is
    // narrower and would place its tasks differently.
    if (task.step != 1) range += ":" + std::to_string(task.step);
    const std::string placed = std::string(array_variable) + "=" + range;
    // Options go before the script, since sbatch and qsub hand whatever follows the script's name
    // to the script itself.
    std::vector<std::string> script = submission.options;
    script.push_back(submission.script);
    script.insert(script.end(), submission.arguments.begin(), submission.arguments.end());
    const bool slurm = task.engine == "Slurm";
    const bool grid_engine = task.engine == "Grid Engine";
    if (submission.script.empty() || (!slurm && !grid_engine)) {
        return {false,
                {"the parts " + runs_text(parts, 0, 1) + " of " + std::to_string(count) + ", " +
                 task.engine + "'s tasks " + slurm_array(parts, task.first, task.step) +
                 (task.by_range ? " with " + placed : "") + " (the submission is not recorded)"}};
    }
    Rerun rerun;
    std::vector<std::string>& lines = rerun.lines;
    if (slurm) {
        std::vector<std::string> words{"sbatch", "--array=" + slurm_array(parts, task.first, task.step)};
        // ALL keeps the submitter's environment; naming the variable alone would leave the rest of
        // it out.
        if (task.by_range) words.push_back("--export=ALL," + placed);
        words.insert(words.end(), script.begin(), script.end());
        lines.push_back(words_line(words));
    } else {
        for (const std::string& ids : grid_engine_ranges(parts, task.first, task.step)) {
            std::vector<std::string> words{"qsub", "-t", ids};
            if (task.by_range) words.insert(words.end(), {"-v", placed});
            words.insert(words.end(), script.begin(), script.end());
            lines.push_back(words_line(words));
        }
    }
    return rerun;
}

// Picks the latest submission recorded beside the part logs and turns the frames still to do into
// its commands. Empty when nothing is left to do or no submission was found; unreadable records
// only add warnings.
std::string rerun_text(const Report& report, const std::string& joblog, LogFiles& files,
                       std::vector<std::string>& warnings) {
    if (report.done + report.skipped >= report.frames) return std::string();
    const std::string separators = path_separators();
    const std::string base = joblog.substr(directory_of(joblog, separators).size());
    bool found = false;
    SubmissionRecord latest;
    std::int64_t count = 0;
    for (const std::string& log : report.logs) {
        Shard part;
        if (!is_part_log_name(log.substr(directory_of(log, separators).size()), base, part)) {
            continue;
        }
        const std::string path = submissions_log_name(log);
        std::string text;
        bool exists = false;
        std::string why;
        if (!files.read_file(path, text, exists, why)) {
            std::string warning = "cannot read " + path;
            warning += ": " + why + "; skipped";
            warnings.push_back(std::move(warning));
            continue;
        }
        // A log without a submissions file is ordinary, so it is passed over without a warning.
        if (!exists) continue;
        std::vector<SubmissionRecord> records;
        std::vector<std::size_t> skipped;
        const std::string refused = read_submissions(text, records, skipped);
        if (!refused.empty()) {
            std::string warning = path + " ";
            warning += refused + "; skipped";
            warnings.push_back(std::move(warning));
            continue;
        }
        const std::vector<std::string> lines = skipped_line_warnings(path, skipped);
        warnings.insert(warnings.end(), lines.begin(), lines.end());
        // Only a file's last record competes, and a later start must be strictly greater, so on a
        // tie the log listed first wins.
        if (records.empty() || (found && !(records.back().start > latest.start))) continue;
        found = true;
        latest = records.back();
        // The count comes from the same log as the submission, so that part numbers and task ids
        // refer to the same split.
        count = part.count;
    }
    if (!found) return std::string();
    const PartRuns parts = parts_not_done(report, count);
    if (parts.empty()) return std::string();
    const Submission& submission = latest.submission;
    const Rerun rerun = rerun_commands(submission, count, parts);
    if (!rerun.commands) return "rerun: " + rerun.lines.front() + "\n";
    std::string text = "rerun";
    if (!submission.directory.empty()) text += ", from " + submission.directory;
    text += ":\n";
    for (const std::string& line : rerun.lines) text += "  " + line + "\n";
    return text;
}

}  // namespace pallix
