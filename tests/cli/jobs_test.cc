// Black-box tests of -j: frames side by side with the output in frame
// order, honest failures, --fail-fast, --retries, stops, flat memory and
// nothing left behind.
#include <algorithm>
#include <set>

#include "harness.h"

namespace {

using namespace pallix_test;

// A command whose frames take different times and print on both streams.
std::string uneven_command() {
    return "n=${1#img}; n=${n#0}; n=${n#0}; sleep 0.0$(( (n * 7) % 10 ))" "5; "
           "echo \"out $1\"; echo \"more $2\"; echo \"err $1\" >&2; echo \"err2 $1\" >&2; :";
}

TEST_F(Pallix, ParallelOutputEqualsSequentialOutput) {
    POSIX_ONLY();
    const Result one = run({uneven_command(), "img", "out", "1", "16"});
    EXPECT_TRUE(one.exited_with(0)) << one.err;
    const Result many = run({"-j", "8", uneven_command(), "img", "out", "1", "16"});
    EXPECT_TRUE(many.exited_with(0)) << many.err;
    EXPECT_EQ(many.out, one.out);
    // Each frame's stderr comes out whole, in frame order.
    EXPECT_EQ(many.err, one.err);
    std::string expected_err;
    for (int n = 1; n <= 16; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "img%03d", n);
        expected_err += std::string("err ") + name + "\nerr2 " + name + "\n";
    }
    EXPECT_EQ(many.err, expected_err);
}

TEST_F(Pallix, ParallelFailuresAreReportedWithTheirFrames) {
    const Result r = run({"--jobs=4", recorder("--fail-on out003=3 --say-err e"), "img", "out",
                          "1", "6"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.out, announcements("img", "out", {"001", "002", "003", "004", "005", "006"}));
    EXPECT_EQ(r.err, "eeepallix: frame 3: command exited with status 3\neee"
                     "pallix: 1 of 6 frames failed: 3\n");
    EXPECT_EQ(records().size(), 6U);
}

TEST_F(Pallix, FailFastStartsNoFurtherFrame) {
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        std::remove(path("log").c_str());
        // Frame 2 fails at once (with sh, while the frames beside it still run).
        const std::string command =
            on_windows() ? recorder("--fail-on out002=5")
                         : "case $1 in *002) exec " + recorder("--exit 5") + " \"$@\";; *) exec " +
                               recorder("--sleep 0.5") + " \"$@\";; esac; :";
        const Result r = run({"-j", jobs, "--fail-fast", command, "img", "out", "1", "20"});
        EXPECT_TRUE(r.exited_with(1));
        const std::size_t ran = records().size();
        // What had started by then finishes and is written out; nothing more starts.
        EXPECT_GE(ran, 2U);
        EXPECT_LE(ran, std::string(jobs) == "1" ? 2U : on_windows() ? 5U : 3U);
        EXPECT_NE(r.err.find("pallix: frame 2: command exited with status 5\n"), std::string::npos);
        // The summary names the failed frame, and the frames not run: those
        // after the last one announced.
        const std::size_t announced =
            static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '=')) / 2;
        const std::string summary = "pallix: 1 of 20 frames failed: 2\npallix: " +
                                    std::to_string(20 - announced) +
                                    " of 20 frames not run (--fail-fast): " +
                                    std::to_string(announced + 1) + "-20\n";
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), summary.size())), summary);
        std::vector<std::string> numbers;
        for (std::size_t n = 1; n <= ran; ++n) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%03zu", n);
            numbers.push_back(digits);
        }
        EXPECT_EQ(r.out, announcements("img", "out", numbers));
    }
}

