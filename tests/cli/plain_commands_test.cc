// Black-box tests of plain commands run without the shell: a command of
// plain words does what `sh -c` does with the same line, byte for byte and
// status for status, and only the shell's own work goes through the shell.
#include "harness.h"

namespace {

using namespace pallix_test;

class Direct : public Pallix {
protected:
    struct Seen {
        std::string out, err;
        int status = -1;
        bool shell = false;  // /bin/sh was started
    };

    // pallix -q with `options`, `command` and one frame of prefixes `in` and
    // `out`, traced for the programs it starts.
    Seen through_pallix(const std::string& command, const std::string& in, const std::string& out,
                        const std::string& options = "") {
        const std::string line = "cd " + shell_quote(path("")) +
                                 // LeakSanitizer cannot work under ptrace.
                                 " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
                                 // Nor PWD, which sh exports whatever it was given.
                                 " env -u PWD strace -f -qq -e trace=execve -o trace " +
                                 shell_quote(PALLIX_BIN) + " -q " + options + " " +
                                 shell_quote(command) + " " + shell_quote(in) + " " +
                                 shell_quote(out) + " 1 1 > p.out 2> p.err; echo $? > rc";
        EXPECT_EQ(std::system(line.c_str()), 0);
        Seen seen{read_file(path("p.out")), read_file(path("p.err")),
                  std::atoi(read_file(path("rc")).c_str()), false};
        seen.shell = read_file(path("trace")).find("execve(\"/bin/sh\"") != std::string::npos;
        return seen;
    }

    // What sh does with the line pallix gives it for that frame.
    Seen through_sh(const std::string& command, const std::string& in, const std::string& out) {
        const std::string line = "cd " + shell_quote(path("")) + " && env -u PWD sh -c " +
                                 shell_quote(command + " \"$1\" \"$2\"") + " sh " +
                                 shell_quote(in + "001") + " " + shell_quote(out + "001") +
                                 " > s.out 2> s.err; echo $? > rc";
        EXPECT_EQ(std::system(line.c_str()), 0);
        return Seen{read_file(path("s.out")), read_file(path("s.err")),
                    std::atoi(read_file(path("rc")).c_str()), true};
    }

    // pallix's stderr: the command's own, then what pallix says of a failure.
    static std::string of_status(int status) {
        if (status == 0) return "";
        return "pallix: frame 1: command exited with status " + std::to_string(status) +
               "\npallix: 1 of 1 frames failed: 1\n";
    }
};

TEST_F(Direct, PlainCommandsDoWhatShDoesAndOnlyShellWorkStartsTheShell) {
    POSIX_ONLY();
    std::ofstream(path("x.txt")) << "12345";
    const struct {
        std::string command;
        bool plain;
    } cases[] = {
        {"ls -d", true},
        {"/bin/ls -d", true},
        {"ls -d x.txt", true},
        {"wc -c", true},
        {"cat", true},
        {"env -u PATH -u HOME ls -d", true},
        {"ls -d nosuchfile", true},
        {"printenv PWD HOME", true},
        // What the shell does itself.
        {"echo", false},
        {"printf %s,", false},
        {"test -n", false},
        {"true", false},
        {"[ -n x ]", false},
        {"cd / && ls -d", false},
        {"exec ls -d", false},
        {"A=1 ls -d", false},
        {"ls -d ~", false},
        {"ls -d x.*", false},
        {"ls -d $HOME", false},
        {"ls -d 'x.txt'", false},
        {"ls -d >&2", false},
        {"command ls -d", false},
        {"ls -d; ls -d", false},
    };
    // Names with blanks, quotes, a backslash and a line break.
    const std::string in = "in 'a\" b\\\nc";
    const std::string out = "out*$x";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Seen sh = through_sh(c.command, in, out);
        const Seen pallix = through_pallix(c.command, in, out);
        EXPECT_EQ(pallix.shell, !c.plain);
        EXPECT_EQ(pallix.out, sh.out);
        EXPECT_EQ(pallix.err, sh.err + of_status(sh.status));
        EXPECT_EQ(pallix.status, sh.status == 0 ? 0 : 1);
    }
}

TEST_F(Direct, WhatCannotRunWithoutTheShellGivesTheShellsOwnMessage) {
    POSIX_ONLY();
    std::ofstream(path("not-executable")) << "#!/bin/sh\necho hi\n";
    std::ofstream(path("no-hash-bang")) << "echo \"ran as a script:\" \"$@\"\n";
    std::filesystem::permissions(path("no-hash-bang"), std::filesystem::perms::owner_all);
    for (const std::string command :
         {"no-such-program-here -x", "./no-such-program", "./not-executable", "./no-hash-bang"}) {
        SCOPED_TRACE(command);
        const Seen sh = through_sh(command, "in", "out");
        const Seen pallix = through_pallix(command, "in", "out");
        EXPECT_TRUE(pallix.shell);
        EXPECT_EQ(pallix.out, sh.out);
        EXPECT_EQ(pallix.err, sh.err + of_status(sh.status));
    }
    EXPECT_EQ(read_file(path("s.out")), "ran as a script: in001 out001\n");
}

TEST_F(Direct, TheShellOptionRunsPlainCommandsThroughTheShell) {
    POSIX_ONLY();
    const Seen pallix = through_pallix("ls -d", "in", "out", "--shell");
    EXPECT_TRUE(pallix.shell);
    EXPECT_EQ(pallix.out, "");
    EXPECT_EQ(pallix.status, 1);  // ls finds neither name
}

}  // namespace
