// Options written after the operands, where they would be ignored or taken
// for operands: refused with the line as it was meant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

using pallix::CommandLine;
using Args = std::vector<std::string>;

CommandLine read_line(Args args) {
    args.insert(args.begin(), "pallix");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return pallix::read_command_line(static_cast<int>(args.size()), argv.data(), 1024);
}

TEST(MisplacedOptions, AnOptionAfterTheOperandsIsRefusedWithTheLineMeant) {
    struct Case {
        Args args;
        const char* error;  // empty: not refused
    };
    const Case cases[] = {
        {{"--joblog", "j.log", "cvt", "img", "out", "1", "300", "--resume-failed"},
         "'--resume-failed' after the operands is not read as an option; options go before the "
         "command: pallix --joblog j.log --resume-failed cvt img out 1 300"},
        // Its value moves with it; words are shown as sh reads them.
        {{"-q", "cvt -v", "img", "out", "1", "3", "--joblog", "my log"},
         "'--joblog' after the operands is not read as an option; options go before the "
         "command: pallix -q --joblog 'my log' 'cvt -v' img out 1 3"},
        {{"-q", "cvt", "img", "out", "1", "3", "--jobs=4", "-n"},
         "'--jobs=4' after the operands is not read as an option; options go before the "
         "command: pallix -q --jobs=4 -n cvt img out 1 3"},
        {{"-q", "--frames", "1-3", "cvt", "img", "out", "-j4"},
         "'-j4' after the operands is not read as an option; options go before the command: "
         "pallix -q --frames 1-3 -j4 cvt img out"},
        {{"-q", "--frames", "1-3", "cvt", "img", "out", "--resume-f"},
         "'--resume-f' after the operands is not read as an option; options go before the "
         "command: pallix -q --frames 1-3 --resume-f cvt img out"},
        // Not options: a negative number, an ambiguous abbreviation, text.
        {{"-q", "cvt", "img", "out", "1", "3", "-5"}, ""},
        {{"-q", "cvt", "img", "out", "1", "3", "--res"}, ""},
        {{"-q", "cvt", "img", "out", "1", "3", "notes"}, ""},
        // The plain operands keep their sixth, whatever it holds.
        {{"cvt", "img", "out", "1", "3", "--resume-failed"}, ""},
    };
    for (const Case& c : cases) {
        std::string all;
        for (const std::string& a : c.args) all += " " + a;
        SCOPED_TRACE(all);
        const CommandLine line = read_line(c.args);
        if (*c.error == '\0') {
            EXPECT_EQ(line.action, CommandLine::Action::run) << line.error;
            continue;
        }
        EXPECT_EQ(line.action, CommandLine::Action::refused);
        EXPECT_EQ(line.error, c.error);
        EXPECT_FALSE(line.point_to_help);
    }
}

TEST(MisplacedOptions, TheResumeLineIsTheLineGivenWithResumeFailedInItsPlace) {
    struct Case {
        Args args;
        const char* line;
    };
    const Case cases[] = {
        {{"--joblog", "jobs.log", "cvt", "img", "out", "1", "300"},
         "pallix --resume-failed --joblog jobs.log cvt img out 1 300"},
        // What a run is asked to do this time is not part of the batch.
        {{"-j", "8", "--resume", "--joblog=j.log", "-n", "--dry-run=sh", "cvt -q", "i", "o", "1", "2"},
         "pallix --resume-failed -j 8 --joblog=j.log 'cvt -q' i o 1 2"},
        {{"--report", "--html", "page.html", "--resume-failed", "--joblog", "j.log", "--frames",
          "1-9x2", "cvt", "i", "o"},
         "pallix --resume-failed --joblog j.log --frames 1-9x2 cvt i o"},
        {{"-qn", "-nj4", "--joblog", "j.log", "--", "-cvt", "i", "o", "1", "2"},
         "pallix --resume-failed -q -j4 --joblog j.log -- -cvt i o 1 2"},
        {{"--jobl", "j.log", "--shard", "auto", "cvt", "i", "o", "1", "2"},
         "pallix --resume-failed --jobl j.log --shard auto cvt i o 1 2"},
    };
    for (const Case& c : cases) {
        const CommandLine line = read_line(c.args);
        EXPECT_EQ(line.action, CommandLine::Action::run) << line.error;
        EXPECT_EQ(line.batch.resume_line, c.line);
    }
}

}  // namespace
