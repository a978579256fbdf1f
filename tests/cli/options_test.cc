// Black-box tests of the options for frame sequences: width, suffixes,
// step, dry run, skipping finished frames, quiet, progress into a file,
// --mkdir, and how the command line is read.
#include "harness.h"

#include <array>
#include <set>

namespace {

using namespace pallix_test;

const char try_help[] = "Try 'pallix --help' for more information.\n";

TEST_F(Pallix, WidthPadsFrameNumbersInEveryForm) {
    const struct {
        Args options;
        std::string first, last;
        std::vector<std::string> numbers;
    } cases[] = {
        {{"-w", "4"}, "998", "1001", {"0998", "0999", "1000", "1001"}},
        {{"-w4"}, "-7", "-6", {"-007", "-006"}},
        {{"--width", "4"}, "12345", "12345", {"12345"}},
        {{"--width=4"}, "7", "7", {"0007"}},
        {{"-w", "1"}, "0", "1", {"0", "1"}},
        {{"-w", "10"}, "-5", "-5", {"-000000005"}},
        {{"--wid=2"}, "5", "5", {"05"}},  // a long option may be shortened while unique
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::remove(path("log").c_str());
        Args args = c.options;
        for (const std::string& a : {recorder(), std::string("img"), std::string("out"), c.first,
                                     c.last}) {
            args.push_back(a);
        }
        const Result r = run(args);
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.out, announcements("img", "out", c.numbers));
        EXPECT_EQ(r.err, "");
        Records expected;
        for (const std::string& n : c.numbers) expected.push_back({"img" + n, "out" + n});
        EXPECT_EQ(records(), expected);
    }
}

