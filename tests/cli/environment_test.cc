// Black-box tests of what a frame's command finds in its environment: the
// frame, the names, the slot it holds and its attempt.
#include <set>

#include "harness.h"

namespace {

using namespace pallix_test;

std::string env_line(int frame, const std::string& in, const std::string& out, int slot,
                     int attempt) {
    const std::string f = std::to_string(frame);
    return "FRAME=" + f + " IN=" + in + " OUT=" + out + " SLOT=" + std::to_string(slot) +
           " ATTEMPT=" + std::to_string(attempt) + " FIRST=" + f + " LAST=" + f + " FRAMES=" + f +
           "\n";
}

TEST_F(Pallix, EveryCommandGetsItsFrameNamesSlotAndAttempt) {
    Options options;
    options.env = {"PALLIX_FRAME=99", "PALLIX_OTHER=kept"};  // replaced, and left alone
    Result r = run({"-q", recorder("--say-env"), "img", "out", "-1", "2"}, options);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, env_line(-1, "img-01", "out-01", 1, 1) + env_line(0, "img000", "out000", 1, 1) +
                         env_line(1, "img001", "out001", 1, 1) +
                         env_line(2, "img002", "out002", 1, 1));

    // A retry is the next attempt; with --atomic the output is the temporary.
    r = run({"-q", "--retries", "2", "--atomic",
             recorder("--say-env --fail-on img002=3 --fail-times 2"), "img", "out", "2", "2"});
    const std::string temporary = sh_or_cmd(".", "") + "out002.pallix-*";
    EXPECT_EQ(masked(r.out), env_line(2, "img002", temporary, 1, 1) +
                                 env_line(2, "img002", temporary, 1, 2) +
                                 env_line(2, "img002", temporary, 1, 3));
}

TEST_F(Pallix, NoTwoRunningCommandsShareASlot) {
    std::filesystem::create_directory(path("slots"));
    const Result r = run({"-q", "-j", "4", recorder("--say-env --hold-slot slots --sleep 0.2"),
                          "img", "out", "1", "12"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    std::set<std::string> slots;
    std::size_t lines = 0;
    for (std::size_t at = r.out.find("SLOT="); at != std::string::npos;
         at = r.out.find("SLOT=", at + 1)) {
        slots.insert(r.out.substr(at + 5, r.out.find(' ', at) - at - 5));
        ++lines;
    }
    EXPECT_EQ(lines, 12U);
    EXPECT_EQ(slots, (std::set<std::string>{"1", "2", "3", "4"}));
}

TEST_F(Pallix, TheInterpreterExpandsTheFramesVariables) {
    const Result r = run({"-q", recorder(sh_or_cmd("--say \"$PALLIX_FRAME/$PALLIX_SLOT \"",
                                                   "--say \"%PALLIX_FRAME%/%PALLIX_SLOT% \"")),
                          "img", "out", "9", "11"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, "9/1 10/1 11/1 ");
}

}  // namespace