TEST_F(Pallix, FailFastNamesTheFramesItDidNotRun) {
    // Every fifth frame from 1: 1, 6 and 11 run, 11 fails, 16 to 96 never run.
    const Result r = run({"--fail-fast", "-s", "5", recorder("--fail-on out011=4"), "img", "out",
                          "1", "100"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err,
              "pallix: frame 11: command exited with status 4\n"
              "pallix: 1 of 20 frames failed: 11\n"
              "pallix: 17 of 20 frames not run (--fail-fast): 16-96x5\n");
    EXPECT_EQ(records().size(), 3U);

    // All 2^32 frames: the frames not run are named at once, in one item.
    std::remove(path("log").c_str());
    const Result all = run({"-q", "--fail-fast", recorder("--exit 1"), "img", "out",
                            "-2147483648", "2147483647"});
    EXPECT_TRUE(all.exited_with(1));
    EXPECT_EQ(all.err,
              "pallix: frame -2147483648: command exited with status 1\n"
              "pallix: 1 of 4294967296 frames failed: -2147483648\n"
              "pallix: 4294967295 of 4294967296 frames not run (--fail-fast): "
              "-2147483647-2147483647\n");
}

TEST_F(Pallix, RetriesRunAFailedFrameAgain) {
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        std::remove(path("log").c_str());
        // Frame 2 fails twice, then succeeds.
        const Result r = run({"-j", jobs, "--retries", "2",
                              recorder("--fail-on out002=3 --fail-times 2 --say x"), "img", "out",
                              "1", "2"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.out, announcement("img001", "out001") + "x" +
                             announcement("img002", "out002") + "xxx");
        EXPECT_EQ(r.err,
                  "pallix: frame 2: command exited with status 3; retrying (1 of 2)\n"
                  "pallix: frame 2: command exited with status 3; retrying (2 of 2)\n");
        EXPECT_EQ(records().size(), 4U);

        std::remove(path("log").c_str());
        const Result f = run({"-j", jobs, "--retries", "1", recorder("--exit 7"), "img", "out",
                              "1", "1"});
        EXPECT_TRUE(f.exited_with(1));
        EXPECT_EQ(f.err,
                  "pallix: frame 1: command exited with status 7; retrying (1 of 1)\n"
                  "pallix: frame 1: command exited with status 7\n"
                  "pallix: 1 of 1 frames failed: 1\n");
    }
}

TEST_F(Pallix, CommandsReadNothingFromStdinWhenSideBySide) {
    // The command copies its standard input to "got"; the names go to a
    // command that ignores them (cmd's more copies stdin, rem takes the names).
    const std::string data = sh_or_cmd("data", "data\r\n");
    const std::string command = sh_or_cmd("cat >> got; :", "more >> got &rem");
    std::ofstream(path("input"), std::ios::binary) << data;
    Options with_input;
    with_input.stdin_path = path("input");
    run({"-j", "2", command, "i", "o", "1", "1"}, with_input);
    EXPECT_EQ(read_file(path("got")), "");
    run({"-j", "1", command, "i", "o", "1", "1"}, with_input);
    EXPECT_EQ(read_file(path("got")), data);
}

TEST_F(Pallix, StopsWithEightFramesRunning) {
    POSIX_ONLY();
    const struct {
        int sig;
        bool to_group;
    } cases[] = {{SIGINT, true}, {SIGTERM, false}, {SIGHUP, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        std::remove(path("log").c_str());
        Options group;
        group.own_group = true;
        // Frames 1-3 end at once; 4 and up sleep until stopped.
        const std::string command = "case $1 in img00[123]) exec " + recorder("--say done") +
                                    " \"$@\";; esac; exec " + recorder("--sleep 30 --say late");
        const pid_t pid = start({"-j", "8", command, "img", "out", "1", "40"}, group);
        ASSERT_TRUE(wait_for_records(11));  // 3 ended, 8 running
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(kill(c.to_group ? -pid : pid, c.sig), 0);
        const Result r = finish(pid, group);
        EXPECT_TRUE(r.killed_by(c.sig)) << r.wait_status << r.err;
        EXPECT_EQ(records().size(), 11U);  // no frame started after the signal
        std::string expected = announcements("img", "out", {"001"}) + "done" +
                               announcement("img002", "out002") + "done" +
                               announcement("img003", "out003") + "done";
        for (int n = 4; n <= 11; ++n) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%03d", n);
            // What the running frames wrote before the signal comes out too.
            expected += announcement(std::string("img") + digits, std::string("out") + digits) +
                        "late";
        }
        EXPECT_EQ(r.out, expected);
        // Every command is gone.
        EXPECT_EQ(kill(-pid, 0), -1);
        group_ = 0;
    }
}

TEST_F(Pallix, LargeOutputKeepsMemoryFlatAndLeavesNoFiles) {
    POSIX_ONLY();
    std::filesystem::create_directory(path("tmp"));
    Options options;
    options.env = {"TMPDIR=" + path("tmp")};
    // Frame 2's 50 MB wait in a spool while frame 1 runs.
    const Result r = run({"-j", "2",
                          "case $1 in *001) sleep 1;; *) exec " + recorder("--say-bytes 50000000") +
                              " \"$@\";; esac; :",
                          "img", "out", "1", "2"},
                         options);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out.size(), announcements("img", "out", {"001", "002"}).size() + 50000000U);
#ifndef PALLIX_SANITIZED
    EXPECT_LT(r.max_rss_kib, 20000) << "KiB";
#endif
    EXPECT_TRUE(std::filesystem::is_empty(path("tmp")));

    // Killed outright in the middle: still nothing left behind.
    const pid_t pid = start({"-j", "4",
                             recorder("--say-bytes 3000000 --sleep 30"), "img", "out", "1", "4"},
                            options);
    ASSERT_TRUE(wait_for_records(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGKILL);
    finish(pid, options);
    EXPECT_TRUE(std::filesystem::is_empty(path("tmp")));
    std::system("pkill -f 'say-bytes 3000000' >/dev/null 2>&1");
}

TEST_F(Pallix, HeldBackOutputComesOutWholeIntoAPipeAFileOrAFileOpenedToAppend) {
    POSIX_ONLY();
    // Frame 1 waits, so that the others' output, well past what memory
    // holds, waits in their temporary files; each frame's bytes are its own.
    // A pipe and a file take it copied by the kernel, a file opened to
    // append (which the kernel's copy refuses) the plain way; a pipe read
    // late takes it as it finds room.
    const std::string command =
        "case $1 in *001) sleep 0.5;; esac; yes \"$1\" | head -c 300000; "
        "yes \"e$1\" | head -c 40000 >&2; :";
    std::string expected_out;
    std::string expected_err;
    for (int n = 1; n <= 4; ++n) {
        const std::string in = "img00" + std::to_string(n);
        expected_out += announcement(in, "out00" + std::to_string(n));
        std::string line = in + "\n";
        std::string bytes;
        while (bytes.size() < 300000) bytes += line;
        expected_out += bytes.substr(0, 300000);
        line = "e" + in + "\n";
        bytes.clear();
        while (bytes.size() < 40000) bytes += line;
        expected_err += bytes.substr(0, 40000);
    }
    const std::string cd = "cd " + shell_quote(path("")) + " && ";
    const std::string run_pallix =
        shell_quote(PALLIX_BIN) + " -j 4 " + shell_quote(command) + " img out 1 4";
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"a pipe", cd + run_pallix + " 2>&1 > stdout | cat > stderr"},
        // Readers that start late: pallix finds both pipes full and waits.
        {"pipes read late", cd + "{ " + run_pallix +
                                " 2>&1 >&3 | { sleep 0.3; cat; } > stderr; } 3>&1 | "
                                "{ sleep 0.3; cat; } > stdout"},
        {"files", cd + run_pallix + " > stdout 2> stderr"},
        {"files opened to append",
         cd + "echo old > stdout && echo old > stderr && " + run_pallix + " >> stdout 2>> stderr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("stdout"));
        std::filesystem::remove(path("stderr"));
        ASSERT_EQ(std::system(c.line.c_str()), 0);
        const std::string before = c.line.find(">>") != std::string::npos ? "old\n" : "";
        EXPECT_TRUE(read_file(path("stdout")) == before + expected_out);
        EXPECT_TRUE(read_file(path("stderr")) == before + expected_err);
    }
}

