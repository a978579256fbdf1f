// The spool of a frame's collected output: in memory, then in a temporary
// file, and never short when the file cannot be had, written or read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "memory_files.h"
#include "spool.h"

namespace {

using pallix_test::MemoryFiles;

std::string drained(pallix::Spool& spool, bool& whole, std::string& error) {
    std::string all;
    whole = spool.drain([&all](const std::string& d) { all += d; }, error);
    return all;
}

TEST(Spool, KeepsEverythingInOrderWhateverTheTemporaryFileDoes) {
    const std::string small(1000, 's');
    const std::string big(40000, 'b');
    const struct {
        const char* name;
        bool none;
        std::size_t room;
    } cases[] = {
        {"a file that takes it all", false, SIZE_MAX},
        {"no file to be had", true, SIZE_MAX},
        {"a file that fills at once", false, 0},
        {"a file that fills part way", false, 30000},
        // The failed write leaves a tail after what the spool holds.
        {"a file that fills part way after some writes", false, 45000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFiles files;
        files.no_temps = c.none;
        files.temp_room = c.room;
        pallix::Spool spool(files);
        std::string expected;
        for (int i = 0; i < 5; ++i) {
            const std::string piece = std::to_string(i) + (i % 2 == 0 ? big : small);
            spool.add(piece);
            expected += piece;
        }
        EXPECT_FALSE(spool.empty());
        bool whole = false;
        std::string error;
        EXPECT_EQ(drained(spool, whole, error), expected);
        EXPECT_TRUE(whole) << error;
        EXPECT_TRUE(spool.empty());
        EXPECT_LE(files.temps.size(), 1U);
    }
}

TEST(Spool, SmallOutputNeverTouchesAFile) {
    MemoryFiles files;
    pallix::Spool spool(files);
    spool.add(std::string(pallix::Spool::memory_limit, 'x'));
    EXPECT_EQ(files.temps.size(), 0U);
    spool.add("y");
    EXPECT_EQ(files.temps.size(), 1U);
}

TEST(Spool, OutputThatCannotBeReadBackIsReportedNotSilentlyDropped) {
    MemoryFiles files;
    files.temps_unreadable = true;
    pallix::Spool spool(files);
    spool.add(std::string(100000, 'x'));
    bool whole = true;
    std::string error;
    EXPECT_EQ(drained(spool, whole, error), "");
    EXPECT_FALSE(whole);
    EXPECT_EQ(error, "Input/output error");
}

}  // namespace
