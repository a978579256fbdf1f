// Black-box tests of the five operands: names, ranges, failures, signals.
#include <algorithm>

#include "harness.h"

namespace {

using namespace pallix_test;

TEST_F(Pallix, RunsTheCommandOncePerFrameInOrder) {
    const Result r = run({recorder(), "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, announcements("img", "out", {"001", "002", "003"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(records(), (Records{{"img001", "out001"}, {"img002", "out002"}, {"img003", "out003"}}));
}

TEST_F(Pallix, FrameRangesAndOperandText) {
    const struct {
        std::string first, last;
        std::vector<std::string> numbers;
    } cases[] = {
        {"9", "11", {"009", "010", "011"}},
        {"5", "5", {"005"}},
        {"5", "3", {"005"}},  // a last frame before the first: the first alone
        {"998", "1001", {"998", "999", "1000", "1001"}},
        {"-1", "0", {"-01", "000"}},
        {"2147483646", "2147483647", {"2147483646", "2147483647"}},
        {"-2147483648", "-2147483648", {"-2147483648"}},
        {"12abc", "+12", {"012"}},
        {"  12", "12", {"012"}},
        {"abc", "", {"000"}},
        {"- 5", "1", {"000", "001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + ".." + c.last);
        std::remove(path("log").c_str());
        const Result r = run({recorder(), "img", "out", c.first, c.last});
        EXPECT_TRUE(r.exited_with(0));
        EXPECT_EQ(r.out, announcements("img", "out", c.numbers));
        EXPECT_EQ(r.err, "");
        Records expected;
        for (const std::string& n : c.numbers) expected.push_back({"img" + n, "out" + n});
        EXPECT_EQ(records(), expected);
    }
}

TEST_F(Pallix, WrongOperandCountGivesUsageAndRunsNothing) {
    const Args cases[] = {
        {},
        {"cmd"},
        {recorder(), "img", "out", "1"},
        {recorder(), "img", "out", "1", "2", "x", "y"},
        {"--", recorder(), "img", "out", "1"},  // -- alone is no option
    };
    for (const Args& args : cases) {
        const Result r = run(args);
        EXPECT_TRUE(r.exited_with(2)) << args.size() << " operands";
        EXPECT_EQ(r.out, std::string("\a") + usage);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(exists(path("log")));
}

TEST_F(Pallix, WrongOperandCountWithOptionsSaysWhatIsWrongBeforeTheUsage) {
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"-n"},
         "0 operands given, 5 expected: command, in_keyword, out_keyword, f_frame and l_frame "
         "are missing"},
        {{"-w", "4", recorder(), "img", "out"},
         "3 operands given, 5 expected: f_frame and l_frame are missing"},
        {{"--skip-existing", recorder(), "img", "out", "1"},
         "4 operands given, 5 expected: l_frame is missing"},
        {{"-q", recorder(), "img", "out", "1", "2", "x", "y"},
         "7 operands given, at most 6 expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = run(c.args);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, std::string("\a") + usage);
        EXPECT_EQ(r.err, "pallix: " + c.message + "\n");
    }
    EXPECT_FALSE(exists(path("log")));
    // Into one terminal or log the message comes first.
    const std::string bin = on_windows() ? "wine " + shell_quote(windows_exe())
                                         : shell_quote(PALLIX_BIN);
    const std::string line = "cd " + shell_quote(dir_) + " && " + bin + " -w 4 " +
                             shell_quote(recorder()) + " img out 1 > both 2>&1";
    EXPECT_NE(std::system(line.c_str()), 0);
    EXPECT_EQ(crlf_to_lf(read_file(path("both"))),
              "pallix: 4 operands given, 5 expected: l_frame is missing\n\a" + std::string(usage));
}

TEST_F(Pallix, SixthOperandIsIgnored) {
    // Whatever it holds: the options ended before the command, and without
    // options nothing is warned of.
    for (const char* sixth : {"anything", "-w", "--help", "3"}) {
        SCOPED_TRACE(sixth);
        std::remove(path("log").c_str());
        const Result r = run({recorder(), "img", "out", "1", "2", sixth});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.out, announcements("img", "out", {"001", "002"}));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(records(), (Records{{"img001", "out001"}, {"img002", "out002"}}));
    }
}

TEST_F(Pallix, Version) {
    const Result r = run({"--version"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, std::string("pallix ") + PALLIX_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Pallix, RefusesFrameNumbersOutsideThe32BitRange) {
    const struct {
        std::string first, last, message;
    } cases[] = {
        {"2147483648", "1", "pallix: f_frame '2147483648' is out of range"},
        {"1", "-2147483649", "pallix: l_frame '-2147483649' is out of range"},
        {" 99999999999999999999abc", "1",
         "pallix: f_frame ' 99999999999999999999abc' is out of range"},
        {"1", "4294967297", "pallix: l_frame '4294967297' is out of range"},
    };
    for (const auto& c : cases) {
        const Result r = run({recorder(), "img", "out", c.first, c.last});
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message + " (-2147483648 to 2147483647)\n");
    }
    EXPECT_FALSE(exists(path("log")));
}

TEST_F(Pallix, EmptyPrefixGivesTheDigitsAlone) {
    const Result r = run({recorder(), "", "", "7", "7"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, announcement("007", "007"));
    EXPECT_EQ(records(), (Records{{"007", "007"}}));
}

TEST_F(Pallix, CommandOperandIsSplitByTheShell) {
    const Result r =
        run({recorder() + sh_or_cmd(" -q   --size '10 x'", " -q   --size \"10 x\""), "img", "out",
             "1", "1"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(records(), (Records{{"-q", "--size", "10 x", "img001", "out001"}}));
    // Running the command line is the job: the interpreter's syntax in it works.
    const Result piped = run({sh_or_cmd("echo piped >&2; ", "echo piped>&2& ") + recorder(),
                              "a", "b", "1", "1"});
    EXPECT_TRUE(piped.exited_with(0));
    EXPECT_EQ(piped.err, "piped\n");
}

TEST_F(Pallix, HostileNamesReachTheCommandByteForByte) {
    const std::vector<std::string> posix_prefixes = {
        "my img", "a'b", "$(touch x)", "a;b", "a\nb", "~x", "`touch y`", "a\"b",
        "a\\", "-n", "*", "$HOME", "a|touch z", "a&&b", " ", "\t", "\xc3\xa9\xff",
    };
    const std::vector<std::string> windows_prefixes = {
        "C:\\My Frames\\img", "a&b", "a|b", "a>b", "a<b", "a^b", "(a)", "%PATH%x", "100%done",
        "a&echo INJ&rem ", "%%", "%", "!PATH!", "my img", "a'b",
        "$(touch x)", "a;b", "~x", "a\\", "a\\\\", "a b\\", "-n", "*", "a,b=c@d+e",
    };
    for (const std::string& prefix : on_windows() ? windows_prefixes : posix_prefixes) {
        SCOPED_TRACE(prefix);
        std::remove(path("log").c_str());
        const Result r = run({recorder(), prefix, prefix + "out", "1", "2"});
        EXPECT_TRUE(r.exited_with(0));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, announcement(prefix + "001", prefix + "out001") +  // and no "INJ"
                             announcement(prefix + "002", prefix + "out002"));
        EXPECT_EQ(records(), (Records{{prefix + "001", prefix + "out001"},
                                      {prefix + "002", prefix + "out002"}}));
    }
    for (const char* planted : {"x", "y", "z", "b", "b001"}) {
        EXPECT_FALSE(exists(path(planted))) << planted;
    }
}

TEST_F(Pallix, RandomPrefixesReachTheCommandByteForByte) {
    // Under Wine every run costs a Windows process start or two.
    const int count = property_runs("PALLIX_PROPERTY_NAMES", on_windows() ? 200 : 3000);
    const unsigned seed = property_seed("PALLIX_PROPERTY_SEED");
    SCOPED_TRACE("PALLIX_PROPERTY_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Pieces that would create "pwned" if a name were ever parsed, mixed
    // with single bytes: of every value but NUL on POSIX, and on Windows of
    // every printable character but the double quote, which cmd.exe cannot
    // carry and pallix refuses there.
    const std::vector<std::string> posix_pieces = {
        "$(touch pwned)", "`touch pwned`", ";touch pwned;", "'; touch pwned; '",
        "\"; touch pwned; \"", "\\", "\\\"", "\n", " ", "\t", "$", "$1", "${2}", "$@", "*", "?",
        "~", "'", "\"", "&", "|", "<", ">", "#", "-", "--", "=", "!", "\xc3\xa9", "\xff",
    };
    const std::vector<std::string> windows_pieces = {
        "&type nul>pwned&", "|type nul>pwned", "^&type nul>pwned", "%PATH%", "%", "%%", "%~0",
        "!PATH!", "^", "(", ")", "&", "|", "<", ">", " ", "\\", "\\\\", ",", ";", "=", "@",
        "'", "`", "$(x)", "*", "?", "~", "-", "C:\\My Frames\\",
    };
    const std::vector<std::string>& pieces = on_windows() ? windows_pieces : posix_pieces;
    auto random_byte = [&]() {
        if (!on_windows()) return static_cast<char>(1 + random() % 255);
        char c = '"';
        while (c == '"') c = static_cast<char>(0x20 + random() % 95);
        return c;
    };
    auto random_prefix = [&]() {
        std::string prefix;
        const int parts = static_cast<int>(random() % 7);
        for (int i = 0; i < parts; ++i) {
            if (random() % 2 == 0) {
                prefix += pieces[random() % pieces.size()];
            } else {
                for (int k = static_cast<int>(random() % 4); k >= 0; --k) prefix += random_byte();
            }
        }
        return prefix;
    };
    for (int i = 0; i < count; ++i) {
        const std::string in = random_prefix();
        const std::string out = random_prefix();
        std::remove(path("log").c_str());
        const Result r = run({recorder(), in, out, "7", "7"});
        ASSERT_TRUE(r.exited_with(0)) << "in: " << testing::PrintToString(in) << " " << r.err;
        ASSERT_EQ(r.out, announcement(in + "007", out + "007"));
        ASSERT_EQ(records(), (Records{{in + "007", out + "007"}}));
        ASSERT_FALSE(exists(path("pwned"))) << "in: " << testing::PrintToString(in);
    }
    // Nothing but what the runs themselves leave.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"log", "stderr", "stdout"};
    if (on_windows()) expected.insert(expected.begin() + 1, "recorder.exe");
    EXPECT_EQ(left, expected);
}

TEST_F(Pallix, LongOperandsAreHeldWhole) {
    // cmd.exe takes lines of 8191 characters at most.
    const std::string prefix(on_windows() ? 4000 : 100000, 'p');
    const std::string option(on_windows() ? 100 : 50000, 'o');
    const Result r = run({recorder() + " " + option, prefix, "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err.size();
    // Compared whole but not printed: a failure would show megabytes.
    EXPECT_TRUE(r.out == announcements(prefix, "out", {"001", "002"})) << r.out.size();
    EXPECT_TRUE(records() ==
                (Records{{option, prefix + "001", "out001"}, {option, prefix + "002", "out002"}}));
}

TEST_F(Pallix, ArgumentsTheSystemRefusesFailTheFrame) {
    POSIX_ONLY();
    // pallix itself can take the prefix, but with the frame number the name
    // is longer than one argument may be on Linux (128 KiB with its NUL).
    const std::string prefix(131070, 'p');
    // Alone and side by side: commands are started without waiting for
    // their exec, and told of the failure once they have ended (under
    // valgrind, one at a time through posix_spawn); with --joblog, the
    // frames are recorded as never started.
    for (const char* jobs : {"1", "8"}) {
        SCOPED_TRACE(jobs);
        std::remove(path("jobs.log").c_str());
        const Result r =
            run({"-j", jobs, "--joblog", "jobs.log", recorder(), prefix, "out", "1", "2"});
        EXPECT_TRUE(r.exited_with(1));
        EXPECT_TRUE(r.out == announcements(prefix, "out", {"001", "002"})) << r.out.size();
        EXPECT_EQ(r.err,
                  "pallix: frame 1: cannot run /bin/sh: Argument list too long\n"
                  "pallix: frame 2: cannot run /bin/sh: Argument list too long\n"
                  "pallix: 2 of 2 frames failed: 1-2\n");
        EXPECT_FALSE(exists(path("log")));
        const std::string log = read_file(path("jobs.log"));
        EXPECT_NE(log.find("\n1\t:\t"), std::string::npos);
        EXPECT_NE(log.find("\t-1\t0\t"), std::string::npos) << log.substr(0, 200);
    }
}

TEST_F(Pallix, FailedFramesAreReportedAndTheRestStillRun) {
    Result r = run({recorder("--exit 3"), "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.out, announcements("img", "out", {"001", "002", "003"}));
    EXPECT_EQ(r.err,
              "pallix: frame 1: command exited with status 3\n"
              "pallix: frame 2: command exited with status 3\n"
              "pallix: frame 3: command exited with status 3\n"
              "pallix: 3 of 3 frames failed: 1-3\n");
    EXPECT_EQ(records().size(), 3U);

    std::remove(path("log").c_str());
    r = run({recorder("--fail-on out009=255"), "img", "out", "8", "10"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err,
              "pallix: frame 9: command exited with status 255\n"
              "pallix: 1 of 3 frames failed: 9\n");
    EXPECT_EQ(records().size(), 3U);

    if (on_windows()) {
        r = run({recorder("--exit -1073741819"), "img", "out", "1", "1"});  // an access violation
        EXPECT_TRUE(r.exited_with(1));
        EXPECT_EQ(r.err,
                  "pallix: frame 1: command exited with status 0xC0000005\n"
                  "pallix: 1 of 1 frames failed: 1\n");
        return;
    }
    r = run({"kill -9 $$; :", "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err,
              "pallix: frame 1: command killed by signal 9 (Killed)\n"
              "pallix: frame 2: command killed by signal 9 (Killed)\n"
              "pallix: 2 of 2 frames failed: 1-2\n");
}

TEST_F(Pallix, TheSummaryNamesTheFramesThatFailed) {
    POSIX_ONLY();
    // Negative frames read one way: "-2--1" is -2 to -1.
    Result r = run({"-q", "case $2 in out-02|out-01|out007|out012|out013) exit 3;; esac; :",
                    "img", "out", "-3", "20"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err,
              "pallix: frame -2: command exited with status 3\n"
              "pallix: frame -1: command exited with status 3\n"
              "pallix: frame 7: command exited with status 3\n"
              "pallix: frame 12: command exited with status 3\n"
              "pallix: frame 13: command exited with status 3\n"
              "pallix: 5 of 24 frames failed: -2--1,7,12-13\n");
    // The batch's frames are every third: every sixth failed.
    r = run({"-q", "-s", "3", "case $2 in out004|out010|out016|out022) exit 3;; esac; :", "img",
             "out", "1", "30"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(last_line(r.err), "pallix: 4 of 10 frames failed: 4-22x6\n");
}

TEST_F(Pallix, ALongListShowsItsStartAndHowManyFramesMore) {
    POSIX_ONLY();
    // Every frame divisible by 3 or by 7 fails: 257 of 600.
    const std::string command =
        "n=${1#img}; n=${n#0}; n=${n#0}; "
        "if [ $((n % 3)) -eq 0 ] || [ $((n % 7)) -eq 0 ]; then exit 3; fi; :";
    const std::string start =
        "pallix: 257 of 600 frames failed: "
        "3,6-7,9,12,14,15-27x3,28,30,33,35,36-48x3,49,51,54,56,57-69x3,70,72,75,77,78-90x3,91,93,"
        "96,98,99-111x3,112,114,117,119,120-132x3,133,135,138,140,141-153x3,154,156,159,161,"
        "162-174x3,175,177,180,182 and 179 more";
    Result r = run({"-q", "-j", "8", command, "img", "out", "1", "600"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(last_line(r.err), start + "\n");
    // With a job log, the line says that the log has them all; it does.
    r = run({"-q", "-j", "8", "--joblog", "jobs.log", command, "img", "out", "1", "600"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(last_line(r.err), start + " (all in jobs.log)\n");
    std::istringstream log(read_file(path("jobs.log")));
    std::string line;
    int failed = 0;
    while (std::getline(log, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int k = 0; k < 7; ++k) std::getline(fields, field, '\t');
        if (field == "3") ++failed;
    }
    EXPECT_EQ(failed, 257);
}

const char failing_pair_report[] =
    "pallix: frame 1: command exited with status 3\n"
    "pallix: frame 2: command exited with status 3\n"
    "pallix: 2 of 2 frames failed: 1-2\n";

TEST_F(Pallix, InheritedIgnoredSigchldDoesNotHideExitStatus) {
    POSIX_ONLY();
    // Started with SIGCHLD ignored, as some daemons and schedulers leave it,
    // children would be reaped unseen and their status lost.
    const int status = run_failing_pair_after("$SIG{CHLD} = \"IGNORE\"", "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read_file(path("stderr")), failing_pair_report);
}

TEST_F(Pallix, InheritedBlockedSigchldDoesNotStallTheBatch) {
    POSIX_ONLY();
    // A parent that left SIGCHLD (and the stop signals) blocked: pallix
    // must still learn that its commands ended, with and without -j.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        std::remove(path("log").c_str());
        const int status = run_failing_pair_after(
            "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGCHLD, SIGTERM, SIGINT))",
            std::string(" -j ") + jobs);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(read_file(path("stderr")), failing_pair_report);
        EXPECT_EQ(records().size(), 2U);
    }
}

TEST_F(Pallix, AnnouncementsComeBeforeTheCommandsOutput) {
    const Result r = run({recorder("--say said"), "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, announcement("img001", "out001") + "said" +
                         announcement("img002", "out002") + "said");
}

TEST_F(Pallix, WriteErrorOnStdoutIsReportedAndFramesStillRun) {
    POSIX_ONLY();
    Options full;
    full.stdout_path = "/dev/full";
    const Result r = run({recorder(), "img", "out", "1", "3"}, full);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err, "pallix: write error: No space left on device\n");
    EXPECT_EQ(records().size(), 3U);
}

TEST_F(Pallix, ClosedStandardDescriptorsAreNeverTakenByPallixsOwnFiles) {
    POSIX_ONLY();
    // Through sh, which closes them for pallix; the status comes back in "rc".
    const auto run_closed = [this](const std::string& args, const std::string& closes) {
        const std::string line = "cd " + shell_quote(path("")) + " && timeout -s KILL 20 " +
                                 shell_quote(PALLIX_BIN) + " " + args + " " + closes +
                                 "; echo $? > rc";
        EXPECT_EQ(std::system(line.c_str()), 0);
        return read_file(path("rc"));
    };
    // A dry run without stdout fails at once instead of filling its own pipe.
    EXPECT_EQ(run_closed("-n true in out 1 10000", "<&- >&- 2> err"), "1\n");
    EXPECT_EQ(read_file(path("err")), "pallix: write error: Bad file descriptor\n");
    // Frames still run; output that had nowhere to go is an error.
    EXPECT_EQ(run_closed(shell_quote(recorder()) + " img out 1 3", "<&- >&- 2> err"), "1\n");
    EXPECT_EQ(records().size(), 3U);
    EXPECT_EQ(read_file(path("err")), "pallix: write error: Bad file descriptor\n");
    // With all three closed, pallix's messages never land in the job log.
    EXPECT_EQ(run_closed("--joblog c3.log " + shell_quote(recorder("--exit 3")) + " img out 1 2",
                         "<&- >&- 2>&-"),
              "1\n");
    const std::string log = read_file(path("c3.log"));
    EXPECT_EQ(log.find("pallix:"), std::string::npos) << log;
    const Result r = run({"--joblog", "c3.log", "--resume-failed", recorder(), "img", "out", "1",
                          "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
}

TEST_F(Pallix, CommandStartingWithADashIsACommandNotTheShellsOptions) {
    POSIX_ONLY();
    const Result r = run({"--", "-recorder", "img", "out", "1", "1"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_NE(r.err.find("-recorder: not found"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pallix: frame 1: command exited with status 127"), std::string::npos)
        << r.err;
}

TEST_F(Pallix, ClosedPipeEndsTheDriverBySigpipe) {
    POSIX_ONLY();
    // As `pallix ... | head` after head has gone, alone and side by side: no
    // frame runs, and the summary goes to stderr. With stderr in the same
    // pipe (2>&1), the summary is tried once, and lost.
    for (const bool stderr_too : {false, true}) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(stderr_too ? "stdout and stderr" : "stdout") + ", -j " + jobs);
            std::remove(path("log").c_str());
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            close(fds[0]);
            Options piped;
            // The child opens its stdout through the pipe's write end.
            piped.stdout_path = "/dev/fd/" + std::to_string(fds[1]);
            if (stderr_too) piped.stderr_path = piped.stdout_path;
            const pid_t pid = start({"-j", jobs, recorder(), "img", "out", "1", "3"}, piped);
            close(fds[1]);
            const Result r = finish(pid, piped);
            EXPECT_TRUE(r.killed_by(SIGPIPE)) << r.wait_status;
            EXPECT_FALSE(exists(path("log")));
            if (!stderr_too) {
                EXPECT_EQ(r.err, "pallix: stopped; 3 frames not done: 1-3\n");
            }
        }
    }
}

TEST_F(Pallix, StdoutClosedMidBatchStopsItLikeTheOtherStopSignals) {
    POSIX_ONLY();
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // pallix holds no read end
    Options piped;
    piped.stdout_path = "/dev/fd/" + std::to_string(fds[1]);
    // Frame 1 ends first, so that its successor's announcement finds the
    // pipe closed while frames 2 to 4 still run.
    const pid_t pid = start({"-j", "4", "--joblog", "jobs.log",
                             "case $1 in *001) exec " + recorder("--sleep 0.3") +
                                 " \"$@\";; *) exec " + recorder("--sleep 1.5") + " \"$@\";; esac; :",
                             "img", "out", "1", "8"},
                            piped);
    close(fds[1]);
    // As `| head -c 10` does: read a little, then go away while frames run.
    char some[10];
    ASSERT_EQ(read(fds[0], some, sizeof some), static_cast<ssize_t>(sizeof some));
    close(fds[0]);
    const Result r = finish(pid, piped);
    EXPECT_TRUE(r.killed_by(SIGPIPE)) << r.wait_status;
    // The four frames that were running ended, and each one is in the log.
    EXPECT_EQ(records().size(), 4U);
    std::string text = read_file(path("jobs.log"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    // The summary still goes to stderr, a file here.
    EXPECT_EQ(without_resume_line(r.err), "pallix: stopped; 4 frames not done: 5-8\n");
}

TEST_F(Pallix, StopSignalsEndTheBatchByTheSameSignal) {
    POSIX_ONLY();
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const struct {
        int sig;
        const char* name;
        bool to_group;  // as the terminal sends Ctrl-C and Ctrl-\ to the whole group
    } cases[] = {
        {SIGINT, "Interrupt", true},
        {SIGQUIT, "Quit", true},
        {SIGTERM, "Terminated", false},  // to the driver alone, which passes it on
        {SIGHUP, "Hangup", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path("log").c_str());
        Options group;
        group.own_group = true;
        // A signal to the group reaches the interpreter and the recorder
        // under it. One passed on by the driver reaches the interpreter
        // only, so there the recorder takes its place ("exec") and no
        // sleeping process is left behind.
        const std::string command = (c.to_group ? "" : "exec ") + recorder("--sleep 30");
        const pid_t pid = start({command, "img", "out", "1", "3"}, group);
        ASSERT_TRUE(wait_for_records(1));
        ASSERT_EQ(kill(c.to_group ? -pid : pid, c.sig), 0);
        const Result r = finish(pid, group);
        EXPECT_TRUE(r.killed_by(c.sig)) << r.wait_status;
        EXPECT_EQ(r.out, announcement("img001", "out001"));
        EXPECT_EQ(r.err, "pallix: frame 1: command killed by signal " + std::to_string(c.sig) +
                             " (" + c.name + ")\n"
                             "pallix: stopped; 3 frames not done: 1-3\n");
        EXPECT_EQ(records().size(), 1U);
    }
}

TEST_F(Pallix, TerminationDuringASuccessfulFrameRunsNoFurtherFrame) {
    POSIX_ONLY();
    // The interpreter shrugs the signal off and the frame succeeds; the
    // batch stops all the same.
    Options group;
    group.own_group = true;
    const pid_t pid =
        start({"trap '' TERM; " + recorder() + " \"$@\"; kill -TERM $PPID; :", "img", "out", "1", "3"},
              group);
    const Result r = finish(pid, group);
    EXPECT_TRUE(r.killed_by(SIGTERM)) << r.wait_status;
    EXPECT_EQ(r.out, announcement("img001", "out001"));
    EXPECT_EQ(r.err, "pallix: stopped; 2 frames not done: 2-3\n");
    EXPECT_EQ(records().size(), 1U);
}

TEST_F(Pallix, InterruptedCommandStopsTheBatchOnWindows) {
    WINDOWS_ONLY();
    // 0xC000013A: the status of a console program ended by Ctrl-C.
    const Result r = run({recorder("--exit -1073741510"), "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(0xC000013AL)) << r.wait_status;
    EXPECT_EQ(r.out, announcement("img001", "out001"));
    EXPECT_EQ(r.err,
              "pallix: frame 1: command exited with status 0xC000013A\n"
              "pallix: stopped; 3 frames not done: 1-3\n");
    EXPECT_EQ(records().size(), 1U);
}

TEST_F(Pallix, QuotedProgramPathKeepsWorkingOnWindows) {
    WINDOWS_ONLY();
    std::filesystem::create_directory(path("my tools"));
    std::filesystem::copy_file(path("recorder.exe"), path("my tools/recorder.exe"));
    const Result r =
        run({"\"my tools\\recorder.exe\" --log log -- -q", "my img", "out&x", "1", "1"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(records(), (Records{{"-q", "my img001", "out&x001"}}));
}

}  // namespace
