// Black-box tests of --report: where a batch stands, read from its job log
// and the logs of its parts, with nothing run.
#include <fstream>
#include <regex>

#include "harness.h"

namespace {

using namespace pallix_test;

// The report's lines that do not depend on how long the commands took.
std::string untimed(const std::string& text) {
    std::istringstream in(text);
    std::string kept;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("runtime: ", 0) == 0 || line.rfind("slowest: ", 0) == 0 ||
            line.rfind("command time: ", 0) == 0) {
            continue;
        }
        kept += line + "\n";
    }
    return kept;
}

void write_text(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char header[] = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";

// A record of `cvt imgNNN outNNN`, as a run of `cvt img out ...` logs it.
std::string record(int frame, double start, double runtime, int exitval = 0, int signal = 0) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", frame);
    char times[64];
    std::snprintf(times, sizeof times, "%.3f\t%10.3f", start, runtime);
    return std::to_string(frame) + "\t:\t" + times + "\t0\t0\t" + std::to_string(exitval) + "\t" +
           std::to_string(signal) + "\tcvt img" + number + " out" + number + "\n";
}

TEST_F(Pallix, TheReportTellsWhereAShardedBatchStandsAtEachStep) {
    // Three of four parts run, and one frame of them fails (its first time).
    const std::string command = recorder("--fail-on out003=3 --fail-times 1");
    const auto line = [&command](std::initializer_list<std::string> options) {
        Args args(options);
        args.insert(args.end(), {"--joblog", "jobs.log", "--frames", "1-10,20", command, "img", "out"});
        return args;
    };
    for (const char* part : {"0/4", "1/4", "2/4"}) run(line({"-q", "--shard", part}));
    const std::size_t ran = records().size();
    Result r = run(line({"--report"}));
    EXPECT_TRUE(r.exited_with(1)) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(untimed(r.out),
              "11 frames: 7 done, 1 failed, 3 not run\n"
              "done: 1-2,4-8\n"
              "failed: 3 (exit 3)\n"
              "not run: 9-10,20\n"
              "logs: jobs.log.0-of-4, jobs.log.1-of-4, jobs.log.2-of-4\n");
    EXPECT_NE(r.out.find("\ncommand time: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" in 8 runs\n"), std::string::npos) << r.out;
    EXPECT_EQ(records().size(), ran) << "the report ran a command";

    // The last part runs, and the failed frame's part runs again, doing
    // only that frame: all is done.
    run(line({"-q", "--shard", "3/4"}));
    run(line({"-q", "--shard", "1/4", "--resume-failed"}));
    EXPECT_EQ(records().size(), ran + 3 + 1);
    r = run(line({"--report"}));
    EXPECT_TRUE(r.exited_with(0)) << r.out;
    EXPECT_EQ(untimed(r.out),
              "11 frames: 11 done, 0 failed, 0 not run\n"
              "done: 1-10,20\n"
              "logs: jobs.log.0-of-4, jobs.log.1-of-4, jobs.log.2-of-4, jobs.log.3-of-4\n");

    // Another command line: those records do not count for it.
    r = run({"--report", "--joblog", "jobs.log", "--frames", "1-10,20", recorder(), "img", "out"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(untimed(r.out),
              "11 frames: 0 done, 0 failed, 11 not run\n"
              "not run: 1-10,20\n"
              "recorded by another command line, so not run: 11 frames\n"
              "logs: jobs.log.0-of-4, jobs.log.1-of-4, jobs.log.2-of-4, jobs.log.3-of-4\n");
}

// A task the engine reran records the engine's count beside its log, once
// per batch, and the report names each part that was restarted and how
// often; a dry run and the report itself record nothing.
TEST_F(Pallix, TheReportTellsWhichPartsTheEngineRestarted) {
    const Args batch = {"--joblog", "jobs.log", recorder(), "img", "out", "1", "8"};
    const auto slurm = [](const std::string& restarts) {
        Options engine;
        engine.env = {"SLURM_ARRAY_TASK_ID=2", "SLURM_ARRAY_TASK_MIN=0",
                      "SLURM_ARRAY_TASK_MAX=3", "SLURM_ARRAY_TASK_COUNT=4",
                      "SLURM_RESTART_COUNT=" + restarts};
        return engine;
    };
    const auto aws = [](const std::string& attempt) {
        Options engine;
        engine.env = {"AWS_BATCH_JOB_ARRAY_INDEX=1", "AWS_BATCH_JOB_ARRAY_SIZE=4",
                      "AWS_BATCH_JOB_ATTEMPT=" + attempt};
        return engine;
    };
    // Part 2 of 4 on its first run and after its second requeue; part 1
    // on its first attempt and its third. Part 0 runs outside any engine.
    const struct {
        Options engine;
        const char* err;
    } runs[] = {
        {slurm("0"), ""},
        {slurm("2"), "pallix: 2 of 2 frames skipped (done in jobs.log.2-of-4): 5-6\n"},
        {aws("1"), ""},
        {aws("3"), "pallix: 2 of 2 frames skipped (done in jobs.log.1-of-4): 3-4\n"},
    };
    for (const auto& task : runs) {
        SCOPED_TRACE(task.engine.env.back());
        const Result r = run(Args{"-q", "--shard", "auto", "--resume-failed"} + batch, task.engine);
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.err, task.err);
    }
    EXPECT_TRUE(run(Args{"-q", "--shard", "0/4"} + batch).exited_with(0));
    EXPECT_EQ(records().size(), 6U);
    // A dry run and a report under the engine write no line.
    EXPECT_TRUE(run(Args{"-q", "-n", "--shard", "auto"} + batch, slurm("3")).exited_with(0));
    Result r = run(Args{"--report"} + batch, slurm("3"));
    EXPECT_TRUE(r.exited_with(1)) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(untimed(r.out),
              "8 frames: 6 done, 0 failed, 2 not run\n"
              "done: 1-6\n"
              "not run: 7-8\n"
              "logs: jobs.log.0-of-4, jobs.log.1-of-4, jobs.log.2-of-4\n"
              "restarted: part 1-of-4, 2 times\n"
              "restarted: part 2-of-4, 2 times\n"
              "rerun: the parts 3 of 4, AWS Batch's tasks 3 with PALLIX_ARRAY=0-3 (the "
              "submission is not recorded)\n");
    // The JSON document holds them too.
    const Result json = run(Args{"--report", "--json"} + batch);
    EXPECT_NE(json.out.find("\"restarted\":[{\"log\":\"jobs.log.1-of-4\",\"part\":{\"index\":1,"
                            "\"count\":4},\"restarts\":2,\"counted\":true},"),
              std::string::npos)
        << json.out;
    // One line per batch start, the job log's own columns as ever.
    static const std::regex start("\n[0-9]+\\.[0-9]{3}\t");
    EXPECT_EQ(std::regex_replace(read_file(path("jobs.log.2-of-4.attempts")), start, "\nT\t"),
              "Start\tEngine\tVariable\tValue\tRestarts\n"
              "T\tSlurm\tSLURM_RESTART_COUNT\t0\t0\n"
              "T\tSlurm\tSLURM_RESTART_COUNT\t2\t2\n");
    EXPECT_EQ(std::regex_replace(read_file(path("jobs.log.1-of-4.attempts")), start, "\nT\t"),
              "Start\tEngine\tVariable\tValue\tRestarts\n"
              "T\tAWS Batch\tAWS_BATCH_JOB_ATTEMPT\t1\t0\n"
              "T\tAWS Batch\tAWS_BATCH_JOB_ATTEMPT\t3\t2\n");
    EXPECT_FALSE(exists(path("jobs.log.0-of-4.attempts")));
    EXPECT_EQ(read_file(path("jobs.log.2-of-4")).rfind(
                  "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n", 0),
              0U);

    // An unsharded batch under the engine, requeued once; a counter that
    // is not one is warned about and not recorded.
    Options once;
    once.env = {"SLURM_RESTART_COUNT=1"};
    const Args whole = {"-q", "--joblog", "whole.log", recorder(), "img", "out", "1", "2"};
    EXPECT_TRUE(run(whole, once).exited_with(0));
    Options bad;
    bad.env = {"SLURM_RESTART_COUNT=again"};
    r = run(whole, bad);
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err,
              "pallix: SLURM_RESTART_COUNT is 'again', not a count of restarts; the attempt is not "
              "recorded\n");
    r = run({"--report", "--joblog", "whole.log", recorder(), "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(untimed(r.out),
              "2 frames: 2 done, 0 failed, 0 not run\n"
              "done: 1-2\n"
              "logs: whole.log\n"
              "restarted: once\n");
}

TEST_F(Pallix, TheReportGivesTheRuntimesOfTheFramesThatRan) {
    // Frames 1 to 20 took 1 to 20 s, started a second apart; frame 7 ran
    // twice (the second time in another part, and later).
    std::string log = header;
    for (int f = 1; f <= 20; ++f) {
        log += record(f, 1800000000 + f, f, f == 7 ? 1 : 0);
    }
    write_text(path("jobs.log"), log);
    write_text(path("jobs.log.1-of-2"), std::string(header) + record(7, 1800000100, 7));
    Result r = run({"--report", "--joblog", "jobs.log", "cvt", "img", "out", "1", "21"});
    EXPECT_TRUE(r.exited_with(1)) << r.err;
    EXPECT_EQ(r.out,
              "21 frames: 20 done, 0 failed, 1 not run\n"
              "done: 1-20\n"
              "not run: 21\n"
              "runtime: min 1.000 s, median 10.000 s, 95th percentile 19.000 s, max 20.000 s\n"
              "slowest: 20 (20.000 s), 19 (19.000 s), 18 (18.000 s), 17 (17.000 s), 16 (16.000 s)\n"
              "command time: 217.000 s in 21 runs\n"
              "logs: jobs.log, jobs.log.1-of-2\n");

    // Of two files, the record that ended last counts, wherever it is.
    write_text(path("jobs.log.1-of-2"),
               std::string(header) + record(7, 1800000000, 7, 0, 9));
    r = run({"--report", "--joblog", "jobs.log", "cvt", "img", "out", "1", "20"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(untimed(r.out),
              "20 frames: 19 done, 1 failed, 0 not run\n"
              "done: 1-6,8-20\n"
              "failed: 7 (exit 1)\n"
              "logs: jobs.log, jobs.log.1-of-2\n");

    // A run of three frames (--chunk) is one run of the command.
    run({"-q", "--chunk", "3", "--joblog", "chunks.log", recorder(), "img", "out", "1", "6"});
    r = run({"--report", "--chunk", "3", "--joblog", "chunks.log", recorder(), "img", "out", "1",
             "6"});
    EXPECT_TRUE(r.exited_with(0)) << r.out;
    EXPECT_NE(r.out.find(" in 2 runs\n"), std::string::npos) << r.out;
}

// A record of frame `frame` by the command line `other imgNNN outNNN`.
std::string other_record(int frame, double start, int exitval) {
    std::string r = record(frame, start, 1, exitval);
    r.replace(r.find("\tcvt "), 5, "\tother ");
    return r;
}

TEST_F(Pallix, TheReportAndAResumeAgreeOnWhichRecordCounts) {
    // Part 0 of 2 did frames 1-5; later, another batch of another command
    // line, cut in 9, failed 4 and 5 beside it; and in part 1 of 2, frame 8
    // was done, then run again by that other command line.
    write_text(path("jobs.log.0-of-2"),
               std::string(header) + record(1, 1800000001, 1) + record(2, 1800000002, 1) +
                   record(3, 1800000003, 1) + record(4, 1800000004, 1) + record(5, 1800000005, 1));
    write_text(path("jobs.log.8-of-9"), std::string(header) + other_record(4, 1800000100, 1) +
                                            other_record(5, 1800000101, 1));
    write_text(path("jobs.log.1-of-2"),
               std::string(header) + record(6, 1800000006, 1) + record(7, 1800000007, 1) +
                   record(8, 1800000008, 1) + other_record(8, 1800000200, 0) +
                   record(9, 1800000009, 1) + record(10, 1800000010, 1));
    const Args batch = {"--joblog", "jobs.log", "cvt", "img", "out", "1", "10"};
    Result r = run(Args{"--report"} + batch);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(untimed(r.out),
              "10 frames: 9 done, 0 failed, 1 not run\n"
              "done: 1-7,9-10\n"
              "not run: 8\n"
              "recorded by another command line, so not run: 1 frame\n"
              "logs: jobs.log.0-of-2, jobs.log.1-of-2, jobs.log.8-of-9\n");
    // Each part's resume reads its own log and finds the same.
    for (const char* part : {"0/2", "1/2"}) {
        SCOPED_TRACE(part);
        r = run(Args{"-n", "--resume", "--shard", part} + batch);
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.out, part == std::string("0/2") ? "" : "cvt img008 out008\n");
    }
}

TEST_F(Pallix, LinesThatAreNotRecordsAreWarnedAboutAlikeByARunAndTheReport) {
    std::string log = header;
    for (int i = 0; i < 8; ++i) log += "garbage\n";
    write_text(path("jobs.log"), log + record(1, 1800000000, 1));
    const std::string warnings =
        "pallix: jobs.log: line 2 is not a job log record; skipped\n"
        "pallix: jobs.log: line 3 is not a job log record; skipped\n"
        "pallix: jobs.log: line 4 is not a job log record; skipped\n"
        "pallix: jobs.log: line 5 is not a job log record; skipped\n"
        "pallix: jobs.log: line 6 is not a job log record; skipped\n"
        "pallix: jobs.log: 3 more lines are not job log records; skipped\n";
    const Args batch = {"--joblog", "jobs.log", "cvt", "img", "out", "1", "1"};
    Result r = run(Args{"--report"} + batch);
    EXPECT_TRUE(r.exited_with(0)) << r.out;
    EXPECT_EQ(r.err, warnings);
    r = run(Args{"-n", "--resume"} + batch);
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err, warnings + "pallix: 1 of 1 frames skipped (done in jobs.log): 1\n");
}

TEST_F(Pallix, TornForeignAndUnreadableLogsAreNamedAndLeftOut) {
    write_text(path("jobs.log"), std::string(header) + record(1, 1800000000, 1) + "garbage\n" +
                                     record(2, 1800000001, 1) + "3\t:\t18000");
    write_text(path("jobs.log.0-of-2"), "not a log\n");
    write_text(path("jobs.log.x-of-2"), "ignored: not a part's name\n");
    std::filesystem::create_directory(path("jobs.log.1-of-2"));
    const Result r = run({"--report", "--joblog", "jobs.log", "cvt", "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err,
              "pallix: jobs.log: line 3 is not a job log record; skipped\n"
              "pallix: jobs.log.0-of-2 is not a job log (its first line is not the job log "
              "header); skipped\n"
              "pallix: cannot read jobs.log.1-of-2: Is a directory; skipped\n");
    EXPECT_EQ(untimed(r.out),
              "3 frames: 2 done, 0 failed, 1 not run\n"
              "done: 1-2\n"
              "not run: 3\n"
              "logs: jobs.log\n");
}

TEST_F(Pallix, TheReportCountsFramesSkippedForTheirOutputAndNeedsALog) {
    write_text(path("jobs.log"), std::string(header) + record(1, 1800000000, 1));
    write_text(path("out002"), "finished");
    write_text(path("out003"), "");
    Result r = run({"--report", "--skip-existing", "--joblog", "jobs.log", "cvt", "img", "out",
                    "1", "3"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(untimed(r.out),
              "3 frames: 1 done, 0 failed, 1 not run, 1 skipped (output exists)\n"
              "done: 1\n"
              "not run: 3\n"
              "skipped (output exists): 2\n"
              "logs: jobs.log\n");
    write_text(path("out003"), "finished");
    r = run({"--report", "--skip-existing", "--joblog", "jobs.log", "cvt", "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(0)) << r.out;

    // No log at all: nothing is done.
    r = run({"--report", "--joblog", "none.log", "cvt", "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "3 frames: 0 done, 0 failed, 3 not run");
    EXPECT_NE(r.out.find("\nlogs: none found\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "pallix: no job log found: neither none.log nor a part's log beside it\n");

    // A log that cannot be read is refused, as a run refuses it.
    r = run({"--report", "--joblog", ".", "cvt", "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(2));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, on_windows() ? r.err : "pallix: cannot read .: Is a directory\n");

    r = run({"--report", "cvt", "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(2));
    EXPECT_EQ(r.err, "pallix: --report needs --joblog FILE, the batch's job log\n"
                     "Try 'pallix --help' for more information.\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(Pallix, TheReportsPageIsWrittenWhereAskedAndOnlyWithTheReport) {
    write_text(path("jobs.log"), std::string(header) + record(1, 1800000000, 1) +
                                     record(2, 1800000001, 1, 3));
    const Args line = {"--joblog", "jobs.log", "cvt", "img", "out", "1", "3"};
    Result plain = run(Args{"--report"} + line);
    Result r = run(Args{"--report", "--html", "page.html"} + line);
    EXPECT_TRUE(r.exited_with(1));
    // The text report as ever; where the page is, on standard error.
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, "pallix: the report's page is page.html\n");
    const std::string page = read_file(path("page.html"));
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0U) << page.substr(0, 100);
    EXPECT_NE(page.find("data-frame=\"2\" data-status=\"failed\""), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");

    // A page that cannot be written: the report still, then the reason.
    r = run(Args{"--report", "--html", "no/such/dir/page.html"} + line);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err.rfind("pallix: cannot write no/such/dir/page.html: ", 0), 0U) << r.err;
    if (!on_windows()) {
        EXPECT_EQ(r.err, "pallix: cannot write no/such/dir/page.html: No such file or directory\n");
    }

    const struct {
        Args options;
        const char* message;
    } refused[] = {
        {{"--html", "page.html"}, "pallix: --html needs --report: the page is of the report\n"},
        {{"--report", "--html="}, "pallix: --html '' is not a file name\n"},
    };
    for (const auto& c : refused) {
        r = run(c.options + line);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(c.message) + "Try 'pallix --help' for more information.\n");
    }
}

// The page never takes the place of the job log or of a part's log, named
// as they are or the same file by another name: refused before anything
// is written. It is written to a new file and renamed into place, so that
// a link at its name is replaced, never written through.
TEST_F(Pallix, TheReportsPageNeverTakesALogsPlaceNorWritesThroughALink) {
    const std::string log = std::string(header) + record(1, 1800000000, 1);
    const std::string part = std::string(header) + record(2, 1800000001, 1, 3);
    write_text(path("jobs.log"), log);
    write_text(path("jobs.log.2-of-4"), part);
    std::filesystem::create_hard_link(path("jobs.log"), path("alias.html"));
    std::filesystem::create_hard_link(path("jobs.log.2-of-4"), path("part.html"));
    const Args line = {"--joblog", "jobs.log", "cvt", "img", "out", "1", "3"};
    const std::string again = ": give the page a name of its own\n";
    const struct {
        std::string page;
        std::string message;
    } refused[] = {
        {"jobs.log", "is the job log jobs.log" + again},
        {"./jobs.log", "is the job log jobs.log" + again},
        {"jobs.log.2-of-4", "is the log of part 2 of 4 of the job log jobs.log" + again},
        // A part's log not made yet.
        {"jobs.log.3-of-4", "is the log of part 3 of 4 of the job log jobs.log" + again},
        {"alias.html", "is the same file as the job log jobs.log, by another name" + again},
        {"part.html",
         "is the same file as the log of part 2 of 4 of the job log jobs.log, by another name" +
             again},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.page);
        const Result r = run(Args{"--report", "--html", c.page} + line);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pallix: --html " + c.page + " " + c.message);
        EXPECT_EQ(read_file(path("jobs.log")), log);
        EXPECT_EQ(read_file(path("jobs.log.2-of-4")), part);
        EXPECT_FALSE(exists(path("jobs.log.3-of-4")));
    }
    if (!on_windows()) {
        // A link at the page's name is replaced by the page; what it named
        // is left as it was.
        write_text(path("secret"), "not a page\n");
        std::filesystem::create_symlink(path("secret"), path("linked.html"));
        Result r = run(Args{"--report", "--html", "linked.html"} + line);
        EXPECT_TRUE(r.exited_with(1));
        EXPECT_EQ(r.err, "pallix: the report's page is linked.html\n");
        EXPECT_EQ(read_file(path("secret")), "not a page\n");
        struct stat st {};
        ASSERT_EQ(lstat(path("linked.html").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(path("linked.html")).rfind("<!DOCTYPE html>\n", 0), 0U);
        // Neither a device nor a link to one is taken for a page's place.
        std::filesystem::create_symlink("/dev/null", path("null.html"));
        r = run(Args{"--report", "--html", "null.html"} + line);
        EXPECT_TRUE(r.exited_with(1));
        EXPECT_EQ(r.err, "pallix: cannot write null.html: Not a regular file\n");
        ASSERT_EQ(lstat(path("null.html").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    // The page written whole beside its name leaves nothing else there.
    const Result r = run(Args{"--report", "--html", "page.html"} + line);
    EXPECT_TRUE(r.exited_with(1));
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find("pallix-"), std::string::npos)
            << entry.path();
    }
}

}  // namespace

namespace {

using namespace pallix_test;

// `word` in single quotes for sh, each ' written '\''.
std::string single_quoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The tasks of a Slurm list array, --array=0,2 of a job script given the
// batch's line after its own options, each ask scontrol (here a stand-in
// on PATH, answering for job 42 alone) what they were submitted as; the
// report ends with the sbatch line that reruns the parts with frames not
// done, quoted for sh.
TEST_F(Pallix, TheReportEndsWithTheSubmissionOfTheTasksWithFramesNotDone) {
    POSIX_ONLY();
    const std::string here = path("").substr(0, path("").size() - 1);  // no "/" at its end
    const std::string command = recorder("--fail-on out006=3 --fail-times 1");
    const Args line = {"--frames", "1-8", command, "img", "out"};
    write_text(path("scontrol"),
               "#!/bin/sh\n"
               "[ \"$*\" = 'show job 42' ] || exit 1\n"
               "echo \"JobId=42 ArrayJobId=40 ArrayTaskId=$SLURM_ARRAY_TASK_ID JobName=job.sh\"\n"
               "echo '   NumNodes=1 NumCPUs=1 NumTasks=1 CPUs/Task=1 ReqB:S:C:T=0:0:*:*'\n"
               "echo \"   Command=$SLURM_SUBMIT_DIR/job.sh $SCRIPT_ARGS\"\n"
               "echo \"   WorkDir=$SLURM_SUBMIT_DIR\"\n");
    ASSERT_EQ(chmod(path("scontrol").c_str(), 0755), 0);
    const auto task = [&](const std::string& id, const std::string& job) {
        Options engine;
        engine.env = {"PATH=" + path("") + ":" + std::getenv("PATH"), "SLURM_JOB_ID=" + job,
                      "SLURM_ARRAY_TASK_ID=" + id, "SLURM_ARRAY_TASK_MIN=0",
                      "SLURM_ARRAY_TASK_MAX=2", "SLURM_ARRAY_TASK_COUNT=2",
                      "SLURM_SUBMIT_DIR=" + here,
                      // How Slurm shows the script's arguments: joined by blanks.
                      "SCRIPT_ARGS=--frames 1-8 " + command + " img out"};
        return engine;
    };
    const Args own = {"-q", "--shard", "auto/4", "--joblog", "jobs.log"};
    EXPECT_TRUE(run(own + line, task("0", "42")).exited_with(0));
    Result r = run(own + line, task("2", "42"));
    EXPECT_TRUE(r.exited_with(1)) << r.err;
    static const std::regex start("\n[0-9]+\\.[0-9]{3}\t");
    EXPECT_EQ(std::regex_replace(read_file(path("jobs.log.2-of-4.engine")), start, "\nT\t"),
              "Start\tEngine\tTask\tFirst\tStep\tPlaced\tDirectory\tScript\tOptions\tWords\n"
              "T\tSlurm\t2\t0\t1\tid\t" + here + "\tjob.sh\t0\t--frames\t1-8\t" + command +
                  "\timg\tout\n");
    r = run(Args{"--report", "--joblog", "jobs.log"} + line);
    EXPECT_TRUE(r.exited_with(1)) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string rerun = "rerun, from " + here + ":\n  sbatch --array=1-3 job.sh --frames 1-8 " +
                              single_quoted(command) + " img out\n";
    ASSERT_GE(r.out.size(), rerun.size());
    EXPECT_EQ(r.out.substr(r.out.size() - rerun.size()), rerun) << r.out;
    // Once every frame is done, no rerun.
    for (const char* id : {"1", "2", "3"}) {
        EXPECT_TRUE(run(own + Args{"--resume-failed"} + line, task(id, "42")).exited_with(0));
    }
    r = run(Args{"--report", "--joblog", "jobs.log"} + line);
    EXPECT_TRUE(r.exited_with(0)) << r.out << r.err;
    EXPECT_EQ(r.out.find("rerun"), std::string::npos) << r.out;

    // A task whose engine does not answer says so, and still runs.
    r = run(Args{"-q", "--shard", "auto/4", "--joblog", "other.log"} + line, task("0", "43"));
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err,
              "pallix: Slurm did not tell the submission (scontrol exited with status 1); "
              "--report cannot print its resubmission\n");
}

}  // namespace
