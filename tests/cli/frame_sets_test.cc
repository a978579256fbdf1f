// Black-box tests of frame sets, --no-names and --chunk: the frames run in
// the order written, each once; runs of several frames announce, log and
// resume frame by frame.
#include <set>

#include "harness.h"

namespace {

using namespace pallix_test;

Records frames_of(const std::vector<std::string>& numbers) {
    Records all;
    for (const std::string& n : numbers) all.push_back({"img" + n, "out" + n});
    return all;
}

TEST_F(Pallix, AListRunsItsFramesInTheOrderWrittenEachOnceWhateverTheJobs) {
    const std::vector<std::string> order = {"003", "001", "002", "010", "008", "-02", "-01"};
    std::string first_out;
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        std::remove(path("log").c_str());
        const Result r = run({"-j", jobs, "--frames", "3,1-2,10-7x2,2,-2--1", recorder("--say x"),
                              "img", "out"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.err, "");
        std::string expected;
        for (const std::string& n : order) {
            expected += announcement("img" + n, "out" + n) + "x";
        }
        EXPECT_EQ(r.out, expected);
        if (jobs[0] == '1') {
            EXPECT_EQ(records(), frames_of(order));
            first_out = r.out;
        } else {
            Records got = records();
            std::sort(got.begin(), got.end());
            Records want = frames_of(order);
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
            EXPECT_EQ(r.out, first_out);
        }
    }
}

TEST_F(Pallix, BadListsAndClashingOperandsAreRefusedWithNothingRun) {
    const std::string rec = recorder();
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"--frames", "", rec, "i", "o"}, "--frames: the list is empty"},
        // The message names the bad item.
        {{"--frames", "1,,3", rec, "i", "o"}, "--frames: item 2 is empty"},
        {{"--frames", "1-", rec, "i", "o"}, "--frames: '1-': the range has no end"},
        {{"--frames", "1-5x0", rec, "i", "o"},
         "--frames: '1-5x0': the step 0 is not a number from 1 to 2147483647"},
        {{"--frames", "2147483648", rec, "i", "o"},
         "--frames: '2147483648': 2147483648 is not a frame number from -2147483648 to "
         "2147483647"},
        {{"--frames", "a-b", rec, "i", "o"}, "--frames: 'a-b' is not N, A-B, A-BxS, A-B:S or A-ByS"},
        {{"--frames", "1-10:33", rec, "i", "o"},
         "--frames: '1-10:33': the step 33 is not a number from 1 to 32"},
        {{"--frames", "@", rec, "i", "o"}, "--frames: '@' names no file"},
        {{"--frames", "1-3", rec, "i", "o", "1", "3"},
         "5 operands given, 3 expected with --frames, which takes the place of f_frame and "
         "l_frame"},
        {{"--frames", "1-3", rec, "i"},
         "2 operands given, 3 expected with --frames: out_keyword is missing"},
        {{"--frames", "1-3", "--step", "2", rec, "i", "o"},
         "--step cannot be used with --frames; a list steps by itself (1-100x2)"},
        {{"--chunk", "0", rec, "i", "o", "1", "3"}, "--chunk '0' is not a number from 1 to 1000000"},
        {{"--chunk", "2", "--atomic", rec, "i", "o", "1", "3"},
         "--atomic cannot be used with --chunk: the command is not given the name to write"},
        {{"--no-names", "--atomic", rec, "i", "o", "1", "3"},
         "--atomic cannot be used with --no-names: the command is not given the name to write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Result r = run(c.args);
        EXPECT_TRUE(r.exited_with(2)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pallix: " + c.message + "\nTry 'pallix --help' for more information.\n");
        EXPECT_TRUE(records().empty());
    }
}

