// Black-box tests of retries that know why and of a failure budget:
// --retry-on and --no-retry-on by cause, --retry-delay holding no slot,
// --max-failures N and N%, and a frame a stop ended told as stopped.
#include <chrono>

#include "harness.h"

namespace {

using namespace pallix_test;

class Retries : public Pallix {};

// Which failures are tried again: only the causes --retry-on names, never
// those --no-retry-on names; a frame that fails once then passes is done.
TEST_F(Retries, OnlyTheCausesNamedAreRetried) {
    const std::string check = on_windows() ? "recorder.exe --log checks --exit 1 --fail-times 1 --"
                                           : shell_quote(RECORDER_BIN) +
                                                 " --log checks --exit 1 --fail-times 1 --";
    const struct {
        Args options;
        const char* recorder_options;
        bool retried;
    } cases[] = {
        {{"--retry-on", "3"}, "--exit 3 --fail-times 1", true},
        {{"--retry-on", "1,3-5"}, "--exit 4 --fail-times 1", true},
        {{"--retry-on", "3"}, "--exit 4 --fail-times 1", false},
        {{"--no-retry-on", "4"}, "--exit 4 --fail-times 1", false},
        {{"--no-retry-on", "4"}, "--exit 3 --fail-times 1", true},
        {{"--retry-on", "timeout,4"}, "--exit 4 --fail-times 1", true},
        // A rejected output is "check", not its check's status.
        {{"--retry-on", "check", "--check", check}, "", true},
        {{"--retry-on", "1", "--check", check}, "", false},
        {{"--no-retry-on", "check", "--check", check}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[1] + " " + c.recorder_options);
        std::filesystem::remove(path("log"));
        std::filesystem::remove(path("checks"));
        Args args = {"--retries", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const std::string& a :
             {recorder(c.recorder_options), std::string("img"), std::string("out"),
              std::string("1"), std::string("1")}) {
            args.push_back(a);
        }
        const Result r = run(args);
        EXPECT_TRUE(r.exited_with(c.retried ? 0 : 1)) << r.err;
        EXPECT_EQ(records().size(), c.retried ? 2U : 1U) << r.err;
    }
}

// Signals by name or number (POSIX: a command killed by one).
TEST_F(Retries, SignalsAreNamedOrNumbered) {
    POSIX_ONLY();
    const std::string command =
        "exec sh -c 'test -f seen && exit 0; : > seen; kill -KILL $$' sh";
    for (const char* list : {"SIGKILL", "KILL", "sig9", "kill"}) {
        SCOPED_TRACE(list);
        std::filesystem::remove(path("seen"));
        const Result r = run({"--retries", "1", "--retry-on", list, command, "i", "o", "1", "1"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.err, "pallix: frame 1: command killed by signal 9 (Killed); retrying (1 of 1)\n");
    }
    std::filesystem::remove(path("seen"));
    const Result r = run({"--retries", "1", "--retry-on", "TERM", command, "i", "o", "1", "1"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err, "pallix: frame 1: command killed by signal 9 (Killed)\n"
                     "pallix: 1 of 1 frames failed: 1\n");
}

// A frame waiting to retry holds no slot: the next frames run meanwhile,
// even one at a time, and the output (collected) stays in frame order. The delay
// doubles up to its most.
TEST_F(Retries, ADelayedRetryLetsOtherFramesRunMeanwhile) {
    const auto started = std::chrono::steady_clock::now();
    const Result r = run({"--retries", "1", "--retry-delay", "0.6",
                          recorder("--say ran --fail-on img001=3 --fail-times 1"), "img", "out",
                          "1", "3"});
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                            .count();
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_GE(took, 0.55);
    EXPECT_EQ(records(), (Records{{"img001", "out001"},
                                  {"img002", "out002"},
                                  {"img003", "out003"},
                                  {"img001", "out001"}}));
    EXPECT_EQ(r.out, announcement("img001", "out001") + "ranran" +
                         announcement("img002", "out002") + "ran" +
                         announcement("img003", "out003") + "ran");
    EXPECT_EQ(r.err, "pallix: frame 1: command exited with status 3; retrying in 0.6 s (1 of 1)\n");

    std::filesystem::remove(path("log"));
    const Result doubling = run({"--retries", "3", "--retry-delay", "0.1,0.3",
                                 recorder("--exit 2"), "img", "out", "1", "1"});
    EXPECT_TRUE(doubling.exited_with(1));
    EXPECT_EQ(doubling.err, "pallix: frame 1: command exited with status 2; retrying in 0.1 s (1 of 3)\n"
                            "pallix: frame 1: command exited with status 2; retrying in 0.2 s (2 of 3)\n"
                            "pallix: frame 1: command exited with status 2; retrying in 0.3 s (3 of 3)\n"
                            "pallix: frame 1: command exited with status 2\n"
                            "pallix: 1 of 1 frames failed: 1\n");
}

// --max-failures: no frame starts once more than N have failed for good,
// N itself or N% of the frames (of those ended, from 20 on); the summary
// names what it did not run. --max-failures 0 is --fail-fast.
TEST_F(Retries, AFailureBudgetStopsStartingFramesOncePassed) {
    const std::string failing =
        recorder("--fail-on img002=3 --fail-on img004=3 --fail-on img006=3 --fail-on img008=3");
    const struct {
        const char* budget;
        const char* last;
        const char* summary;
    } cases[] = {
        {"2", "10",
         "pallix: 3 of 10 frames failed: 2-6x2\n"
         "pallix: 4 of 10 frames not run (--max-failures 2): 7-10\n"},
        {"0", "10",
         "pallix: 1 of 10 frames failed: 2\n"
         "pallix: 8 of 10 frames not run (--max-failures 0): 3-10\n"},
        // 10% of 30 frames is 3 until 20 have ended.
        {"10%", "30",
         "pallix: 4 of 30 frames failed: 2-8x2\n"
         "pallix: 22 of 30 frames not run (--max-failures 10%): 9-30\n"},
        // 50% of 10: 5; four failures are within it.
        {"50%", "10", "pallix: 4 of 10 frames failed: 2-8x2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        const Result r = run({"-q", "--max-failures", c.budget, failing, "img", "out", "1", c.last});
        EXPECT_TRUE(r.exited_with(1));
        std::string failures;
        const std::string err = r.err;
        std::istringstream lines(err);
        std::string line;
        std::string summary;
        while (std::getline(lines, line)) {
            if (line.find(": command exited with status 3") == std::string::npos) {
                summary += line + "\n";
            }
        }
        EXPECT_EQ(summary, c.summary);
    }
}

}  // namespace
