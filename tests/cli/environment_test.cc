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
           " FRAMELIST=" + f + "\n";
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

// The value of `name` on the recorder's --say-env line: up to the next
// name (capitals and '=') or the line's end.
std::string said(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "(missing)";
    const std::size_t from = at + name.size() + 2;
    std::size_t end = from;
    for (; end < line.size() && line[end] != '\n'; ++end) {
        if (line[end] != ' ') continue;
        std::size_t caps = end + 1;
        while (caps < line.size() && line[caps] >= 'A' && line[caps] <= 'Z') ++caps;
        if (caps > end + 1 && caps < line.size() && line[caps] == '=') break;
    }
    return line.substr(from, end - from);
}

TEST_F(Pallix, ARunIsToldItsFramesOneByOneAndAsAList) {
    const struct {
        std::string chunk, frames;
        std::vector<std::string> lists;
    } cases[] = {
        {"3", "1-7", {"1-3", "4-6", "7"}},
        {"4", "1,3,5,6,-2", {"1-5x2,6", "-2"}},
        {"10", "20-11x3", {"20-11x3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        const Result r = run({"-q", "--chunk", c.chunk, "--frames", c.frames,
                              recorder("--say-env"), "img", "out"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        std::vector<std::string> lists;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            lists.push_back(line.substr(line.rfind(" FRAMELIST=") + 11));
        }
        EXPECT_EQ(lists, c.lists) << r.out;
    }
}

TEST_F(Pallix, AChunkTooLargeForItsFramesVariableIsRefusedAndTheLargestThatFitsRunsWhole) {
    // A variable holds at most 131057 characters for Linux's exec (131072
    // bytes with its name and NUL), at most 32766 on Windows, which would
    // cut a longer one and say nothing.
    const std::string limit =
        sh_or_cmd("the system passes at most 131057", "Windows passes at most 32766");
    const std::string refused = "pallix: --chunk 20000 would make PALLIX_FRAMES up to 159999 "
                                "characters long, and " + limit + " in a variable; --chunk " +
                                sh_or_cmd("16382", "4095") + " is the most these frames allow\n";
    // The dry run's lines for cmd.exe set it on a line of their own, which
    // holds less (see WhatTheDryRunsLinesForCmdCannotSetIsRefused).
    const std::string refused_lines =
        sh_or_cmd(refused, "pallix: --chunk 20000 would make PALLIX_FRAMES up to 159999 "
                           "characters long, and the dry run's line that sets it for cmd.exe "
                           "holds at most 8168; --chunk 1021 is the most these frames allow\n");
    for (const Args& options : {Args{}, Args{"-n"}}) {
        Args args = options;
        args.insert(args.end(), {"--chunk", "20000", "--frames", "1000000-1019999", recorder(),
                                 "img", "out"});
        const Result r = run(args);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, options.empty() ? refused : refused_lines);
        EXPECT_FALSE(exists(path("log")));
    }
    // Exactly the limit, with frames of eight digits on Linux (14562 of
    // them) and of seven on Windows, one of six before them (4096 in all).
    const std::string chunk = sh_or_cmd("14562", "4096");
    const std::string first = sh_or_cmd("10000000", "999999");
    const std::string last = sh_or_cmd("10014561", "1004094");
    const Result r = run({"-q", "--chunk", chunk, "--frames", first + "-" + last,
                          recorder("--say-env"), "img", "out"});
    EXPECT_TRUE(r.exited_with(0)) << r.err.substr(0, 300);
    const std::string frames = said(r.out, "FRAMES");
    EXPECT_EQ(std::to_string(frames.size()), sh_or_cmd("131057", "32766"));
    EXPECT_EQ(frames.substr(0, first.size() + 1), first + " ");
    EXPECT_EQ(frames.substr(frames.size() - last.size() - 1), " " + last);
    EXPECT_EQ(said(r.out, "FRAMELIST"), first + "-" + last);
    // One frame more is refused.
    const std::string past = sh_or_cmd("10014562", "1004095");
    const std::string from = sh_or_cmd("10000000", "1000000");
    const std::string more = std::to_string(std::stoi(chunk) + (on_windows() ? 0 : 1));
    const Result over =
        run({"--chunk", more, "--frames", from + "-" + past, recorder(), "img", "out"});
    EXPECT_TRUE(over.exited_with(2));
    EXPECT_EQ(over.err, "pallix: --chunk " + more + " would make PALLIX_FRAMES up to " +
                            sh_or_cmd("131066", "32767") + " characters long, and " + limit +
                            " in a variable; --chunk " + sh_or_cmd("14562", "4095") +
                            " is the most these frames allow\n");
}

