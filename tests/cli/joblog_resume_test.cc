// Black-box tests of long batches: the job log, resuming from it, and the
// property that a stopped batch resumes with nothing lost and nothing that
// finished run again.
#include <map>
#include <set>

#include <algorithm>

#include "harness.h"

namespace {

using namespace pallix_test;

const char header[] = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand";

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by)) parts.push_back(part);
    return parts;
}

// The records of a job log, each split into its fields.
std::vector<std::vector<std::string>> log_records(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    const std::vector<std::string> lines = split(crlf_to_lf(text), '\n');
    for (std::size_t i = 1; i < lines.size(); ++i) records.push_back(split(lines[i], '\t'));
    return records;
}

// Frames whose last record says they succeeded.
std::set<std::string> succeeded_frames(const std::string& text) {
    std::map<std::string, bool> last;
    for (const auto& r : log_records(text)) {
        if (r.size() >= 9) last[r[0]] = r[6] == "0" && r[7] == "0";
    }
    std::set<std::string> done;
    for (const auto& [frame, ok] : last) {
        if (ok) done.insert(frame);
    }
    return done;
}

TEST_F(Pallix, JobLogRecordsEveryEndedFrame) {
    const double before = static_cast<double>(std::time(nullptr));
    const Result r = run({"--joblog", "jobs.log", recorder("--fail-on out002=3"), "my img", "out",
                          "1", "3"});
    EXPECT_TRUE(r.exited_with(1));
    const std::string text = read_file(path("jobs.log"));
    EXPECT_EQ(split(text, '\n').front(), header);
    const auto records = log_records(text);
    ASSERT_EQ(records.size(), 3U) << text;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& f = records[i];
        ASSERT_EQ(f.size(), 9U);
        EXPECT_EQ(f[0], std::to_string(i + 1));
        EXPECT_EQ(f[1], ":");
        const double start = std::stod(f[2]);
        EXPECT_GE(start, before - 1);
        EXPECT_LE(start, before + 60);
        EXPECT_EQ(f[2].size() - f[2].find('.'), 4U) << "milliseconds: " << f[2];
        EXPECT_GE(std::stod(f[3]), 0.0);
        EXPECT_EQ(f[4], "0");
        EXPECT_EQ(f[5], "0");  // the output was not collected
        EXPECT_EQ(f[6], i == 1 ? "3" : "0");
        EXPECT_EQ(f[7], "0");
    }
    // The Command column is the line a dry run shows.
    const Result shown = run({"-n", recorder("--fail-on out002=3"), "my img", "out", "1", "3"});
    const std::vector<std::string> lines = split(shown.out, '\n');
    ASSERT_EQ(lines.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(records[i][8], crlf_to_lf(lines[i]));

    // Appended to, the header once; with -j the bytes a frame wrote.
    const Result again = run({"-j", "2", "--joblog", "jobs.log", recorder("--say abcd"), "img",
                              "out", "4", "4"});
    EXPECT_TRUE(again.exited_with(0));
    const auto all = log_records(read_file(path("jobs.log")));
    ASSERT_EQ(all.size(), 4U);
    EXPECT_EQ(all[3][0], "4");
    EXPECT_EQ(all[3][5], "4");
}

TEST_F(Pallix, JobLogRecordsSignalsAndFramesThatCannotStart) {
    POSIX_ONLY();
    Result r = run({"--joblog", "jobs.log", "kill -9 $$; :", "img", "out", "1", "1"});
    EXPECT_TRUE(r.exited_with(1));
    auto records = log_records(read_file(path("jobs.log")));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0][6], "0");
    EXPECT_EQ(records[0][7], "9");

    const std::string prefix(131070, 'p');  // longer than one argument may be
    r = run({"--joblog", "long.log", recorder(), prefix, "out", "1", "1"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err,
              "pallix: frame 1: cannot run /bin/sh: Argument list too long\n"
              "pallix: 1 of 1 frames failed: 1\n");
    records = log_records(read_file(path("long.log")));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0][6], "-1");
    EXPECT_EQ(records[0][7], "0");
}

