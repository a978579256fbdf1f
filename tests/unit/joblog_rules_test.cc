// The job log's rules, as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules.h"

namespace {

using pallix::Done;
using pallix::Resume;
using pallix::Seen;

TEST(JobLogRules, WhichRecordOfAFrameDecides) {
    struct Case {
        const char* name;
        Seen next;
        Seen known;
        bool decides;
    };
    const Case cases[] = {
        {"a later line of the same log, of another command line", {0, false, 1}, {0, true, 9}, true},
        {"a later line of the same log, ended earlier", {0, true, 1}, {0, true, 9}, true},
        {"this command line's over another's, ended earlier", {1, true, 1}, {0, false, 9}, true},
        {"another command line's never over this one's", {1, false, 9}, {0, true, 1}, false},
        {"of the same command line, the one that ended later", {1, true, 9}, {0, true, 1}, true},
        {"of the same command line, not one that ended earlier", {1, true, 1}, {0, true, 9}, false},
        {"ended at the same time: the one read later", {1, false, 5}, {0, false, 5}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pallix::decides_over(c.next, c.known), c.decides) << c.name;
    }
}

TEST(JobLogRules, WhenAFrameIsDoneForAResume) {
    struct Case {
        Resume resume;
        bool has_record;
        bool succeeded;
        bool this_line;
        Done done;
    };
    const Case cases[] = {
        {Resume::none, true, true, true, Done::no},
        {Resume::all, false, false, false, Done::no},
        {Resume::all, true, false, true, Done::yes},
        {Resume::all, true, true, false, Done::by_another_command},
        {Resume::failed, true, true, true, Done::yes},
        {Resume::failed, true, false, true, Done::no},
        {Resume::failed, true, false, false, Done::no},
        {Resume::failed, true, true, false, Done::by_another_command},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pallix::done_for(c.resume, c.has_record, c.succeeded, c.this_line), c.done)
            << static_cast<int>(c.resume) << c.has_record << c.succeeded << c.this_line;
    }
}

TEST(JobLogRules, APartsLogNameIsReadBackAsItWasWritten) {
    EXPECT_EQ(pallix::part_log_name("logs/jobs.log", {3, 8}), "logs/jobs.log.3-of-8");
    struct Case {
        const char* name;
        bool part;
        std::int64_t index;
        std::int64_t count;
    };
    const Case cases[] = {
        {"jobs.log.3-of-8", true, 3, 8},
        {"jobs.log.0-of-1", true, 0, 1},
        {"jobs.log.2147483646-of-2147483647", true, 2147483646, 2147483647},
        {"jobs.log.8-of-8", false, 0, 0},
        {"jobs.log.-1-of-8", false, 0, 0},
        {"jobs.log.+1-of-8", false, 0, 0},
        {"jobs.log.x-of-2", false, 0, 0},
        {"jobs.log.1-of-2147483648", false, 0, 0},
        {"jobs.log.1-of-", false, 0, 0},
        {"jobs.log", false, 0, 0},
        {"jobs.logs.1-of-2", false, 0, 0},
    };
    for (const Case& c : cases) {
        pallix::Shard shard{-1, -1};
        EXPECT_EQ(pallix::is_part_log_name(c.name, "jobs.log", shard), c.part) << c.name;
        if (c.part) {
            EXPECT_EQ(shard.index, c.index) << c.name;
            EXPECT_EQ(shard.count, c.count) << c.name;
            EXPECT_EQ(pallix::part_log_name("jobs.log", shard), c.name);
        }
    }
}

TEST(JobLogRules, SkippedLinesAreNamedUpToFiveThenCounted) {
    EXPECT_TRUE(pallix::skipped_line_warnings("a.log", {}).empty());
    EXPECT_EQ(pallix::skipped_line_warnings("a.log", {2, 9}),
              (std::vector<std::string>{"a.log: line 2 is not a job log record; skipped",
                                        "a.log: line 9 is not a job log record; skipped"}));
    const auto six = pallix::skipped_line_warnings("a.log", {2, 3, 4, 5, 6, 7});
    ASSERT_EQ(six.size(), 6U);
    EXPECT_EQ(six.back(), "a.log: 1 more line is not a job log record; skipped");
    const auto many = pallix::skipped_line_warnings("a.log", {2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(many.back(), "a.log: 2 more lines are not job log records; skipped");
}

}  // namespace
