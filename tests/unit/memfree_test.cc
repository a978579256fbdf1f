// --memfree: the decisions over a reading, the sizes shown, and the
// memory available read from /proc and the control groups' files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "machine.h"
#include "memfree.h"

namespace {

// Checks the reckoning behind --memfree from the inside out. Table tests first feed made-up
// readings, byte counts and file texts straight to the functions that judge, print and parse them.
// The fixture tests then build a small directory tree under /tmp and have memory_available_under
// find its way through it, from /proc to the control groups' files. That last test is one
// sequence: each stage overwrites some files and keeps the rest, so its stages depend on their
// order.
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// Each recent start is reckoned as taking the full --memfree amount: with 3M available, two starts
// leave 1M, which is just enough, and three leave nothing. Ending the youngest needs less than
// half the amount, more than one job running, and no job ended within the last settle time.
TEST(MemfreeVerdict, StartsWhileThereIsRoomAndEndsTheYoungestBelowHalf) {
    struct Case {
        const char* what;
        pallix::MemoryLook look;
        // Both can be false: from half the amount up to just under the whole, nothing starts and
        // nothing is ended.
        bool start;
        bool end_youngest;
    };
    // --memfree 1M throughout.
    const Case cases[] = {
        {"enough", {true, 3 * mib, 0, -1, 2}, true, false},
        {"exactly enough", {true, mib, 0, -1, 2}, true, false},
        {"one byte short", {true, mib - 1, 0, -1, 2}, false, false},
        {"two recent starts reckoned in", {true, 3 * mib, 2, -1, 2}, true, false},
        {"three recent starts: no room", {true, 3 * mib, 3, -1, 2}, false, false},
        {"below half", {true, mib / 2 - 1, 0, -1, 2}, false, true},
        {"at half", {true, mib / 2, 0, -1, 2}, false, false},
        {"below half, the last one running", {true, 100, 0, -1, 1}, false, false},
        {"below half, one ended just now", {true, 100, 0, 0.5, 3}, false, false},
        {"below half, one ended a settle ago", {true, 100, 0, 1.0, 3}, false, true},
        {"not known", {false, 0, 5, -1, 3}, true, false},
    };
    for (const Case& c : cases) {
        const pallix::MemoryVerdict verdict = pallix::memory_verdict(mib, c.look);
        EXPECT_EQ(verdict.start, c.start) << c.what;
        EXPECT_EQ(verdict.end_youngest, c.end_youngest) << c.what;
    }
}

TEST(MemfreeVerdict, SizesAreShownInPowersOf1024RoundedDown) {
    // The odd `+ 1` makes up for integer division: mib / 10 drops a fraction, so without it the
    // value would lie just under 2.1M and show as 2.0M.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0k"},
        {900 * 1024, "900k"},
        {2 * mib + mib / 10 + 1, "2.1M"},
        {2 * mib - 1, "1.9M"},
        {512 * mib, "512M"},
        {(std::uint64_t{21} << 30) / 10 + 1, "2.1G"},
        {std::uint64_t{12} << 30, "12G"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(pallix::memory_text(bytes), text) << bytes;
}

TEST(MemoryAvailable, ReadFromMeminfoAndEitherVersionOfControlGroups) {
    std::uint64_t bytes = 0;
    EXPECT_TRUE(pallix::meminfo_available(
        "MemTotal:       16000000 kB\nMemFree:         100 kB\nMemAvailable:    8000 kB\n", bytes));
    EXPECT_EQ(bytes, 8000U * 1024);
    // MemFree does not stand in for a missing MemAvailable.
    EXPECT_FALSE(pallix::meminfo_available("MemTotal: 16000000 kB\nMemFree: 100 kB\n", bytes));
    EXPECT_FALSE(pallix::meminfo_available("MemAvailable: lots\n", bytes));

    const struct {
        const char* limit;
        const char* used;
        bool v2;
        bool limited;
        // Compared only when `limited` is true; the 0 in the other rows is a filler.
        std::uint64_t left;
    } cases[] = {
        {"1073741824\n", "73741824\n", true, true, 1000000000},
        {"max\n", "73741824\n", true, false, 0},
        {"100\n", "200\n", true, true, 0},  // over the limit: nothing left
        {"", "", true, false, 0},
        {"1073741824\n", "73741824\n", false, true, 1000000000},
        {"9223372036854771712\n", "5000\n", false, false, 0},  // v1's none
        {"1000\n", "junk\n", false, false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t left = 0;
        const bool limited = c.v2 ? pallix::cgroup2_memory_left(c.limit, c.used, left)
                                  : pallix::cgroup1_memory_left(c.limit, c.used, left);
        EXPECT_EQ(limited, c.limited) << c.limit << c.used;
        if (limited) {
            EXPECT_EQ(left, c.left) << c.limit << c.used;
        }
    }
}

// A root with /proc and control group files of the test's making.
class MemoryRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/pallix-memory.XXXXXX";
        // mkdtemp writes the name it made into the array, so it must be writable. On failure root_
        // stays empty and the test body does not run.
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Replaces a file that is already there. The unnamed stream closes at the end of its
    // statement, so the text can be read straight after.
    void put(const std::string& name, const std::string& text) const {
        const std::filesystem::path path = root_ + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    std::string root_;
};

TEST_F(MemoryRoot, TheTightestOfTheSystemAndEveryGroupAboveCounts) {
    put("proc/meminfo", "MemAvailable:    8388608 kB\n");  // 8G
    // cgroup v2: the job's group has 3G left, its parent 1G, the root none.
    put("proc/self/mountinfo",
        "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n"
        "31 25 0:27 / /v1/memory rw - cgroup cgroup rw,memory\n");
    put("proc/self/cgroup", "0::/batch/job\n");
    put("sys/fs/cgroup/batch/job/memory.max", "4294967296\n");
    put("sys/fs/cgroup/batch/job/memory.current", "1073741824\n");
    put("sys/fs/cgroup/batch/memory.max", "2147483648\n");
    put("sys/fs/cgroup/batch/memory.current", "1073741824\n");
    std::uint64_t bytes = 0;
    ASSERT_TRUE(pallix::memory_available_under(root_, bytes));
    // The least of 8G for the system, 4G - 1G = 3G for the job and 2G - 1G = 1G for its parent.
    EXPECT_EQ(bytes, std::uint64_t{1} << 30);

    // The parent without a limit: the job's 3G.
    put("sys/fs/cgroup/batch/memory.max", "max\n");
    ASSERT_TRUE(pallix::memory_available_under(root_, bytes));
    EXPECT_EQ(bytes, std::uint64_t{3} << 30);

    // cgroup v1's memory controller, with 512M left.
    put("proc/self/cgroup", "5:memory:/slurm/job_7\n0::/\n");
    put("v1/memory/slurm/job_7/memory.limit_in_bytes", "1073741824\n");
    put("v1/memory/slurm/job_7/memory.usage_in_bytes", "536870912\n");
    // The parent has v1's number for no limit, so only the job's own 1G - 512M counts.
    put("v1/memory/slurm/memory.limit_in_bytes", "9223372036854771712\n");
    put("v1/memory/slurm/memory.usage_in_bytes", "536870912\n");
    ASSERT_TRUE(pallix::memory_available_under(root_, bytes));
    EXPECT_EQ(bytes, std::uint64_t{512} << 20);

    // In a container whose mount shows its own group at the mount point.
    put("proc/self/mountinfo",
        "31 25 0:27 /docker/abc /v1/memory rw - cgroup cgroup rw,memory\n");
    // The group's path equals the mount's root, /docker/abc, so its files are those directly in
    // /v1/memory: 256M - 64M = 192M.
    put("proc/self/cgroup", "5:memory:/docker/abc\n");
    put("v1/memory/memory.limit_in_bytes", "268435456\n");
    put("v1/memory/memory.usage_in_bytes", "67108864\n");
    ASSERT_TRUE(pallix::memory_available_under(root_, bytes));
    EXPECT_EQ(bytes, std::uint64_t{192} << 20);

    // No group limited: the system's own.
    put("proc/self/cgroup", "0::/\n");
    // The v1 files with 192M left are still there, but no memory line leads to them now.
    ASSERT_TRUE(pallix::memory_available_under(root_, bytes));
    EXPECT_EQ(bytes, std::uint64_t{8} << 30);

    // Nothing to read at all: not known.
    std::filesystem::remove_all(root_ + "/proc");
    // The control groups' files remain; without /proc nothing points to them.
    EXPECT_FALSE(pallix::memory_available_under(root_, bytes));
}

}  // namespace
