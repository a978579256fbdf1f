#include "shard.h"

#include "numbers.h"

namespace pallix {

namespace {

// A whole decimal number from `low` to `high`, or false.
bool read_number(const char* text, std::int64_t low, std::int64_t high, std::int64_t& value) {
    long long read = 0;
    if (!read_whole_number(text, low, high, read)) return false;
    value = read;
    return true;
}

// One engine: the variable that tells a task its index, and how the part
// is found from it.
struct Engine {
    const char* name;
    const char* index;
    // Sets `shard` (its count 0 when the engine gives none) or `error`.
    bool (*read)(const Environment& environment, Shard& shard, std::string& error);
};

// A variable read as a number, or an error naming it.
bool number_of(const Environment& environment, const char* name, std::int64_t& value,
               std::string& error) {
    const char* text = environment(name);
    if (read_number(text, -max_shards, max_shards, value)) return true;
    error = text == nullptr ? std::string(name) + " is not set"
                            : std::string(name) + " is '" + text + "', not a number";
    return false;
}

// From an index counted by `step` from `first`, and a count.
bool stepped(std::int64_t id, std::int64_t first, std::int64_t step, std::int64_t count,
             const char* what, Shard& shard, std::string& error) {
    if (step < 1 || (id - first) % step != 0) {
        error = std::string(what) + ": task " + std::to_string(id) + " is not " +
                std::to_string(first) + " plus a multiple of the step " + std::to_string(step);
        return false;
    }
    shard.index = (id - first) / step;
    shard.count = count;
    return true;
}

bool slurm(const Environment& environment, Shard& shard, std::string& error) {
    std::int64_t id = 0, min = 0, max = 0, step = 1, count = 0;
    if (!number_of(environment, "SLURM_ARRAY_TASK_ID", id, error) ||
        !number_of(environment, "SLURM_ARRAY_TASK_MIN", min, error) ||
        !number_of(environment, "SLURM_ARRAY_TASK_MAX", max, error) ||
        !number_of(environment, "SLURM_ARRAY_TASK_COUNT", count, error)) {
        error = "Slurm: " + error;
        return false;
    }
    if (environment("SLURM_ARRAY_TASK_STEP") != nullptr &&
        !number_of(environment, "SLURM_ARRAY_TASK_STEP", step, error)) {
        error = "Slurm: " + error;
        return false;
    }
    // A list (--array=1,5,7) has no step that places its tasks.
    if (step < 1 || max < min || count != (max - min) / step + 1) {
        error = "Slurm: the array is a list (" + std::to_string(count) + " tasks from " +
                std::to_string(min) + " to " + std::to_string(max) + " by " +
                std::to_string(step) + "), which gives no task its place; use a range " +
                "(--array=A-B or A-B:S), or --shard I/N";
        return false;
    }
    return stepped(id, min, step, count, "Slurm", shard, error);
}

bool grid_engine(const Environment& environment, Shard& shard, std::string& error) {
    std::int64_t id = 0, first = 0, last = 0, step = 1;
    if (!number_of(environment, "SGE_TASK_ID", id, error) ||
        !number_of(environment, "SGE_TASK_FIRST", first, error) ||
        !number_of(environment, "SGE_TASK_LAST", last, error) ||
        !number_of(environment, "SGE_TASK_STEPSIZE", step, error)) {
        error = "Grid Engine: " + error;
        return false;
    }
    if (step < 1 || last < first) {
        error = "Grid Engine: no array from " + std::to_string(first) + " to " +
                std::to_string(last) + " by " + std::to_string(step);
        return false;
    }
    return stepped(id, first, step, (last - first) / step + 1, "Grid Engine", shard, error);
}

// An index from `base` and a count, each in a variable of its own; no
// count variable: the count is left 0, for auto/N to give.
template <std::int64_t base>
bool indexed(const Environment& environment, const char* index, const char* count_name,
             const char* what, Shard& shard, std::string& error) {
    std::int64_t id = 0;
    std::int64_t count = 0;
    if (!number_of(environment, index, id, error) ||
        (count_name != nullptr && !number_of(environment, count_name, count, error))) {
        error = std::string(what) + ": " + error;
        return false;
    }
    shard.index = id - base;
    shard.count = count;
    return true;
}

bool aws_batch(const Environment& e, Shard& s, std::string& error) {
    return indexed<0>(e, "AWS_BATCH_JOB_ARRAY_INDEX", "AWS_BATCH_JOB_ARRAY_SIZE", "AWS Batch", s,
                      error);
}
bool cloud_batch(const Environment& e, Shard& s, std::string& error) {
    return indexed<0>(e, "BATCH_TASK_INDEX", "BATCH_TASK_COUNT", "Google Cloud Batch", s, error);
}
bool kubernetes(const Environment& e, Shard& s, std::string& error) {
    return indexed<0>(e, "JOB_COMPLETION_INDEX", nullptr, "Kubernetes", s, error);
}
bool pbs(const Environment& e, Shard& s, std::string& error) {
    return indexed<0>(e, "PBS_ARRAY_INDEX", nullptr, "PBS", s, error);
}
bool lsf(const Environment& e, Shard& s, std::string& error) {
    return indexed<1>(e, "LSB_JOBINDEX", nullptr, "LSF", s, error);
}

const Engine engines[] = {
    {"Slurm", "SLURM_ARRAY_TASK_ID", slurm},
    {"Grid Engine", "SGE_TASK_ID", grid_engine},
    {"AWS Batch", "AWS_BATCH_JOB_ARRAY_INDEX", aws_batch},
    {"Google Cloud Batch", "BATCH_TASK_INDEX", cloud_batch},
    {"Kubernetes", "JOB_COMPLETION_INDEX", kubernetes},
    {"PBS", "PBS_ARRAY_INDEX", pbs},
    {"LSF", "LSB_JOBINDEX", lsf},
};

}  // namespace

bool parse_shard(const std::string& text, ShardOption& option, std::string& error) {
    ShardOption read;
    read.given = true;
    const std::size_t slash = text.find('/');
    const std::string first = text.substr(0, slash);
    const std::string second = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    std::int64_t count = 0;
    const bool count_read =
        slash != std::string::npos && read_number(second.c_str(), 1, max_shards, count);
    if (first == "auto" && (slash == std::string::npos || count_read)) {
        read.automatic = true;
        read.shard.count = count;
        option = read;
        return true;
    }
    std::int64_t index = 0;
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
    end = (shard.index + 1) * frames / shard.count;
}

bool shard_from_environment(const ShardOption& option, const Environment& environment,
                            Shard& shard, std::string& error) {
    for (const Engine& engine : engines) {
        const char* index = environment(engine.index);
        // Grid Engine sets its variables to "undefined" outside arrays.
        if (index == nullptr || std::string(index) == "undefined") continue;
        Shard found;
        if (!engine.read(environment, found, error)) return false;
        const std::string what = std::string(engine.name) + " (" + engine.index + "=" + index + ")";
        if (found.count == 0) {
            if (option.shard.count == 0) {
                error = what + " gives no count of tasks: give it as --shard auto/N";
                return false;
            }
            found.count = option.shard.count;
        } else if (option.shard.count != 0 && option.shard.count != found.count) {
            error = what + " counts " + std::to_string(found.count) + " tasks, not " +
                    std::to_string(option.shard.count);
            return false;
        }
        if (found.count < 1 || found.count > max_shards || found.index < 0 ||
            found.index >= found.count) {
            error = what + " is task " + std::to_string(found.index) + " of " +
                    std::to_string(found.count) + ", which is no part (0 to " +
                    std::to_string(found.count - 1) + ")";
            return false;
        }
        shard = found;
        return true;
    }
    error = "no array engine found: none of";
    for (const Engine& engine : engines) error += std::string(" ") + engine.index;
    error += " is set";
    return false;
}

}  // namespace pallix
