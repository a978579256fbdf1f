// Black-box tests of stopping: an interrupt at any moment stops the batch,
// a command that handles its interrupt does not, a stop signal ends pallix
// while its output is blocked or after the last frame, and orphans handed
// to pallix as PID 1 are reaped.
#include "harness.h"

namespace {

using namespace pallix_test;

// One Ctrl-C (or Ctrl-\) at a random moment of a batch of short frames
// always stops it, by that signal: also with --timeout, where each command
// has a process group of its own and pallix passes the interrupt on.
TEST_F(Pallix, OneInterruptAtAnyMomentStopsTheBatch) {
    POSIX_ONLY();
    const unsigned seed = property_seed("PALLIX_INTERRUPT_SEED");
    SCOPED_TRACE("PALLIX_INTERRUPT_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const struct {
        Args options;
        int runs;
    } cases[] = {
        {{}, property_runs("PALLIX_INTERRUPT_RUNS", 60)},
        {{"--timeout", "60"}, property_runs("PALLIX_TIMEOUT_INTERRUPT_RUNS", 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no options" : c.options[0]);
        int lost = 0;
        for (int i = 0; i < c.runs; ++i) {
            const int sig = i % 4 == 3 ? SIGQUIT : SIGINT;
            // One at a time, a few and many (each started without waiting
            // for its exec where Linux lets it, else by posix_spawn below
            // six at once and forked from six on), through sh and as a
            // program run without it.
            const char* jobs = i % 4 == 0 ? "1" : i % 4 == 1 ? "4" : i % 4 == 2 ? "16" : "64";
            const char* command = (i / 4) % 2 == 0 ? "true" : "/bin/true";
            Options group;
            group.own_group = true;
            Args args = {"-j", jobs};
            args.insert(args.end(), c.options.begin(), c.options.end());
            for (const char* a : {command, "img", "out", "1", "100000"}) args.push_back(a);
            const pid_t pid = start(args, group);
            std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
            kill(-pid, sig);
            // A lost interrupt leaves the batch running: give it five seconds.
            int status = 0;
            pid_t done = 0;
            for (int k = 0; k < 500 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (done == 0) {
                ++lost;
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
                    << "run " << i << " -j " << jobs << " " << command << ": status " << status;
                // Without --timeout the commands are in pallix's group, which
                // pallix leaves empty: it waited for every command it started.
                if (c.options.empty()) {
                    EXPECT_TRUE(kill(-pid, 0) != 0 && errno == ESRCH)
                        << "run " << i << " -j " << jobs << " " << command << ": left running";
                }
            }
            group_ = 0;
        }
        EXPECT_EQ(lost, 0) << "of " << c.runs;
    }
}

TEST_F(Pallix, CommandThatHandlesItsInterruptDoesNotStopTheBatch) {
    POSIX_ONLY();
    Options group;
    group.own_group = true;
    // As the terminal does, the interrupt goes to the whole group; the
    // command catches it and ends normally, as an interactive program would.
    // (It waits a moment first: one that comes while pallix is still
    // starting the command stops the batch, since pallix cannot tell
    // whether the command was there to see it. And it ends only once
    // pallix has taken the interrupt, which pallix weighs when it takes it:
    // a command that has ended by then did not see it.)
    const std::string taken =
        "while grep -q '^ShdPnd:.*[2367abef]$' /proc/$PPID/status; do :; done; sleep 0.1; ";
    const Result r = finish(
        start({"trap 'echo caught >&2' INT; sleep 0.3; kill -INT 0; " + taken + recorder() +
                   " \"$@\"; :",
               "img",
               "out", "1", "3"},
              group),
        group);
    group_ = 0;
    EXPECT_TRUE(r.exited_with(0)) << r.wait_status;
    EXPECT_EQ(r.err, "caught\ncaught\ncaught\n");
    EXPECT_EQ(records().size(), 3U);
}

// Waits up to ten seconds for `pid`, which a stop signal was sent while its
// output was blocked, and closes `read_end`, the pipe nobody read. Left
// blocked, pallix would wait for a reader for ever; the bound only ends
// the test if it does. True when it ended, by `sig`, with a failure said
// otherwise (and pallix killed).
bool ends_by(pid_t pid, int sig, int read_end, const char* what) {
    int status = 0;
    pid_t done = 0;
    for (int k = 0; k < 1000 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(read_end);
    if (done == 0) {
        ADD_FAILURE() << "pallix did not end " << what;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

TEST_F(Pallix, StopSignalEndsPallixWhileItsOutputIsBlocked) {
    POSIX_ONLY();
    // Nobody reads the pipe, so the announcements soon fill it. With stderr
    // in the same pipe, as `pallix ... 2>&1 | less` with less showing its
    // first page, the summary is not waited for either.
    const struct {
        bool stderr_too;
        std::vector<int> signals;
    } cases[] = {
        {false, {SIGTERM, SIGHUP}},
        {true, {SIGTERM}},
    };
    for (const auto& c : cases) {
        for (const int sig : c.signals) {
            for (const char* jobs : {"1", "4", "16"}) {
                SCOPED_TRACE(std::string(c.stderr_too ? "stdout and stderr" : "stdout") + ", -j " +
                             jobs + ", signal " + std::to_string(sig));
                int fds[2];
                ASSERT_EQ(pipe(fds), 0);
                Options blocked;
                blocked.stdout_path = "/dev/fd/" + std::to_string(fds[1]);
                if (c.stderr_too) blocked.stderr_path = blocked.stdout_path;
                const pid_t pid = start({"-j", jobs, "true", "img", "out", "1", "100000"}, blocked);
                close(fds[1]);
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                ASSERT_EQ(kill(pid, sig), 0);
                ends_by(pid, sig, fds[0], "while its output was blocked");
            }
        }
    }
}

TEST_F(Pallix, OutputThatBlocksOnlyAfterTheStopDoesNotHoldPallix) {
    POSIX_ONLY();
    // The stop comes while the commands run and pallix waits for them; only
    // then do they write, on the SIGTERM that pallix passes on, more than the
    // unread pipe takes, even once pallix has made it larger. pallix, already
    // stopping, does not wait for ever.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Options blocked;
    blocked.stdout_path = "/dev/fd/" + std::to_string(fds[1]);
    const std::string command = "trap 'kill $!; head -c 600000 /dev/zero; exit 0' TERM; " +
                                recorder() + " \"$@\"; sleep 30 >/dev/null & wait $!";
    const pid_t pid = start({"-j", "4", command, "img", "out", "1", "8"}, blocked);
    close(fds[1]);
    ASSERT_TRUE(wait_for_records(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ends_by(pid, SIGTERM, fds[0], "once its output blocked after the stop");
}

TEST_F(Pallix, AStoppedBatchNamesEveryFrameNotDone) {
    POSIX_ONLY();
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        std::remove(path("log").c_str());
        Options group;
        group.own_group = true;
        // Frame 2 fails, 1 and 3 succeed, and from 4 on each frame sleeps
        // until the SIGTERM that pallix passes on.
        const std::string command = "case $1 in img002) exec " + recorder("--exit 3") +
                                    " \"$@\";; img00[13]) exec " + recorder() +
                                    " \"$@\";; esac; exec " + recorder("--sleep 30");
        const pid_t pid =
            start({"-j", std::to_string(jobs), command, "img", "out", "1", "40"}, group);
        ASSERT_TRUE(wait_for_records(3 + jobs));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        const Result r = finish(pid, group);
        kill(-pid, SIGKILL);
        group_ = 0;
        EXPECT_TRUE(r.killed_by(SIGTERM)) << r.wait_status;
        EXPECT_EQ(records().size(), 3U + jobs);
        std::string expected = "pallix: frame 2: command exited with status 3\n";
        for (int n = 4; n < 4 + jobs; ++n) {
            expected += "pallix: frame " + std::to_string(n) + ": stopped\n";
        }
        EXPECT_EQ(r.err, expected + "pallix: stopped; 38 frames not done: 2,4-40\n");
    }
}

TEST_F(Pallix, StopSignalAfterTheLastFrameEndedIsNotSwallowed) {
    POSIX_ONLY();
    // The last frame stops pallix and ends; the SIGTERM comes while pallix
    // is stopped, after the frame's end, and is delivered on SIGCONT.
    const pid_t pid = start({"kill -STOP $PPID; " + recorder() + " \"$@\"; :", "img", "out", "1",
                             "1"});
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_TRUE(wait_for_records(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the frame has ended
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    const Result r = finish(pid);
    EXPECT_TRUE(r.killed_by(SIGTERM)) << r.wait_status;
    EXPECT_EQ(r.out, announcement("img001", "out001"));
    EXPECT_EQ(r.err, "pallix: stopped; 0 frames not done\n");
}

TEST_F(Pallix, KillingPallixOutrightEndsItsRunningCommands) {
    POSIX_ONLY();
    // The recorder and sleep under names of this test's own directory.
    const std::string rec = dir_ + "/rec";
    const std::string nap = dir_ + "/nap";
    ASSERT_EQ(symlink(RECORDER_BIN, rec.c_str()), 0);
    ASSERT_EQ(symlink("/bin/sleep", nap.c_str()), 0);
    const std::string direct = shell_quote(rec) + " --log log --sleep 30 --";
    const std::string through_sh =
        shell_quote(nap) + " 30 & " + direct + " \"$@\"; wait; :";
    for (const char* timeout : {"", "60"}) {
        for (const std::string& command : {direct, through_sh}) {
            SCOPED_TRACE(command + (*timeout != 0 ? " with --timeout" : ""));
            std::remove(path("log").c_str());
            Args args = {"-j", "4"};
            if (*timeout != 0) args.insert(args.end(), {"--timeout", timeout});
            args.insert(args.end(), {command, "img", "out", "1", "8"});
            Options group;
            group.own_group = true;
            const pid_t pid = start(args, group);
            ASSERT_TRUE(wait_for_records(4));
            ASSERT_EQ(kill(pid, SIGKILL), 0);
            EXPECT_TRUE(finish(pid, group).killed_by(SIGKILL));
            group_ = 0;
            const std::string dir = dir_;
            EXPECT_TRUE(none_left([&dir](const Process& p) {
                return p.command_line.find(dir) != std::string::npos;
            }));
            EXPECT_EQ(records().size(), 4U);
        }
    }
}

TEST_F(Pallix, OrphansAreReapedWhenPallixIsPid1) {
    POSIX_ONLY();
    if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no PID namespace to be had here";
    }
    // Every frame leaves a short-lived background process behind, which
    // PID 1 inherits; the last frame counts the zombies left.
    const std::string line =
        "cd " + shell_quote(dir_) + " && unshare --pid --fork --mount-proc " +
        shell_quote(PALLIX_BIN) + " " +
        shell_quote("(sleep 0.01 &); sleep 0.03; case $1 in *040) "
                    "grep -l '^State:.*Z' /proc/[0-9]*/status 2>/dev/null | wc -l > zombies;; "
                    "esac; :") +
        " img out 1 40 > stdout 2> stderr";
    ASSERT_EQ(std::system(line.c_str()), 0) << read_file(path("stderr"));
    EXPECT_LE(std::atoi(read_file(path("zombies")).c_str()), 2) << read_file(path("zombies"));
}

}  // namespace
