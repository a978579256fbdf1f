// Black-box tests of how --report reads its logs: a log reached under
// several names counts once, and a log's text is read a piece at a time,
// never held whole.
#include <fstream>

#include "harness.h"

namespace {

using namespace pallix_test;

void write_text(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char header[] = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";

// A record of `cvt imgNNN outNNN`, as a run of `cvt img out ...` logs it.
std::string record(int frame, double start, double runtime, int exitval = 0) {
    char text[128];
    std::snprintf(text, sizeof text, "%d\t:\t%.3f\t%10.3f\t0\t0\t%d\t0\tcvt img%03d out%03d\n",
                  frame, start, runtime, exitval, frame, frame);
    return text;
}

TEST_F(Pallix, ALogReachedUnderSeveralNamesIsReadOnce) {
    write_text(path("jobs.log"), std::string(header) + record(1, 1800000000, 2) +
                                     record(2, 1800000001, 3, 1) + record(3, 1800000002, 1));
    // A part's log that is a link to the log, one that is another name of
    // it, and one of its own.
    std::filesystem::create_symlink("jobs.log", path("jobs.log.0-of-2"));
    std::filesystem::create_hard_link(path("jobs.log"), path("jobs.log.1-of-2"));
    write_text(path("jobs.log.0-of-3"), std::string(header) + record(4, 1800000003, 4));
    const Args batch = {"--joblog", "jobs.log", "cvt", "img", "out", "1", "5"};
    const std::string expected =
        "5 frames: 3 done, 1 failed, 1 not run\n"
        "done: 1,3-4\n"
        "failed: 2 (exit 1)\n"
        "not run: 5\n"
        "runtime: min 1.000 s, median 2.000 s, 95th percentile 4.000 s, max 4.000 s\n"
        "slowest: 4 (4.000 s), 2 (3.000 s), 1 (2.000 s), 3 (1.000 s)\n"
        "command time: 10.000 s in 4 runs\n"
        "logs: jobs.log, jobs.log.0-of-3\n";
    const std::string warnings =
        "pallix: jobs.log.0-of-2 is the same file as jobs.log; read once\n"
        "pallix: jobs.log.1-of-2 is the same file as jobs.log; read once\n";
    Result r = run(Args{"--report"} + batch);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, warnings);
    // The page tells the same, and names the files left out.
    r = run(Args{"--report", "--html", "page.html"} + batch);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, warnings + "pallix: the report's page is page.html\n");
    const std::string page = read_file(path("page.html"));
    EXPECT_NE(page.find("jobs.log.1-of-2 is the same file as jobs.log; read once"), std::string::npos);
    EXPECT_NE(page.find("<title>frame 2, slot 2: failed (exit 1), 3.000 s"), std::string::npos);
    // No band of the timeline for a name read once already.
    EXPECT_EQ(page.find(">jobs.log.0-of-2 ("), std::string::npos);
    EXPECT_NE(page.find(">jobs.log (2 slots)</text>"), std::string::npos);

    // Only links to a log of another name: it is read under the first.
    std::filesystem::remove(path("jobs.log.0-of-3"));
    std::filesystem::rename(path("jobs.log"), path("real.log"));
    for (const char* part : {"jobs.log.0-of-2", "jobs.log.1-of-2"}) {
        std::filesystem::remove(path(part));
        std::filesystem::create_symlink("real.log", path(part));
    }
    r = run(Args{"--report"} + batch);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err, "pallix: jobs.log.1-of-2 is the same file as jobs.log.0-of-2; read once\n");
    EXPECT_NE(r.out.find("\ncommand time: 6.000 s in 3 runs\nlogs: jobs.log.0-of-2\n"),
              std::string::npos)
        << r.out;
}

TEST_F(Pallix, TheReportHoldsNoLogsTextButWhatItTellsOf) {
    // 45 MB of log in 1500 records, each of a command line of 30 000
    // bytes (a command line on Windows may not be much longer): the report
    // keeps a few bytes of each record.
    const std::string options(30000, 'q');
    {
        std::ofstream log(path("jobs.log"), std::ios::binary);
        log << header;
        for (int f = 1; f <= 1500; ++f) {
            char fields[128];
            std::snprintf(fields, sizeof fields, "%d\t:\t%.3f\t%10.3f\t0\t0\t0\t0\tcvt ", f,
                          1800000000.0 + f, 1.0);
            char names[64];
            std::snprintf(names, sizeof names, " img%03d out%03d\n", f, f);
            log << fields << options << names;
        }
    }
    const Result r = run({"--report", "--joblog", "jobs.log", "cvt " + options, "img", "out", "1",
                          "1600"});
    EXPECT_TRUE(r.exited_with(1)) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "1600 frames: 1500 done, 0 failed, 100 not run");
    EXPECT_NE(r.out.find("command time: 1500.000 s in 1500 runs\n"), std::string::npos) << r.out;
#ifndef PALLIX_SANITIZED
    if (!on_windows()) {
        EXPECT_LT(r.max_rss_kib, 16000) << "KiB";
    }
#endif
}

}  // namespace
