// Shards: the split of a set's frames into parts, --shard's value, and the
// part each array engine's variables give.
#include "shard.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using pallix::Shard;
using pallix::ShardOption;

TEST(ShardBounds, PartsAreContiguousDisjointInOrderAndAlmostEqual) {
    for (const std::int64_t n : {0LL, 1LL, 2LL, 3LL, 7LL, 40LL, 100LL, 1001LL, 4294967296LL}) {
        for (const std::int64_t count : {1LL, 2LL, 3LL, 4LL, 7LL, 40LL, 41LL, 1000LL, 2147483647LL}) {
            SCOPED_TRACE(std::to_string(n) + " frames in " + std::to_string(count));
            std::int64_t expected_begin = 0;
            std::int64_t smallest = n;
            std::int64_t largest = 0;
            // Every part for small counts; the first, the last and a few
            // between for large ones.
            for (std::int64_t i = 0; i < count; i = count <= 1000 ? i + 1 : i * 7 + 1) {
                std::int64_t begin = -1;
                std::int64_t end = -1;
                pallix::shard_bounds(n, Shard{i, count}, begin, end);
                if (count <= 1000) {
                    EXPECT_EQ(begin, expected_begin) << i;
                }
                EXPECT_LE(begin, end);
                smallest = std::min(smallest, end - begin);
                largest = std::max(largest, end - begin);
                expected_begin = end;
            }
            std::int64_t begin = 0;
            std::int64_t end = 0;
            pallix::shard_bounds(n, Shard{count - 1, count}, begin, end);
            EXPECT_EQ(end, n);  // the last part ends with the set
            if (count <= 1000) {
                EXPECT_EQ(expected_begin, n);
            }
            EXPECT_LE(largest - smallest, 1);
        }
    }
}