TEST_F(Pallix, ResumeSkipsWhatTheLogRecords) {
    // Frame 2 fails the first time only (the recorder counts its runs).
    const std::string command = recorder("--fail-on out002=3 --fail-times 1");
    Result r = run({"--joblog", "jobs.log", command, "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(records().size(), 3U);
    const auto since = [this](std::size_t n) {
        const Records all = records();
        return Records(all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())),
                       all.end());
    };

    // Only the failed frame runs again, and is not announced otherwise.
    r = run({"--joblog", "jobs.log", "--resume-failed", command, "img", "out", "1", "4"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcements("img", "out", {"002", "004"}));
    EXPECT_EQ(r.err, "pallix: 2 of 4 frames skipped (done in jobs.log): 1,3\n");
    EXPECT_EQ(since(3), (Records{{"img002", "out002"}, {"img004", "out004"}}));

    // --resume skips every frame recorded, whatever its status.
    r = run({"--joblog", "jobs.log", "--resume", command, "img", "out", "1", "5"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(since(5), (Records{{"img005", "out005"}}));
    EXPECT_EQ(r.err, "pallix: 4 of 5 frames skipped (done in jobs.log): 1-4\n");

    // Records of another command line are not this run's: those frames run.
    r = run({"--joblog", "jobs.log", "--resume", recorder("--exit 1"), "img", "out", "1", "5"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(since(6).size(), 5U);
    const std::string warning =
        "pallix: 5 frames recorded in jobs.log by another command line ran again\n";
    ASSERT_GE(r.err.size(), warning.size());
    EXPECT_EQ(r.err.substr(r.err.size() - warning.size()), warning) << r.err;

    // The last record counts: every frame failed above, so each runs again.
    r = run({"-n", "--joblog", "jobs.log", "--resume-failed", recorder("--exit 1"), "img", "out",
             "1", "2"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(Pallix, FramesLeftUndoneCountThoseRecordedOnlyByAnotherCommandLine) {
    // Frames 5 and 6 were done by another command line: for this one they
    // are not done, so a batch that stops early left them undone too.
    std::string log = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
    for (const char* f : {"5", "6"}) {
        log += std::string(f) + "\t:\t1800000000.000\t     1.000\t0\t0\t0\t0\tother img00" + f +
               " out00" + f + "\n";
    }
    std::ofstream(path("jobs.log"), std::ios::binary) << log;
    const std::string command = recorder("--fail-on out001=1");
    Result r = run({"-q", "--joblog", "jobs.log", "--resume", "--fail-fast", command, "img", "out",
                    "1", "10"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(without_resume_line(r.err),
              "pallix: 2 frames recorded in jobs.log by another command line are not done for "
              "this one, whose line for frame 5 is: " + sh_or_cmd(shell_quote(RECORDER_BIN), "recorder.exe") +
              " --log log --fail-on out001=1 -- img005 out005\n"
              "pallix: frame 1: command exited with status 1\n"
              "pallix: 1 of 10 frames failed: 1\n"
              "pallix: 9 of 10 frames not run (--fail-fast): 2-10\n");
    EXPECT_EQ(records(), (Records{{"img001", "out001"}}));
    // The line that runs them, whole, with --resume-failed among the
    // options, where it is read.
    if (!on_windows()) {
        EXPECT_EQ(last_line(r.err), "pallix: to run them: pallix --resume-failed -q --joblog jobs.log "
                                    "--fail-fast " + shell_quote(command) + " img out 1 10\n");
    }
}

TEST_F(Pallix, AResumeOfALogThatDoesNotExistSaysSoOnce) {
    for (const char* resume : {"--resume", "--resume-failed"}) {
        SCOPED_TRACE(resume);
        std::filesystem::remove(path("new.log"));
        Result r = run({"-q", "--joblog", "new.log", resume, recorder(), "img", "out", "1", "2"});
        EXPECT_TRUE(r.exited_with(0));
        EXPECT_EQ(r.err, "pallix: new.log does not exist yet: every frame runs\n");
        r = run({"-q", "--joblog", "new.log", resume, recorder(), "img", "out", "1", "2"});
        EXPECT_EQ(r.err, "pallix: 2 of 2 frames skipped (done in new.log): 1-2\n");
    }
    // A part's log is new at its task's first run.
    const Result r = run({"-q", "--shard", "0/2", "--joblog", "new.log", "--resume-failed",
                          recorder(), "img", "out", "1", "2"});
    EXPECT_EQ(r.err, "");
}

TEST_F(Pallix, JobLogsThatCannotBeUsedAreRefusedBeforeAnythingRuns) {
    std::ofstream(path("notes.txt")) << "my notes\n";
    std::filesystem::create_directory(path("dir.log"));
    std::ofstream(path("torn.log")) << header << "\n1\t:\t1.000\t     0.001\t0\t0\t0\t0\t"
                                    << recorder() << " img001 out001\n2\t:\t1.0";
    const struct {
        std::string log, message;
    } cases[] = {
        {"notes.txt", "notes.txt is not a job log (its first line is not the job log header)"},
        {"dir.log", "cannot read dir.log: Is a directory"},
        {"missing/jobs.log", "cannot write missing/jobs.log: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        const Result r = run({"--joblog", c.log, "--resume-failed", recorder(), "img", "out", "1",
                              "2"});
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        if (!on_windows()) {
            EXPECT_EQ(r.err, "pallix: " + c.message + "\n");
        }
    }
    EXPECT_FALSE(exists(path("log")));
    EXPECT_EQ(read_file(path("notes.txt")), "my notes\n");
    // A torn last line is left behind, not counted, and closed off.
    const Result r = run({"--joblog", "torn.log", "--resume", recorder(), "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(records(), (Records{{"img002", "out002"}}));
    const auto records = log_records(read_file(path("torn.log")));
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[1][0], "2");
    EXPECT_EQ(records[1].size(), 3U);  // the torn line
    EXPECT_EQ(records[2][0], "2");
    EXPECT_EQ(records[2].size(), 9U);
}

// Devices and FIFOs are refused before anything is read from them, and
// without waiting for a writer. Run under a time limit (and, unless
// sanitized, a memory limit), so that a regression fails instead of
// hanging the suite or reading without end.
TEST_F(Pallix, JobLogsThatAreNotRegularFilesAreRefusedAtOnce) {
    if (on_windows()) {
        const Result r = run({"--joblog", "NUL", "--resume-failed", recorder(), "img", "out", "1", "2"});
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pallix: cannot read NUL: Not a regular file\n");
        EXPECT_FALSE(exists(path("log")));
        return;
    }
    ASSERT_EQ(mkfifo(path("fifo.log").c_str(), 0600), 0);
#ifdef PALLIX_SANITIZED
    const std::string limits;
#else
    const std::string limits = "ulimit -v 4000000 && ";
#endif
    for (const std::string log : {"/dev/full", "/dev/zero", "/dev/null", "fifo.log"}) {
        SCOPED_TRACE(log);
        const std::string line = "cd " + shell_quote(dir_) + " && " + limits + "exec timeout -s KILL 10 " +
                                 shell_quote(PALLIX_BIN) + " --joblog " + log + " --resume-failed " +
                                 shell_quote(recorder()) + " img out 1 2 </dev/null >stdout 2>stderr";
        const int status = std::system(line.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
        EXPECT_EQ(read_file(path("stdout")), "");
        EXPECT_EQ(read_file(path("stderr")), "pallix: cannot read " + log + ": Not a regular file\n");
    }
    EXPECT_FALSE(exists(path("log")));
}

// A line someone altered, here a torn record glued to the next by an
// earlier writer, costs the frames it might have recorded, not the log.
TEST_F(Pallix, AJobLogWithAnAlteredLineResumesWithAWarning) {
    const std::string record = "\t:\t1797921245.337\t     0.005\t0\t0\t";
    const std::string cvt = recorder() + " img";
    std::ofstream(path("jobs.log")) << header << "\n1" << record << "0\t0\t" << cvt << "001 out001\n"
                                    << "2\t:\t17979" << "3" << record << "0\t0\t" << cvt << "003 out003\n"
                                    << "4" << record << "1\t0\t" << cvt << "004 out004\n";
    const std::string warning = "pallix: jobs.log: line 3 is not a job log record; skipped\n";
    const Args args = {"--joblog", "jobs.log", "--resume-failed", recorder(), "img", "out", "1", "4"};
    Result r = run(args);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcements("img", "out", {"002", "003", "004"}));
    EXPECT_EQ(r.err, warning + "pallix: 1 of 4 frames skipped (done in jobs.log): 1\n");
    EXPECT_EQ(records(), (Records{{"img002", "out002"}, {"img003", "out003"}, {"img004", "out004"}}));
    // The line stays, and is warned about again; what ran since is done.
    r = run(args);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, warning + "pallix: 4 of 4 frames skipped (done in jobs.log): 1-4\n");
    EXPECT_EQ(records().size(), 3U);
}

// The log on a small tmpfs that frame 1's command fills and frame 2's
// empties: frame 1's record is cut short, frame 2's still starts on a line
// of its own, and the next run reads the log and runs frame 1 again. The
// log is first padded to just short of a page, so that the cut lands inside
// frame 1's record. Needs root, to mount the tmpfs.
TEST_F(Pallix, AJobLogOnADiskThatFillsForAMomentStaysReadable) {
    POSIX_ONLY();
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::filesystem::create_directory(path("disk"));
    const std::string mount = "mount -t tmpfs -o size=64k pallix-test " + shell_quote(path("disk")) +
                              " >/dev/null 2>&1";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string line;
        ~Unmount() { EXPECT_EQ(std::system(line.c_str()), 0); }
    } unmount{"umount " + shell_quote(path("disk"))};

    std::string pad = std::string(header) + "\n9\t:\t1.000\t     0.000\t0\t0\t0\t0\tpad ";
    pad += std::string(4096 - 5 - pad.size() - 1, 'x') + "\n";
    std::ofstream(path("disk/jobs.log")) << pad;
    const std::string command =
        "f() { case $1 in *1) head -c 1000000 /dev/zero >disk/fill 2>/dev/null;; *2) rm disk/fill;; esac; " +
        recorder() + " \"$@\"; }; f";
    const Args args = {"--joblog", "disk/jobs.log", "--resume-failed", command, "img", "out", "1", "2"};
    Result r = run(args);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err, "pallix: cannot write disk/jobs.log: No space left on device\n");
    EXPECT_EQ(records(), (Records{{"img001", "out001"}, {"img002", "out002"}}));
    const std::string text = read_file(path("disk/jobs.log"));
    ASSERT_GT(text.size(), pad.size());
    EXPECT_EQ(text.substr(0, pad.size()), pad);
    const auto after = log_records(text.substr(pad.size() - 1));
    ASSERT_EQ(after.size(), 2U) << text.substr(pad.size());
    EXPECT_EQ(after[0], (std::vector<std::string>{"1", ":", "1"}));  // what fitted of frame 1's record
    ASSERT_EQ(after[1].size(), 9U);
    EXPECT_EQ(after[1][0], "2");

    r = run(args);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "pallix: 1 of 2 frames skipped (done in disk/jobs.log): 2\n");
    EXPECT_EQ(records().size(), 3U);
    EXPECT_EQ(records().back(), (Args{"img001", "out001"}));
}

// Stopped at a random moment, with or without -j, then resumed with either
// flag: every frame ends up done, and only what had not finished runs again
// (after SIGKILL, at most the frames that were running). A frame the stop
// cut off is not done, so --resume runs it again too.
TEST_F(Pallix, StoppedBatchesResumeWithNothingLostAndNothingFinishedRepeated) {
    POSIX_ONLY();
    const int runs = property_runs("PALLIX_RESUME_RUNS", 3);
    const unsigned seed = property_seed("PALLIX_RESUME_SEED");
    SCOPED_TRACE("PALLIX_RESUME_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const int frames = 30;
    for (int i = 0; i < runs; ++i) {
        for (const char* jobs : {"1", "4"}) {
            for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
              for (const char* resume : {"--resume-failed", "--resume"}) {
                const std::string what = std::string("-j ") + jobs + " signal " +
                                         std::to_string(sig) + " " + resume + " run " +
                                         std::to_string(i);
                SCOPED_TRACE(what);
                std::remove(path("log").c_str());
                std::remove(path("jobs.log").c_str());
                const Args args = {"-j", jobs, "--joblog", "jobs.log", resume,
                                   "exec " + recorder("--sleep 0.01"), "img", "out", "1",
                                   std::to_string(frames)};
                Options group;
                group.own_group = true;
                const pid_t pid = start(args, group);
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 300000));
                kill(sig == SIGINT ? -pid : pid, sig);
                finish(pid, group);
                // What a SIGKILL left running finishes on its own.
                for (int k = 0; k < 500 && kill(-pid, 0) == 0; ++k) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                group_ = 0;
                const std::size_t first_runs = records().size();
                const std::set<std::string> done = succeeded_frames(read_file(path("jobs.log")));

                const Result again = run(args);
                ASSERT_TRUE(again.exited_with(0)) << again.err;
                std::map<std::string, int> rerun;
                const Records all = records();
                for (std::size_t k = first_runs; k < all.size(); ++k) {
                    ++rerun[std::to_string(std::atoi(all[k].back().c_str() + 3))];
                }
                std::map<std::string, int> expected;
                for (int f = 1; f <= frames; ++f) {
                    if (done.count(std::to_string(f)) == 0) expected[std::to_string(f)] = 1;
                }
                ASSERT_EQ(rerun, expected);
                ASSERT_EQ(succeeded_frames(read_file(path("jobs.log"))).size(),
                          static_cast<std::size_t>(frames));
                // Frames that ran in both runs were running when the batch
                // was stopped (what had finished is in the log and did not
                // run again), so there are at most as many as jobs.
                std::map<std::string, int> runs_of;
                for (const Args& a : all) ++runs_of[a.back()];
                std::size_t twice = 0;
                for (const auto& [name, n] : runs_of) twice += n > 1 ? 1 : 0;
                ASSERT_LE(twice, static_cast<std::size_t>(std::atoi(jobs)));
              }
            }
        }
    }
}

}  // namespace
