// Black-box tests of --memfree on the machine the tests run on: a size it
// has runs the batch as without, one it has not makes the batch wait.
#include "harness.h"

namespace {

using namespace pallix_test;

TEST_F(Pallix, WithTheMemoryThereTheBatchRunsAsWithout) {
    const Result r = run({"-j", "2", "--memfree", "1k", recorder(), "img", "out", "1", "4"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcements("img", "out", {"001", "002", "003", "004"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(records().size(), 4U);

    // The progress line tells the memory available.
    const Result shown =
        run({"-q", "--progress", "--memfree", "1M", recorder(), "img", "out", "1", "2"});
    EXPECT_TRUE(shown.exited_with(0)) << shown.err;
    EXPECT_TRUE(std::regex_match(shown.err, std::regex("frame 2/2  .*  mem [0-9.]+[kMG] free\n")))
        << shown.err;
}

TEST_F(Pallix, WithoutTheMemoryTheBatchWaitsForItAndSaysSoOnce) {
    POSIX_ONLY();
    const pid_t pid =
        start({"--memfree", "1000000G", recorder(), "img", "out", "1", "2"});
    // Told once it waits; nothing runs meanwhile.
    bool told = false;
    for (int i = 0; i < 500 && !told; ++i) {
        told = read_file(path("stderr")).find("wait") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(told);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const Result r = finish(pid);
    EXPECT_TRUE(r.killed_by(SIGTERM)) << r.wait_status;
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("pallix: --memfree 1000000G: [0-9.]+[kMG] free; frames wait for more "
                          "to start\npallix: stopped; 2 frames not done: 1-2\n")))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(path("log")));
}

TEST_F(Pallix, AMemfreeThatIsNoSizeIsRefused) {
    for (const char* size : {"0", "12X", "", "-1M"}) {
        const Result r = run({"--memfree", size, recorder(), "img", "out", "1", "2"});
        EXPECT_TRUE(r.exited_with(2)) << size;
        EXPECT_EQ(r.err, std::string("pallix: --memfree '") + size +
                             "' is not a size: bytes, or k, M, G for KiB, MiB, GiB (2G)\n"
                             "Try 'pallix --help' for more information.\n");
        EXPECT_FALSE(exists(path("log"))) << size;
    }
}

}  // namespace

namespace {

TEST_F(Pallix, ACommandPastItsMemoryLimitIsToldAsOutOfMemory) {
    POSIX_ONLY();
    const Result r = run({"-q", "-j", "2", "--mem-limit", "100M",
                          recorder("--allocate 20"), "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    // Where no control group can be made, an allocation past the limit
    // fails, and the command says so as it does.
    const std::string note =
        "pallix: --mem-limit 100M: no memory control group can be made here; each command's "
        "address space is limited to it instead (RLIMIT_AS), and an allocation past it fails\n";
    const bool groups = r.err.empty();
    if (!groups) {
        EXPECT_EQ(r.err, note);
    }
    const Result over = run({"-q", "--mem-limit", "100M", recorder("--allocate 300"), "img",
                             "out", "1", "1"});
    EXPECT_TRUE(over.exited_with(1));
    // Killed by the kernel in its control group (sh, which runs it, says so).
    EXPECT_EQ(over.err, groups ? "Killed\npallix: frame 1: out of memory (limit 100M)\n"
                                 "pallix: 1 of 1 frames failed: 1\n"
                               : note + "recorder: cannot allocate\n"
                                 "pallix: frame 1: command exited with status 70\n"
                                 "pallix: 1 of 1 frames failed: 1\n");
}


TEST_F(Pallix, AfterACommandRanOutOfMemoryTheBatchRunsOneFrameFewerAtOnce) {
    POSIX_ONLY();
    // Frame 2's first attempt takes three times the limit; its retry, and
    // every other frame, little. Four frames at once become three.
    const std::string command =
        "if [ \"$1\" = img002 ] && [ ! -e tried ]; then touch tried; a=300; else a=1; fi; " +
        std::string(RECORDER_BIN) + " --log log --allocate $a --sleep 0.3 -- \"$@\"";
    const Result r = run({"-q", "-j", "4", "--mem-limit", "100M", "--retries", "1",
                          "--joblog", "jobs.log", command, "img", "out", "1", "12"});
    if (r.err.find("RLIMIT_AS") != std::string::npos) {
        GTEST_SKIP() << "no memory control group can be made here";
    }
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    std::string err = r.err;
    for (std::size_t at; (at = err.find("Killed\n")) != std::string::npos;) err.erase(at, 7);
    EXPECT_EQ(err,
              "pallix: frame 2 ran out of memory: at most 3 frames at once from now on\n"
              "pallix: frame 2: out of memory (limit 100M); retrying (1 of 1)\n"
              "pallix: out of memory: ran at most 3 frames at once in the end\n");
    EXPECT_EQ(records().size(), 13U);
}

}  // namespace
