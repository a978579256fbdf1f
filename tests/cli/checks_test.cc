// Black-box tests of what makes a frame done beyond its command's status:
// --check, --min-size and --fail-on; the fingerprints of the outputs kept
// beside the job log, and --report and --resume-failed --verify finding
// the outputs that went missing, were cut short or changed since.
#include <rapidjson/document.h>

#include <cstring>

#include "harness.h"

namespace {

using namespace pallix_test;

class Checks : public Pallix {
protected:
    // The recorder as a check, logging to "checks", with `options`.
    static std::string check(const std::string& options = "") {
        std::string cmd = on_windows() ? "recorder.exe --log checks"
                                       : shell_quote(RECORDER_BIN) + " --log checks";
        if (!options.empty()) cmd += " " + options;
        return cmd + " --";
    }

    // Every run of the check.
    Records check_records() const { return records("checks"); }

    // The lines of the side file of outputs, header first, split on tabs.
    std::vector<std::vector<std::string>> side_file(const std::string& name) const {
        std::vector<std::vector<std::string>> lines;
        std::istringstream in(read_file(path(name)));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (;;) {
                const std::size_t tab = line.find('\t', start);
                fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            lines.push_back(fields);
        }
        return lines;
    }
};

// A command that exits 0 but writes nothing, too little or an empty file
// fails its frame under --min-size, which counts for the exit status and
// the summary; the other frames are done.
TEST_F(Checks, MinSizeFailsAFrameWhoseOutputIsMissingOrSmall) {
    const struct {
        const char* writes;  // what frame 2 writes
        const char* expected;
    } cases[] = {
        {"--write-on img002=-1", "output missing, at least 1k expected"},
        {"--write-on img002=0", "output 0 bytes, at least 1k expected"},
        {"--write-on img002=1023", "output 1023 bytes, at least 1k expected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writes);
        std::filesystem::remove(path("out002"));
        const Result r = run({"--min-size", "1k", recorder(std::string("--write-out 1024 ") +
                                                          c.writes),
                              "img", "out", "1", "3"});
        EXPECT_TRUE(r.exited_with(1));
        EXPECT_EQ(r.out, announcements("img", "out", {"001", "002", "003"}));
        EXPECT_EQ(r.err, std::string("pallix: frame 2: ") + c.expected +
                             "\npallix: 1 of 3 frames failed: 2\n");
    }
    // Outputs of the size asked for pass.
    const Result r = run({"--min-size", "1k", recorder("--write-out 1024"), "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "");
}

// --skip-existing takes an output below --min-size for one not yet made.
TEST_F(Checks, SkipExistingRunsAgainTheOutputsBelowTheMinimumSize) {
    std::ofstream(path("out001")) << std::string(2048, 'x');
    std::ofstream(path("out002")) << "cut";
    const Result r = run({"--skip-existing", "--min-size", "2k", recorder("--write-out 2048"),
                          "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(records(), (Records{{"img002", "out002"}}));
    EXPECT_EQ(read_file(path("out002")).size(), 2048U);
}

// The check runs after a command that succeeded, with the frame's names
// appended and its environment; one that fails fails the frame, and a
// retry runs the command and its check again. Its output is kept with the
// frame's, in frame order, at any -j.
TEST_F(Checks, AFailedCheckFailsTheFrameAndIsRetried) {
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        std::filesystem::remove(path("log"));
        std::filesystem::remove(path("checks"));
        const Result r =
            run({"-j", jobs, "--retries", "1", "--check",
                 check("--say-env --fail-on out002=3 --fail-times 1"), recorder("--say ran"),
                 "img", "out", "1", "3"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.err, "pallix: frame 2: check failed: exited with status 3; retrying (1 of 1)\n");
        const auto env = [](int frame, int attempt) {
            const std::string n = "00" + std::to_string(frame);
            return "FRAME=" + std::to_string(frame) + " IN=img" + n + " OUT=out" + n +
                   " SLOT=" + std::string("1") + " ATTEMPT=" + std::to_string(attempt) +
                   " FIRST=" + std::to_string(frame) + " LAST=" + std::to_string(frame) +
                   " FRAMES=" + std::to_string(frame) + " FRAMELIST=" + std::to_string(frame) +
                   "\n";
        };
        if (std::string(jobs) == "1") {
            EXPECT_EQ(r.out, announcement("img001", "out001") + "ran" + env(1, 1) +
                                 announcement("img002", "out002") + "ran" + env(2, 1) + "ran" +
                                 env(2, 2) + announcement("img003", "out003") + "ran" + env(3, 1));
        } else {
            // Slots differ; the order of everything does not.
            const std::string out = std::regex_replace(r.out, std::regex("SLOT=[0-9]"), "SLOT=1");
            EXPECT_EQ(out, announcement("img001", "out001") + "ran" + env(1, 1) +
                               announcement("img002", "out002") + "ran" + env(2, 1) + "ran" +
                               env(2, 2) + announcement("img003", "out003") + "ran" + env(3, 1));
        }
        EXPECT_EQ(records().size(), 4U);
        Records checks = check_records();
        std::sort(checks.begin(), checks.end());
        EXPECT_EQ(checks, (Records{{"img001", "out001"},
                                   {"img002", "out002"},
                                   {"img002", "out002"},
                                   {"img003", "out003"}}));
    }
}

// A check that fails for good: the frame failed, its stderr kept before
// pallix's message, --fail-fast stops there, and the job log records a
// failure that --resume-failed runs again.
TEST_F(Checks, AFrameThatFailsItsCheckIsAFailureInTheJobLog) {
    const Result r = run({"--fail-fast", "--joblog", "jobs.log", "--check",
                          check("--say-err no-image --fail-on out002=4"), recorder(), "img",
                          "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(without_resume_line(r.err),
              "no-imageno-imagepallix: frame 2: check failed: exited with status 4\n"
              "pallix: 1 of 3 frames failed: 2\n"
              "pallix: 1 of 3 frames not run (--fail-fast): 3\n");
    const Result again = run({"--resume-failed", "--joblog", "jobs.log", "--check", check(),
                              recorder(), "img", "out", "1", "3"});
    EXPECT_TRUE(again.exited_with(0)) << again.err;
    EXPECT_EQ(again.out, announcements("img", "out", {"002", "003"}));
}

// Under --atomic the check looks at the temporary before it is put in
// place: a bad output never replaces the one there, and leaves nothing.
TEST_F(Checks, WithAtomicAFailedCheckLeavesTheOldOutputInPlace) {
    std::ofstream(path("out001")) << "old";
    const Result r = run({"--atomic", "--check", check("--exit 2"), recorder("--write-out 10"),
                          "img", "out", "1", "1"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err, "pallix: frame 1: check failed: exited with status 2\n"
                     "pallix: 1 of 1 frames failed: 1\n");
    EXPECT_EQ(read_file(path("out001")), "old");
    const Records checks = check_records();
    ASSERT_EQ(checks.size(), 1U);
    ASSERT_EQ(checks[0].size(), 2U);
    EXPECT_EQ(masked(checks[0][1]), std::string(on_windows() ? "" : ".") + "out001.pallix-*");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(path("."))) {
        if (e.path().filename() != "recorder.exe") left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"checks", "log", "out001", "stderr", "stdout"}));
    // One that passes puts the new output in place.
    const Result good = run({"--atomic", "--check", check(), recorder("--write-out 10"), "img",
                             "out", "1", "1"});
    EXPECT_TRUE(good.exited_with(0)) << good.err;
    EXPECT_EQ(read_file(path("out001")), "img001\nimg");
}

// --fail-on fails a frame whose command printed a matching line, on
// stdout or stderr, whatever its status; other lines pass.
TEST_F(Checks, FailOnFailsAFrameThatPrintedAMatchingLine) {
    const struct {
        const char* says;
        const char* pattern;
        bool fails;
    } cases[] = {
        {"--say-err 'Error: Python: bad\n'", "^Error: Python", true},
        {"--say 'ok\nTraceback (most recent call last)'", "Traceback", true},
        {"--say 'no errors\n'", "^Error", false},
        {"--say-err 'Warning: x\n'", "Error|Fatal", false},
        {"--say 'Fatal: disk\n'", "Error|Fatal", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        if (on_windows() && strchr(c.says, '\n') != nullptr) continue;  // cmd.exe's quoting
        const Result r = run({"--fail-on", c.pattern, recorder(c.says), "img", "out", "1", "1"});
        EXPECT_TRUE(r.exited_with(c.fails ? 1 : 0)) << r.err;
        EXPECT_EQ(r.err.find("pallix: frame 1: output line matches --fail-on: ") !=
                      std::string::npos,
                  c.fails)
            << r.err;
    }
}

// Bad values of the new options are refused before anything runs.
TEST_F(Checks, BadValuesAreRefusedWithNothingRun) {
    const struct {
        Args options;
        const char* error;
    } cases[] = {
        {{"--min-size", "0"}, "pallix: --min-size '0' is not a size above 0 in bytes, or "
                              "in KiB, MiB or GiB with k, M or G (1k, 20M)\n"
                              "Try 'pallix --help' for more information.\n"},
        {{"--min-size", "1T"}, "pallix: --min-size '1T' is not a size above 0 in bytes, "
                               "or in KiB, MiB or GiB with k, M or G (1k, 20M)\n"
                               "Try 'pallix --help' for more information.\n"},
        {{"--fail-on", "a("}, nullptr},
        {{"--check", " "}, "pallix: --check: command is empty\n"},
        {{"--verify"}, "pallix: --verify needs --report, --resume or --resume-failed: it looks "
                       "at what the job log records\n"
                       "Try 'pallix --help' for more information.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.front());
        Args args = c.options;
        for (const std::string& a : {recorder(), std::string("img"), std::string("out"),
                                     std::string("1"), std::string("2")}) {
            args.push_back(a);
        }
        const Result r = run(args);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        if (c.error != nullptr) {
            EXPECT_EQ(r.err, c.error);
        } else {
            EXPECT_EQ(r.err.rfind("pallix: --fail-on 'a(': ", 0), 0U) << r.err;
        }
        EXPECT_FALSE(exists(path("log")));
    }
}

// With a job log, each ended frame's output is fingerprinted beside it;
// --report then finds the done frames whose outputs were since deleted,
// cut short or overwritten (with --verify also those rewritten at the same
// size and time), and --resume-failed --verify runs exactly those again.
TEST_F(Checks, FingerprintsFindOutputsLostSinceAndVerifyRunsThemAgain) {
    const std::string command = recorder("--write-out 100");
    const Result first =
        run({"--joblog", "jobs.log", "--check", check(), command, "img", "out", "1", "6"});
    ASSERT_TRUE(first.exited_with(0)) << first.err;
    const auto lines = side_file("jobs.log.outputs");
    ASSERT_EQ(lines.size(), 7U);
    EXPECT_EQ(lines[0], (std::vector<std::string>{"Seq", "State", "Size", "Modified", "XXH3-128",
                                                  "Check", "Output", "Stderr"}));
    EXPECT_EQ(lines[1][0], "1");
    EXPECT_EQ(lines[1][1], "done");
    EXPECT_EQ(lines[1][2], "100");
    EXPECT_EQ(lines[1][4].size(), 32U);
    EXPECT_EQ(lines[1][5], "ok");
    EXPECT_EQ(lines[1][6], "out001");
    // Frames 1 and 2 hold the same bytes: the same hash.
    EXPECT_NE(lines[1][4], lines[2][4]);

    std::filesystem::remove(path("out002"));
    std::filesystem::resize_file(path("out003"), 10);
    std::ofstream(path("out004"), std::ios::app) << "more";
    // The same size and time, other bytes.
    const auto when = std::filesystem::last_write_time(path("out005"));
    std::string other = read_file(path("out005"));
    other[0] = 'X';
    std::ofstream(path("out005"), std::ios::binary) << other;
    std::filesystem::last_write_time(path("out005"), when);

    const Result report = run(
        {"--report", "--html", "page.html", "--joblog", "jobs.log", command, "img", "out", "1", "6"});
    EXPECT_TRUE(report.exited_with(1));
    EXPECT_NE(report.out.find("\nmissing: 2\ntruncated: 3\nchanged: 4\n"), std::string::npos)
        << report.out;
    // The page marks them in its strip, each cell's title naming how.
    const std::string page = read_file(path("page.html"));
    for (const char* cell : {" missing\" data-frame=\"2\"", " truncated\" data-frame=\"3\"",
                             " changed\" data-frame=\"4\""}) {
        EXPECT_NE(page.find(cell), std::string::npos) << cell;
    }
    // The JSON document says the same, frame by frame.
    const Result json = run(
        {"--report", "--json", "--verify", "--joblog", "jobs.log", command, "img", "out", "1", "6"});
    EXPECT_TRUE(json.exited_with(1));
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(json.out.c_str()).HasParseError()) << json.out;
    EXPECT_TRUE(doc["verified"].GetBool());
    EXPECT_EQ(doc["missing"].GetInt(), 1);
    EXPECT_STREQ(doc["lists"]["missing"].GetString(), "2");
    EXPECT_STREQ(doc["lists"]["truncated"].GetString(), "3");
    EXPECT_STREQ(doc["lists"]["changed"].GetString(), "4-5");
    const char* const now[] = {"same", "missing", "truncated", "changed", "changed", "same"};
    ASSERT_EQ(doc["records"].Size(), 6U);
    for (rapidjson::SizeType i = 0; i < 6; ++i) {
        const auto& outputs = doc["records"][i]["outputs"];
        ASSERT_EQ(outputs.Size(), 1U);
        EXPECT_STREQ(outputs[0]["now"].GetString(), now[i]) << i;
        EXPECT_STREQ(outputs[0]["check"].GetString(), "ok");
        EXPECT_EQ(outputs[0]["size"].GetUint64(), 100U);
        EXPECT_EQ(std::string(outputs[0]["xxh3_128"].GetString()), lines[i + 1][4]);
    }
    const Result verified =
        run({"--report", "--verify", "--joblog", "jobs.log", command, "img", "out", "1", "6"});
    EXPECT_TRUE(verified.exited_with(1));
    EXPECT_NE(verified.out.find("\nmissing: 2\ntruncated: 3\nchanged: 4-5\n"), std::string::npos)
        << verified.out;

    std::filesystem::remove(path("log"));
    const Result resumed = run({"--resume-failed", "--verify", "--joblog", "jobs.log", "--check",
                                check(), command, "img", "out", "1", "6"});
    EXPECT_TRUE(resumed.exited_with(0)) << resumed.err;
    EXPECT_EQ(records(), (Records{{"img002", "out002"},
                                          {"img003", "out003"},
                                          {"img004", "out004"},
                                          {"img005", "out005"}}));
    const Result after =
        run({"--report", "--verify", "--joblog", "jobs.log", command, "img", "out", "1", "6"});
    EXPECT_TRUE(after.exited_with(0)) << after.out;
}

// A failed frame's side-file line keeps why: what its check found, and
// the end of what it wrote on stderr, which --report shows beside it; an
// output far smaller than those around it is an outlier, only reported.
TEST_F(Checks, TheReportTellsWhyFramesFailedAndWhichOutputsAreOutliers) {
    const std::string command =
        recorder("--write-out 1000 --write-on img003=5 --write-on img008=20 "
                 "--say-err \"out of disk space?\"");
    const Result first = run(
        {"-j", "2", "--joblog", "jobs.log", "--min-size", "10", command, "img", "out", "1", "12"});
    ASSERT_TRUE(first.exited_with(1));
    const auto lines = side_file("jobs.log.outputs");
    ASSERT_EQ(lines.size(), 13U);
    // In the order the frames ended.
    const auto third = std::find_if(lines.begin(), lines.end(),
                                    [](const std::vector<std::string>& l) { return l[0] == "3"; });
    ASSERT_NE(third, lines.end());
    EXPECT_EQ((*third)[1], "failed");
    EXPECT_EQ((*third)[5], "output 5 bytes, at least 10 bytes expected");
    EXPECT_EQ((*third)[7], "out of disk space?");
    const Result report = run({"--report", "--html", "page.html", "--joblog", "jobs.log", command,
                               "img", "out", "1", "12"});
    EXPECT_TRUE(report.exited_with(1));
    // The page's cell of the frame says it too, in its title.
    const std::string page = read_file(path("page.html"));
    const std::size_t cell = page.find("data-frame=\"3\"");
    ASSERT_NE(cell, std::string::npos);
    const std::string title = page.substr(cell, page.find("</title>", cell) - cell);
    EXPECT_NE(title.find("output 5 bytes, at least 10 bytes expected; stderr: out of disk space?"),
              std::string::npos)
        << title;
    EXPECT_NE(report.out.find("failed: 3 (exit 1)\n"
                              "  3: output 5 bytes, at least 10 bytes expected; stderr: out of "
                              "disk space?\n"
                              "outliers (under a quarter of the size of those around them): 8\n"),
              std::string::npos)
        << report.out;
}

}  // namespace