TEST_F(Pallix, AStreamThatIsTheNullDeviceIsTheCommandsOwnUnlessTheirOutputIsRead) {
    POSIX_ONLY();
    // Each command tells on the other stream whether its own is the null
    // device or a pipe of pallix's. What is ordered and goes nowhere needs
    // no pipe; what --idle-timeout or --fail-on reads does.
    const std::string tell_out = "f() { [ -c /dev/stdout ] && echo null >&2 || echo pipe >&2; }; f";
    const std::string tell_err = "f() { [ -c /dev/stderr ] && echo null || echo pipe; }; f";
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool out_null;  // pallix's stdout is the null device, else its stderr
        const char* told;
    } cases[] = {
        {"stdout", {"-j", "2"}, true, "null"},
        {"stderr", {"-j", "2"}, false, "null"},
        {"stdout watched for --idle-timeout", {"-j", "2", "--idle-timeout", "60"}, true, "pipe"},
        {"stderr read by --fail-on", {"-j", "2", "--fail-on", "nothing like this"}, false, "pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        (c.out_null ? options.stdout_path : options.stderr_path) = "/dev/null";
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-q", c.out_null ? tell_out : tell_err, "img", "out", "1", "3"});
        const Result r = run(args, options);
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        const std::string told = std::string(c.told) + "\n";
        EXPECT_EQ(c.out_null ? r.err : r.out, told + told + told);
    }
}

