// Black-box tests of commands refused before anything runs, in every form
// the command takes: with the names appended, run as written (--no-names,
// --chunk), through the interpreter always (--shell), and in a dry run.
#include "harness.h"

namespace {

using namespace pallix_test;

TEST_F(Pallix, EmptyAndUnreadableCommandsAreRefusedInEveryForm) {
    struct Case {
        const char* command;
        const char* posix;  // the message on POSIX; on Windows every one is empty
    };
    const Case cases[] = {
        {"", "command is empty"},
        {"   ", "command is empty"},
        {"\t", "command is empty"},
        {"echo \"unterminated", "command is not valid sh: it leaves a double quote open"},
        {"echo a &&", "command is not valid sh: it ends with '&&'"},
        {"if true", "command is not valid sh: 'if' is never closed by 'fi'"},
        {"echo $(", "command is not valid sh: it ends inside $( )"},
        {"echo >", "command is not valid sh: it ends with the redirection '>', which has no target"},
    };
    const std::vector<Args> forms = {
        {"--chunk", "5", "--frames", "1-10"},
        {"--no-names", "--frames", "1-10"},
        {"--shell", "--no-names", "--frames", "1-10"},
        {"-n", "--chunk", "5", "--frames", "1-10"},
        {"-n", "--no-names", "--frames", "1-10"},
    };
    for (const Case& c : cases) {
        const bool blank = std::string(c.command).find_first_not_of(" \t") == std::string::npos;
        if (on_windows() && !blank) continue;  // cmd.exe reads any line
        for (const Args& form : forms) {
            Args args = form;
            args.insert(args.end(), {"--joblog", "jobs.log", c.command, "in", "out"});
            SCOPED_TRACE(std::string("[") + c.command + "] " + form[0] + " " + form[1]);
            const Result r = run(args);
            EXPECT_TRUE(r.exited_with(2));
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("pallix: ") + (on_windows() ? "command is empty" : c.posix) +
                                 "\n");
            EXPECT_FALSE(exists(path("jobs.log"))) << "a log was written";
        }
    }
}

TEST_F(Pallix, ACommandRunAsWrittenMayEndAsShAllowsWhatNamesWouldNot) {
    POSIX_ONLY();
    // Each of these would lose or misplace appended names, but is whole sh
    // as written.
    for (const char* command : {"echo a &", "echo a;", "echo a # note", "X=1",
                                "if true; then echo a; fi"}) {
        SCOPED_TRACE(command);
        const Result r = run({"-n", "--no-names", command, "in", "out", "1", "1"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.out, "export PALLIX_FRAME=1 PALLIX_IN=in001 PALLIX_OUT=out001 PALLIX_SLOT=1 "
                         "PALLIX_ATTEMPT=1 PALLIX_FIRST=1 PALLIX_LAST=1 PALLIX_FRAMES=1 "
                         "PALLIX_FRAMELIST=1; " +
                             std::string(command) + "\n");
        EXPECT_EQ(r.err, "");
        // And the line is whole sh.
        std::ofstream(path("line")) << r.out;
        EXPECT_EQ(std::system(("/bin/sh -n " + shell_quote(path("line"))).c_str()), 0);
    }
}

}  // namespace
