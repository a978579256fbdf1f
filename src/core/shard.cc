/*
 * Works out which part of a batch a process runs, from a written I/N or from the variables an
 * array engine sets for its task. parse_shard reads the option; for the automatic forms,
 * shard_from_environment takes the first engine in the table whose index variable is set, finds
 * the Range that places its tasks, and turns the task id into a part index by (task - first) /
 * step. shard_bounds gives a part its run of frames, and shard_of_position goes the other way,
 * from a frame's position to its part. The caller's option, shard and task are written only on
 * success.
 */
#include "shard.h"

#include "numbers.h"

namespace pallix {

namespace {

// A whole decimal number from `low` to `high`, or false.
bool read_number(const char* text, std::int64_t low, std::int64_t high, std::int64_t& value) {
    // The number goes through a long long of its own because std::int64_t may be another type, to
    // which the reference parameter could not bind.
    long long read = 0;
    if (!read_whole_number(text, low, high, read)) return false;
    value = read;
    return true;
}

// The tasks of an array's parts: part I is task first + I * step, of
// `count` parts (0: the engine does not tell).
struct Range {
    // The defaults matter: engines that tell only a count leave the first task at 0 and the step
    // at 1.
    std::int64_t first = 0;
    std::int64_t step = 1;
    std::int64_t count = 0;
};

// One engine: the variable that tells a task its id, the lowest id it
// gives, and how its array places the parts (--shard auto).
struct Engine {
    const char* name;
    const char* index;
    // Used only for auto/N, where no range is known and the tasks are taken to run upwards from
    // this id.
    std::int64_t lowest;
    // Sets `range` or `error`.
    bool (*range)(const Environment& environment, Range& range, std::string& error);
};

// A variable read as a number, or an error naming it.
bool number_of(const Environment& environment, const char* name, std::int64_t& value,
               std::string& error) {
    // A null text fails the read below like any bad number, and only then do the two cases get
    // different messages. Values beyond max_shards in either direction are refused too.
    const char* text = environment(name);
    if (read_number(text, -max_shards, max_shards, value)) return true;
    error = text == nullptr ? std::string(name) + " is not set"
                            : std::string(name) + " is '" + text + "', not a number";
    return false;
}

// The range from `first` to `last` by `step`, or an error naming `what`.
bool range_of(std::int64_t first, std::int64_t last, std::int64_t step, const std::string& what,
              Range& range, std::string& error) {
    // Refusing a step below 1 also keeps the division below from dividing by zero.
    if (step < 1 || last < first) {
        error = what + ": no array from " + std::to_string(first) + " to " +
                std::to_string(last) + " by " + std::to_string(step);
        return false;
    }
    // The division rounds down, so a last id that the step does not hit is not counted: 1 to 9 by
    // 3 gives 8 / 3 + 1 = 3 tasks, namely 1, 4 and 7.
    range = Range{first, step, (last - first) / step + 1};
    return true;
}

bool slurm(const Environment& environment, Range& range, std::string& error) {
    std::int64_t min = 0, max = 0, step = 1, count = 0;
    // The step may be missing and then stays 1; the other three variables are required.
    if (!number_of(environment, "SLURM_ARRAY_TASK_MIN", min, error) ||
        !number_of(environment, "SLURM_ARRAY_TASK_MAX", max, error) ||
        !number_of(environment, "SLURM_ARRAY_TASK_COUNT", count, error) ||
        (environment("SLURM_ARRAY_TASK_STEP") != nullptr &&
         !number_of(environment, "SLURM_ARRAY_TASK_STEP", step, error))) {
        error = "Slurm: " + error;
        return false;
    }
    // A list (--array=1,5,7) has no step that places its tasks.
    if (step < 1 || max < min || count != (max - min) / step + 1) {
        error = "Slurm: the array is a list (" + std::to_string(count) + " tasks from " +
                std::to_string(min) + " to " + std::to_string(max) + " by " +
                std::to_string(step) + "), which gives no task its place; use --shard auto/N, " +
                "which runs part T in task T, or a range (--array=A-B or A-B:S)";
        return false;
    }
    range = Range{min, step, count};
    return true;
}

bool grid_engine(const Environment& environment, Range& range, std::string& error) {
    std::int64_t first = 0, last = 0, step = 1;
    // All three variables must be numbers here; a missing step size is an error, unlike with
    // Slurm.
    if (!number_of(environment, "SGE_TASK_FIRST", first, error) ||
        !number_of(environment, "SGE_TASK_LAST", last, error) ||
        !number_of(environment, "SGE_TASK_STEPSIZE", step, error)) {
        error = "Grid Engine: " + error;
        return false;
    }
    return range_of(first, last, step, "Grid Engine", range, error);
}

// From 0, with the count in a variable of its own.
bool counted_from_0(const Environment& environment, const char* count_name, const char* what,
                    Range& range, std::string& error) {
    // The count goes straight into the range, whose first task and step keep their defaults of 0
    // and 1.
    if (!number_of(environment, count_name, range.count, error)) {
        error = std::string(what) + ": " + error;
        return false;
    }
    return true;
}

bool aws_batch(const Environment& e, Range& r, std::string& error) {
    return counted_from_0(e, "AWS_BATCH_JOB_ARRAY_SIZE", "AWS Batch", r, error);
}
bool cloud_batch(const Environment& e, Range& r, std::string& error) {
    return counted_from_0(e, "BATCH_TASK_COUNT", "Google Cloud Batch", r, error);
}

// "A-B:S" or "A-B" (S 1) read into the range's numbers, or false.
bool read_range_text(const std::string& text, std::int64_t& first, std::int64_t& last,
                     std::int64_t& step) {
    // The first '-' after a leading sign ends A.
    const std::size_t dash = text.find('-', 1);
    // Starting the search at the second character lets A be negative: "-5-10" splits into -5 and
    // 10.
    if (dash == std::string::npos) return false;
    const std::size_t colon = text.find(':', dash);
    step = 1;
    // The numbers are stored one by one, so a failure further along can leave `first` already
    // changed; a caller that goes on after false must reset it.
    return read_number(text.substr(0, dash).c_str(), -max_shards, max_shards, first) &&
           read_number(text.substr(dash + 1, colon == std::string::npos ? colon : colon - dash - 1)
                           .c_str(),
                       -max_shards, max_shards, last) &&
           (colon == std::string::npos ||
            read_number(text.substr(colon + 1).c_str(), 1, max_shards, step));
}

// LSF: the end and step where LSB_JOBINDEX_END tells them, the start from
// the job's name ("frames[1-100:2]") when it holds one, else 1.
bool lsf(const Environment& environment, Range& range, std::string& error) {
    // Success with the count left at 0 lets shard_from_environment ask for auto/N in its own
    // message.
    if (environment("LSB_JOBINDEX_END") == nullptr) return true;  // no count
    std::int64_t first = 1, last = 0, step = 1;
    const char* name = environment("LSB_JOBNAME");
    std::int64_t named_last = 0;
    if (name != nullptr) {
        const std::string text = name;
        const std::size_t open = text.rfind('[');
        // The end read from the name is discarded, since LSB_JOBINDEX_END decides it. For
        // "frames[1-100:2]" with an end of 100, the count becomes 99 / 2 + 1 = 50.
        if (open != std::string::npos && text.back() == ']' &&
            !read_range_text(text.substr(open + 1, text.size() - open - 2), first, named_last,
                             step)) {
            // A name that does not parse is no error, but it may have changed these before
            // failing, so the defaults are put back.
            first = 1;
            step = 1;
        }
    }
    // LSB_JOBINDEX_STEP, when set, replaces the step found in the name.
    if (!number_of(environment, "LSB_JOBINDEX_END", last, error) ||
        (environment("LSB_JOBINDEX_STEP") != nullptr &&
         !number_of(environment, "LSB_JOBINDEX_STEP", step, error))) {
        error = "LSF: " + error;
        return false;
    }
    return range_of(first, last, step, "LSF", range, error);
}

// The engines that give no count: auto/N.
bool no_count(const Environment&, Range&, std::string&) { return true; }

// The order is the order of search: when the variables of two engines are set, the earlier entry
// decides.
const Engine engines[] = {
    {"Slurm", "SLURM_ARRAY_TASK_ID", 0, slurm},
    {"Grid Engine", "SGE_TASK_ID", 1, grid_engine},
    {"AWS Batch", "AWS_BATCH_JOB_ARRAY_INDEX", 0, aws_batch},
    {"Google Cloud Batch", "BATCH_TASK_INDEX", 0, cloud_batch},
    {"Kubernetes", "JOB_COMPLETION_INDEX", 0, no_count},
    {"PBS", "PBS_ARRAY_INDEX", 0, no_count},
    {"LSF", "LSB_JOBINDEX", 1, lsf},
    {"Flux", "FLUX_JOB_CC", 0, no_count},
    {"HyperQueue", "HQ_TASK_ID", 0, no_count},
    {"Nomad", "NOMAD_ALLOC_INDEX", 0, no_count},
};

}  // namespace

bool parse_shard(const std::string& text, ShardOption& option, std::string& error) {
    ShardOption read;
    read.given = true;
    const std::size_t slash = text.find('/');
    // Without a slash this is the whole text, as substr takes npos to mean up to the end.
    const std::string first = text.substr(0, slash);
    const std::string second = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    std::int64_t count = 0;
    const bool count_read =
        slash != std::string::npos && read_number(second.c_str(), 1, max_shards, count);
    // A slash with a bad count does not fall back to plain auto: "auto/x" goes on to the error.
    if (first == "auto" && (slash == std::string::npos || count_read)) {
        read.automatic = true;
        // A count of 0 records that plain auto was given, leaving the count to the engine or to
        // array_variable.
        read.shard.count = count;
        option = read;
        return true;
    }
    std::int64_t index = 0;
    // The upper limit depends on the count just read, so 3/4 is accepted and 4/4 is refused.
    if (count_read && read_number(first.c_str(), 0, count - 1, index)) {
        read.shard = Shard{index, count};
        option = read;
        return true;
    }
    error = "I/N (0 <= I < N <= " + std::to_string(max_shards) + "), auto or auto/N";
    return false;
}

void shard_bounds(std::int64_t frames, const Shard& shard, std::int64_t& begin, std::int64_t& end) {
    // index and count are below 2^31 and frames at most 2^32: no product
    // reaches 2^63.
    begin = shard.index * frames / shard.count;
    // This is the formula for the next part's beginning, so neighbouring parts meet without gap or
    // overlap: 10 frames in 3 parts give 0 to 3, 3 to 6 and 6 to 10, each end excluded.
    end = (shard.index + 1) * frames / shard.count;
}

// Inverts shard_bounds and must change together with it. `frames` must be above 0, as it is the
// divisor.
std::int64_t shard_of_position(std::int64_t frames, std::int64_t count, std::int64_t position) {
    // The last part I whose first position, floor(I*n/N), is at most p:
    // I*n < (p+1)*N.
    const std::int64_t part = ((position + 1) * count + frames - 1) / frames - 1;
    // With 10 frames in 3 parts, position 3 gives 21 / 10 - 1 = part 1. The cap matters only for
    // positions at or past `frames`, which go to the last part.
    return part < count ? part : count - 1;
}

// The range comes from array_variable if set, else from auto/N, else from the engine's own
// variables.
bool shard_from_environment(const ShardOption& option, const Environment& environment,
                            Shard& shard, EngineTask& task, std::string& error) {
    // The first engine found settles the outcome: each path past the `continue` returns, so a bad
    // variable is reported and no later engine is tried.
    for (const Engine& engine : engines) {
        const char* index = environment(engine.index);
        // Grid Engine sets its variables to "undefined" outside arrays.
        if (index == nullptr || std::string(index) == "undefined") continue;
        const std::string what = std::string(engine.name) + " (" + engine.index + "=" + index + ")";
        EngineTask found;
        found.engine = engine.name;
        found.variable = engine.index;
        if (!number_of(environment, engine.index, found.task, error)) {
            error.insert(0, std::string(engine.name) + ": ");
            return false;
        }
        Range range;
        const char* placed = environment(array_variable);
        if (placed != nullptr) {
            std::int64_t last = 0;
            // A text without ":S" leaves the step at 1. range_of takes the numbers by value, so it
            // can safely overwrite the range they came from.
            if (!read_range_text(placed, range.first, last, range.step) ||
                !range_of(range.first, last, range.step, array_variable, range, error)) {
                error = std::string(array_variable) + " is '" + placed +
                        "', not the tasks of an array (A-B or A-B:S)";
                return false;
            }
            found.by_range = true;
        } else if (option.shard.count != 0) {
            // With auto/4, an engine that counts from 1 maps tasks 1 to 4 to parts 0 to 3.
            range = Range{engine.lowest, 1, option.shard.count};
        } else {
            if (!engine.range(environment, range, error)) return false;
            if (range.count == 0) {
                error = what + " gives no count of tasks: give it as --shard auto/N";
                return false;
            }
            found.by_range = true;
        }
        // The counts can differ only when array_variable gave the range alongside auto/N; the two
        // must then agree.
        if (option.shard.count != 0 && range.count != option.shard.count) {
            error = what + ": " + array_variable + " counts " + std::to_string(range.count) +
                    " tasks, not " + std::to_string(option.shard.count);
            return false;
        }
        // With first task 1 and step 2, task 4 leaves a remainder of 1 and is refused. A task
        // below the first may pass here, but its negative index is caught below.
        if ((found.task - range.first) % range.step != 0) {
            error = what + ": task " + std::to_string(found.task) + " is not " +
                    std::to_string(range.first) + " plus a multiple of the step " +
                    std::to_string(range.step);
            return false;
        }
        const Shard part{(found.task - range.first) / range.step, range.count};
        if (part.count > max_shards || part.index < 0 || part.index >= part.count) {
            error = what + " is task " + std::to_string(part.index) + " of " +
                    std::to_string(part.count) + ", which is no part (0 to " +
                    std::to_string(part.count - 1) + ")";
            // Only auto/N assumes where the tasks start, so only then does the message add which
            // ids would fit.
            if (!found.by_range) {
                error += ": with auto/N task T runs part T-" + std::to_string(engine.lowest) +
                         ", so the tasks are " + std::to_string(engine.lowest) + " to " +
                         std::to_string(engine.lowest + part.count - 1);
            }
            return false;
        }
        found.first = range.first;
        found.step = range.step;
        shard = part;
        task = found;
        return true;
    }
    // Reached only when each index variable is unset or "undefined"; the message lists them all
    // from the table.
    error = "no array engine found: none of";
    for (const Engine& engine : engines) error += std::string(" ") + engine.index;
    error += " is set";
    return false;
}

}  // namespace pallix