TEST_F(Pallix, FramesWaitForDescriptorsInsteadOfFailingWhenTheLimitIsLow) {
    POSIX_ONLY();
    // Two pipes a frame: with 20 descriptors not all of -j 15 can run.
    // Where the limit falls between a frame's pipes and its command's start
    // depends on how many descriptors pallix inherits: one more or not.
    std::string expected;
    for (int n = 1; n <= 30; ++n) {
        const std::string number = (n < 10 ? "00" : "0") + std::to_string(n);
        expected += announcement("img" + number, "out" + number) + "ok";
    }
    for (const char* inherited : {"", "exec 9</dev/null && "}) {
        SCOPED_TRACE(inherited);
        std::filesystem::remove(path("log"));
        const std::string line = "cd " + shell_quote(path("")) + " && " + inherited +
                                 "ulimit -n 20 && timeout 60 " + shell_quote(PALLIX_BIN) +
                                 " -j 15 " + shell_quote(recorder("--sleep 0.2 --say ok")) +
                                 " img out 1 30 > stdout 2> stderr; echo $? > rc";
        ASSERT_EQ(std::system(line.c_str()), 0);
        EXPECT_EQ(read_file(path("rc")), "0\n");
        EXPECT_EQ(records().size(), 30U);
        const std::string err = read_file(path("stderr"));
        EXPECT_EQ(err.find("pallix: /bin/sh: Too many open files; running at most "), 0U) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(read_file(path("stdout")), expected);
    }
}