TEST_F(Pallix, SuffixesArePartOfTheNamesEverywhere) {
    const Result r = run({"-w", "4", "--in-suffix", ".png", "--out-suffix=.jpg", recorder(),
                          "frames/img", "small/my img", "7", "8"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcement("frames/img0007.png", "small/my img0007.jpg") +
                         announcement("frames/img0008.png", "small/my img0008.jpg"));
    EXPECT_EQ(records(), (Records{{"frames/img0007.png", "small/my img0007.jpg"},
                                  {"frames/img0008.png", "small/my img0008.jpg"}}));
    // Suffixes follow the same rules as the prefixes.
    const std::vector<std::string> hostile =
        on_windows() ? std::vector<std::string>{" &echo INJ&", "%PATH%", "a;b,c=d", "!x!", "^"}
                     : std::vector<std::string>{"$(touch x)", "'\"", "\n;touch x", " ", "\xff"};
    for (const std::string& suffix : hostile) {
        SCOPED_TRACE(suffix);
        std::remove(path("log").c_str());
        const Result h = run({"--in-suffix", suffix, "--out-suffix", suffix + suffix, recorder(),
                              "i", "o", "1", "1"});
        EXPECT_TRUE(h.exited_with(0)) << h.err;
        EXPECT_EQ(h.out, announcement("i001" + suffix, "o001" + suffix + suffix));
        EXPECT_EQ(records(), (Records{{"i001" + suffix, "o001" + suffix + suffix}}));
    }
    EXPECT_FALSE(exists(path("x")));
}

TEST_F(Pallix, StepRunsEveryNthFrameWithoutOverflow) {
    const struct {
        std::string step, first, last;
        std::vector<std::string> numbers;
    } cases[] = {
        {"2", "1", "6", {"001", "003", "005"}},
        {"3", "-4", "3", {"-04", "-01", "002"}},
        {"10", "5", "9", {"005"}},
        {"5", "5", "1", {"005"}},  // the first frame always runs
        {"1000000000", "2147483000", "2147483647", {"2147483000"}},
        {"2147483647", "-2147483648", "2147483647", {"-2147483648", "-01", "2147483646"}},
        {"1", "2147483646", "2147483647", {"2147483646", "2147483647"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step + " " + c.first + ".." + c.last);
        std::remove(path("log").c_str());
        const Result r = run({"-s", c.step, recorder(), "img", "out", c.first, c.last});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.out, announcements("img", "out", c.numbers));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(records().size(), c.numbers.size());
    }
}

TEST_F(Pallix, DryRunPrintsLinesThatRunExactlyTheFrames) {
    POSIX_ONLY();
    const std::vector<std::string> prefixes = {"frames/img", "my img", "a'b", "a\nb", "$(touch x)",
                                               "", "-n", "~x", "a\\"};
    for (const std::string& prefix : prefixes) {
        SCOPED_TRACE(prefix);
        std::remove(path("log").c_str());
        const Result r = run({"-n", "--out-suffix", ".jpg", recorder(), prefix, "o" + prefix, "1",
                              "2"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(exists(path("log")));  // nothing ran
        // Fed to the shell, the lines run the batch.
        std::ofstream(path("lines")) << r.out;
        const std::string line = "cd " + shell_quote(dir_) + " && /bin/sh lines";
        EXPECT_EQ(std::system(line.c_str()), 0);
        EXPECT_EQ(records(), (Records{{prefix + "001", "o" + prefix + "001.jpg"},
                                      {prefix + "002", "o" + prefix + "002.jpg"}}));
    }
    EXPECT_FALSE(exists(path("x")));
    const Result plain = run({"--dry-run", "convert -resize 50%", "frames/img", "small/my img",
                              "7", "7"});
    EXPECT_EQ(plain.out, "convert -resize 50% frames/img007 'small/my img007'\n");
}

// The frames of a --frames list in its order, each once where it first
// comes: every item's frames, down when it runs down, every Sth.
std::vector<long> frames_of(const std::vector<std::array<long, 3>>& items) {
    std::vector<long> frames;
    std::set<long> seen;
    for (const auto& [from, to, step] : items) {
        const long direction = to >= from ? 1 : -1;
        for (long f = from; direction * (to - f) >= 0; f += direction * step) {
            if (seen.insert(f).second) frames.push_back(f);
        }
    }
    return frames;
}

TEST_F(Pallix, DryRunLinesOfManyFramesAreEachFramesLineInOrder) {
    POSIX_ONLY();
    // Far more lines than go out in one write, over a list of every kind
    // of item (overlapping, down, stepped, negative), with names that sh
    // reads as they are and names it needs quoted.
    const std::string list = "3,1-2,-3--1,10-60000x7,90000-89000,40000-50000x3,5";
    const std::vector<long> frames =
        frames_of({{3, 3, 1}, {1, 2, 1}, {-3, -1, 1}, {10, 60000, 7}, {90000, 89000, 1},
                   {40000, 50000, 3}, {5, 5, 1}});
    const auto padded = [](long frame, int width) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%0*ld", width, frame);
        return std::string(digits);
    };
    const struct {
        Args options;
        std::string command, in, out;
        int width;
        std::string in_suffix, out_suffix;
        bool quoted;  // the names as shell_quote writes them
        std::string command_shown;
    } cases[] = {
        {{}, "cvt -q", "frames/img", "out/o", 3, "", "", false, "cvt -q"},
        {{"-w", "5", "--in-suffix", ".exr", "--out-suffix", ".jpg"}, "cvt -q \t\n", "a=b,c%",
         "o~x/", 5, ".exr", ".jpg", false, "cvt -q"},
        {{"--out-suffix", " 'x'"}, "cvt", "my 'img", "a b/$o", 3, "", " 'x'", true, "cvt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        Args args = c.options;
        for (const std::string& a : {std::string("-n"), std::string("--frames"), list, c.command,
                                     c.in, c.out}) {
            args.push_back(a);
        }
        const Result r = run(args);
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.err, "");
        std::string expected;
        for (const long f : frames) {
            const std::string in = c.in + padded(f, c.width) + c.in_suffix;
            const std::string out = c.out + padded(f, c.width) + c.out_suffix;
            expected += c.command_shown + " " + (c.quoted ? shell_quote(in) : in) + " " +
                        (c.quoted ? shell_quote(out) : out) + "\n";
        }
        EXPECT_EQ(r.out.size(), expected.size());
        EXPECT_TRUE(r.out == expected);  // not printed whole: megabytes
    }
}

TEST_F(Pallix, ADryRunIntoAPipeThatClosesStopsAtOnceAndSaysNothing) {
    POSIX_ONLY();
    // `pallix -n ... | head -3` over two thousand million frames: the
    // lines wait for no more than a few of the next ones before they go
    // out, and the pipe closed ends pallix by SIGPIPE, as any program.
    for (const char* target : {"2>err", "2>&1"}) {
        SCOPED_TRACE(target);
        const std::string line = "cd " + shell_quote(path("")) + " && timeout -s KILL 20 " +
                                 shell_quote(PALLIX_BIN) + " -n true img out 1 2000000000 " +
                                 target + " | head -n 3 > shown; echo ${PIPESTATUS[0]} > status";
        EXPECT_EQ(std::system(("bash -c " + shell_quote(line)).c_str()), 0);
        EXPECT_EQ(read_file(path("shown")),
                  "true img001 out001\ntrue img002 out002\ntrue img003 out003\n");
        EXPECT_EQ(read_file(path("status")), std::to_string(128 + SIGPIPE) + "\n");
        if (std::string(target) == "2>err") {
            EXPECT_EQ(read_file(path("err")), "");
        }
    }
}

TEST_F(Pallix, DryRunShowsTheLineCmdReadsOnWindows) {
    WINDOWS_ONLY();
    for (const char* form : {"-n", "--dry-run", "--dry-run=cmd"}) {
        SCOPED_TRACE(form);
        const Result r = run({form, "cvt -q", "my img", "out", "1", "1"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.out, "cvt -q \"my img001\" out001\n");
    }
}

TEST_F(Pallix, DryRunFormsOfTheOtherPlatformAreRefused) {
    const std::string posix_only = "pallix: --dry-run=sh is for POSIX, where commands run "
                                   "through /bin/sh; on Windows they run through cmd.exe, and -n "
                                   "prints lines for cmd (--dry-run=bat for a batch file)\n";
    const std::string windows_only = " is for Windows, where commands run through cmd.exe; on "
                                     "POSIX they run through /bin/sh, and -n prints lines for sh\n";
    const struct {
        std::string form, refusal;  // on this platform; empty: the lines of -n
    } cases[] = {
        {"sh", sh_or_cmd("", posix_only)},
        {"cmd", sh_or_cmd("pallix: --dry-run=cmd" + windows_only, "")},
        {"bat", sh_or_cmd("pallix: --dry-run=bat" + windows_only, "")},
    };
    const Result plain = run({"-n", recorder(), "my img", "out", "1", "2"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const Result r = run({"--dry-run=" + c.form, recorder(), "my img", "out", "1", "2"});
        if (c.refusal.empty() && c.form == "bat") {
            // A batch file's own lines (see windows_test.cc).
            EXPECT_TRUE(r.exited_with(0)) << r.err;
            EXPECT_EQ(r.out.rfind("@echo off\n", 0), 0U) << r.out;
        } else if (c.refusal.empty()) {
            EXPECT_TRUE(r.exited_with(0)) << r.err;
            EXPECT_EQ(r.out, plain.out);  // no % for the forms to tell apart
        } else {
            EXPECT_TRUE(r.exited_with(2));
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.refusal);
        }
    }
    EXPECT_FALSE(exists(path("log")));
}

TEST_F(Pallix, SkipExistingSkipsOnlyNonEmptyOutputs) {
    std::ofstream(path("out002")) << "done";
    std::ofstream(path("out003"));  // empty: a converter killed half-way
    std::filesystem::create_directory(path("out004"));
    const Result r = run({"--skip-existing", recorder(), "img", "out", "1", "4"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcements("img", "out", {"001", "003", "004"}));
    EXPECT_EQ(r.err, "pallix: 1 of 4 frames skipped (output exists): 2\n");
    EXPECT_EQ(records(), (Records{{"img001", "out001"}, {"img003", "out003"}, {"img004", "out004"}}));

    std::remove(path("log").c_str());
    const Result shown = run({"--skip-existing", "-n", "cvt", "img", "out", "1", "3"});
    EXPECT_TRUE(shown.exited_with(0));
    EXPECT_EQ(shown.out, "cvt img001 out001\ncvt img003 out003\n");
    EXPECT_EQ(shown.err, "pallix: 1 of 3 frames skipped (output exists): 2\n");
    EXPECT_FALSE(exists(path("log")));
}

TEST_F(Pallix, BadOptionsAreRefusedBeforeAnythingRuns) {
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"--dryrun", "cvt", "i", "o", "1", "2"}, "unknown option '--dryrun'"},
        {{"--dryrun=yes", "cvt", "i", "o", "1", "2"}, "unknown option '--dryrun'"},
        {{"-x", "cvt", "i", "o", "1", "2"}, "unknown option '-x'"},
        {{"-nx", "cvt", "i", "o", "1", "2"}, "unknown option '-x'"},
        {{"--usage"}, "unknown option '--usage'"},
        {{"--re", "cvt", "i", "o", "1", "2"},
         "option '--re' is ambiguous (--retries, --retry-on, --retry-delay, --resume, --resume-failed, --report, --results)"},
        {{"--h"}, "option '--h' is ambiguous (--html, --help)"},
        {{"-w", "0", "cvt", "i", "o", "1", "2"}, "-w '0' is not a number from 1 to 10"},
        {{"--width=11", "cvt", "i", "o", "1", "2"}, "--width '11' is not a number from 1 to 10"},
        {{"-w", "4x", "cvt", "i", "o", "1", "2"}, "-w '4x' is not a number from 1 to 10"},
        {{"-s", "0", "cvt", "i", "o", "1", "2"}, "-s '0' is not a number from 1 to 2147483647"},
        {{"--step", "2147483648", "cvt", "i", "o", "1", "2"},
         "--step '2147483648' is not a number from 1 to 2147483647"},
        {{"--step=", "cvt", "i", "o", "1", "2"}, "--step '' is not a number from 1 to 2147483647"},
        {{"--retries", "-1", "cvt", "i", "o", "1", "2"},
         "--retries '-1' is not a number from 0 to 1000"},
        {{"--joblog="}, "--joblog '' is not a file name"},
        {{"--timeout", "0", "cvt", "i", "o", "1", "2"},
         "--timeout '0' is not a positive number of seconds, or of minutes or hours with m or h "
         "(90, 1.5m, 2h), a percentage of the median runtime (300%), or one of each (300%,2h)"},
        {{"--timeout", "0%", "cvt", "i", "o", "1", "2"},
         "--timeout '0%' is not a positive number of seconds, or of minutes or hours with m or h "
         "(90, 1.5m, 2h), a percentage of the median runtime (300%), or one of each (300%,2h)"},
        {{"--timeout", "300%,300%", "cvt", "i", "o", "1", "2"},
         "--timeout '300%,300%' is not a positive number of seconds, or of minutes or hours with "
         "m or h (90, 1.5m, 2h), a percentage of the median runtime (300%), or one of each "
         "(300%,2h)"},
        {{"--idle-timeout", "0", "cvt", "i", "o", "1", "2"},
         "--idle-timeout '0' is not a positive number of seconds, or of minutes or hours with m "
         "or h (30, 1.5m, 2h)"},
        {{"--kill-after", "-1", "cvt", "i", "o", "1", "2"},
         "--kill-after '-1' is not a number of seconds from 0 on, or of minutes or hours with m "
         "or h (2, 0.5, 1m)"},
        {{"--grace", "-1", "cvt", "i", "o", "1", "2"},
         "--grace '-1' is not a number of seconds from 0 on, or of minutes or hours with m or h "
         "(30, 1.5m, 2h)"},
        {{"--deadline", "soon", "cvt", "i", "o", "1", "2"},
         "--deadline 'soon' is not a time from now (+90, +30m, +2h), a local time "
         "(2026-12-31T18:00 or 2026-12-31T18:00:30) or seconds since 1970"},
        {{"--deadline", "2020-01-01T00:00", "cvt", "i", "o", "1", "2"},
         "--deadline '2020-01-01T00:00' is not a time to come: it has passed"},
        {{"--deadline", "1000", "cvt", "i", "o", "1", "2"},
         "--deadline '1000' is not a time to come: it has passed"},
        {{"--width"}, "option '--width' needs a value"},
        {{"-w"}, "option '-w' needs a value"},
        {{"--resume", "cvt", "i", "o", "1", "2"}, "--resume needs --joblog FILE"},
        {{"--resume-failed", "cvt", "i", "o", "1", "2"}, "--resume-failed needs --joblog FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Result r = run(c.args);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pallix: " + c.message + "\n" + try_help);
    }
    EXPECT_FALSE(exists(path("log")));
}

TEST_F(Pallix, OptionsEndAtTheFirstOperandOrAtDoubleDash) {
    // Operands that start with - after the command stay operands.
    Result r = run({"-w", "3", recorder(), "-neg", "-out", "-2", "-1"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(records(), (Records{{"-neg-02", "-out-02"}, {"-neg-01", "-out-01"}}));
    // A command that starts with - comes after --.
    std::remove(path("log").c_str());
    r = run({"--", "-n", "i", "o", "1", "1"});
    EXPECT_TRUE(r.exited_with(1));  // -n is run as the command, which fails
    EXPECT_EQ(r.out, announcement("i001", "o001"));
    r = run({"-n", "--", "-cvt", "i", "o", "1", "1"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, "-cvt i001 o001\n");
}

TEST_F(Pallix, OperandsThatLookLikeTyposAreWarnedOfWithOptions) {
    Result r = run({"-w", "3", recorder(), "img", "out", "1", "2O"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err, "pallix: l_frame '2O' read as 2\n");
    EXPECT_EQ(records().size(), 2U);
    r = run({"-s", "1", recorder(), "img", "out", " 1", "1", "2"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err,
              "pallix: f_frame ' 1' read as 1\n"
              "pallix: sixth operand '2' is ignored; did you mean --step 2?\n");
}

TEST_F(Pallix, HelpListsEveryOptionOnStdout) {
    for (const char* form : {"-h", "--help"}) {
        const Result r = run({form});
        EXPECT_TRUE(r.exited_with(0));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: pallix [options] command in_keyword out_keyword f_frame "
                              "l_frame",
                              0),
                  0U);
        for (const char* option : {"--width", "--in-suffix", "--out-suffix", "--step",
                                   "--dry-run", "--skip-existing", "--jobs", "--fail-fast",
                                   "--retries", "--joblog", "--resume", "--resume-failed",
                                   "--progress", "--help", "--version", "Exit status",
                                   "--atomic", "--timeout", "--frames", "--chunk", "--no-names",
                                   "--shell", "PALLIX_FRAME", "PALLIX_SLOT",
                                   "PALLIX_FRAMELIST"}) {
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        }
    }
}

}  // namespace

namespace {

using namespace pallix_test;

TEST_F(Pallix, OptionsCombine) {
    std::ofstream(path("o0005.jpg")) << "done";
    // Every other frame, four digits, suffixes, finished ones skipped, side by side.
    const Result r = run({"-j", "3", "-w4", "-s", "2", "--in-suffix=.png", "--out-suffix", ".jpg",
                          "--skip-existing", recorder(), "i", "o", "1", "9"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcement("i0001.png", "o0001.jpg") +
                         announcement("i0003.png", "o0003.jpg") +
                         announcement("i0007.png", "o0007.jpg") +
                         announcement("i0009.png", "o0009.jpg"));
    EXPECT_EQ(r.err, "pallix: 1 of 5 frames skipped (output exists): 5\n");
    Records ran = records();  // in the order the frames happened to start running
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (Records{{"i0001.png", "o0001.jpg"},
                                  {"i0003.png", "o0003.jpg"},
                                  {"i0007.png", "o0007.jpg"},
                                  {"i0009.png", "o0009.jpg"}}));
    // The same as a dry run: the lines of the frames that would run.
    std::remove(path("log").c_str());
    const Result shown = run({"-nw4", "-s2", "--in-suffix=.png", "--out-suffix", ".jpg",
                              "--skip-existing", "cvt", "i", "o", "1", "9"});
    EXPECT_TRUE(shown.exited_with(0));
    EXPECT_EQ(shown.out,
              "cvt i0001.png o0001.jpg\ncvt i0003.png o0003.jpg\ncvt i0007.png o0007.jpg\n"
              "cvt i0009.png o0009.jpg\n");
    EXPECT_FALSE(exists(path("log")));
}

TEST_F(Pallix, QuietLeavesOnlyTheCommandsOwnOutputAndPercentJobsRunsOnAllCores) {
    const Args jobs[] = {{}, {"-j", "2"}, {"-j", "100%"}, {"--jobs=50%"}};
    for (const Args& j : jobs) {
        SCOPED_TRACE(j.empty() ? "-j 1" : j[0] + " " + (j.size() > 1 ? j[1] : ""));
        std::remove(path("log").c_str());
        Args args = j;
        for (const std::string& a : {std::string("-q"), recorder("--say hi --say-err oops"),
                                     std::string("img"), std::string("out"), std::string("1"),
                                     std::string("3")}) {
            args.push_back(a);
        }
        const Result r = run(args);
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.out, "hihihi");
        EXPECT_EQ(r.err, "oopsoopsoops");
        EXPECT_EQ(records().size(), 3U);
    }
    // Without -q the same batch is announced.
    const Result r = run({"-j", "100%", recorder("--say hi"), "img", "out", "1", "2"});
    EXPECT_EQ(r.out, announcement("img001", "out001") + "hi" + announcement("img002", "out002") +
                         "hi");
}

TEST_F(Pallix, ProgressIntoAFileIsPlainLinesOnStderr) {
    const Result r = run({"--progress", "-s", "2", recorder("--fail-on out003=1"), "img", "out",
                          "1", "6"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.out, announcements("img", "out", {"001", "003", "005"}));
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    // The failure, then the last progress line, then the summary.
    EXPECT_EQ(r.err.rfind("pallix: frame 3: command exited with status 1\n", 0), 0U) << r.err;
    EXPECT_NE(r.err.find("\nframe 3/3  100.0%  failed 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ETA 0:00:00\npallix: 1 of 3 frames failed: 3\n"), std::string::npos)
        << r.err;
}

TEST_F(Pallix, MkdirMakesTheOutputsDirectoryOrFailsTheFrameWithTheReason) {
    const std::string sep = on_windows() ? "\\" : "/";
    Result r = run({"--mkdir", recorder(), "img", "a" + sep + "b c" + sep + "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(path("a/b c")));
    EXPECT_EQ(records(), (Records{{"img001", "a" + sep + "b c" + sep + "out001"},
                                  {"img002", "a" + sep + "b c" + sep + "out002"}}));

    // A dry run makes nothing.
    r = run({"--mkdir", "-n", recorder(), "img", "d" + sep + "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_FALSE(exists(path("d")));

    // A file where the directory should be: each frame fails, nothing runs.
    std::ofstream(path("f")) << "in the way";
    std::remove(path("log").c_str());
    r = run({"--mkdir", "--joblog", "jobs.log", recorder(), "img", "f" + sep + "x" + sep + "out",
             "1", "2"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_FALSE(exists(path("log")));
    // Which of the two is named is the system's matter; the message starts so.
    const std::string why = "pallix: frame 1: cannot make directory f";
    EXPECT_EQ(r.err.substr(0, why.size()), why) << r.err;
    if (!on_windows()) {
        EXPECT_EQ(r.err,
                  "pallix: frame 1: cannot make directory f/x: Not a directory\n"
                  "pallix: frame 2: cannot make directory f/x: Not a directory\n"
                  "pallix: 2 of 2 frames failed: 1-2\n");
    }
    const std::string log = read_file(path("jobs.log"));
    EXPECT_NE(log.find("\t-1\t0\t"), std::string::npos) << log;
}

}  // namespace
