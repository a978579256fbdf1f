// Tables of cases for the progress line: its fields, how it fits a width,
// the rate and ETA on a fake clock, and how often it is drawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "progress.h"

namespace {

using pallix::Progress;
using pallix::ProgressCounts;

TEST(ProgressLine, ShowsEveryFieldWhenThereIsRoom) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        ProgressCounts counts;
        double rate;
        double eta;
        const char* line;
    } cases[] = {
        {{1234, 100000, 3, 40}, 35.2, 2832, "frame 1234/100000  1.2%  failed 3  skipped 40  35.2/s  ETA 0:47:12"},
        // Nothing done yet, one done, all done; "skipped" only when some are.
        {{0, 100, 0, 0}, -1, -1, "frame 0/100  0.0%  failed 0  --/s  ETA --:--:--"},
        {{1, 100, 0, 0}, 0.5, 198, "frame 1/100  1.0%  failed 0  0.500/s  ETA 0:03:18"},
        {{1, 100, 1, 0}, -1, -1, "frame 1/100  1.0%  failed 1  --/s  ETA --:--:--"},
        {{100, 100, 0, 0}, 12.345, 0, "frame 100/100  100.0%  failed 0  12.3/s  ETA 0:00:00"},
        {{0, 0, 0, 0}, -1, 0, "frame 0/0  100.0%  failed 0  --/s  ETA 0:00:00"},
        {{40, 100, 0, 40}, -1, -1, "frame 40/100  40.0%  failed 0  skipped 40  --/s  ETA --:--:--"},
        // Rounded down: 100.0% only when all are done.
        {{9999, 10000, 0, 0}, 1, 1, "frame 9999/10000  99.9%  failed 0  1.00/s  ETA 0:00:01"},
        {{4294967295LL, 4294967296LL, 0, 0}, 1, 1, "frame 4294967295/4294967296  99.9%  failed 0  1.00/s  ETA 0:00:01"},
        // About three significant digits for the rate.
        {{5, 10, 0, 0}, 1234.4, 0.2, "frame 5/10  50.0%  failed 0  1234/s  ETA 0:00:01"},
        {{5, 10, 0, 0}, 1.254, 3599.5, "frame 5/10  50.0%  failed 0  1.25/s  ETA 1:00:00"},
        {{5, 10, 0, 0}, 0.0123, 360000, "frame 5/10  50.0%  failed 0  0.0123/s  ETA 100:00:00"},
        {{5, 10, 0, 0}, 0.00001, 1e12, "frame 5/10  50.0%  failed 0  0.0000/s  ETA >9999h"},
        {{5, 10, 0, 0}, inf, inf, "frame 5/10  50.0%  failed 0  --/s  ETA --:--:--"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::progress_line(c.counts, c.rate, c.eta, 200), c.line);
    }
}