TEST(ParseShard, TakesIOfNAutoAndAutoOfN) {
    const struct {
        const char* text;
        bool ok;
        bool automatic;
        std::int64_t index, count;
    } cases[] = {
        {"0/1", true, false, 0, 1},
        {"2/4", true, false, 2, 4},
        {"2146483646/2147483647", true, false, 2146483646, 2147483647},
        {"auto", true, true, 0, 0},
        {"auto/16", true, true, 0, 16},
        {"4/4", false, false, 0, 0},
        {"-1/4", false, false, 0, 0},
        {"1/0", false, false, 0, 0},
        {"1", false, false, 0, 0},
        {"1/", false, false, 0, 0},
        {"/4", false, false, 0, 0},
        {"a/4", false, false, 0, 0},
        {"1/4x", false, false, 0, 0},
        {"auto/0", false, false, 0, 0},
        {"auto/", false, false, 0, 0},
        {"automatic", false, false, 0, 0},
        {"1/2147483648", false, false, 0, 0},
        {"", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ShardOption option;
        std::string error;
        ASSERT_EQ(pallix::parse_shard(c.text, option, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(error, "I/N (0 <= I < N <= 2147483647), auto or auto/N");
            continue;
        }
        EXPECT_TRUE(option.given);
        EXPECT_EQ(option.automatic, c.automatic);
        EXPECT_EQ(option.shard.index, c.index);
        EXPECT_EQ(option.shard.count, c.count);
    }
}

TEST(ShardOfPosition, IsThePartWhoseBoundsHoldIt) {
    for (const std::int64_t n : {1LL, 2LL, 3LL, 7LL, 40LL, 1001LL}) {
        for (const std::int64_t count : {1LL, 2LL, 3LL, 4LL, 7LL, 40LL, 41LL, 1000LL}) {
            for (std::int64_t i = 0; i < count; ++i) {
                std::int64_t begin = 0;
                std::int64_t end = 0;
                pallix::shard_bounds(n, Shard{i, count}, begin, end);
                for (std::int64_t p = begin; p < end; ++p) {
                    ASSERT_EQ(pallix::shard_of_position(n, count, p), i)
                        << n << " frames, " << count << " parts, position " << p;
                }
            }
        }
    }
}

// The variables of one task: Slurm's for --array=A-B:S or a list, and a
// rerun of one task (--array=3, which Slurm tells as the range 3-3).
using Vars = std::map<std::string, std::string>;
Vars slurm(const char* id, const char* min, const char* max, const char* step, const char* count) {
    return {{"SLURM_ARRAY_TASK_ID", id}, {"SLURM_ARRAY_TASK_MIN", min},
            {"SLURM_ARRAY_TASK_MAX", max}, {"SLURM_ARRAY_TASK_STEP", step},
            {"SLURM_ARRAY_TASK_COUNT", count}};
}
Vars grid_engine(const char* id, const char* first, const char* last, const char* step) {
    return {{"SGE_TASK_ID", id}, {"SGE_TASK_FIRST", first}, {"SGE_TASK_LAST", last},
            {"SGE_TASK_STEPSIZE", step}};
}
Vars with(Vars vars, const Vars& more) {
    for (const auto& [name, value] : more) vars[name] = value;
    return vars;
}

TEST(ShardFromEnvironment, EachEngineInItsOwnWords) {
    const std::string no_part = ", which is no part (0 to 3)";
    const struct {
        Vars vars;
        const char* option;  // auto or auto/N
        std::int64_t index, count;
        std::string error;  // when refused
        std::int64_t first = 0, step = 1;  // the tasks of the parts, when placed
        bool by_range = false;
    } cases[] = {
        // Slurm, auto: --array=0-3, --array=2-10:3 (MIN 2, MAX 8, STEP 3).
        {slurm("2", "0", "3", "1", "4"), "auto", 2, 4, "", 0, 1, true},
        {slurm("8", "2", "8", "3", "3"), "auto", 2, 3, "", 2, 3, true},
        // Without STEP (older Slurm), the step is 1.
        {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"},
          {"SLURM_ARRAY_TASK_COUNT", "8"}},
         "auto", 4, 8, "", 1, 1, true},
        // --array=1,5,7: COUNT 3, but MIN..MAX by STEP holds 7.
        {slurm("5", "1", "7", "1", "3"), "auto", 0, 0,
         "Slurm: the array is a list (3 tasks from 1 to 7 by 1), which gives no task its place; "
         "use --shard auto/N, which runs part T in task T, or a range (--array=A-B or A-B:S)"},
        {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "1"}},
         "auto", 0, 0, "Slurm: SLURM_ARRAY_TASK_MAX is not set"},
        // Slurm, auto/N: the task id is the part, for a range, a list, a
        // step and a rerun of one task alike; the engine's count is not
        // the parts'.
        {slurm("2", "0", "3", "1", "4"), "auto/4", 2, 4, ""},
        {slurm("7", "3", "12", "1", "3"), "auto/16", 7, 16, ""},
        {slurm("8", "2", "8", "3", "3"), "auto/9", 8, 9, ""},
        {slurm("3", "3", "3", "1", "1"), "auto/4", 3, 4, ""},
        {slurm("0", "0", "0", "1", "1"), "auto/1", 0, 1, ""},
        {slurm("4", "1", "4", "1", "4"), "auto/4", 0, 0,
         "Slurm (SLURM_ARRAY_TASK_ID=4) is task 4 of 4" + no_part +
             ": with auto/N task T runs part T-0, so the tasks are 0 to 3"},
        // A rerun told where the array placed its parts.
        {with(slurm("5", "5", "5", "1", "1"), {{"PALLIX_ARRAY", "2-10:3"}}), "auto", 1, 3, "", 2, 3,
         true},
        {with(slurm("5", "5", "5", "1", "1"), {{"PALLIX_ARRAY", "2-10:3"}}), "auto/3", 1, 3, "", 2, 3,
         true},
        {with(slurm("5", "5", "5", "1", "1"), {{"PALLIX_ARRAY", "1-8"}}), "auto", 4, 8, "", 1, 1, true},
        {with(slurm("5", "5", "5", "1", "1"), {{"PALLIX_ARRAY", "2-10:3"}}), "auto/4", 0, 0,
         "Slurm (SLURM_ARRAY_TASK_ID=5): PALLIX_ARRAY counts 3 tasks, not 4"},
        {with(slurm("6", "6", "6", "1", "1"), {{"PALLIX_ARRAY", "2-10:3"}}), "auto", 0, 0,
         "Slurm (SLURM_ARRAY_TASK_ID=6): task 6 is not 2 plus a multiple of the step 3"},
        {with(slurm("5", "5", "5", "1", "1"), {{"PALLIX_ARRAY", "10-2"}}), "auto", 0, 0,
         "PALLIX_ARRAY is '10-2', not the tasks of an array (A-B or A-B:S)"},
        {with(slurm("5", "5", "5", "1", "1"), {{"PALLIX_ARRAY", "1,5"}}), "auto", 0, 0,
         "PALLIX_ARRAY is '1,5', not the tasks of an array (A-B or A-B:S)"},
        // Grid Engine, auto: -t 2-10:3 gives LAST 10 as written; outside
        // arrays every variable is "undefined".
        {grid_engine("5", "2", "10", "3"), "auto", 1, 3, "", 2, 3, true},
        {grid_engine("6", "2", "10", "3"), "auto", 0, 0,
         "Grid Engine (SGE_TASK_ID=6): task 6 is not 2 plus a multiple of the step 3"},
        {grid_engine("undefined", "undefined", "undefined", "undefined"), "auto", 0, 0,
         "no array engine found: none of SLURM_ARRAY_TASK_ID SGE_TASK_ID AWS_BATCH_JOB_ARRAY_INDEX "
         "BATCH_TASK_INDEX JOB_COMPLETION_INDEX PBS_ARRAY_INDEX LSB_JOBINDEX FLUX_JOB_CC HQ_TASK_ID "
         "NOMAD_ALLOC_INDEX is set"},
        // Grid Engine, auto/N: from 1; a rerun of -t 4-4 runs part 3.
        {grid_engine("1", "1", "4", "1"), "auto/4", 0, 4, "", 1, 1},
        {grid_engine("4", "4", "4", "1"), "auto/4", 3, 4, "", 1, 1},
        {grid_engine("5", "2", "10", "3"), "auto/4", 0, 0,
         "Grid Engine (SGE_TASK_ID=5) is task 4 of 4" + no_part +
             ": with auto/N task T runs part T-1, so the tasks are 1 to 4"},
        {with(grid_engine("4", "4", "4", "1"), {{"PALLIX_ARRAY", "1-4"}}), "auto", 3, 4, "", 1, 1, true},
        // The batch services count from 0 and give the count, which auto/N
        // does not hold them to.
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "0"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "10"}}, "auto", 0, 10, "",
         0, 1, true},
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "10"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "10"}}, "auto", 0, 0,
         "AWS Batch (AWS_BATCH_JOB_ARRAY_INDEX=10) is task 10 of 10, which is no part (0 to 9)"},
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "1"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "2"}}, "auto/4", 1, 4, ""},
        {{{"BATCH_TASK_INDEX", "3"}, {"BATCH_TASK_COUNT", "4"}}, "auto", 3, 4, "", 0, 1, true},
        {{{"BATCH_TASK_INDEX", "3"}}, "auto", 0, 0,
         "Google Cloud Batch: BATCH_TASK_COUNT is not set"},
        {{{"BATCH_TASK_INDEX", "3"}}, "auto/8", 3, 8, ""},
        // Kubernetes, PBS, Flux, HyperQueue and Nomad count from 0, LSF
        // from 1; none but LSF gives a count.
        {{{"JOB_COMPLETION_INDEX", "0"}}, "auto/4", 0, 4, ""},
        {{{"JOB_COMPLETION_INDEX", "0"}}, "auto", 0, 0,
         "Kubernetes (JOB_COMPLETION_INDEX=0) gives no count of tasks: give it as --shard auto/N"},
        {{{"PBS_ARRAY_INDEX", "3"}}, "auto/4", 3, 4, ""},
        {{{"PBS_ARRAY_INDEX", "4"}}, "auto/4", 0, 0,
         "PBS (PBS_ARRAY_INDEX=4) is task 4 of 4" + no_part +
             ": with auto/N task T runs part T-0, so the tasks are 0 to 3"},
        {{{"FLUX_JOB_CC", "2"}}, "auto/4", 2, 4, ""},
        {{{"FLUX_JOB_CC", "2"}}, "auto", 0, 0,
         "Flux (FLUX_JOB_CC=2) gives no count of tasks: give it as --shard auto/N"},
        {{{"HQ_TASK_ID", "3"}}, "auto/4", 3, 4, ""},
        {{{"NOMAD_ALLOC_INDEX", "0"}}, "auto/2", 0, 2, ""},
        {{{"NOMAD_ALLOC_INDEX", "x"}}, "auto/2", 0, 0, "Nomad: NOMAD_ALLOC_INDEX is 'x', not a number"},
        // LSF: auto/N from 1; auto with LSB_JOBINDEX_END and _STEP, from
        // the start in the job's name ("frames[2-10:4]"), else 1.
        {{{"LSB_JOBINDEX", "1"}}, "auto/4", 0, 4, "", 1, 1},
        {{{"LSB_JOBINDEX", "4"}}, "auto/4", 3, 4, "", 1, 1},
        {{{"LSB_JOBINDEX", "x"}}, "auto/4", 0, 0, "LSF: LSB_JOBINDEX is 'x', not a number"},
        {{{"LSB_JOBINDEX", "2"}}, "auto", 0, 0,
         "LSF (LSB_JOBINDEX=2) gives no count of tasks: give it as --shard auto/N"},
        {{{"LSB_JOBINDEX", "3"}, {"LSB_JOBINDEX_END", "8"}}, "auto", 2, 8, "", 1, 1, true},
        {{{"LSB_JOBINDEX", "6"}, {"LSB_JOBINDEX_END", "10"}, {"LSB_JOBINDEX_STEP", "4"},
          {"LSB_JOBNAME", "frames[2-10:4]"}},
         "auto", 1, 3, "", 2, 4, true},
        {{{"LSB_JOBINDEX", "7"}, {"LSB_JOBINDEX_END", "9"}, {"LSB_JOBINDEX_STEP", "2"},
          {"LSB_JOBNAME", "frames[7]"}},
         "auto", 3, 5, "", 1, 2, true},
        {{{"LSB_JOBINDEX", "6"}, {"LSB_JOBINDEX_END", "10"}, {"LSB_JOBINDEX_STEP", "2"},
          {"LSB_JOBNAME", "frames[2-10]"}},
         "auto", 2, 5, "", 2, 2, true},
        {{{"LSB_JOBINDEX", "6"}, {"LSB_JOBINDEX_END", "10"}, {"LSB_JOBNAME", "frames[2-10]"}},
         "auto/8", 5, 8, "", 1, 1},
        // The first engine present is the one read.
        {with(grid_engine("1", "1", "2", "1"), {{"LSB_JOBINDEX", "2"}}), "auto", 0, 2, "", 1, 1, true},
    };
    for (const auto& c : cases) {
        std::string vars;
        for (const auto& [name, value] : c.vars) vars += name + "=" + value + " ";
        SCOPED_TRACE(vars + c.option);
        ShardOption option;
        std::string error;
        ASSERT_TRUE(pallix::parse_shard(c.option, option, error));
        const auto environment = [&c](const char* name) -> const char* {
            const auto found = c.vars.find(name);
            return found == c.vars.end() ? nullptr : found->second.c_str();
        };
        Shard shard;
        pallix::EngineTask task;
        const bool ok = pallix::shard_from_environment(option, environment, shard, task, error);
        EXPECT_EQ(ok, c.error.empty()) << error;
        if (ok) {
            EXPECT_EQ(shard.index, c.index);
            EXPECT_EQ(shard.count, c.count);
            EXPECT_EQ(task.first, c.first);
            EXPECT_EQ(task.step, c.step);
            EXPECT_EQ(task.by_range, c.by_range);
            EXPECT_EQ(task.first + shard.index * task.step, task.task);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

}  // namespace
