// Tables of cases for the lines of a control file (--control) and the -j
// they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "steer.h"

namespace {

using pallix::SteerCommand;
using Kind = pallix::SteerCommand::Kind;

TEST(Steering, EachWholeLineIsACommandAndAPartLineWaits) {
    const struct {
        std::string text;
        std::vector<Kind> kinds;
        std::vector<unsigned> counts;
        std::size_t used;
    } cases[] = {
        {"", {}, {}, 0},
        {"-j 4", {}, {}, 0},  // no line end yet
        {"-j 4\n", {Kind::jobs}, {4}, 5},
        {"-j4\r\n", {Kind::jobs}, {4}, 5},
        {"  -j +2 \n-j -1\n", {Kind::more, Kind::fewer}, {2, 1}, 15},
        {"pause\nresume\ndrain\n", {Kind::pause, Kind::resume, Kind::drain}, {0, 0, 0}, 19},
        {"# a note\n\n\t\npause\nres", {Kind::pause}, {0}, 18},
        {"-j 0\n-j\n-j x\n-j 1.5\nstop\nPause\n",
         {Kind::bad, Kind::bad, Kind::bad, Kind::bad, Kind::bad, Kind::bad},
         {0, 0, 0, 0, 0, 0},
         31},
        {"-j 99999999999\n", {Kind::bad}, {0}, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t used = 99;
        const std::vector<SteerCommand> commands = pallix::read_steering(c.text, used);
        EXPECT_EQ(used, c.used);
        ASSERT_EQ(commands.size(), c.kinds.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(commands[i].kind, c.kinds[i]) << i;
            EXPECT_EQ(commands[i].count, c.counts[i]) << i;
        }
    }
    std::size_t used = 0;
    EXPECT_EQ(pallix::read_steering("nonsense \n", used).at(0).text, "nonsense");
}

TEST(Steering, TheJobsLeftStayFromOneToTheMost) {
    const auto command = [](Kind kind, unsigned count) {
        SteerCommand c;
        c.kind = kind;
        c.count = count;
        return c;
    };
    const struct {
        SteerCommand command;
        unsigned now, most, expected;
    } cases[] = {
        {command(Kind::jobs, 8), 2, 16, 8},
        {command(Kind::jobs, 80), 2, 16, 16},
        {command(Kind::more, 3), 2, 16, 5},
        {command(Kind::more, 30), 2, 16, 16},
        {command(Kind::fewer, 1), 2, 16, 1},
        {command(Kind::fewer, 9), 2, 16, 1},
        {command(Kind::pause, 0), 6, 16, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::steered_jobs(c.command, c.now, c.most), c.expected);
    }
}

}  // namespace
