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

TEST(ShardFromEnvironment, EachEngineInItsOwnWords) {
    using Vars = std::map<std::string, std::string>;
    const struct {
        Vars vars;
        const char* option;  // auto or auto/N
        std::int64_t index, count;
        std::string error;  // when refused
    } cases[] = {
        // Slurm: --array=0-3, --array=2-10:3 (MIN 2, MAX 8, STEP 3).
        {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "3"},
          {"SLURM_ARRAY_TASK_STEP", "1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
         "auto", 2, 4, ""},
        {{{"SLURM_ARRAY_TASK_ID", "8"}, {"SLURM_ARRAY_TASK_MIN", "2"}, {"SLURM_ARRAY_TASK_MAX", "8"},
          {"SLURM_ARRAY_TASK_STEP", "3"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
         "auto", 2, 3, ""},
        // Without STEP (older Slurm), the step is 1.
        {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "8"},
          {"SLURM_ARRAY_TASK_COUNT", "8"}},
         "auto", 4, 8, ""},
        // --array=1,5,7: COUNT 3, but MIN..MAX by STEP holds 7.
        {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "7"},
          {"SLURM_ARRAY_TASK_STEP", "1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
         "auto", 0, 0,
         "Slurm: the array is a list (3 tasks from 1 to 7 by 1), which gives no task its place; "
         "use a range (--array=A-B or A-B:S), or --shard I/N"},
        {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "1"}},
         "auto", 0, 0, "Slurm: SLURM_ARRAY_TASK_MAX is not set"},
        {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "3"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         "auto/5", 0, 0, "Slurm (SLURM_ARRAY_TASK_ID=2) counts 4 tasks, not 5"},
        // Grid Engine: -t 2-10:3 gives LAST 10 as written; outside arrays
        // every variable is "undefined".
        {{{"SGE_TASK_ID", "5"}, {"SGE_TASK_FIRST", "2"}, {"SGE_TASK_LAST", "10"},
          {"SGE_TASK_STEPSIZE", "3"}},
         "auto", 1, 3, ""},
        {{{"SGE_TASK_ID", "6"}, {"SGE_TASK_FIRST", "2"}, {"SGE_TASK_LAST", "10"},
          {"SGE_TASK_STEPSIZE", "3"}},
         "auto", 0, 0, "Grid Engine: task 6 is not 2 plus a multiple of the step 3"},
        {{{"SGE_TASK_ID", "undefined"}, {"SGE_TASK_FIRST", "undefined"},
          {"SGE_TASK_LAST", "undefined"}, {"SGE_TASK_STEPSIZE", "undefined"}},
         "auto", 0, 0,
         "no array engine found: none of SLURM_ARRAY_TASK_ID SGE_TASK_ID AWS_BATCH_JOB_ARRAY_INDEX "
         "BATCH_TASK_INDEX JOB_COMPLETION_INDEX PBS_ARRAY_INDEX LSB_JOBINDEX is set"},
        // The batch services count from 0 and give the count.
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "0"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "10"}}, "auto", 0, 10, ""},
        {{{"AWS_BATCH_JOB_ARRAY_INDEX", "10"}, {"AWS_BATCH_JOB_ARRAY_SIZE", "10"}}, "auto", 0, 0,
         "AWS Batch (AWS_BATCH_JOB_ARRAY_INDEX=10) is task 10 of 10, which is no part (0 to 9)"},
        {{{"BATCH_TASK_INDEX", "3"}, {"BATCH_TASK_COUNT", "4"}}, "auto", 3, 4, ""},
        // Kubernetes and PBS count from 0, LSF from 1; none gives a count.
        {{{"JOB_COMPLETION_INDEX", "0"}}, "auto/4", 0, 4, ""},
        {{{"JOB_COMPLETION_INDEX", "0"}}, "auto", 0, 0,
         "Kubernetes (JOB_COMPLETION_INDEX=0) gives no count of tasks: give it as --shard auto/N"},
        {{{"PBS_ARRAY_INDEX", "3"}}, "auto/4", 3, 4, ""},
        {{{"PBS_ARRAY_INDEX", "4"}}, "auto/4", 0, 0,
         "PBS (PBS_ARRAY_INDEX=4) is task 4 of 4, which is no part (0 to 3)"},
        {{{"LSB_JOBINDEX", "1"}}, "auto/4", 0, 4, ""},
        {{{"LSB_JOBINDEX", "4"}}, "auto/4", 3, 4, ""},
        {{{"LSB_JOBINDEX", "x"}}, "auto/4", 0, 0, "LSF: LSB_JOBINDEX is 'x', not a number"},
        // The first engine present is the one read.
        {{{"LSB_JOBINDEX", "2"}, {"SGE_TASK_ID", "1"}, {"SGE_TASK_FIRST", "1"},
          {"SGE_TASK_LAST", "2"}, {"SGE_TASK_STEPSIZE", "1"}},
         "auto", 0, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vars.begin()->first + " " + c.option);
        ShardOption option;
        std::string error;
        ASSERT_TRUE(pallix::parse_shard(c.option, option, error));
        const auto environment = [&c](const char* name) -> const char* {
            const auto found = c.vars.find(name);
            return found == c.vars.end() ? nullptr : found->second.c_str();
        };
        Shard shard;
        const bool ok = pallix::shard_from_environment(option, environment, shard, error);
        EXPECT_EQ(ok, c.error.empty()) << error;
        if (ok) {
            EXPECT_EQ(shard.index, c.index);
            EXPECT_EQ(shard.count, c.count);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

}  // namespace
