// The CPU quota of a control group, read from its files.
#include <gtest/gtest.h>

#include "machine.h"

namespace {

TEST(CpuQuota, ReadFromEitherVersionOfControlGroups) {
    struct Case {
        const char* cpu_max;
        double cores;
    };
    const Case v2[] = {
        {"150000 100000\n", 1.5}, {"max 100000\n", 0}, {"200000 100000", 2},
        {"50000 100000\n", 0.5},  {"", 0},             {"0 100000\n", 0},
        {"100000 0\n", 0},        {"junk\n", 0},
    };
    for (const Case& c : v2) EXPECT_DOUBLE_EQ(pallix::cpu_max_quota(c.cpu_max), c.cores) << c.cpu_max;
    struct V1 {
        const char* quota;
        const char* period;
        double cores;
    };
    const V1 v1[] = {
        {"-1\n", "100000\n", 0}, {"250000\n", "100000\n", 2.5}, {"", "", 0}, {"100000", "0", 0},
    };
    for (const V1& c : v1) {
        EXPECT_DOUBLE_EQ(pallix::cfs_quota(c.quota, c.period), c.cores) << c.quota << c.period;
    }
}

}  // namespace
