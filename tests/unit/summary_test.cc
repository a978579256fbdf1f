// The summary a batch ends with: which lines it has for which endings, in
// which order, and the note a list cut short gets.
#include "summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pallix::Summary;

pallix::FrameList list_of(const std::vector<std::int32_t>& frames) {
    pallix::FrameList list;
    for (const std::int32_t f : frames) list.add(f);
    return list;
}

// Frames no short list names: 1, 4, 9, ... 10000.
std::vector<std::int32_t> squares() {
    std::vector<std::int32_t> frames;
    for (std::int32_t k = 1; k <= 100; ++k) frames.push_back(k * k);
    return frames;
}

TEST(Summary, TellsWhatWasSkippedFailedAndLeftForEachEnding) {
    using End = Summary::End;
    const std::vector<std::int32_t> many = squares();
    const std::string long_list = list_of(many).text();
    ASSERT_TRUE(list_of(many).cut());
    const struct {
        const char* what;
        std::int64_t total;
        std::vector<std::int32_t> skipped_exists, skipped_log, not_done;
        End end;
        std::vector<std::int32_t> left;
        const char* log;
        bool log_error;
        std::int64_t by_another_command;
        bool dry_run;
        const char* write_error;  // null for none
        std::string text;  // "{long}" stands for the text of the long list
    } cases[] = {
        {"nothing to tell", 10, {}, {}, {}, End::whole, {}, "jobs.log", false, 0, false, nullptr,
         ""},
        {"skipped", 10, {1, 2, 3}, {4, 9}, {}, End::whole, {}, "jobs.log", false, 0, false,
         nullptr,
         "pallix: 3 of 10 frames skipped (output exists): 1-3\n"
         "pallix: 2 of 10 frames skipped (done in jobs.log): 4,9\n"},
        {"failed", 300, {}, {}, {7, 12}, End::whole, {}, "", false, 0, false, nullptr,
         "pallix: 2 of 300 frames failed: 7,12\n"},
        {"failed, a short list: no note", 300, {}, {}, {7, 12}, End::whole, {}, "jobs.log",
         false, 0, false, nullptr, "pallix: 2 of 300 frames failed: 7,12\n"},
        {"failed, a long list in the log", 10000, {}, {}, many, End::whole, {}, "jobs.log",
         false, 0, false, nullptr,
         "pallix: 100 of 10000 frames failed: {long} (all in jobs.log)\n"},
        {"failed, a long list and no log", 10000, {}, {}, many, End::whole, {}, "", false, 0,
         false, nullptr, "pallix: 100 of 10000 frames failed: {long}\n"},
        {"failed, a long list the log lacks some of", 10000, {}, {}, many, End::whole, {},
         "jobs.log", true, 0, false, nullptr, "pallix: 100 of 10000 frames failed: {long}\n"},
        {"fail-fast", 10, {}, {}, {3}, End::halted, {4, 5, 6, 7, 8, 9, 10}, "jobs.log", false, 0,
         false, nullptr,
         "pallix: 1 of 10 frames failed: 3\n"
         "pallix: 7 of 10 frames not run (--fail-fast): 4-10\n"},
        {"fail-fast with nothing left", 3, {}, {}, {3}, End::halted, {}, "", false, 0, false,
         nullptr, "pallix: 1 of 3 frames failed: 3\n"},
        {"fail-fast, a long list", 10000, {}, {}, {2}, End::halted, many, "jobs.log", false, 0,
         false, nullptr,
         "pallix: 1 of 10000 frames failed: 2\n"
         "pallix: 100 of 10000 frames not run (--fail-fast): {long} (--resume-failed with "
         "jobs.log runs them all)\n"},
        {"fail-fast, a long list and no log", 10000, {}, {}, {2}, End::halted, many, "", false,
         0, false, nullptr,
         "pallix: 1 of 10000 frames failed: 2\n"
         "pallix: 100 of 10000 frames not run (--fail-fast): {long}\n"},
        // A stopped batch names what is not done in one line, failures among it.
        {"stopped", 10, {1}, {}, {3}, End::stopped, {3, 5, 6, 7, 8, 9, 10}, "", false, 0, false,
         nullptr,
         "pallix: 1 of 10 frames skipped (output exists): 1\n"
         "pallix: stopped; 7 frames not done: 3,5-10\n"},
        {"stopped with everything done", 10, {}, {}, {}, End::stopped, {}, "", false, 0, false,
         nullptr, "pallix: stopped; 0 frames not done\n"},
        {"stopped, a long list", 10000, {}, {}, {}, End::stopped, many, "jobs.log", true, 0, false,
         nullptr,
         "pallix: stopped; 100 frames not done: {long} (--resume-failed with jobs.log runs them "
         "all)\n"},
        {"stopped, a long list and no log", 10000, {}, {}, {}, End::stopped, many, "", false, 0,
         false, nullptr, "pallix: stopped; 100 frames not done: {long}\n"},
        // A dry run cut short is no batch left undone.
        {"a dry run stopped", 5, {1}, {}, {}, End::stopped, {}, "jobs.log", false, 0, true,
         nullptr, "pallix: 1 of 5 frames skipped (output exists): 1\n"},
        {"a dry run's long list: no log to rerun with", 10000, {}, {}, {2}, End::halted, many,
         "jobs.log", false, 0, true, nullptr,
         "pallix: 1 of 10000 frames failed: 2\n"
         "pallix: 100 of 10000 frames not run (--fail-fast): {long}\n"},
        {"one frame by another command line", 10, {}, {}, {}, End::whole, {}, "jobs.log", false,
         1, false, nullptr,
         "pallix: 1 frame recorded in jobs.log by another command line ran again\n"},
        {"frames by another command line", 10, {}, {}, {}, End::stopped, {}, "jobs.log", false,
         3, false, nullptr,
         "pallix: stopped; 0 frames not done\n"
         "pallix: 3 frames recorded in jobs.log by another command line ran again\n"},
        {"a write error", 10, {}, {}, {}, End::whole, {}, "", false, 0, false,
         "No space left on device", "pallix: write error: No space left on device\n"},
        {"everything, in order", 20, {1}, {2}, {3}, End::halted, {5, 6}, "p.log", false, 2, false,
         "Broken pipe",
         "pallix: 1 of 20 frames skipped (output exists): 1\n"
         "pallix: 1 of 20 frames skipped (done in p.log): 2\n"
         "pallix: 1 of 20 frames failed: 3\n"
         "pallix: 2 of 20 frames not run (--fail-fast): 5-6\n"
         "pallix: 2 frames recorded in p.log by another command line ran again\n"
         "pallix: write error: Broken pipe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Summary s;
        s.total = c.total;
        s.skipped_exists = list_of(c.skipped_exists);
        s.skipped_log = list_of(c.skipped_log);
        s.not_done = list_of(c.not_done);
        s.end = c.end;
        s.left = list_of(c.left);
        s.log = c.log;
        s.log_error = c.log_error;
        s.by_another_command = c.by_another_command;
        s.dry_run = c.dry_run;
        s.write_error = c.write_error != nullptr;
        if (c.write_error != nullptr) s.write_error_text = c.write_error;
        std::string expected = c.text;
        const std::size_t at = expected.find("{long}");
        if (at != std::string::npos) expected.replace(at, 6, long_list);
        EXPECT_EQ(pallix::summary_text(s), expected);
    }
}

TEST(Summary, ABatchLeftUndoneEndsWithTheWholeLineThatResumesIt) {
    using End = Summary::End;
    const std::string line = "pallix --resume-failed --joblog jobs.log cvt img out 1 10";
    const struct {
        const char* what;
        End end;
        std::vector<std::int32_t> left;
        const char* log;
        bool dry_run;
        std::int64_t by_another_command;
        const char* last;  // the last line
    } cases[] = {
        {"stopped", End::stopped, {4, 5}, "jobs.log", false, 0,
         "pallix: to run them: pallix --resume-failed --joblog jobs.log cvt img out 1 10\n"},
        {"fail-fast", End::halted, {4, 5}, "jobs.log", false, 0,
         "pallix: to run them: pallix --resume-failed --joblog jobs.log cvt img out 1 10\n"},
        {"stopped with everything done", End::stopped, {}, "jobs.log", false, 0,
         "pallix: stopped; 0 frames not done\n"},
        {"no log to resume", End::stopped, {4, 5}, "", false, 0,
         "pallix: stopped; 2 frames not done: 4-5\n"},
        {"a dry run", End::halted, {4, 5}, "jobs.log", true, 0,
         "pallix: 2 of 10 frames not run (--fail-fast): 4-5\n"},
        {"a dry run tells what would run again", End::whole, {}, "jobs.log", true, 3,
         "pallix: 3 frames recorded in jobs.log by another command line would run again\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Summary s;
        s.total = 10;
        s.end = c.end;
        s.left = list_of(c.left);
        s.log = c.log;
        s.dry_run = c.dry_run;
        s.by_another_command = c.by_another_command;
        s.resume_line = line;
        const std::string text = pallix::summary_text(s);
        const std::size_t from = text.rfind('\n', text.size() - 2);
        EXPECT_EQ(text.substr(from == std::string::npos ? 0 : from + 1), c.last) << text;
    }
}

// With --results, the line after the failed (or stopped) one says where
// the output is, naming the first frame's files; none when all were done.
TEST(Summary, NamesWhereTheOutputOfTheFramesNotDoneIs) {
    using End = Summary::End;
    const struct {
        const char* what;
        End end;
        std::vector<std::int32_t> not_done, left;
        const char* files;  // of the first run not done; "" for none
        const char* run;
        std::string text;
    } cases[] = {
        {"one failed", End::whole, {7}, {}, "logs/007.out and logs/007.err", "frame 7",
         "pallix: 1 of 10 frames failed: 7\n"
         "pallix: the failed frame's output is in logs (logs/007.out and logs/007.err for "
         "frame 7)\n"},
        {"a chunk failed", End::whole, {1, 2}, {}, "logs/001.out and logs/001.err", "frames 1-2",
         "pallix: 2 of 10 frames failed: 1-2\n"
         "pallix: the failed frames' output is in logs (logs/001.out and logs/001.err for "
         "frames 1-2)\n"},
        {"fail-fast", End::halted, {3}, {4, 5, 6, 7, 8, 9, 10}, "logs/003.out and logs/003.err", "frame 3",
         "pallix: 1 of 10 frames failed: 3\n"
         "pallix: the failed frame's output is in logs (logs/003.out and logs/003.err for "
         "frame 3)\n"
         "pallix: 7 of 10 frames not run (--fail-fast): 4-10\n"},
        {"stopped", End::stopped, {3}, {3, 4, 5, 6, 7, 8, 9, 10}, "logs/003.out and logs/003.err", "frame 3",
         "pallix: stopped; 8 frames not done: 3-10\n"
         "pallix: the output of the frames that ran is in logs (logs/003.out and logs/003.err "
         "for frame 3)\n"},
        {"every frame done", End::whole, {}, {}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Summary s;
        s.total = 10;
        s.end = c.end;
        s.not_done = list_of(c.not_done);
        s.left = list_of(c.left);
        s.results = "logs";
        s.results_files = c.files;
        s.results_run = c.run;
        EXPECT_EQ(pallix::summary_text(s), c.text);
    }
}

}  // namespace

namespace {

TEST(Summary, CountsTheCommandsEndedForMemory) {
    for (const auto& [count, line] :
         {std::pair<std::int64_t, std::string>{0, ""},
          {1, "pallix: 1 command ended for --memfree 2G, its frame run again\n"},
          {3, "pallix: 3 commands ended for --memfree 2G, their frames run again\n"}}) {
        Summary s;
        s.total = 10;
        s.ended_for_memory = count;
        s.memfree_text = "2G";
        EXPECT_EQ(pallix::summary_text(s), line);
    }
}

}  // namespace