TEST_F(Pallix, AFullTemporaryDirectoryLosesNoOutput) {
    POSIX_ONLY();
    // TMPDIR on a 1 MiB file system, then on a read-only one (as root),
    // with 3 MiB waiting in a spool while frame 1 runs.
    std::filesystem::create_directory(path("tiny"));
    for (const char* mount_options : {"size=1m", "ro,size=1m"}) {
        SCOPED_TRACE(mount_options);
        const std::string mount = std::string("mount -t tmpfs -o ") + mount_options + " tmpfs " +
                                  shell_quote(path("tiny")) + " >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
        Options options;
        options.env = {"TMPDIR=" + path("tiny")};
        const Result r = run({"-j", "2",
                              "case $1 in *001) sleep 1;; *) exec " +
                                  recorder("--say-bytes 3145728") + " \"$@\";; esac; :",
                              "img", "out", "1", "2"},
                             options);
        const std::string umount = "umount " + shell_quote(path("tiny"));
        EXPECT_EQ(std::system(umount.c_str()), 0);
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.out.size(), announcements("img", "out", {"001", "002"}).size() + 3145728U);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace

namespace {

using namespace pallix_test;

// The PALLIX_SLOT values the frames of `line` (a shell line that runs
// pallix on six frames that each take a moment) were given.
std::set<std::string> slots_of(const std::string& dir, const std::string& line) {
    const std::string script = "cd " + shell_quote(dir) + " && " + line;
    EXPECT_EQ(std::system(script.c_str()), 0) << line;
    std::set<std::string> slots;
    std::ifstream in(dir + "/slots");
    for (std::string slot; std::getline(in, slot);) slots.insert(slot);
    return slots;
}

TEST_F(Pallix, APercentageOfTheCoresCountsThoseThatPallixMayUse) {
    POSIX_ONLY();
    if (std::system("taskset -c 0 true 2>/dev/null") != 0) GTEST_SKIP() << "no taskset";
    std::ofstream(path("frames.sh"))
        << "exec " << shell_quote(PALLIX_BIN)
        << " -q -j 100% --no-names 'echo $PALLIX_SLOT >> slots; sleep 0.3' in out 1 6\n";
    const std::string frames = "sh frames.sh";
    EXPECT_EQ(slots_of(path("."), "taskset -c 0-1 " + frames), (std::set<std::string>{"1", "2"}));

    // A control group's CPU quota of one processor: one at a time.
    if (geteuid() != 0) return;
    const std::string group = "/sys/fs/cgroup/cpu/pallix-test-" + std::to_string(getpid());
    const std::string v2 = "/sys/fs/cgroup/pallix-test-" + std::to_string(getpid());
    std::string enter;
    if (mkdir(group.c_str(), 0755) == 0) {
        std::ofstream(group + "/cpu.cfs_period_us") << "100000\n";
        std::ofstream(group + "/cpu.cfs_quota_us") << "100000\n";
        enter = group + "/cgroup.procs";
    } else if (mkdir(v2.c_str(), 0755) == 0) {
        std::ofstream(v2 + "/cpu.max") << "100000 100000\n";
        enter = v2 + "/cgroup.procs";
    } else {
        return;  // no control group can be made here
    }
    std::filesystem::remove(path("slots"));
    // The shell enters the group, then becomes pallix.
    const std::set<std::string> slots =
        slots_of(path("."), "sh -c 'echo $$ > " + enter + " && exec " + frames + "'");
    rmdir(group.c_str());
    rmdir(v2.c_str());
    EXPECT_EQ(slots, (std::set<std::string>{"1"}));
}

}  // namespace

namespace {

using namespace pallix_test;

TEST_F(Pallix, RunningOutOfMemorySaysSoAndEndsTheBatch) {
    POSIX_ONLY();
#ifdef PALLIX_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a small address space";
#endif
    // Address spaces from too small to start to enough for the batch: pallix
    // either cannot start at all (the loader says so, 127), runs the
    // batch, or says it ran out of memory (1); it never aborts.
    int said = 0;
    for (int kb = 6000; kb <= 8000; kb += 50) {
        SCOPED_TRACE(kb);
        const std::string line = "cd " + shell_quote(path("")) + " && ulimit -v " +
                                 std::to_string(kb) + " && exec " + shell_quote(PALLIX_BIN) +
                                 " -q -j 64 --joblog oom.log 'echo hello; :' i o 1 200"
                                 " >/dev/null 2>err";
        const int status = std::system(line.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << status;
        const int code = WEXITSTATUS(status);
        const std::string err = read_file(path("err"));
        EXPECT_TRUE(code == 0 || code == 1 || code == 127) << code << ": " << err;
        // Out of memory, or (where the address space ends just there)
        // with no room to start any command: every frame failed for it.
        if (code == 1 && last_line(err) != "pallix: out of memory\n") {
            EXPECT_EQ(last_line(err), "pallix: 200 of 200 frames failed: 1-200\n") << err;
            EXPECT_NE(err.find("cannot run /bin/sh: Cannot allocate memory"), std::string::npos)
                << err;
        } else if (code == 1) {
            ++said;
        }
        std::filesystem::remove(path("oom.log"));
    }
    RecordProperty("out_of_memory_runs", said);
}

}  // namespace
