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

// Runs of consecutive values of `values` (sorted): first and last of each.
std::vector<std::pair<std::int64_t, std::int64_t>> runs_of(const std::vector<std::int64_t>& values,
                                                           std::int64_t step) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (const std::int64_t v : values) {
        if (!runs.empty() && runs.back().second + step == v) {
            runs.back().second = v;
        } else {
            runs.emplace_back(v, v);
        }
    }
    return runs;
}

std::string words_line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) line += ' ';
        line += sh_quote(word);
    }
    return line;
}

std::string list_text(const std::vector<std::int64_t>& values) {
    std::string text;
    for (const std::int64_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

}  // namespace

std::vector<std::int64_t> parts_not_done(const Report& report, std::int64_t count) {
    std::vector<std::int64_t> parts;
    const std::int64_t frames = report.frames;
    if (frames == 0 || count < 1) return parts;
    std::int64_t at = 0;  // the place of the stretch's first frame in the set
    report.walk([&](const FrameItem& stretch, FrameState state, const FrameRecord*) {
        const std::int64_t n = stretch.count();
        if (state == FrameState::failed || state == FrameState::not_run) {
            const std::int64_t first = shard_of_position(frames, count, at);
            const std::int64_t last = shard_of_position(frames, count, at + n - 1);
            for (std::int64_t part = parts.empty() ? first : std::max(first, parts.back() + 1);
                 part <= last; ++part) {
                parts.push_back(part);
            }
        }
        at += n;
        return true;
    });
    return parts;
}

std::string slurm_array(const std::vector<std::int64_t>& tasks) {
    std::string text;
    for (const auto& [first, last] : runs_of(tasks, 1)) {
        if (!text.empty()) text += ',';
        text += std::to_string(first);
        if (last != first) text += "-" + std::to_string(last);
    }
    return text;
}

std::vector<std::string> grid_engine_ranges(const std::vector<std::int64_t>& tasks,
                                            std::int64_t step) {
    std::vector<std::string> ranges;
    for (const auto& [first, last] : runs_of(tasks, step)) {
        std::string range = std::to_string(first) + "-" + std::to_string(last);
        if (last != first && step != 1) range += ":" + std::to_string(step);
        ranges.push_back(range);
    }
    return ranges;
}

Rerun rerun_commands(const Submission& submission, std::int64_t count,
                     const std::vector<std::int64_t>& parts) {
    const EngineTask& task = submission.task;
    std::vector<std::int64_t> tasks(parts.size());
    std::transform(parts.begin(), parts.end(), tasks.begin(),
                   [&task](std::int64_t part) { return task.first + part * task.step; });
    // The array's range, for tasks that are not placed by their id alone.
    std::string range = std::to_string(task.first) + "-" +
                        std::to_string(task.first + (count - 1) * task.step);
    if (task.step != 1) range += ":" + std::to_string(task.step);
    const std::string placed = std::string(array_variable) + "=" + range;
    std::vector<std::string> script = submission.options;
    script.push_back(submission.script);
    script.insert(script.end(), submission.arguments.begin(), submission.arguments.end());
    const bool slurm = task.engine == "Slurm";
    const bool grid_engine = task.engine == "Grid Engine";
    if (submission.script.empty() || (!slurm && !grid_engine)) {
        return {false,
                {"the parts " + list_text(parts) + " of " + std::to_string(count) + ", " +
                 task.engine + "'s tasks " + list_text(tasks) +
                 (task.by_range ? " with " + placed : "") + " (the submission is not recorded)"}};
    }
    Rerun rerun;
    std::vector<std::string>& lines = rerun.lines;
    if (slurm) {
        std::vector<std::string> words{"sbatch", "--array=" + slurm_array(tasks)};
        if (task.by_range) words.push_back("--export=ALL," + placed);
        words.insert(words.end(), script.begin(), script.end());
        lines.push_back(words_line(words));
    } else {
        for (const std::string& ids : grid_engine_ranges(tasks, task.step)) {
            std::vector<std::string> words{"qsub", "-t", ids};
            if (task.by_range) words.insert(words.end(), {"-v", placed});
            words.insert(words.end(), script.begin(), script.end());
            lines.push_back(words_line(words));
        }
    }
    return rerun;
}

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
        if (records.empty() || (found && !(records.back().start > latest.start))) continue;
        found = true;
        latest = records.back();
        count = part.count;
    }
    if (!found) return std::string();
    const std::vector<std::int64_t> parts = parts_not_done(report, count);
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