// The lines of `text` that the recorder's --say-env wrote, one line each
// (cmd, reading lines piped into it, writes its own lines beside them).
std::string said_lines(const std::string& text) {
    std::string kept;
    std::istringstream lines(crlf_to_lf(text));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("FRAME=", 0) == 0) kept += line + "\n";
    }
    return kept;
}

TEST_F(Pallix, TheDryRunsLinesGiveTheCommandTheEnvironmentPallixGivesIt) {
    // The lines of a batch run as written, or of a command that names a
    // variable, set them: run, they give the command what pallix gives it
    // (slot 1, attempt 1). They gave it nothing.
    const std::string first_last = sh_or_cmd("-s $PALLIX_FIRST -e $PALLIX_LAST",
                                              "-s %PALLIX_FIRST% -e %PALLIX_LAST%");
    const std::string frame = sh_or_cmd("\"$PALLIX_FRAME\"", "%PALLIX_FRAME%");
    const std::string odd = sh_or_cmd("my img'$x\\", "a%PATH%b&c^d ");
    const struct {
        Args options;
        std::string arguments, in;
    } cases[] = {
        {{"--chunk", "3", "--frames", "1-7"}, first_last, "img"},
        {{"--chunk", "2", "--frames", "5,1-3,10-20x5"}, first_last, odd},
        {{"--no-names", "--frames", "2,1"}, frame, odd},
        {{"--frames", "-1-1"}, frame, odd},  // the names too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments + " " + c.in);
        Args args = c.options;
        args.insert(args.end(), {recorder("--say-env") + " " + c.arguments, c.in, "out"});
        std::remove(path("log").c_str());
        Args quiet = args;
        quiet.insert(quiet.begin(), "-q");
        const Result ran = run(quiet);
        EXPECT_TRUE(ran.exited_with(0)) << ran.err;
        const Records expected = records();
        EXPECT_EQ(said_lines(ran.out).size(), ran.out.size());
        // The forms of this platform: piped into the interpreter, and on
        // Windows saved as a batch file too.
        std::vector<std::pair<std::string, std::string>> forms = {
            {"-n", sh_or_cmd("/bin/sh lines", "wine cmd /d /q < lines")}};
        if (on_windows()) forms.push_back({"--dry-run=bat", "wine cmd /c lines.bat"});
        for (const auto& [form, runs] : forms) {
            SCOPED_TRACE(form);
            Args dry = args;
            dry.insert(dry.begin(), form);
            Options to_file;
            to_file.stdout_path = path(form == "-n" ? "lines" : "lines.bat");
            EXPECT_TRUE(run(dry, to_file).exited_with(0));
            std::remove(path("log").c_str());
            const std::string line =
                "cd " + shell_quote(dir_) + " && " + runs + " > shown 2>/dev/null";
            EXPECT_EQ(std::system(line.c_str()), 0);
            EXPECT_EQ(said_lines(read_file(path("shown"))), ran.out);
            EXPECT_EQ(records(), expected);
        }
    }
}

TEST_F(Pallix, WhatTheDryRunsLinesForCmdCannotSetIsRefused) {
    WINDOWS_ONLY();
    // A line that cmd reads holds at most 8191 characters, set "NAME=" and
    // all; a line break in a name would end it.
    const std::string too_long =
        "pallix: --chunk 2000 would make PALLIX_FRAMES up to 15999 characters long, and the dry "
        "run's line that sets it for cmd.exe holds at most 8168; --chunk 1021 is the most these "
        "frames allow\n";
    const struct {
        Args args;
        std::string refusal;
    } cases[] = {
        {{"-n", "--chunk", "2000", "--frames", "1000000-1001999", recorder(), "img", "out"},
         too_long},
        {{"--dry-run=bat", "--chunk", "2000", "--frames", "1000000-1001999", recorder(), "img",
          "out"},
         too_long},
        {{"-n", "--no-names", recorder(), "a\nb", "out", "1", "1"},
         "pallix: in_keyword holds a control character, which no line of the dry run for cmd.exe "
         "can hold\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        const Result r = run(c.args);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.refusal);
    }
    // Run, they are the command's own.
    const Result ran = run({"-q", "--chunk", "2000", "--frames", "1000000-1001999",
                            recorder("--say-env"), "a\nb", "out"});
    EXPECT_TRUE(ran.exited_with(0)) << ran.err;
    EXPECT_EQ(records().size(), 1U);
}

}  // namespace
