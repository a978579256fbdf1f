// Black-box tests of --timeout: a command that runs too long is ended, its
// frame fails with the time it had and is recorded as failed, retries get
// the whole time again, nothing the command started is left running, and
// Ctrl-C and the stop signals still reach every command, now in process
// groups of their own. Then the share of the median runtime (--timeout
// 300%), alone and with a time, --idle-timeout, and --kill-after's grace
// for a command that ignores SIGTERM, after a time limit or a stop.
#include "harness.h"

namespace {

using namespace pallix_test;

// The fields of the job log's record of `frame` (the last one).
std::vector<std::string> log_record(const std::string& log, int frame) {
    std::vector<std::string> fields;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
        if (!f.empty() && f[0] == std::to_string(frame)) fields = f;
    }
    return fields;
}

// Waits up to `seconds` for `pid` to end; false (it is then killed) if it
// has not.
bool ends_within(pid_t pid, int seconds, int& status) {
    for (int k = 0; k < seconds * 100; ++k) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

TEST_F(Pallix, ACommandPastItsTimeIsEndedAndItsFrameFailsWithTheTimeItHad) {
    // Under Wine a command's start alone may take a second on a busy machine.
    const std::string limit = on_windows() ? "3" : "0.5";
    for (const char* jobs : {"1", "3", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::remove(path("log").c_str());
        std::remove(path("jobs.log").c_str());
        const Result r = run({"-j", jobs, "--timeout", limit, "--joblog", "jobs.log",
                              recorder("--sleep-on out002=30"), "img", "out", "1", "3"});
        EXPECT_TRUE(r.exited_with(1)) << r.wait_status;
        EXPECT_EQ(r.out, announcements("img", "out", {"001", "002", "003"}));
        EXPECT_EQ(r.err, "pallix: frame 2: timed out after " + limit +
                             " s\npallix: 1 of 3 frames failed: 2\n");
        Records all = records();
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, (Records{{"img001", "out001"}, {"img002", "out002"},
                                {"img003", "out003"}}));
        // Failed, as the signal that ended it (on Windows the status its
        // processes were ended with), after at least the time it had and
        // far less than its sleep.
        const std::string log = read_file(path("jobs.log"));
        const std::vector<std::string> timed_out = log_record(log, 2);
        ASSERT_EQ(timed_out.size(), 9U) << log;
        EXPECT_EQ(timed_out[6] + " " + timed_out[7], on_windows() ? "1 0" : "0 15");
        EXPECT_GE(std::atof(timed_out[3].c_str()), std::atof(limit.c_str()));
        EXPECT_LT(std::atof(timed_out[3].c_str()), 20.0);
        EXPECT_EQ(log_record(log, 3)[6] + " " + log_record(log, 3)[7], "0 0");
    }
    // The time as told, in its unit.
    const Result minutes =
        run({"--timeout", "0.01m", recorder("--sleep 30"), "img", "out", "1", "1"});
    EXPECT_TRUE(minutes.exited_with(1));
    EXPECT_EQ(minutes.err,
              "pallix: frame 1: timed out after 0.01 min\npallix: 1 of 1 frames failed: 1\n");
}

TEST_F(Pallix, ATimedOutFrameIsRetriedWithTheWholeTimeAgain) {
    // Time enough for a retry's start under Wine on a busy machine.
    const Result r = run({"-j", "2", "--timeout", "2", "--retries", "2", "--joblog", "jobs.log",
                          recorder("--sleep 30 --sleep-times 1"), "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcements("img", "out", {"001", "002"}));
    EXPECT_EQ(r.err,
              "pallix: frame 1: timed out after 2 s; retrying (1 of 2)\n"
              "pallix: frame 2: timed out after 2 s; retrying (1 of 2)\n");
    EXPECT_EQ(records().size(), 4U);
    const std::string log = read_file(path("jobs.log"));
    for (const int frame : {1, 2}) {
        const std::vector<std::string> record = log_record(log, frame);
        ASSERT_EQ(record.size(), 9U) << log;
        EXPECT_EQ(record[6] + " " + record[7], "0 0") << frame;
    }
}

TEST_F(Pallix, NothingATimedOutCommandStartedIsLeftRunning) {
    POSIX_ONLY();
    const struct {
        const char* what;
        std::string command;
        const char* jobs;
        const char* ended_by;  // the record's Exitval and Signal
    } cases[] = {
        // The shell dies of SIGTERM; a background child it started ignores
        // it (and holds the collected output's pipe) until the SIGKILL.
        {"a child that ignores SIGTERM",
         "echo $$ > leader; (trap '' TERM; exec sleep 30) & " + recorder() + " \"$@\"; wait; :",
         "1", "0 15"},
        {"a child that ignores SIGTERM, collected",
         "echo $$ > leader; (trap '' TERM; exec sleep 30) & " + recorder() + " \"$@\"; wait; :",
         "2", "0 15"},
        // The shell and the command both ignore it.
        {"a command that ignores SIGTERM",
         "trap '' TERM; echo $$ > leader; " + recorder("--sleep 30") + " \"$@\"; :", "1", "0 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path("jobs.log").c_str());
        const Result r = run({"-j", c.jobs, "--timeout", "0.5", "--joblog", "jobs.log", c.command,
                              "img", "out", "1", "1"});
        EXPECT_TRUE(r.exited_with(1)) << r.wait_status;
        EXPECT_EQ(r.err, "pallix: frame 1: timed out after 0.5 s\npallix: 1 of 1 frames failed: 1\n");
        const std::vector<std::string> record = log_record(read_file(path("jobs.log")), 1);
        ASSERT_EQ(record.size(), 9U);
        EXPECT_EQ(record[6] + " " + record[7], c.ended_by);
        // The frame ended once the grace was over, when the group was killed.
        EXPECT_GE(std::atof(record[3].c_str()), 2.5);
        const pid_t group = static_cast<pid_t>(std::atol(read_file(path("leader")).c_str()));
        ASSERT_GT(group, 0);
        EXPECT_TRUE(none_left([group](const Process& p) { return p.group == group; }));
    }
}

// `sleep` under a name of the test's own directory, so that only this
// test's processes show it in their command lines.
std::string own_sleep(const std::string& dir) {
    const std::string nap = dir + "/nap";
    if (!exists(nap)) {
        EXPECT_EQ(symlink("/bin/sleep", nap.c_str()), 0);
    }
    return nap;
}

TEST_F(Pallix, WhatATimedOutCommandStartedOutsideItsGroupIsEndedToo) {
    POSIX_ONLY();
    const std::string nap = shell_quote(own_sleep(dir_));
    const struct {
        const char* what;
        std::string command;
        const char* jobs;
    } cases[] = {
        // In a session of its own, still the shell's child when it times out.
        {"setsid", "setsid " + nap + " 101 & " + nap + " 102; :", "1"},
        // A wrapper that makes a group of its own.
        {"timeout", "timeout 61 " + nap + " 61; :", "2"},
        // Orphaned at once, in a session of its own: handed to pallix.
        {"orphaned setsid", "(setsid sh -c " + shell_quote(nap + " 103") + " &); " + nap +
                                " 104; :",
         "2"},
        // A shell with job control puts its jobs in groups of their own.
        {"job control", "bash -c " + shell_quote("set -m; " + nap + " 109 & wait") + "; :",
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run({"-j", c.jobs, "--timeout", "0.5", c.command, "img", "out", "1", "2"});
        EXPECT_TRUE(r.exited_with(1)) << r.wait_status;
        EXPECT_EQ(r.err,
                  "pallix: frame 1: timed out after 0.5 s\npallix: frame 2: timed out after 0.5 s\n"
                  "pallix: 2 of 2 frames failed: 1-2\n");
        const std::string dir = dir_;
        EXPECT_TRUE(none_left([&dir](const Process& p) {
            return p.command_line.find(dir) != std::string::npos;
        }));
    }
}

TEST_F(Pallix, ADaemonAFrameThatEndedLeftIsLeftAloneWhenAnotherTimesOut) {
    POSIX_ONLY();
    const std::string nap = own_sleep(dir_);
    // Frame 1 starts a daemon (in its group, its parent gone) and ends;
    // frame 2 runs on past its time meanwhile, and with --timeout 0 too.
    const std::string command = "case $1 in img001) (" + shell_quote(nap) +
                                " 105 > /dev/null 2>&1 &);; *) exec " + shell_quote(nap) +
                                " 30;; esac; :";
    const Result r = run({"-j", "2", "--timeout", "1", command, "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(1)) << r.wait_status;
    EXPECT_EQ(r.err, "pallix: frame 2: timed out after 1 s\npallix: 1 of 2 frames failed: 2\n");
    const std::string daemon = nap + " 105";
    const std::vector<Process> all = live_processes();
    const auto found = std::find_if(all.begin(), all.end(), [&daemon](const Process& p) {
        return p.command_line.find(daemon) != std::string::npos;
    });
    ASSERT_NE(found, all.end()) << "the daemon was ended";
    kill(found->pid, SIGKILL);
    EXPECT_TRUE(none_left([&nap](const Process& p) {
        return p.command_line.find(nap + " 30") != std::string::npos;
    }));
}

TEST_F(Pallix, CtrlCAndStopSignalsStillReachEveryCommandWithATimeout) {
    POSIX_ONLY();
    const std::string in = dir_ + "/img";  // in the commands' arguments: no other test's
    for (const int sig : {SIGINT, SIGTERM}) {
        for (const char* jobs : {"1", "4", "16"}) {
            SCOPED_TRACE(std::string("-j ") + jobs + " signal " + std::to_string(sig));
            std::remove(path("log").c_str());
            Options group;
            group.own_group = true;
            const pid_t pid = start({"-j", jobs, "--timeout", "60", recorder("--sleep 30"),
                                     in, "out", "1", "100"},
                                    group);
            const std::size_t running = std::atoi(jobs);
            ASSERT_TRUE(wait_for_records(running));
            // Ctrl-C reaches the terminal's foreground group, pallix's; a
            // scheduler's SIGTERM may come to pallix alone.
            ASSERT_EQ(kill(sig == SIGINT ? -pid : pid, sig), 0);
            int status = 0;
            ASSERT_TRUE(ends_within(pid, 20, status)) << "the commands did not get the signal";
            group_ = 0;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            EXPECT_EQ(records().size(), running);
            std::string killed;
            for (std::size_t k = 1; k <= running; ++k) {
                killed += "pallix: frame " + std::to_string(k) + ": stopped\n";
            }
            EXPECT_EQ(read_file(path("stderr")), killed + "pallix: stopped; 100 frames not done: 1-100\n");
            EXPECT_TRUE(none_left([&in](const Process& p) {
                return p.command_line.find(in) != std::string::npos;
            }));
        }
    }
    // One at a time the command still decides: it handles the interrupt
    // and ends normally, and the batch goes on. (It takes a moment over it:
    // one that ends at once ends as the interrupt comes, which stops the
    // batch.)
    std::remove(path("log").c_str());
    Options group;
    group.own_group = true;
    const pid_t pid = start({"--timeout", "60",
                             "trap 'echo caught >&2; sleep 0.5; exit 0' INT; " + recorder() +
                                 " \"$@\"; case $1 in *001) : > sleeping; sleep 30;; esac; :",
                             "img", "out", "1", "2"},
                            group);
    ASSERT_TRUE(wait_for_records(1));
    // Into its sleep, however slow the machine.
    for (int k = 0; k < 2000 && !exists(path("sleeping")); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(-pid, SIGINT), 0);
    int status = 0;
    ASSERT_TRUE(ends_within(pid, 20, status)) << "the command did not get the interrupt";
    group_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(path("stderr")), "caught\n");
    EXPECT_EQ(records().size(), 2U);
}

// The numbers in `text` that `pattern`'s groups match, or none when it does
// not match the whole of it.
std::vector<double> matched_numbers(const std::string& text, const std::string& pattern) {
    std::smatch m;
    std::vector<double> numbers;
    if (!std::regex_match(text, m, std::regex(pattern))) return numbers;
    for (std::size_t i = 1; i < m.size(); ++i) numbers.push_back(std::atof(m[i].str().c_str()));
    return numbers;
}

// What pallix says once three frames are done, with the median then.
const std::string median_note =
    "pallix: --timeout 300%: from now on a frame ends once its command has run 3 times the "
    "median runtime of the frames done, ([0-9.]+) s so far\n";

// The runtime the job log records for `frame`.
double logged_runtime(const std::string& log, int frame) {
    const std::vector<std::string> record = log_record(log, frame);
    return record.size() == 9 ? std::atof(record[3].c_str()) : -1;
}

TEST_F(Pallix, AFrameRunningFarLongerThanTheMedianOfThoseDoneIsEnded) {
    // Frames take 0.2 s, frame 6 ten times as long and more. One at a time,
    // frame 2 runs for 1 s when only frame 1 is done, with no limit yet.
    const struct {
        const char* jobs;
        const char* sleeps;
    } cases[] = {
        {"1", "--sleep 0.2 --sleep-on img002=1 --sleep-on img006=5"},
        {"3", "--sleep 0.2 --sleep-on img006=5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("-j ") + c.jobs);
        std::remove(path("log").c_str());
        std::remove(path("jobs.log").c_str());
        const Result r = run({"-j", c.jobs, "--timeout", "300%", "--joblog", "jobs.log",
                              recorder(c.sleeps), "img", "out", "1", "6"});
        EXPECT_TRUE(r.exited_with(1)) << r.wait_status;
        EXPECT_EQ(r.out, announcements("img", "out", {"001", "002", "003", "004", "005", "006"}));
        // Told once, when the third frame is done; frame 6 is told the time
        // it had, 300% of the median then.
        const std::vector<double> told = matched_numbers(
            r.err, median_note +
                       "pallix: frame 6: timed out after ([0-9.]+) s \\(300% of the median "
                       "([0-9.]+) s\\)\npallix: 1 of 6 frames failed: 6\n");
        ASSERT_EQ(told.size(), 3U) << r.err;
        EXPECT_GE(told[0], 0.2);
        EXPECT_LT(told[0], 1);
        EXPECT_GE(told[2], 0.2);
        EXPECT_NEAR(told[1], 3 * told[2], 0.1);
        EXPECT_EQ(records().size(), 6U);
        const std::string log = read_file(path("jobs.log"));
        EXPECT_GE(logged_runtime(log, 6), told[1] - 0.1);  // told to three figures
        EXPECT_LT(logged_runtime(log, 6), 4);
        EXPECT_EQ(log_record(log, 2)[6] + " " + log_record(log, 2)[7], "0 0");
    }
}

TEST_F(Pallix, AShareOfTheMedianAndATimeTogetherTheSmallerApplies) {
    // Frame 1 runs before any is done: the time given ends it. Frame 6 is
    // ended by the share of the median, the smaller by then.
    const Result r = run({"--timeout", "300%,3", "--joblog", "jobs.log",
                          recorder("--sleep 0.2 --sleep-on img001=30 --sleep-on img006=30"),
                          "img", "out", "1", "6"});
    EXPECT_TRUE(r.exited_with(1)) << r.wait_status;
    const std::vector<double> told = matched_numbers(
        r.err, "pallix: frame 1: timed out after 3 s\n" + median_note +
                   "pallix: frame 6: timed out after ([0-9.]+) s \\(300% of the median "
                   "([0-9.]+) s\\)\npallix: 2 of 6 frames failed: 1,6\n");
    ASSERT_EQ(told.size(), 3U) << r.err;
    EXPECT_LT(told[1], 3);
    const std::string log = read_file(path("jobs.log"));
    EXPECT_GE(logged_runtime(log, 1), 3);
    EXPECT_LT(logged_runtime(log, 6), 3);
}

TEST_F(Pallix, ACommandSilentForTheIdleTimeIsEndedAndOneThatWritesIsNot) {
    // Every frame says hello; frame 1 then writes a line every 0.1 s for
    // 2.5 s, frame 2 says nothing more, frame 3 ends soon.
    // Under Wine a command's start alone may take a second on a busy machine.
    const std::string idle = on_windows() ? "3" : "1";
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::remove(path("log").c_str());
        std::remove(path("jobs.log").c_str());
        const Result r = run({"-j", jobs, "--idle-timeout", idle, "--joblog", "jobs.log",
                              recorder("--say hello --sleep 0.2 --sleep-on img001=2.5 --tick-on "
                                       "img001=0.1 --sleep-on img002=30"),
                              "img", "out", "1", "3"});
        EXPECT_TRUE(r.exited_with(1)) << r.wait_status;
        EXPECT_EQ(r.err, "pallix: frame 2: timed out: no output for " + idle +
                             " s\npallix: 1 of 3 frames failed: 2\n");
        const std::string two = announcements("img", "out", {"002"}) + "hello";
        const std::string three = announcements("img", "out", {"003"}) + "hello";
        EXPECT_EQ(r.out.substr(r.out.size() - two.size() - three.size()), two + three);
        EXPECT_NE(r.out.find("tick\ntick\n"), std::string::npos);
        const std::string log = read_file(path("jobs.log"));
        EXPECT_GE(logged_runtime(log, 1), 2.5);
        EXPECT_GE(logged_runtime(log, 2), std::atof(idle.c_str()));
        EXPECT_LT(logged_runtime(log, 2), 10);
    }
}

// The recorder that ignores SIGTERM, run without the shell, so that its
// status is its own.
std::string stubborn_recorder() {
    return std::string(RECORDER_BIN) + " --log log --ignore-term --sleep 30 --";
}

TEST_F(Pallix, KillAfterIsTheGraceOfACommandThatIgnoresTheGentleEnd) {
    POSIX_ONLY();
    const std::string in = dir_ + "/img";  // in the commands' arguments: no other test's
    const struct {
        const char* kill_after;
        double least;  // the frame's runtime: the time, then the grace
        double most;
    } cases[] = {
        {"0.5", 0.8, 2.2},
        {"0", 0.3, 0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kill_after);
        std::remove(path("jobs.log").c_str());
        const Result r = run({"--timeout", "0.3", "--kill-after", c.kill_after, "--joblog",
                              "jobs.log", stubborn_recorder(), in, "out", "1", "1"});
        EXPECT_TRUE(r.exited_with(1)) << r.wait_status;
        EXPECT_EQ(r.err, "pallix: frame 1: timed out after 0.3 s\npallix: 1 of 1 frames failed: 1\n");
        const std::string log = read_file(path("jobs.log"));
        EXPECT_EQ(log_record(log, 1)[6] + " " + log_record(log, 1)[7], "0 9");
        EXPECT_GE(logged_runtime(log, 1), c.least);
        EXPECT_LT(logged_runtime(log, 1), c.most);
        EXPECT_TRUE(none_left([&in](const Process& p) {
            return p.command_line.find(in) != std::string::npos;
        }));
    }
}

TEST_F(Pallix, AStoppedBatchEndsForGoodTheCommandsThatIgnoreTheStop) {
    POSIX_ONLY();
    const std::string in = dir_ + "/img";  // in the commands' arguments: no other test's
    const struct {
        const char* what;
        Args options;
        std::string command;
        double grace;
    } cases[] = {
        {"sharing pallix's group", {"--kill-after", "0.5"}, stubborn_recorder(), 0.5},
        {"in groups of their own", {"--kill-after", "0.5", "--timeout", "60"},
         stubborn_recorder(), 0.5},
        // The shell ignores it too, and runs the recorder as its child.
        {"through sh", {"--kill-after=0.5"},
         "trap '' TERM; " + recorder("--sleep 30") + " \"$@\"; :", 0.5},
        {"the grace by default", {}, stubborn_recorder(), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(path("log").c_str());
        Args args = {"-j", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {c.command, in, "out", "1", "100"});
        Options group;
        group.own_group = true;
        const pid_t pid = start(args, group);
        ASSERT_TRUE(wait_for_records(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto stopped = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        int status = 0;
        ASSERT_TRUE(ends_within(pid, 20, status)) << "the commands were never ended for good";
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - stopped;
        group_ = 0;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_GE(took.count(), c.grace);
        EXPECT_LT(took.count(), c.grace + 5);
        // A shell that outlives its killed child may say so first.
        std::string err = read_file(path("stderr"));
        for (std::size_t at; (at = err.find("Killed\n")) != std::string::npos;) err.erase(at, 7);
        EXPECT_EQ(err,
                  "pallix: frame 1: stopped\n"
                  "pallix: frame 2: stopped\n"
                  "pallix: stopped; 100 frames not done: 1-100\n");
        EXPECT_TRUE(none_left([&in](const Process& p) {
            return p.command_line.find(in) != std::string::npos;
        }));
    }
}

}  // namespace
