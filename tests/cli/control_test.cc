// Black-box tests of a batch steered while it runs (--control FILE): -j
// raised and lowered, a pause, a resume and a drain, each acted on within a
// second, every frame done once after a resume; and the control files that
// are refused.
#include <chrono>
#include <fstream>
#include <map>

#include "harness.h"

namespace {

using namespace pallix_test;

class Control : public Pallix {
protected:
    void tell(const std::string& line) {
        std::ofstream(path("ctl"), std::ios::app) << line << "\n";
    }

    // True when `count` records have come within `seconds`.
    bool records_within(std::size_t count, double seconds) const {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (std::chrono::steady_clock::now() < until) {
            if (records().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(Control, JobsPauseResumeAndDrainTakeEffectWithinASecond) {
    // Frames of 1 s, one at a time, then four at a time: four more start
    // within a second and a half; paused, none starts; resumed, they do
    // again; drained, the batch ends as stopped once those running end, and
    // a resume does the rest, each frame once.
    const Args line = {"--control", "ctl", "--joblog", "jobs.log",
                       recorder("--sleep 1 --sleep-times 1"), "img", "out", "1", "40"};
    const pid_t pid = start(line);
    ASSERT_TRUE(wait_for_records(1));
    tell("-j 4");
    EXPECT_TRUE(records_within(5, 2.5)) << records().size();
    tell("pause");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the running ones end
    const std::size_t paused = records().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(records().size(), paused);  // nothing started meanwhile
    tell("resume");
    EXPECT_TRUE(records_within(paused + 4, 2)) << records().size();
    tell("drain");
    const Result r = finish(pid);
    const std::size_t ran = records().size();
    EXPECT_LT(ran, 40U);
    if (on_windows()) {
        EXPECT_TRUE(r.exited_with(0xC000013AL)) << r.wait_status;
    } else {
        EXPECT_TRUE(r.killed_by(SIGTERM)) << r.wait_status;
    }
    const std::string first = std::to_string(ran + 1);
    EXPECT_EQ(without_resume_line(r.err),
              "pallix: --control: -j 4\n"
              "pallix: --control: paused: no frame starts until resume\n"
              "pallix: --control: resumed\n"
              "pallix: --control: draining: no frame starts, and the batch ends once those "
              "running have ended\n"
              "pallix: stopped; " +
                  std::to_string(40 - ran) + " frames not done: " + first + "-40\n");
    Args resume = line;
    resume.insert(resume.begin(), {"--resume", "-j", "8"});
    const Result again = run(resume);
    EXPECT_TRUE(again.exited_with(0)) << again.err;
    std::map<std::string, int> runs;
    for (const Args& a : records()) ++runs[a.back()];
    EXPECT_EQ(runs.size(), 40U);
    for (const auto& f : runs) EXPECT_EQ(f.second, 1) << f.first;
}

TEST_F(Control, WhatAlreadyStandsInTheFileAndBadLinesAreNotObeyed) {
    // An earlier batch's lines are passed over; a bad line is told of.
    tell("drain");
    const pid_t pid =
        start({"--control", "ctl", recorder("--sleep 0.5"), "img", "out", "1", "4"});
    ASSERT_TRUE(wait_for_records(1));
    tell("-j two");
    const Result r = finish(pid);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err,
              "pallix: --control: '-j two' is not -j N, -j +N, -j -N, pause, resume or drain; "
              "passed over\n");
    EXPECT_EQ(records().size(), 4U);
}

TEST_F(Control, AControlFileOthersMayWriteIsRefused) {
    POSIX_ONLY();
    const struct {
        const char* what;
        const char* make;
        const char* why;
    } cases[] = {
        {"writable by others", "touch ctl && chmod 666 ctl", "others may write it"},
        {"a link", "ln -s elsewhere ctl", "Too many levels of symbolic links"},
        {"a directory", "mkdir ctl", "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string make = "cd " + shell_quote(dir_) + " && rm -rf ctl && " + c.make;
        ASSERT_EQ(std::system(make.c_str()), 0);
        const Result r = run({"--control", "ctl", recorder(), "img", "out", "1", "2"});
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.err, std::string("pallix: --control ctl: ") + c.why + "\n");
        EXPECT_TRUE(records().empty());
    }
}

}  // namespace