TEST_F(Pallix, InterleavesAndWhatAStepLeavesRunInTheirOrder) {
    // 1-10:3 is 1-10x3, then 1-10x2, then 1-10; 1-12y4 the frames of 1-12
    // that 1-12x4 leaves out, the stretches after 1 one after another.
    const Result r = run({"-q", "--frames", "1-10:3,1-12y4", recorder(), "img", "out"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(records(), frames_of({"001", "004", "007", "010", "003", "005", "009", "002", "006",
                                    "008", "011", "012"}));
    // A part of the set, and runs of several frames, in that order too.
    std::remove(path("log").c_str());
    const Result part = run({"-q", "--shard", "1/2", "--frames", "1-10:3", recorder(), "img", "out"});
    EXPECT_TRUE(part.exited_with(0)) << part.err;
    EXPECT_EQ(records(), frames_of({"005", "009", "002", "006", "008"}));
    const Result chunks = run({"-q", "--chunk", "4", "--frames", "1-10:3",
                               recorder(sh_or_cmd("--say \"$PALLIX_FRAMES;\"",
                                                  "--say \"%PALLIX_FRAMES%;\"")),
                               "img", "out"});
    EXPECT_TRUE(chunks.exited_with(0)) << chunks.err;
    EXPECT_EQ(chunks.out, "1 4 7 10;3 5 9 2;6 8;");
}

TEST_F(Pallix, AListFromAFile) {
    // Items by comma or line, comments, blank lines, CR LF line ends and
    // white space around the items; the dry run shows what would run.
    std::ofstream(path("shots.txt"), std::ios::binary)
        << "# shot 12, coarse first\r\n1-9:4 # every 4th, then 3rd, 2nd, the rest\r\n\r\n  "
           "20-18 , 5,\r\n#30\r\n-2\r\n";
    const Result shown = run({"-n", "--frames", "@shots.txt", "conv", "img", "out"});
    EXPECT_TRUE(shown.exited_with(0)) << shown.err;
    EXPECT_EQ(shown.err, "");
    std::string lines;
    for (const char* n : {"001", "005", "009", "004", "007", "003", "002", "006", "008", "020",
                          "019", "018", "-02"}) {
        lines += std::string("conv img") + n + " out" + n + "\n";
    }
    EXPECT_EQ(shown.out, lines);
    // And it runs them.
    const Result r = run({"-q", "--frames", "@shots.txt", recorder(), "img", "out"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(records().size(), 13U);
    EXPECT_EQ(records().back(), (Args{"img-02", "out-02"}));
}

TEST_F(Pallix, AListFileThatCannotBeReadOrHoldsABadItemIsRefused) {
    std::ofstream(path("bad.txt"), std::ios::binary) << "1-3\r\n# next\r\n4-\r\n";
    std::ofstream(path("empty.txt"), std::ios::binary) << "# nothing yet\n\n";
    const struct {
        const char* list;
        std::string message;
    } cases[] = {
        {"@missing.txt", "--frames: cannot read missing.txt: no such file"},
        {"@bad.txt", "--frames: bad.txt: line 3: '4-': the range has no end"},
        {"@empty.txt", "--frames: empty.txt: it holds no item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const Result r = run({"--frames", c.list, recorder(), "img", "out"});
        EXPECT_TRUE(r.exited_with(2)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pallix: " + c.message + "\n");
        EXPECT_TRUE(records().empty());
    }
}

TEST_F(Pallix, AHugeListStartsAtOnce) {
    POSIX_ONLY();
    // Two thousand million frames, shown one by one: the first lines come
    // at once, whatever the size of the list.
    const std::string line = "cd " + shell_quote(path("")) + " && timeout -s KILL 20 " +
                             shell_quote(PALLIX_BIN) +
                             " -n --frames 1-2000000000,5,-7 true img out | head -n 3 > shown";
    EXPECT_EQ(std::system(line.c_str()), 0);
    EXPECT_EQ(read_file(path("shown")),
              "true img001 out001\ntrue img002 out002\ntrue img003 out003\n");
}

TEST_F(Pallix, ACommandRunAsWrittenGetsNoNamesAndItsFrameFromTheEnvironment) {
    const Result r = run({"--no-names", "--frames", "2,1",
                          recorder(sh_or_cmd("--say \"$PALLIX_FRAME $PALLIX_OUT \"",
                                             "--say \"%PALLIX_FRAME% %PALLIX_OUT% \"")),
                          "img", "out"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcement("img002", "out002") + "2 out002 " +
                         announcement("img001", "out001") + "1 out001 ");
    EXPECT_EQ(records(), (Records{{}, {}}));
    // The dry run shows the command as it runs, after what sets its
    // variables (see environment_test.cc).
    const Result shown = run({"-n", "--no-names", "--frames", "2,1", "conv x", "img", "out"});
    const std::string set = sh_or_cmd("export PALLIX_FRAME=", "set \"PALLIX_FRAME=");
    const std::string run_line = sh_or_cmd("; conv x\n", "\nconv x\n");
    EXPECT_EQ(shown.out.rfind(set + "2", 0), 0U) << shown.out;
    EXPECT_NE(shown.out.find(set + "1"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.size() - shown.out.rfind(run_line), run_line.size()) << shown.out;
    EXPECT_NE(shown.out.find(run_line), shown.out.rfind(run_line)) << shown.out;
}

TEST_F(Pallix, ChunksRunOncePerRunAndAnnounceEveryFrame) {
    const std::string say =
        sh_or_cmd("--say \"[$PALLIX_FIRST..$PALLIX_LAST: $PALLIX_FRAMES] \"",
                  "--say \"[%PALLIX_FIRST%..%PALLIX_LAST%: %PALLIX_FRAMES%] \"");
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        std::remove(path("log").c_str());
        const Result r =
            run({"-j", jobs, "--chunk", "3", "--frames", "1-5,9-8", recorder(say), "img", "out"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.out, announcements("img", "out", {"001", "002", "003"}) + "[1..3: 1 2 3] " +
                             announcements("img", "out", {"004", "005", "009"}) +
                             "[4..9: 4 5 9] " + announcements("img", "out", {"008"}) +
                             "[8..8: 8] ");
        EXPECT_EQ(records().size(), 3U);
    }
    // Once per run, after what sets its variables.
    const Result shown = run({"-n", "--chunk", "4", "conv", "img", "out", "1", "9"});
    const std::string run_line = sh_or_cmd("; conv\n", "\nconv\n");
    std::size_t runs = 0;
    for (std::size_t at = shown.out.find(run_line); at != std::string::npos;
         at = shown.out.find(run_line, at + 1)) {
        ++runs;
    }
    EXPECT_EQ(runs, 3U) << shown.out;
    for (const char* frames : {"1 2 3 4", "5 6 7 8"}) {
        EXPECT_NE(shown.out.find(sh_or_cmd("PALLIX_FRAMES='", "\"PALLIX_FRAMES=") + frames),
                  std::string::npos)
            << shown.out;
    }
}

TEST_F(Pallix, ChunksAreLoggedAndResumedFrameByFrame) {
    // While the file "fail" is there, the run of frames 4-6 fails.
    const std::string command =
        sh_or_cmd("case $PALLIX_FIRST in 4) [ -e fail ] && exit 3;; esac; " +
                      recorder("--say \"$PALLIX_FRAMES;\""),
                  "(if exist fail if %PALLIX_FIRST%==4 exit 3) & " +
                      recorder("--say \"%PALLIX_FRAMES%;\""));
    std::ofstream(path("fail")) << "";
    Result r = run({"--joblog", "jobs.log", "-q", "--chunk", "3", command, "img", "out", "1", "8"});
    EXPECT_TRUE(r.exited_with(1)) << r.err;
    EXPECT_EQ(r.out, "1 2 3;7 8;");
    EXPECT_EQ(r.err,
              "pallix: frames 4-6: command exited with status 3\n"
              "pallix: 3 of 8 frames failed: 4-6\n");
    // One record per frame.
    const std::string log = read_file(path("jobs.log"));
    for (const char* seq : {"\n1\t", "\n2\t", "\n3\t", "\n4\t", "\n5\t", "\n6\t", "\n7\t", "\n8\t"}) {
        EXPECT_NE(log.find(seq), std::string::npos) << seq;
    }
    // Resumed, the failed frames form runs of their own, an output that
    // already exists left out first.
    std::remove(path("fail").c_str());
    std::ofstream(path("out005")) << "done";
    r = run({"--joblog", "jobs.log", "--resume-failed", "--skip-existing", "-q", "--chunk", "3",
             command, "img", "out", "1", "8"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, "4 6;");
    EXPECT_EQ(r.err,
              "pallix: 1 of 8 frames skipped (output exists): 5\n"
              "pallix: 5 of 8 frames skipped (done in jobs.log): 1-3,7-8\n");
}

TEST_F(Pallix, AStoppedChunkedBatchRunsTheRestOnResume) {
    POSIX_ONLY();
    Options group;
    group.own_group = true;
    // While the file "hold" is there, the run of frames 4-6 sleeps until
    // the SIGTERM that pallix passes on.
    const std::string command = "case $PALLIX_FIRST in 4) [ -e hold ] && exec " +
                                recorder("--sleep 30") + ";; esac; exec " +
                                recorder("--say \"$PALLIX_FRAMES;\"");
    std::ofstream(path("hold")) << "";
    const pid_t pid = start({"--joblog", "jobs.log", "-q", "--chunk", "3", "-j", "2", command,
                             "img", "out", "1", "12"},
                            group);
    ASSERT_TRUE(wait_for_records(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const Result stopped = finish(pid, group);
    kill(-pid, SIGKILL);
    group_ = 0;
    EXPECT_TRUE(stopped.killed_by(SIGTERM)) << stopped.wait_status;
    EXPECT_EQ(stopped.out, "1 2 3;7 8 9;10 11 12;");
    EXPECT_EQ(last_line(without_resume_line(stopped.err)),
              "pallix: stopped; 3 frames not done: 4-6\n");
    std::remove(path("hold").c_str());
    const Result r = run({"--joblog", "jobs.log", "--resume", "-q", "--chunk", "3", "-j", "2",
                          command, "img", "out", "1", "12"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, "4 5 6;");
}

TEST_F(Pallix, ARunThatFailsIsRetriedWhole) {
    POSIX_ONLY();
    // Every first attempt fails.
    const Result r = run({"-q", "--chunk", "2", "--retries", "1",
                          recorder("--say \"$PALLIX_FRAMES/$PALLIX_ATTEMPT;\"") +
                              "; [ $PALLIX_ATTEMPT -gt 1 ] || exit 3",
                          "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, "1 2/1;1 2/2;3/1;3/2;");
    EXPECT_EQ(r.err,
              "pallix: frames 1-2: command exited with status 3; retrying (1 of 1)\n"
              "pallix: frame 3: command exited with status 3; retrying (1 of 1)\n");
}

TEST_F(Pallix, SummariesNameTheFramesInTheSetsOrder) {
    POSIX_ONLY();
    const Result r = run({"-q", "--frames", "9-1x2",
                          "case $1 in img007|img003) exit 2;; esac; " + recorder(), "img", "out"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err,
              "pallix: frame 7: command exited with status 2\n"
              "pallix: frame 3: command exited with status 2\n"
              "pallix: 2 of 5 frames failed: 7,3\n");
    const Result halted = run({"-q", "--fail-fast", "--frames", "20-11,1-3",
                               recorder("--fail-on img018=2"), "img", "out"});
    EXPECT_EQ(halted.err,
              "pallix: frame 18: command exited with status 2\n"
              "pallix: 1 of 13 frames failed: 18\n"
              "pallix: 10 of 13 frames not run (--fail-fast): 17-11,1-3\n");
}

}  // namespace

namespace {

using namespace pallix_test;

TEST_F(Pallix, TheShardsOfASetRunEveryFrameOnceEachWithALogOfItsOwn) {
    Records all;
    for (int task = 0; task < 4; ++task) {
        const std::string shard = std::to_string(task) + "/4";
        SCOPED_TRACE(shard);
        const Result r = run({"-q", "--shard", shard, "--joblog", "jobs.log", "--frames",
                              "1-5,12-8", recorder(), "img", "out"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_TRUE(exists(path("jobs.log." + std::to_string(task) + "-of-4")));
    }
    const Records got = records();
    EXPECT_EQ(got, frames_of({"001", "002", "003", "004", "005", "012", "011", "010", "009",
                              "008"}));
    EXPECT_FALSE(exists(path("jobs.log")));
    // Told by the engine: Grid Engine's -t 1-7:3 makes tasks 1, 4 and 7;
    // task 4 is the second part of three.
    std::remove(path("log").c_str());
    Options engine;
    engine.env = {"SGE_TASK_ID=4", "SGE_TASK_FIRST=1", "SGE_TASK_LAST=7", "SGE_TASK_STEPSIZE=3"};
    const Result r = run({"-q", "--shard", "auto", recorder(), "img", "out", "1", "9"}, engine);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(records(), frames_of({"004", "005", "006"}));
}

TEST_F(Pallix, AShardTheEngineDoesNotGiveIsRefusedWithNothingRun) {
    Options engine;
    engine.env = {"JOB_COMPLETION_INDEX=2"};
    const Result r = run({"--shard", "auto", recorder(), "img", "out", "1", "9"}, engine);
    EXPECT_TRUE(r.exited_with(2));
    EXPECT_EQ(r.err,
              "pallix: --shard auto: Kubernetes (JOB_COMPLETION_INDEX=2) gives no count of tasks: "
              "give it as --shard auto/N\n");
    EXPECT_TRUE(records().empty());
    const Result bad = run({"--shard", "3/3", recorder(), "img", "out", "1", "9"});
    EXPECT_TRUE(bad.exited_with(2));
    EXPECT_EQ(bad.err,
              "pallix: --shard '3/3' is not I/N (0 <= I < N <= 2147483647), auto or auto/N\n"
              "Try 'pallix --help' for more information.\n");
}

TEST_F(Pallix, FailedFramesEndWithTheFailureExitAskedFor) {
    const Result failed = run({"-q", "--failure-exit", "100", recorder("--exit 3"), "img", "out",
                               "1", "2"});
    EXPECT_TRUE(failed.exited_with(100)) << failed.err;
    const Result fine = run({"-q", "--failure-exit", "100", recorder(), "img", "out", "1", "2"});
    EXPECT_TRUE(fine.exited_with(0)) << fine.err;
    if (on_windows()) return;
    // A write error of pallix's own is no failed frame: 1, unless a frame
    // failed too.
    Options full;
    full.stdout_path = "/dev/full";
    const Result unwritten = run({"--failure-exit", "100", recorder(), "img", "out", "1", "2"}, full);
    EXPECT_TRUE(unwritten.exited_with(1)) << unwritten.err;
    EXPECT_EQ(unwritten.err, "pallix: write error: No space left on device\n");
    const Result both =
        run({"--failure-exit", "100", recorder("--exit 3"), "img", "out", "1", "2"}, full);
    EXPECT_TRUE(both.exited_with(100)) << both.err;
}

TEST_F(Pallix, AnEnginesWarningSignalStopsTheBatchAsSigtermDoes) {
    POSIX_ONLY();
    for (const int sig : {SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(sig);
        std::remove(path("log").c_str());
        const pid_t pid = start({"-q", "-j", "2", recorder("--sleep 30"), "img", "out", "1", "9"});
        ASSERT_TRUE(wait_for_records(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(kill(pid, sig), 0);
        const Result r = finish(pid);
        EXPECT_TRUE(r.killed_by(sig)) << r.wait_status;
        EXPECT_EQ(records().size(), 2U);
        EXPECT_EQ(r.err,
                  "pallix: frame 1: stopped\n"
                  "pallix: frame 2: stopped\n"
                  "pallix: stopped; 9 frames not done: 1-9\n");
    }
}

}  // namespace
