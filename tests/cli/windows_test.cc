// Black-box tests of what only Windows has: names in any script reaching the
// command unit for unit, the hardened cmd.exe line, batch files, the exit
// status in full, Ctrl-C, collected output of -j, and the console. They run
// under Wine with the real cmd.exe (tests/wine-suite.sh) and are skipped
// natively.
#include <cstdio>

#include <algorithm>

#include "harness.h"

namespace {

using namespace pallix_test;

// Names in the scripts a Windows user's frames may be named in, one of them
// outside the Basic Multilingual Plane (4 bytes of UTF-8, a surrogate pair
// in UTF-16).
const std::vector<std::string> script_prefixes = {
    "\xd0\x96\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c_",                    // Cyrillic
    "\xe4\xb8\xad\xe6\x96\x87\xe5\x90\x8d",                         // CJK
    "\xce\xb1\xce\xb2\xce\xb3 ",                                    // Greek, and a space
    "caf\xc3\xa9-na\xc3\xafve-",                                    // accented Latin
    "\xf0\x9f\x8e\x9e\xef\xb8\x8f\xf0\x9d\x90\x80",                 // outside the BMP
    "\xe3\x83\x95\xe3\x83\xac\xe3\x83\xbc\xe3\x83\xa0,\xd0\xaf=",  // mixed, with , and =
};

// The Windows form of a path on the build machine, through Wine's Z: drive.
std::string windows_path(const std::string& unix_path) {
    std::string path = "Z:" + unix_path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// What a shell command prints.
std::string read_command(const std::string& command) {
    std::string text;
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    pclose(p);
    return text;
}

std::string frame(int n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", n);
    return digits;
}

class Windows : public Pallix {
protected:
    void SetUp() override {
        Pallix::SetUp();
        if (!on_windows()) GTEST_SKIP() << "cmd.exe only";
    }

    void write_file(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }

    // Runs pallix under Wine through a batch file that first sets `comspec`
    // (an empty one unsets it): Wine sets ComSpec itself for every Windows
    // process, so only cmd can hand pallix another. The operands pass
    // through the batch file's %*, so they must be free of cmd's % and of
    // unquoted operators.
    Result run_with_comspec(const std::string& comspec, const Args& args) {
        write_file("go.bat", "@set \"ComSpec=" + comspec + "\"\r\n@\"" +
                                 windows_path(windows_exe()) + "\" %*\r\n");
        Args wine_args = {"wine", "C:\\windows\\system32\\cmd.exe", "/c", "go.bat"};
        wine_args.insert(wine_args.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : wine_args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, path("stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, path("stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string line_log = "RECORDER_LINE_LOG=lines";
        std::vector<char*> envp = {&line_log[0]};
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawnp(&pid, "wine", &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return finish(pid);
    }

    // Runs `name` under Wine's cmd.exe (with `switches` before /c, such as
    // /v:on), its output thrown away; returns its exit status.
    int run_batch_file(const std::string& name, const std::string& switches = "") const {
        const std::string line = "cd " + shell_quote(dir_) + " && wine " +
                                 shell_quote("C:\\windows\\system32\\cmd.exe") + " " + switches +
                                 " /c " + name + " >/dev/null 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs pallix under Wine's cmd.exe with its standard output redirected
    // by cmd into `file`, which lets pallix tell the file's name (Wine gives
    // no name for a handle redirected outside it). The arguments are put in
    // double quotes in a batch file, each % written %%: they must hold no
    // double quote.
    Result run_into(const std::string& file, const Args& args) {
        std::string line = "@\"" + windows_path(windows_exe()) + "\"";
        for (const std::string& arg : args) {
            line += " \"";
            for (const char c : arg) line += c == '%' ? std::string("%%") : std::string(1, c);
            line += "\"";
        }
        write_file("into.bat", line + " > " + file + "\r\n");
        std::remove(path(file).c_str());
        const std::string run_line = "cd " + shell_quote(dir_) + " && wine " +
                                     shell_quote("C:\\windows\\system32\\cmd.exe") +
                                     " /c into.bat </dev/null >stdout 2>stderr";
        Result r;
        r.wait_status = std::system(run_line.c_str());
        r.out = crlf_to_lf(read_file(path("stdout")));
        r.err = crlf_to_lf(read_file(path("stderr")));
        return r;
    }

    // The command lines the recorder was started with, as it read them.
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::istringstream in(read_file(path("lines")));
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }

    // Files in Wine's temporary directory (where spools go), by name.
    static std::vector<std::string> wine_temp_files() {
        std::vector<std::string> names;
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix == nullptr) return names;
        const std::string users = std::string(prefix) + "/drive_c/users";
        for (const auto& user : std::filesystem::directory_iterator(users)) {
            for (const char* temp : {"/Temp", "/AppData/Local/Temp"}) {
                const std::string dir = user.path().string() + temp;
                if (!std::filesystem::is_directory(dir)) continue;
                for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                    names.push_back(entry.path().string());
                }
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Windows, NamesInAnyScriptReachTheCommandUnitForUnit) {
    for (const char* jobs : {"1", "3"}) {
        for (const std::string& prefix : script_prefixes) {
            SCOPED_TRACE(std::string("-j ") + jobs + " " + prefix);
            std::remove(path("log").c_str());
            const std::string out = prefix + "\xe2\x86\x92";  // and an arrow
            const Result r = run({"-j", jobs, recorder(), prefix, out, "1", "3"});
            EXPECT_TRUE(r.exited_with(0)) << r.err;
            EXPECT_EQ(r.err, "");
            // Redirected, the announcements are UTF-8 with CRLF line ends.
            EXPECT_EQ(r.out, announcements(prefix, out, {"001", "002", "003"}));
            EXPECT_EQ(read_file(path("stdout")).find("\n\n"), std::string::npos);
            Records got = records();
            std::sort(got.begin(), got.end());  // side by side, in any order
            EXPECT_EQ(got, (Records{{prefix + "001", out + "001"},
                                    {prefix + "002", out + "002"},
                                    {prefix + "003", out + "003"}}));
        }
    }
}

TEST_F(Windows, TheFilesNamedAreTheFilesTouched) {
    // The command copies each input to its output: through cmd's own copy,
    // the names must name exactly the files on disk.
    write_file("copier.bat", "@copy /y %1 %2 >nul\r\n");
    for (const char* jobs : {"1", "2"}) {
        for (const std::string& prefix : script_prefixes) {
            SCOPED_TRACE(std::string("-j ") + jobs + " " + prefix);
            const std::string out = "out " + prefix;
            for (int n = 1; n <= 2; ++n) write_file(prefix + frame(n), "frame " + prefix + frame(n));
            const Result r = run({"-j", jobs, "copier.bat", prefix, out, "1", "2"});
            EXPECT_TRUE(r.exited_with(0)) << r.err;
            EXPECT_EQ(r.err, "");
            for (int n = 1; n <= 2; ++n) {
                EXPECT_EQ(read_file(path(out + frame(n))), "frame " + prefix + frame(n));
                std::remove(path(out + frame(n)).c_str());
            }
        }
    }
}

TEST_F(Windows, AtomicTemporariesAreRenamedAndRemovedByTheirUtf16Names) {
    write_file("copier.bat", "@copy /y %1 %2 >nul\r\n");
    write_file("failing.bat", "@copy /y %1 %2 >nul\r\n@exit /b 3\r\n");
    for (const std::string& prefix : {script_prefixes[0], script_prefixes[4]}) {
        SCOPED_TRACE(prefix);
        const std::string out = "out " + prefix;
        for (int n = 1; n <= 3; ++n) write_file(prefix + frame(n), "frame " + prefix + frame(n));
        write_file(out + "002", "an older output");
        Result r = run({"--atomic", "copier.bat", prefix, out, "1", "2"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        // Not hidden: copy replaces the file pallix made, as cmd's > does.
        EXPECT_EQ(masked(r.out), announcement(prefix + "001", out + "001.pallix-*") +
                                     announcement(prefix + "002", out + "002.pallix-*"));
        const auto temporaries = [this] {
            std::vector<std::string> found;
            for (const auto& entry : std::filesystem::directory_iterator(path(""))) {
                const std::string name = entry.path().filename().string();
                if (name.find("pallix-") != std::string::npos) found.push_back(name);
            }
            return found;
        };
        for (int n = 1; n <= 2; ++n) {
            EXPECT_EQ(read_file(path(out + frame(n))), "frame " + prefix + frame(n));
        }
        EXPECT_EQ(temporaries(), std::vector<std::string>());
        r = run({"--atomic", "failing.bat", prefix, out, "3", "3"});
        EXPECT_TRUE(r.exited_with(1));
        EXPECT_EQ(r.err, "pallix: frame 3: command exited with status 3\n"
                         "pallix: 1 of 1 frames failed: 3\n");
        EXPECT_EQ(temporaries(), std::vector<std::string>());
        EXPECT_FALSE(exists(path(out + "003")));
    }
}

TEST_F(Windows, CmdStartsHardenedWithTheLineAsQuoted) {
    // COMSPEC is the recorder: it logs the line it was started with, then
    // refuses its first switch and exits 64.
    std::filesystem::create_directory(path("my shell"));
    std::filesystem::copy_file(path("recorder.exe"), path("my shell/recorder.exe"));
    const std::string plain = windows_path(path("recorder.exe"));
    const std::string spaced = windows_path(path("my shell/recorder.exe"));
    const struct {
        std::string comspec, command, in, out, line;
    } cases[] = {
        {plain, "cvt -q", "img", "out",
         plain + " /d /e:on /v:off /s /c \"cvt -q img001 out001\""},
        {spaced, "cvt", "my img", "a,b;c=d",
         "\"" + spaced + "\" /d /e:on /v:off /s /c \"cvt \"my img001\" \"a,b;c=d001\"\""},
        {plain, "\"C:\\My Tools\\cvt.exe\" -q", script_prefixes[0], script_prefixes[4],
         plain + " /d /e:on /v:off /s /c \"\"C:\\My Tools\\cvt.exe\" -q \"" + script_prefixes[0] +
             "001\" \"" + script_prefixes[4] + "001\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::remove(path("lines").c_str());
        const Result r = run_with_comspec(c.comspec, {c.command, c.in, c.out, "1", "1"});
        EXPECT_TRUE(r.exited_with(1));
        EXPECT_EQ(r.err, "recorder: unknown option /d\n"
                         "pallix: frame 1: command exited with status 64\n"
                         "pallix: 1 of 1 frames failed: 1\n");
        EXPECT_EQ(lines(), std::vector<std::string>{c.line});
    }
    // Without COMSPEC, the system's cmd.exe (never one in the current directory).
    std::filesystem::copy_file(path("recorder.exe"), path("cmd.exe"));
    std::remove(path("lines").c_str());
    const Result r = run_with_comspec("", {recorder(), "my img", "out", "1", "1"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(records(), (Records{{"my img001", "out001"}}));
    EXPECT_EQ(lines(), std::vector<std::string>{"recorder.exe --log log -- \"my img001\" out001"});
}

TEST_F(Windows, BatchFilesGetEachNameAsOneParameter) {
    // cmd splits a batch file's parameters on , ; and = as well as on spaces.
    write_file("show.bat", "@echo [%~1] [%~2] [%3]\r\n");
    for (const char* jobs : {"1", "2"}) {
        for (const char* p : {"take,2_", "a;b", "x=y", "my img", "a,b;c=d e"}) {
            const std::string prefix = p;
            SCOPED_TRACE(prefix);
            const Result r = run({"-j", jobs, "show.bat", prefix, prefix + "out", "1", "2"});
            EXPECT_TRUE(r.exited_with(0)) << r.err;
            std::string expected;
            for (int n = 1; n <= 2; ++n) {
                expected += announcement(prefix + frame(n), prefix + "out" + frame(n)) + "[" +
                            prefix + frame(n) + "] [" + prefix + "out" + frame(n) + "] []\n";
            }
            EXPECT_EQ(r.out, expected);
        }
    }
}

TEST_F(Windows, LongLinesRunWhateverTheirNames) {
    // Without /s, cmd first tries the whole quoted line as a file name; with a
    // backslash in a long name Wine's cmd then gave up ("File name is too
    // long.", status 0) once the line passed 1025 characters.
    for (const std::size_t length : {200U, 1000U, 1025U, 1026U, 1100U, 4000U}) {
        SCOPED_TRACE(length);
        std::remove(path("log").c_str());
        const std::string prefix = "dir\\" + std::string(length, 'p');
        const Result r = run({recorder(), prefix, "out", "1", "1"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(records() == (Records{{prefix + "001", "out001"}}));
    }
}

TEST_F(Windows, ExitStatusIsReportedInFull) {
    const struct {
        std::string command, status;
    } cases[] = {
        {"exit /b -1 &rem", "0xFFFFFFFF"},
        {"exit /b 300 &rem", "300"},
        {recorder("--exit -1073741819"), "0xC0000005"},  // an access violation
        {"no-such-program.exe", "9009"},                  // cmd could not find it
    };
    for (const char* jobs : {"1", "2"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            const Result r = run({"-j", jobs, c.command, "img", "out", "1", "1"});
            EXPECT_TRUE(r.exited_with(1));
            EXPECT_NE(r.err.find("pallix: frame 1: command exited with status " + c.status +
                                 "\npallix: 1 of 1 frames failed: 1\n"),
                      std::string::npos)
                << r.err;
        }
    }
}

TEST_F(Windows, WhatCmdCannotCarryIsRefusedBeforeAnythingRuns) {
    const std::string quote_or_control =
        " holds a double quote or a control character, which cmd.exe cannot pass on";
    const std::string own = "', so the names would run as a command of their own";
    const std::string unmatched = "command passes its program an unmatched double quote, so the "
                                  "program would read the names as part of one argument";
    const std::string open = "command leaves a % expansion open, which cmd.exe would close "
                             "with the % in the names";
    const std::string long_prefix(8200, 'p');
    const std::size_t long_line = 1 + recorder().size() + 1 + long_prefix.size() + 3 + 1 + 6 + 1;
    const struct {
        Args options;
        std::string command, in, out, message;
    } cases[] = {
        // Names and suffixes that cmd.exe cannot pass on, or a line too long for it.
        {{}, recorder(), "a\"b", "out", "in_keyword" + quote_or_control},
        {{}, recorder(), "img", "a\nb", "out_keyword" + quote_or_control},
        {{}, recorder(), "a\tb", "out", "in_keyword" + quote_or_control},
        {{"--out-suffix", ".j\"pg"}, recorder(), "img", "out", "--out-suffix" + quote_or_control},
        {{}, recorder(), long_prefix, "out",
         "the command line for frame 1 is " + std::to_string(long_line) +
             " characters long; cmd.exe takes at most 8191"},
        // Commands after which cmd would lose the names, or read them as
        // part of the command.
        {{}, "\"my tools\\recorder.exe --log log --", "img", "a&echo INJ",
         "command leaves a double quote open, so cmd.exe would read the names as part of the "
         "command"},
        {{}, recorder() + " &", "img", "out", "command ends with '&" + own},
        {{}, recorder() + " && ", "img", "out", "command ends with '&" + own},
        {{}, recorder() + " |", "img", "out", "command ends with '|" + own},
        {{}, recorder() + " ^^&", "img", "out", "command ends with '&" + own},
        {{}, recorder() + " >", "img", "out",
         "command ends with '>', so cmd.exe would take the input name as a file to redirect"},
        {{}, recorder() + " ^", "img", "out",
         "command ends with '^', which would join the input name to its last word"},
        {{}, recorder() + "\n-q", "img", "out",
         "command holds a line break, which ends cmd.exe's line before the names"},
        // cmd passes ^" on as a quote, and the program's own splitting would
        // then read the names as part of one argument.
        {{}, recorder() + " ^\"", "i n", "o", unmatched},
        {{}, recorder() + " \"a\"\"b\"", "i n", "o", unmatched},
        // The command's last % would pair with the first % of the names, and
        // the substring or replacement of the variable it names would take in
        // the names up to there.
        {{}, recorder() + " %cd:~", "a%PATH%b", "a%PATH%b", open},
        {{}, recorder() + " %PATH:a=", "a%PATH%b", "a%PATH%b", open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Args args = c.options;
        args.insert(args.end(), {c.command, c.in, c.out, "1", "2"});
        const Result r = run(args);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pallix: " + c.message + "\n");
        EXPECT_FALSE(exists(path("log")));
    }
}

TEST_F(Windows, WhatCmdReadsAsTheCommandsOwnComesThroughAsWritten) {
    const struct {
        std::string command, in, out;
        Args args;
    } cases[] = {
        // An escaped or quoted & or |.
        {" ^& \"|\"", "img", "out", {"&", "|", "img001", "out001"}},
        // Quotes it takes as plain characters, or in pairs.
        {" \\^\"", "i n", "o", {"\"", "i n001", "o001"}},
        {" ^\"a b^\"", "i n", "o", {"a b", "i n001", "o001"}},
        {" \"a\\\" b\\\"\"", "i n", "o", {"a\" b\"", "i n001", "o001"}},
        // A % that names no variable, or that nothing after it closes, comes
        // through as it is, and so do the names.
        {" 50%", "a%PATH%b", "o%", {"50%", "a%PATH%b001", "o%001"}},
        {" 50% -define png:x=y", "a%PATH%b", "o%",
         {"50%", "-define", "png:x=y", "a%PATH%b001", "o%001"}},
        {" %cd", "a%PATH%b", "o%", {"%cd", "a%PATH%b001", "o%001"}},
        {" %cd:~", "img", "out", {"%cd:~", "img001", "out001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::remove(path("log").c_str());
        const Result r = run({recorder() + c.command, c.in, c.out, "1", "1"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(records(), Records{c.args});
    }
}

TEST_F(Windows, TheBatchFileDryRunRunsAsABatchFileWhatPallixRuns) {
    // Saved as a .bat and run there, the lines give the command what pallix
    // gives it: the names byte for byte, the command's percent signs as they
    // are and its variables expanded.
    const std::string command = recorder() + " %ComSpec% 50% 5%x5% %1";
    const Args command_args = {"C:\\windows\\system32\\cmd.exe", "50%", "5%x5%", "%1"};
    for (const char* p : {"a%PATH%b", "100%%done", "x%cd:~%y", "hey!x!", "a^b", "a&b", "my img",
                          "a,b;c=d"}) {
        const std::string prefix = p;
        SCOPED_TRACE(prefix);
        Records expected;
        for (const char* n : {"001", "002"}) {
            Args args = command_args;
            args.insert(args.end(), {prefix + n, "o" + prefix + n});
            expected.push_back(args);
        }
        std::remove(path("log").c_str());
        const Result ran = run({command, prefix, "o" + prefix, "1", "2"});
        EXPECT_TRUE(ran.exited_with(0)) << ran.err;
        EXPECT_EQ(records(), expected);

        std::remove(path("log").c_str());
        Options to_bat;
        to_bat.stdout_path = path("dry.bat");
        const Result shown = run({"--dry-run=bat", command, prefix, "o" + prefix, "1", "2"}, to_bat);
        EXPECT_TRUE(shown.exited_with(0)) << shown.err;
        EXPECT_EQ(shown.err, "");
        EXPECT_FALSE(exists(path("log")));  // nothing ran
        const std::string line = "cd " + shell_quote(dir_) + " && wine " +
                                 shell_quote("C:\\windows\\system32\\cmd.exe") +
                                 " /c dry.bat >/dev/null 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0);
        EXPECT_EQ(records(), expected);
    }
    // Each frame runs in a cmd.exe of its own, started as pallix starts it
    // with every % of its line kept for it, and a failure is noted.
    const Result shown = run({"--dry-run=bat", "cvt -resize 50% %ComSpec%", "a%PATH%b", "my img",
                              "1", "1"});
    EXPECT_EQ(read_file(path("stdout")),
              "@echo off\r\n"
              "setlocal EnableExtensions DisableDelayedExpansion\r\n"
              "set \"PALLIX_FAILED=\"\r\n"
              "\"%ComSpec%\" /d /e:on /v:off /s /c ^\"cvt -resize 50%% %%ComSpec%% "
              "\"a%%%%cd:~,%%PATH%%%%cd:~,%%b001\" \"my img001\"^\"\r\n"
              "if errorlevel 1 (set \"PALLIX_FAILED=1\") else if not errorlevel 0 set "
              "\"PALLIX_FAILED=1\"\r\n"
              "if defined PALLIX_FAILED exit /b 1\r\n"
              "exit /b 0\r\n");
    EXPECT_EQ(shown.err, "");
}

TEST_F(Windows, TheBatchFileDryRunRunsEveryFrameOfACommandThatIsABatchFile) {
    // A batch file started from a batch file without CALL never returns: the
    // dry run's batch file ran frame 1 alone and exited 0. cvt2 is found as
    // cvt2.cmd. (No % in the names: Wine's cmd expands a batch file's %*
    // once more.)
    write_file("cvt.bat", "@recorder.exe --log log -- %*\r\n");
    write_file("cvt2.cmd", "@recorder.exe --log log -- %*\r\n");
    const struct {
        Args options;
        std::string command;
    } cases[] = {
        {{}, "cvt.bat"},
        {{}, "cvt2 -q"},
        {{"--chunk", "2"}, "cvt.bat -s"},
    };
    for (const auto& c : cases) {
        for (const char* p : {"my img", "a&b", "a,b;c=d", "(x)^y"}) {
            const std::string prefix = p;
            SCOPED_TRACE(c.command + " " + prefix);
            Args args = c.options;
            args.insert(args.end(), {c.command, prefix, "o" + prefix, "1", "3"});
            std::remove(path("log").c_str());
            const Result ran = run(args);
            EXPECT_TRUE(ran.exited_with(0)) << ran.err;
            const Records expected = records();
            EXPECT_EQ(expected.size(), c.options.empty() ? 3U : 2U);

            std::remove(path("log").c_str());
            Options to_bat;
            to_bat.stdout_path = path("dry.bat");
            args.insert(args.begin(), "--dry-run=bat");
            EXPECT_TRUE(run(args, to_bat).exited_with(0));
            EXPECT_EQ(run_batch_file("dry.bat"), 0);
            EXPECT_EQ(records(), expected);
        }
    }
}

TEST_F(Windows, TheBatchFileDryRunExitsWithTheFailureStatusWhenAFrameFailed) {
    // Its status was the last frame's: an earlier failure was lost.
    const struct {
        Args options;
        std::string fails;
        int status;
    } cases[] = {
        {{}, "", 0},
        {{}, "--fail-on img002=3", 1},
        {{"--failure-exit", "9"}, "--fail-on img001=3", 9},
        {{}, "--fail-on img003=-1073741819", 1},  // 0xC0000005, below 0 as a status
        {{}, "--fail-on img001=-1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fails);
        Args args = c.options;
        args.insert(args.end(), {"--dry-run=bat", recorder(c.fails), "img", "out", "1", "3"});
        Options to_bat;
        to_bat.stdout_path = path("dry.bat");
        EXPECT_TRUE(run(args, to_bat).exited_with(0));
        std::remove(path("log").c_str());
        EXPECT_EQ(run_batch_file("dry.bat"), c.status);
        EXPECT_EQ(records().size(), 3U);  // every frame still runs
    }
}

TEST_F(Windows, TheDryRunIntoABatchFileWritesTheLinesForOne) {
    // Saved as a .bat, the lines for cmd's prompt ran what a name hid:
    // with a % in the command the batch file paired it with the name's.
    const std::string prefix = "a%b&echo PWNED>pwned.txt&rem ";
    const std::string command = recorder() + " -resize 50%";
    std::remove(path("log").c_str());
    EXPECT_TRUE(run({command, prefix, "out", "1", "2"}).exited_with(0));
    const Records expected = records();
    EXPECT_EQ(expected.size(), 2U);
    EXPECT_FALSE(exists(path("pwned.txt")));
    for (const char* name : {"frames.bat", "FRAMES.CMD"}) {
        SCOPED_TRACE(name);
        std::remove(path("log").c_str());
        const Result r = run_into(name, {"-n", command, prefix, "out", "1", "2"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.err, std::string("pallix: standard output is the batch file ") + name +
                             ": the lines are written for a batch file, as with --dry-run=bat\n");
        EXPECT_EQ(read_file(path(name)).rfind("@echo off\r\n", 0), 0U);
        EXPECT_FALSE(exists(path("log")));
        // Run with delayed expansion on, as a registry default may have it.
        EXPECT_EQ(run_batch_file(name, "/v:on"), 0);
        EXPECT_EQ(records(), expected);
        EXPECT_FALSE(exists(path("pwned.txt")));
    }
    // Into any other file, and with the form asked for, the lines are
    // those asked for; --dry-run=cmd into a batch file is warned of.
    const Result listed = run_into("frames.txt", {"-n", command, "img", "out", "1", "1"});
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(read_file(path("frames.txt")), command + " img001 out001\r\n");
    const Result asked = run_into("frames.bat", {"--dry-run=cmd", command, "img", "out", "1", "1"});
    EXPECT_EQ(asked.err, "pallix: standard output is the batch file frames.bat, but --dry-run=cmd "
                         "writes lines for piping into cmd, which a batch file reads otherwise; "
                         "--dry-run=bat writes them for a batch file\n");
    EXPECT_EQ(read_file(path("frames.bat")), command + " img001 out001\r\n");
}

TEST_F(Windows, CollectedOutputComesOutWholeInFrameOrder) {
    const std::vector<std::string> temp_before = wine_temp_files();
    // Frame 1 takes a while; meanwhile the others' 200 kB wait in spools.
    write_file("slow.bat",
               "@if \"%~1\"==\"img001\" recorder.exe --sleep 2 --\r\n"
               "@recorder.exe --log log --say-bytes 200000 --say-err e -- %1 %2\r\n");
    const Result one = run({"slow.bat", "img", "out", "1", "6"});
    ASSERT_TRUE(one.exited_with(0)) << one.err;
    EXPECT_EQ(one.out.size(),
              announcements("img", "out", {"001", "002", "003", "004", "005", "006"}).size() +
                  6 * 200000U);
    for (const char* jobs : {"3", "64"}) {
        SCOPED_TRACE(jobs);
        std::remove(path("log").c_str());
        const pid_t pid = start({"-j", jobs, "slow.bat", "img", "out", "1", "6"});
        ASSERT_TRUE(wait_for_records(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_GT(wine_temp_files().size(), temp_before.size());  // spooled
        const Result many = finish(pid);
        EXPECT_TRUE(many.exited_with(0)) << many.err;
        EXPECT_TRUE(many.out == one.out) << many.out.size() << " " << one.out.size();
        EXPECT_EQ(many.err, "eeeeee");
        EXPECT_EQ(records().size(), 6U);
        // Spools are gone with their frames.
        EXPECT_EQ(wine_temp_files(), temp_before);
    }
    // Killed outright with output spooled: the system still removes them.
    std::remove(path("log").c_str());
    const pid_t pid = start({"-j", "3", "slow.bat", "img", "out", "1", "6"});
    ASSERT_TRUE(wait_for_records(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GT(wine_temp_files().size(), temp_before.size());
    kill(pid, SIGKILL);
    finish(pid);
    for (int i = 0; i < 100 && wine_temp_files() != temp_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(wine_temp_files(), temp_before);
}

TEST_F(Windows, SixtyFourCommandsRunAtOnce) {
    const Result r = run({"-j", "64", recorder("--sleep 2"), "img", "out", "1", "64"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(records().size(), 64U);
    const Result over = run({"-j", "65", recorder(), "img", "out", "1", "1"});
    EXPECT_TRUE(over.exited_with(2));
    EXPECT_NE(over.err.find("64"), std::string::npos) << over.err;
}

TEST_F(Windows, CtrlCStartsNoFurtherFrameAndEndsWithTheInterruptStatus) {
    // With --timeout the commands run in job objects of their own, on the
    // console they share with pallix as ever.
    for (const Args& options : {Args{}, Args{"--timeout", "60"}}) {
        for (const char* jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string("-j ") + jobs + (options.empty() ? "" : " --timeout 60"));
            std::remove(path("log").c_str());
            Args args = {"-j", jobs};
            args.insert(args.end(), options.begin(), options.end());
            // Within the 2 s --kill-after gives a command after a stop.
            args.insert(args.end(), {recorder("--sleep 1 --say done"), "img", "out", "1", "6"});
            const pid_t pid = start(args);
            const std::size_t running = std::string(jobs) == "1" ? 1U : 2U;
            ASSERT_TRUE(wait_for_records(running));
            // Wine hands a SIGINT to the process's console control handlers,
            // as the console does at Ctrl-C. Sent to pallix alone, the
            // commands carry on, as one that handles Ctrl-C and finishes its
            // frame would: theirs are written out, and nothing more starts.
            ASSERT_EQ(kill(pid, SIGINT), 0);
            const Result r = finish(pid);
            EXPECT_TRUE(r.exited_with(0xC000013AL)) << r.wait_status;
            EXPECT_EQ(records().size(), running) << r.err;
            // Those the stop came upon are not done, whatever they reported.
            EXPECT_EQ(r.err, "pallix: stopped; 6 frames not done: 1-6\n");
            EXPECT_EQ(r.out, running == 1 ? announcement("img001", "out001") + "done"
                                          : announcement("img001", "out001") + "done" +
                                                announcement("img002", "out002") + "done");
        }
    }
    // A command that ends with the interrupt status stops the batch too,
    // side by side as well.
    std::remove(path("log").c_str());
    const Result r =
        run({"-j", "2", recorder("--fail-on img001=-1073741510"), "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0xC000013AL)) << r.wait_status;
    EXPECT_EQ(r.err,
              "pallix: frame 1: stopped\n"
              "pallix: stopped; 1 frames not done: 1\n");
    EXPECT_EQ(records().size(), 2U);
}

TEST_F(Windows, AClosedStandardOutputStopsTheBatchAsCtrlCDoes) {
    // As `pallix ... | head` after head has gone, alone and side by side: no
    // frame runs, the summary goes to stderr, and pallix ends with the
    // interrupt status. With stderr in the same pipe, the summary is lost.
    // It ran every frame and exited 1.
    for (const bool stderr_too : {false, true}) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(stderr_too ? "stdout and stderr" : "stdout") + ", -j " + jobs);
            std::remove(path("log").c_str());
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            close(fds[0]);
            Options piped;
            piped.stdout_path = "/dev/fd/" + std::to_string(fds[1]);
            if (stderr_too) piped.stderr_path = piped.stdout_path;
            const pid_t pid = start({"-j", jobs, recorder(), "img", "out", "1", "8"}, piped);
            close(fds[1]);
            const Result r = finish(pid, piped);
            EXPECT_TRUE(r.exited_with(0xC000013AL)) << r.wait_status;
            EXPECT_FALSE(exists(path("log")));
            if (!stderr_too) {
                EXPECT_EQ(r.err, "pallix: stopped; 8 frames not done: 1-8\n");
            }
        }
    }
}

TEST_F(Windows, AStandardOutputClosedMidBatchLetsTheRunningFramesEndAndStartsNoMore) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // pallix holds no read end
    Options piped;
    piped.stdout_path = "/dev/fd/" + std::to_string(fds[1]);
    // Frame 1 ends first, so that its successor's announcement finds the
    // pipe closed while frames 2 to 4 still run.
    const pid_t pid = start({"-j", "4", "--joblog", "jobs.log",
                             recorder("--sleep 3 --sleep-on img001=0.5"), "img", "out", "1", "8"},
                            piped);
    close(fds[1]);
    char some[10];
    ASSERT_EQ(read(fds[0], some, sizeof some), static_cast<ssize_t>(sizeof some));
    close(fds[0]);
    const Result r = finish(pid, piped);
    EXPECT_TRUE(r.exited_with(0xC000013AL)) << r.wait_status;
    // The four frames that were running ended, nothing told them of the
    // stop, and each one is in the log.
    EXPECT_EQ(records().size(), 4U);
    const std::string log = read_file(path("jobs.log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
    EXPECT_EQ(without_resume_line(r.err), "pallix: stopped; 4 frames not done: 5-8\n");
}

TEST_F(Windows, ADryRunIntoAPipeThatClosesEndsAtOnce) {
    // `pallix -n --frames 1-2000000000 ... | head -3` wrote on for hours.
    const std::string line = "cd " + shell_quote(dir_) + " && timeout -s KILL 60 wine " +
                             shell_quote(windows_exe()) +
                             " -n --frames 1-2000000000 cvt img out 2>err | head -n 3 > shown; "
                             "echo ${PIPESTATUS[0]} > status";
    EXPECT_EQ(std::system(("bash -c " + shell_quote(line)).c_str()), 0);
    EXPECT_EQ(read_file(path("shown")),
              "cvt img001 out001\r\ncvt img002 out002\r\ncvt img003 out003\r\n");
    EXPECT_EQ(read_file(path("status")), std::to_string(0xC000013AL & 0xff) + "\n");
    EXPECT_EQ(read_file(path("err")), "");  // a dry run cut short says nothing more
}

TEST_F(Windows, ATimedOutCommandIsEndedWithEverythingItStarted) {
    // The batch file starts a recorder of its own in the background, then
    // one that outlasts the time too; the job object holds both.
    write_file("go.bat",
               "@start /b recorder.exe --log bg --sleep 30 -- bg%1 %2\r\n"
               "@recorder.exe --log log --sleep 30 -- %1 %2\r\n");
    const std::string in = windows_path(path("img"));  // in the commands' arguments: no other test's
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        std::remove(path("log").c_str());
        std::remove(path("bg").c_str());
        std::remove(path("jobs.log").c_str());
        const Result r = run({"-j", jobs, "--timeout", "3", "--joblog", "jobs.log", "go.bat", in,
                              "out", "1", "1"});
        EXPECT_TRUE(r.exited_with(1)) << r.wait_status;
        EXPECT_EQ(r.err, "pallix: frame 1: timed out after 3 s\npallix: 1 of 1 frames failed: 1\n");
        EXPECT_EQ(records().size(), 1U);
        EXPECT_TRUE(exists(path("bg")));  // the background one had started
        const std::string log = read_file(path("jobs.log"));
        EXPECT_NE(log.find("\t0\t1\t0\tgo.bat "), std::string::npos) << log;
        const std::string marker = std::filesystem::path(dir_).filename().string();
        EXPECT_TRUE(none_left([&marker](const Process& p) {
            return p.command_line.find(marker) != std::string::npos;
        }));
    }
}

TEST_F(Windows, KillingPallixEndsItsCommandsWithATimeout) {
    // Each frame's job object ends with pallix's handle of it; what a frame
    // that ended of itself started in the background runs on.
    write_file("go.bat",
               "@if %1 == keep001 start /b recorder.exe --log bg --sleep 30 -- bg%1 %2\r\n"
               "@if %1 == keep001 exit /b 0\r\n"
               "@start /b recorder.exe --log bg --sleep 30 -- bg%1 %2\r\n"
               "@recorder.exe --log log --sleep 30 -- %1 %2\r\n");
    const std::string in = windows_path(path("img"));  // in the commands' arguments: no other test's
    const std::string marker = std::filesystem::path(dir_).filename().string();
    // The one that keeps its background recorder first, alone.
    const Result kept = run({"--timeout", "60", "go.bat", "keep", "out", "1", "1"});
    (void)kept;
    const pid_t pid = start({"-j", "4", "--timeout", "60", "go.bat", in, "out", "1", "8"});
    ASSERT_TRUE(wait_for_records(4));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    finish(pid);
    EXPECT_TRUE(none_left([&marker](const Process& p) {
        return p.command_line.find(marker) != std::string::npos &&
               p.command_line.find("bgkeep") == std::string::npos;
    }));
    const std::vector<Process> all = live_processes();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const Process& p) {
        return p.command_line.find("bgkeep") != std::string::npos;
    })) << "the background recorder of the frame that ended was ended";
    for (const Process& p : all) {
        if (p.command_line.find("bgkeep") != std::string::npos) kill(p.pid, SIGKILL);
    }
}

TEST_F(Windows, FramesCutOffByCtrlCAreRunAgainByEitherResume) {
    for (const char* resume : {"--resume", "--resume-failed"}) {
        SCOPED_TRACE(resume);
        std::remove(path("log").c_str());
        std::remove(path("jobs.log").c_str());
        const Args args = {"-j", "2", "--joblog", "jobs.log", resume,
                           recorder("--sleep 2"), "img", "out", "1", "4"};
        const pid_t pid = start(args);
        ASSERT_TRUE(wait_for_records(2));
        ASSERT_EQ(kill(pid, SIGINT), 0);
        EXPECT_TRUE(finish(pid).exited_with(0xC000013AL));
        // The frames the stop came upon may report 0, and still are not
        // done: only frames that ended before it have records.
        const std::string first = read_file(path("jobs.log"));
        const std::size_t done = static_cast<std::size_t>(
            std::count(first.begin(), first.end(), '\n') - 1);
        const std::size_t first_runs = records().size();
        EXPECT_LT(done, first_runs) << first;
        const Result r = run(args);
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        const Records all = records();
        ASSERT_EQ(all.size(), first_runs + 4 - done) << first << r.out;
        const std::string log = read_file(path("jobs.log"));
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
    }
}

TEST_F(Windows, FilesNamedInAnyScriptAreFound) {
    // --skip-existing and --joblog open their files by their UTF-16 names.
    const std::string prefix = script_prefixes[1];
    write_file(prefix + "out002", "done");
    const std::string joblog = script_prefixes[0] + ".log";
    const Result r = run({"--skip-existing", "--joblog", joblog, recorder(), prefix,
                          prefix + "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "pallix: 1 of 3 frames skipped (output exists): 2\n");
    EXPECT_EQ(records(), (Records{{prefix + "001", prefix + "out001"},
                                  {prefix + "003", prefix + "out003"}}));
    const std::string log = read_file(path(joblog));
    EXPECT_NE(log.find(recorder() + " \"" + prefix + "003\" \"" + prefix + "out003\""),
              std::string::npos)
        << log;
}

TEST_F(Windows, TheConsoleShowsNamesInAnyScript) {
    // A real terminal: Wine makes it pallix's console, where the names go
    // through WriteConsoleW (UTF-8 bytes would show in the console's code
    // page, as mojibake).
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
    const std::string session = "pallix-console-" + std::to_string(getpid());
    const std::string in = script_prefixes[0];
    const std::string out = script_prefixes[1];
    const std::string line = "cd " + shell_quote(dir_) + " && LANG=C.UTF-8 LC_ALL=C.UTF-8 wine " +
                             shell_quote(windows_exe()) + " " + shell_quote(recorder()) + " " +
                             shell_quote(in) + " " + shell_quote(out) +
                             " 7 7; echo pallix-ended; sleep 60";
    const std::string tmux = "tmux new-session -d -s " + session + " -x 160 -y 20 " +
                             shell_quote(line);
    ASSERT_EQ(std::system(tmux.c_str()), 0);
    std::string screen;
    for (int i = 0; i < 300 && screen.find("pallix-ended") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        screen = read_command("tmux capture-pane -p -t " + session);
    }
    std::system(("tmux kill-session -t " + session).c_str());
    EXPECT_NE(screen.find("  Input file  = " + in + "007"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" File to be written = " + out + "007"), std::string::npos) << screen;
    EXPECT_EQ(records(), (Records{{in + "007", out + "007"}}));
}

}  // namespace

namespace {

using namespace pallix_test;

TEST_F(Pallix, NameOf255Utf16UnitsReachesTheCommandWhole) {
    WINDOWS_ONLY();
    // 100 units of Cyrillic and 76 characters outside the BMP (two units
    // each): with "001" the longest file name Windows allows, 255 units.
    std::string prefix;
    for (int i = 0; i < 100; ++i) prefix += "\xd0\x96";
    for (int i = 0; i < 76; ++i) prefix += "\xf0\x9d\x90\x80";
    const Result r = run({recorder(), prefix, "C:\\out\\" + prefix, "1", "1"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcement(prefix + "001", "C:\\out\\" + prefix + "001"));
    EXPECT_EQ(records(), (Records{{prefix + "001", "C:\\out\\" + prefix + "001"}}));
}

}  // namespace