TEST(ProgressLine, DropsTheLeastImportantFieldsFirst) {
    const ProgressCounts some = {1234, 100000, 3, 40};
    const ProgressCounts clean = {1234, 100000, 0, 0};
    const struct {
        ProgressCounts counts;
        int width;
        const char* line;
    } cases[] = {
        {some, 67, "frame 1234/100000  1.2%  failed 3  skipped 40  35.2/s  ETA 0:47:12"},
        {some, 66, "frame 1234/100000  1.2%  failed 3  35.2/s  ETA 0:47:12"},
        {some, 55, "frame 1234/100000  1.2%  failed 3  35.2/s  ETA 0:47:12"},
        {some, 54, "frame 1234/100000  1.2%  failed 3  ETA 0:47:12"},
        {some, 47, "frame 1234/100000  1.2%  failed 3  ETA 0:47:12"},
        {some, 46, "frame 1234/100000  failed 3  ETA 0:47:12"},
        {some, 41, "frame 1234/100000  failed 3  ETA 0:47:12"},
        // Once the ETA no longer fits, a shorter field still may.
        {some, 40, "frame 1234/100000  1.2%  failed 3"},
        {some, 33, "frame 1234/100000  failed 3"},
        {some, 28, "frame 1234/100000  failed 3"},
        {some, 27, "frame 1234/100000  1.2%"},
        {some, 20, "frame 1234/100000"},
        {some, 18, "frame 1234/100000"},
        {some, 17, "1234/100000"},
        {some, 11, "1234/10000"},
        {some, 2, "1"},
        {some, 1, ""},
        {some, 0, ""},
        // "failed 0" says least, after the rate.
        {clean, 55, "frame 1234/100000  1.2%  failed 0  35.2/s  ETA 0:47:12"},
        {clean, 54, "frame 1234/100000  1.2%  35.2/s  ETA 0:47:12"},
        {clean, 45, "frame 1234/100000  1.2%  35.2/s  ETA 0:47:12"},
        {clean, 44, "frame 1234/100000  1.2%  ETA 0:47:12"},
        {clean, 31, "frame 1234/100000  ETA 0:47:12"},
        {clean, 30, "frame 1234/100000  1.2%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::progress_line(c.counts, 35.2, 2832, c.width), c.line) << "width " << c.width;
    }
}

TEST(ProgressLine, NeverReachesTheLastColumnAndKeepsTheKeyFields) {
    const struct {
        ProgressCounts counts;
        double rate;
        double eta;
    } cases[] = {
        {{0, 1, 0, 0}, -1, -1},
        {{1, 100, 0, 0}, 0.5, 198},
        {{1234, 100000, 3, 40}, 35.2, 2832},
        {{99999, 100000, 99999, 0}, 0.0001, 1e9},
        {{4294967296LL, 4294967296LL, 4294967296LL, 4294967296LL}, 1e15, 0},
    };
    for (const auto& c : cases) {
        const std::string full = pallix::progress_line(c.counts, c.rate, c.eta, 1000);
        const std::string count = "frame " + std::to_string(c.counts.done) + "/" + std::to_string(c.counts.total);
        const std::string failed = "  failed " + std::to_string(c.counts.failed) + "  ";
        for (int width = 20; width <= 200; ++width) {
            const std::string line = pallix::progress_line(c.counts, c.rate, c.eta, width);
            SCOPED_TRACE("width " + std::to_string(width) + ": " + line);
            EXPECT_LT(line.size(), static_cast<std::size_t>(width));
            if (count.size() < static_cast<std::size_t>(width)) {
                EXPECT_EQ(line.rfind(count, 0), 0U);
            }
            if (c.counts.failed != 0 && count.size() + failed.size() - 2 < static_cast<std::size_t>(width)) {
                EXPECT_NE((line + "  ").find(failed), std::string::npos);
            }
            if (full.size() < static_cast<std::size_t>(width)) {
                EXPECT_EQ(line, full);
            }
        }
    }
}

// A run of `total` frames on a terminal 200 columns wide, started at time 0.
struct FakeRun {
    explicit FakeRun(std::int64_t total, bool terminal = true) : progress(total, terminal, 200) {
        progress.tick(0);
    }
    // `count` frames ending `every` seconds apart, the first at now + every.
    void frames(int count, double every) {
        for (int i = 0; i < count; ++i) {
            now += every;
            progress.frame_ended(now, false);
        }
    }
    Progress progress;
    double now = 0;
};

TEST(ProgressRate, IsUnknownUntilAFrameEndsAndASecondHasPassed) {
    FakeRun run(100);
    EXPECT_LT(run.progress.rate(5), 0);
    run.progress.frame_ended(0.5, false);
    EXPECT_LT(run.progress.rate(0.5), 0);
    EXPECT_DOUBLE_EQ(run.progress.rate(2), 0.5);
}

TEST(ProgressRate, FollowsTheRecentRateAfterASlowStart) {
    FakeRun run(1000);
    run.frames(10, 10.0);  // ten frames of ten seconds
    EXPECT_NEAR(run.progress.rate(run.now), 0.1, 0.01);
    run.frames(300, 0.1);  // then ten a second for thirty seconds
    EXPECT_NEAR(run.progress.rate(run.now), 10, 0.5);
    // The ETA goes with it: 690 frames left at ten a second.
    const std::string line = run.progress.tick(run.now + 1);
    EXPECT_NE(line.find("ETA 0:01:"), std::string::npos) << line;
}

TEST(ProgressRate, KeepsMeaningWhenFramesOutlastTheWindow) {
    FakeRun run(100);
    run.frames(30, 60.0);  // a frame a minute
    EXPECT_NEAR(run.progress.rate(run.now), 1.0 / 60, 0.001);
    EXPECT_NEAR(run.progress.rate(run.now + 30), 1.0 / 60, 0.002);
}

TEST(ProgressRate, SlowsWhileNothingEnds) {
    FakeRun run(100);
    run.frames(50, 0.1);
    const double before = run.progress.rate(run.now);
    EXPECT_LT(run.progress.rate(run.now + 60), before / 10);
}

TEST(ProgressRate, SkippedFramesMoveTheCountButNotTheRate) {
    FakeRun run(2000);
    for (int i = 0; i < 1000; ++i) {
        run.progress.frame_skipped(0);
    }
    run.frames(60, 0.5);  // two a second for thirty seconds
    EXPECT_NEAR(run.progress.rate(run.now), 2, 0.1);
    EXPECT_EQ(run.progress.counts().done, 1060);
    EXPECT_EQ(run.progress.counts().skipped, 1000);
    // 940 frames left at two a second: 470 seconds.
    const std::string line = run.progress.tick(run.now);
    EXPECT_NE(line.find("frame 1060/2000  53.0%  failed 0  skipped 1000  2.00/s  ETA 0:07:50"), std::string::npos)
        << line;
}

TEST(ProgressRate, SkipsLateInARunDoNotCountAsWork) {
    FakeRun run(2000);
    run.frames(40, 0.5);
    for (int i = 0; i < 1000; ++i) {
        run.progress.frame_skipped(run.now);
    }
    EXPECT_NEAR(run.progress.rate(run.now), 2, 0.1);
}

TEST(ProgressTick, DrawsOnATerminalAtMostTenTimesASecond) {
    Progress progress(10, true, 80);
    const std::string idle = "\rframe 0/10  0.0%  failed 0  --/s  ETA --:--:--\x1b[K";
    EXPECT_EQ(progress.erase(), "");  // nothing drawn yet
    EXPECT_EQ(progress.tick(0), idle);
    EXPECT_EQ(progress.tick(0.5), "");  // unchanged: kept until a second has passed
    EXPECT_EQ(progress.tick(1.0), idle);
    progress.frame_ended(1.02, true);
    EXPECT_EQ(progress.tick(1.05), "");  // changed, but too soon
    EXPECT_EQ(progress.tick(1.1), "\rframe 1/10  10.0%  failed 1  0.909/s  ETA 0:00:10\x1b[K");
    // Erasing before other text; the next tick draws again once the rate
    // limit allows, so a quick erase-draw cycle cannot flicker.
    EXPECT_EQ(progress.erase(), "\r\x1b[K");
    EXPECT_EQ(progress.erase(), "");
    EXPECT_EQ(progress.tick(1.12), "");
    EXPECT_EQ(progress.tick(1.25).substr(0, 12), "\rframe 1/10 ");
    // A clock that went back draws rather than waiting.
    EXPECT_EQ(progress.tick(0.5).substr(0, 12), "\rframe 1/10 ");
    // The end erases the line, and nothing is drawn after it.
    EXPECT_EQ(progress.finish(2), "\r\x1b[K");
    EXPECT_EQ(progress.tick(5), "");
    EXPECT_EQ(progress.erase(), "");
    EXPECT_EQ(progress.finish(6), "");
}

TEST(ProgressTick, FinishOnATerminalWithNothingDrawnWritesNothing) {
    Progress progress(10, true, 80);
    progress.tick(0);
    progress.erase();
    EXPECT_EQ(progress.finish(1), "");
}

TEST(ProgressTick, FollowsTheWidth) {
    Progress progress(100000, true, 200);
    EXPECT_EQ(progress.tick(0), "\rframe 0/100000  0.0%  failed 0  --/s  ETA --:--:--\x1b[K");
    progress.set_width(20);
    EXPECT_EQ(progress.tick(1), "\rframe 0/100000\x1b[K");
}

TEST(ProgressTick, WritesAPlainLineEveryTenSecondsWhenNotOnATerminal) {
    Progress progress(10, false, 80);
    EXPECT_EQ(progress.tick(0), "");
    progress.frame_ended(5, false);
    EXPECT_EQ(progress.tick(9.9), "");
    EXPECT_EQ(progress.tick(10), "frame 1/10  10.0%  failed 0  0.100/s  ETA 0:01:30\n");
    EXPECT_EQ(progress.erase(), "");
    for (double now = 10.5; now < 20; now += 0.5) {
        EXPECT_EQ(progress.tick(now), "") << now;
    }
    EXPECT_EQ(progress.tick(20).substr(0, 11), "frame 1/10 ");
    for (int i = 0; i < 9; ++i) {
        progress.frame_ended(21, i == 0);
    }
    // The end writes the last line, the run's summary; nothing comes after it.
    EXPECT_EQ(progress.finish(22), "frame 10/10  100.0%  failed 1  0.500/s  ETA 0:00:00\n");
    EXPECT_EQ(progress.tick(40), "");
    EXPECT_EQ(progress.finish(41), "");
}

}  // namespace
