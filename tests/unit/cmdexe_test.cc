// Tables of cases for cmd.exe command lines: quoting names, the line cmd
// reads, and what it cannot carry safely.
#include <gtest/gtest.h>

#include <string>

#include "cmdexe.h"

namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) all += piece;
    return all;
}

TEST(CmdQuote, PlainNamesAsTheyAreOthersQuotedWithPercentKept) {
    const struct {
        std::string name, quoted;
    } cases[] = {
        {"img001", "img001"},
        {"C:\\frames\\img001", "C:\\frames\\img001"},
        {"a_b-c.d+e:f@g/j001", "a_b-c.d+e:f@g/j001"},
        // cmd splits a batch file's parameters on , ; and = as on spaces.
        {"take,2_001", "\"take,2_001\""},
        {"a;b001", "\"a;b001\""},
        {"a=b001", "\"a=b001\""},
        {"my img001", "\"my img001\""},
        {"a&b001", "\"a&b001\""},
        {"a^b|c>d<e(f)001", "\"a^b|c>d<e(f)001\""},
        {"%PATH%x001", "\"%%cd:~,%PATH%%cd:~,%x001\""},
        {"100%done", "\"100%%cd:~,%done\""},
        {"!x!001", "\"!x!001\""},
        {"a b\\", "\"a b\\\\\""},
        {"a b\\\\", "\"a b\\\\\\\\\""},
        {"a\\b c", "\"a\\b c\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"\xf0\x9f\x98\x80" "001", "\"\xf0\x9f\x98\x80" "001\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(pallix::cmd_quote(c.name), c.quoted) << c.name;
}

TEST(CmdLine, CommandAndQuotedNamesInTheFormCmdRunsAsTyped) {
    EXPECT_EQ(pallix::cmd_line("cvt -q", {"img001", "out001"}), "\"cvt -q img001 out001\"");
    EXPECT_EQ(pallix::cmd_line("\"C:\\My Tools\\cvt.exe\"", {"my img001", "out001"}),
              "\"\"C:\\My Tools\\cvt.exe\" \"my img001\" out001\"");
    // What --dry-run shows: the line cmd reads once /s has stripped the
    // outer quotes.
    EXPECT_EQ(pallix::cmd_shown_line("cvt -q", {"my img001", "a,b001"}),
              "cvt -q \"my img001\" \"a,b001\"");
    // An output name alone (frames with no input), and none (the command
    // run as written).
    EXPECT_EQ(pallix::cmd_line("render -b", {"shot 0001.exr"}), "\"render -b \"shot 0001.exr\"\"");
    EXPECT_EQ(pallix::cmd_line("render -b", {}), "\"render -b\"");
    EXPECT_EQ(pallix::bat_shown_line("render 50%", {"a%b.exr"}), "render 50%% \"a%%b.exr\"");
    const struct {
        std::string interpreter, line;
    } cases[] = {
        {"C:\\windows\\system32\\cmd.exe",
         "C:\\windows\\system32\\cmd.exe /d /e:on /v:off /s /c \"cvt img001 \"a b001\"\""},
        {"C:\\My Shell\\cmd.exe",
         "\"C:\\My Shell\\cmd.exe\" /d /e:on /v:off /s /c \"cvt img001 \"a b001\"\""},
        {"\"C:\\My Shell\\cmd.exe\"",
         "\"C:\\My Shell\\cmd.exe\" /d /e:on /v:off /s /c \"cvt img001 \"a b001\"\""},
        {"cmd.exe", "cmd.exe /d /e:on /v:off /s /c \"cvt img001 \"a b001\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::cmd_process_line(c.interpreter, "cvt", {"img001", "a b001"}), c.line);
    }
}

TEST(BatLine, NamesWithEveryPercentDoubledAsABatchFileReadsThem) {
    // In a batch file %% is a plain %, in quotes or not; the rest is quoted
    // as on cmd's command line.
    const struct {
        std::string name, quoted;
    } cases[] = {
        {"img001", "img001"},
        {"C:\\frames\\img001", "C:\\frames\\img001"},
        {"my img001", "\"my img001\""},
        {"a,b;c=d001", "\"a,b;c=d001\""},
        {"%PATH%x001", "\"%%PATH%%x001\""},
        {"100%%done", "\"100%%%%done\""},
        {"x%cd:~%y", "\"x%%cd:~%%y\""},
        {"%", "\"%%\""},
        {"!x!^a&b|c", "\"!x!^a&b|c\""},
        {"a b\\", "\"a b\\\\\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(pallix::bat_quote(c.name), c.quoted) << c.name;
}

TEST(BatLine, CommandKeepsItsVariableReferencesAndDoublesEveryOtherPercent) {
    // The command means in the batch file what it means to cmd /c: what
    // cmd /c passes on as it is comes through as %%.
    const struct {
        std::string command, written;
    } cases[] = {
        {"cvt -q", "cvt -q"},
        {"", ""},
        // Percent signs: left open, after a digit, or around text that no
        // variable is called.
        {"convert -resize 50%", "convert -resize 50%%"},
        {"cvt %cd:~", "cvt %%cd:~"},
        {"cvt 50%x50% -q", "cvt 50%%x50%% -q"},
        {"cvt -fuzz 5% -resize 50%", "cvt -fuzz 5%% -resize 50%%"},
        {"cvt % x %", "cvt %% x %%"},
        {"cvt %my var%", "cvt %%my var%%"},
        {"cvt \"%\" \"%\"", "cvt \"%%\" \"%%\""},
        {"cvt %%", "cvt %%%%"},
        {"cvt %^wx%h", "cvt %%^wx%%h"},
        {"cvt -i frame%04d.png", "cvt -i frame%%04d.png"},
        // What a batch file would read as its own parameters.
        {"cvt %1 %* %~dp0 %0", "cvt %%1 %%* %%~dp0 %%0"},
        // Variable references, as they are.
        {"%USERPROFILE%\\bin\\cvt.exe -q", "%USERPROFILE%\\bin\\cvt.exe -q"},
        {"cvt %cd:~0,2% %PATH:;= % %_x%", "cvt %cd:~0,2% %PATH:;= % %_x%"},
        {"cvt %A%%B%", "cvt %A%%B%"},
        {"cvt \"%\xc3\xa9t\xc3\xa9%\"", "cvt \"%\xc3\xa9t\xc3\xa9%\""},
        // The % that closes what is no reference may open one.
        {"cvt 100%%A%", "cvt 100%%%A%"},
        {"cvt % x %A% 5%", "cvt %% x %A% 5%%"},
    };
    for (const auto& c : cases) EXPECT_EQ(pallix::bat_command(c.command), c.written) << c.command;
    EXPECT_EQ(pallix::bat_shown_line("cvt -resize 50%", {"a%PATH%b001", "my img001"}),
              "cvt -resize 50%% \"a%%PATH%%b001\" \"my img001\"");
}

TEST(BatLine, EachFrameRunsInACmdOfItsOwnWithPallixsLineAndItsFailureNoted) {
    const std::string failed = "\nif errorlevel 1 (set \"PALLIX_FAILED=1\") else if not "
                               "errorlevel 0 set \"PALLIX_FAILED=1\"";
    const std::string start = "\"%ComSpec%\" /d /e:on /v:off /s /c ^\"";
    const struct {
        std::string shown, line;
    } cases[] = {
        {"cvt img001 out001", start + "cvt img001 out001^\"" + failed},
        // Every % is kept for cmd.exe, which pallix's line is written for.
        {"cvt 50% \"a%%cd:~,%PATH%%cd:~,%b001\" %ComSpec%",
         start + "cvt 50%% \"a%%%%cd:~,%%PATH%%%%cd:~,%%b001\" %%ComSpec%%^\"" + failed},
        // What the batch file would read outside quotes is escaped; in
        // quotes, as a name is, it stays as it is.
        {"echo x>nul& cvt ^& (a) \"a&b|c<d>e(f)^g001\" x^y001",
         start + "echo x^>nul^& cvt ^^^& ^(a^) \"a&b|c<d>e(f)^g001\" x^^y001^\"" + failed},
        {"\"C:\\My Tools\\cvt.exe\" -q", start + "\"C:\\My Tools\\cvt.exe\" -q^\"" + failed},
        // A quote the command leaves open is closed by the last one.
        {"cvt \"a b", start + "cvt \"a b\"" + failed},
    };
    for (const auto& c : cases) EXPECT_EQ(pallix::bat_run_line(c.shown), c.line) << c.shown;
    EXPECT_EQ(pallix::bat_opening(),
              "@echo off\nsetlocal EnableExtensions DisableDelayedExpansion\nset \"PALLIX_FAILED=\"\n");
    EXPECT_EQ(pallix::bat_closing(1), "if defined PALLIX_FAILED exit /b 1\nexit /b 0\n");
    EXPECT_EQ(pallix::bat_closing(100), "if defined PALLIX_FAILED exit /b 100\nexit /b 0\n");
}

TEST(CmdSetLine, ValuesComeThroughAsTheyAreAtThePromptAndInABatchFile) {
    const struct {
        std::string value, prompt, batch;
    } cases[] = {
        {"img001", "set \"PALLIX_IN=img001\"", "set \"PALLIX_IN=img001\""},
        {"1 2 3", "set \"PALLIX_IN=1 2 3\"", "set \"PALLIX_IN=1 2 3\""},
        {"a%PATH%b", "set \"PALLIX_IN=a%%cd:~,%PATH%%cd:~,%b\"", "set \"PALLIX_IN=a%%PATH%%b\""},
        // In the quotes of set "NAME=value", & ^ < > | ( ) are plain.
        {"a&b^c|d<e>f(g)!h!", "set \"PALLIX_IN=a&b^c|d<e>f(g)!h!\"",
         "set \"PALLIX_IN=a&b^c|d<e>f(g)!h!\""},
        // A quote of the value leaves those after it outside until the next.
        {"a\"b&c\"d&e", "set \"PALLIX_IN=a\"b^&c\"d&e\"", "set \"PALLIX_IN=a\"b^&c\"d&e\""},
        {"", "set \"PALLIX_IN=\"", "set \"PALLIX_IN=\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::cmd_set_line("PALLIX_IN", c.value), c.prompt) << c.value;
        EXPECT_EQ(pallix::bat_set_line("PALLIX_IN", c.value), c.batch) << c.value;
    }
}

TEST(BatLine, BatchFilesAreToldByTheirNames) {
    const struct {
        std::string path, name;
    } cases[] = {
        {"\\\\?\\C:\\work\\frames.bat", "frames.bat"},
        {"C:\\work\\FRAMES.CMD", "FRAMES.CMD"},
        {"Z:/tmp/x.Bat", "x.Bat"},
        {"frames.bat", "frames.bat"},
        {"C:\\work\\frames.txt", ""},
        {"C:\\work.bat\\frames", ""},
        {".bat", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(pallix::batch_file_name(c.path), c.name) << c.path;
}

TEST(CmdRefusal, RefusesWhatCmdCannotCarry) {
    const std::string quote_or_control =
        " holds a double quote or a control character, which cmd.exe cannot pass on";
    const std::string own_command = "', so the names would run as a command of their own";
    const std::string open = "command leaves a % expansion open, which cmd.exe would close with "
                             "the % in the names";
    const struct {
        std::string command, in_key, out_key, in_suffix, out_suffix, refusal;
    } cases[] = {
        {"cvt", "img", "out", "", "", ""},
        {"\"C:\\My Tools\\cvt.exe\" -q", "C:\\My Frames\\img", "a&b", ".png", ".jpg", ""},
        {"cvt \"^\"", "img", "out", "", "", ""},  // inside quotes ^ is a plain character
        {"cvt \"a^\"b\"", "img", "out", "", "", "command leaves a double quote open, so cmd.exe "
                                                "would read the names as part of the command"},
        {"\"C:\\My Tools\\cvt.exe -q", "img", "out", "", "",
         "command leaves a double quote open, so cmd.exe would read the names as part of the "
         "command"},
        {"cvt", "a\"b", "out", "", "", "in_keyword" + quote_or_control},
        {"cvt", "img", "a\x01" "b", "", "", "out_keyword" + quote_or_control},
        {"cvt", "img", "a\x7f", "", "", "out_keyword" + quote_or_control},
        {"cvt", "a\nb", "out", "", "", "in_keyword" + quote_or_control},
        {"cvt", "img", "out", ".p\"ng", "", "--in-suffix" + quote_or_control},
        {"cvt", "img", "out", "", ".jpg\t", "--out-suffix" + quote_or_control},
        {"cvt", "img", "out", "a,b;c=d", "%x%", ""},
        // Names after a trailing & or | would be a command of their own.
        {"cvt &", "img", "out", "", "", "command ends with '&" + own_command},
        {"cvt && ", "img", "out", "", "", "command ends with '&" + own_command},
        {"cvt |\t", "img", "out", "", "", "command ends with '|" + own_command},
        {"cvt ^^&", "img", "out", "", "", "command ends with '&" + own_command},
        {"cvt ^&", "img", "out", "", "", ""},   // an escaped & is a plain character
        {"cvt \"&\"", "img", "out", "", "", ""},  // and so is a quoted one
        {"cvt & rem", "img", "out", "", "", ""},
        {"cvt >", "img", "out", "", "", "command ends with '>', so cmd.exe would take the input "
                                        "name as a file to redirect"},
        {"cvt 2>", "img", "out", "", "", "command ends with '>', so cmd.exe would take the input "
                                         "name as a file to redirect"},
        {"cvt <", "img", "out", "", "", "command ends with '<', so cmd.exe would take the input "
                                        "name as a file to redirect"},
        {"cvt ^", "img", "out", "", "",
         "command ends with '^', which would join the input name to its last word"},
        {"cvt ^^", "img", "out", "", "", ""},
        {"cvt\n-q", "img", "out", "", "",
         "command holds a line break, which ends cmd.exe's line before the names"},
        {"cvt\r", "img", "out", "", "",
         "command holds a line break, which ends cmd.exe's line before the names"},
        {"cvt\t-q", "img", "out", "", "", ""},
        // The command's last % would pair with the first % of the names.
        {"cvt %cd:~", "a%PATH%b", "a%PATH%b", "", "", open},
        {"cvt %PATH:a=", "img", "out%", "", "", open},
        {"cvt %cd:~0,", "img", "out", "%", "", open},
        {"cvt %cd:~0,", "img", "out", "", ".%", open},
        {"cvt %my var:~0,2", "a%b", "out", "", "", open},
        {"cvt \"%cd:~\"", "a%b", "out", "", "", open},  // quotes do not keep % from expanding
        {"cvt ^%cd:~", "a%b", "out", "", "", open},  // and neither does ^
        // With no % in the names nothing closes it: cmd passes it on as it is.
        {"cvt %cd:~", "img", "out", ".png", ".jpg", ""},
        // What cmd would read as a variable's name begins with a blank or
        // runs on into the names: no variable is called so.
        {"cvt -resize 50%", "100%done", "out%", "", "", ""},
        {"cvt -resize 50% -define png:x=y", "100%done", "out", "", "", ""},
        {"cvt %cd", "a%b", "out", "", "", ""},
        {"cvt %cd:~0,2% -q", "a%b", "out", "", "", ""},  // closed
    };
    for (const auto& c : cases) {
        pallix::Batch batch;
        batch.command = c.command;
        batch.in_key = c.in_key;
        batch.out_key = c.out_key;
        batch.in_suffix = c.in_suffix;
        batch.out_suffix = c.out_suffix;
        batch.frames = pallix::FrameSet::range(1, 2, 1);
        EXPECT_EQ(pallix::cmd_refusal(batch), c.refusal)
            << c.command << " " << c.in_key << " " << c.out_key;
    }
}

TEST(CmdRefusal, CountsQuotesAsTheProgramSplitsItsLine) {
    // cmd passes ^" on as a plain quote; the program's own splitting (the C
    // runtime's, old or new, or CommandLineToArgvW's) must end outside
    // quotes, or the names join the command's last argument.
    const std::string unmatched = "command passes its program an unmatched double quote, so the "
                                  "program would read the names as part of one argument";
    const struct {
        std::string command, refusal;
    } cases[] = {
        {"cvt ^\"", unmatched},
        {"cvt ^^^\"", unmatched},  // ^^ is a ^, then ^" a quote
        {"cvt ^\" ^& x", unmatched},  // an escaped & does not end the program
        {"cvt \\\\^\"", unmatched},  // \\" is a backslash and a quote
        {"cvt \"a\\\"\" b\"", unmatched},  // \" inside quotes is a plain quote
        {"cvt \"a\"\"b\"", unmatched},  // "" ends quoting in the older runtime
        // CommandLineToArgvW ends a program name that starts unquoted at
        // the first blank, quotes and all.
        {".\\\"My Tools\"\\cvt.exe -q", unmatched},
        {"cvt \\^\"", ""},  // \" is a plain quote
        {"cvt ^\"a b^\"", ""},
        {"cvt \"a\\\" b\\\"\"", ""},
        {"cvt \"\"", ""},
        {"\"C:\\Tools\\\" -q", ""},  // in the program's name \ is a plain character
        {"a.exe ^\" & cvt", ""},  // the quote went to another program
        {"a.exe ^\" | cvt", ""},
    };
    for (const auto& c : cases) {
        pallix::Batch batch;
        batch.command = c.command;
        batch.in_key = "img";
        batch.out_key = "out";
        EXPECT_EQ(pallix::cmd_refusal(batch), c.refusal) << c.command;
    }
}

TEST(CmdRefusal, MeasuresTheWidestFrameOfTheRange) {
    pallix::Batch batch;
    batch.command = "c";
    batch.in_key = std::string(4088, 'p');  // 4088 + 3 digits, twice, fits; 4088 + 10 does not
    batch.out_key = batch.in_key;
    batch.frames = pallix::FrameSet::range(1, 2, 1);
    EXPECT_EQ(pallix::cmd_refusal(batch), "");
    batch.frames = pallix::FrameSet::range(1, 1000000000, 1);
    EXPECT_EQ(pallix::cmd_refusal(batch),
              "the command line for frame 1000000000 is 8201 characters long; cmd.exe takes at "
              "most 8191");
    batch.frames = pallix::FrameSet::range(-1000000000, 5, 1);
    EXPECT_NE(pallix::cmd_refusal(batch).find("frame -1000000000 "), std::string::npos);
    // Only the first frame runs when the last comes before it.
    batch.frames = pallix::FrameSet::range(1, -1000000000, 1);
    EXPECT_EQ(pallix::cmd_refusal(batch), "");
    // In a list, the widest frame may be anywhere.
    for (const char* list : {"5,1000000000,7", "3-1,-1000000000", "1-10,20-1000000000x999999980"}) {
        std::string error;
        ASSERT_TRUE(pallix::FrameSet::parse(list, batch.frames, error)) << list;
        EXPECT_NE(pallix::cmd_refusal(batch), "") << list;
    }
    // A command run as written is not given the names: they are not measured.
    batch.names = false;
    EXPECT_EQ(pallix::cmd_refusal(batch), "");
    batch.command = std::string(8190, 'c');
    EXPECT_EQ(pallix::cmd_refusal(batch),
              "the command line is 8192 characters long; cmd.exe takes at most 8191");
}

TEST(CmdRefusal, MeasuresTheNamesAsTheyAreMadeInUtf16Units) {
    const struct {
        std::string in_key;
        int width;
        std::string in_suffix;
        std::int32_t first, last, step;
        std::string refusal;  // empty: the line fits
    } cases[] = {
        // "c <in> <out>" in quotes: 4091 + 4091 + 5 = 8187 units.
        {std::string(4088, 'p'), 3, "", 1, 2, 1, ""},
        // Width pads the number: 4088 + 10 digits on both names.
        {std::string(4088, 'p'), 10, "", 1, 2, 1,
         "the command line for frame 1 is 8201 characters long; cmd.exe takes at most 8191"},
        // The suffix is part of the name.
        {std::string(4088, 'p'), 3, std::string(200, 's'), 1, 2, 1,
         "the command line for frame 1 is 8387 characters long; cmd.exe takes at most 8191"},
        // A step stops short of l_frame: the last frame run is 1, not 1000000000.
        {std::string(4088, 'p'), 3, "", 1, 1000000000, 1000000000, ""},
        {std::string(4088, 'p'), 3, "", 1, 1000000001, 1000000000,
         "the command line for frame 1000000001 is 8201 characters long; cmd.exe takes at "
         "most 8191"},
        // Two bytes of UTF-8 (U+00E9) are one UTF-16 unit; four (U+1F600) are
        // two. Such names are quoted: two units more.
        {repeat("\xc3\xa9", 4088), 3, "", 1, 2, 1, ""},
        {repeat("\xf0\x9f\x98\x80", 2044), 3, "", 1, 2, 1, ""},
        {repeat("\xf0\x9f\x98\x80", 2050), 3, "", 1, 2, 1,
         "the command line for frame 1 is 8201 characters long; cmd.exe takes at most 8191"},
    };
    for (const auto& c : cases) {
        pallix::Batch batch;
        batch.command = "c";
        batch.in_key = c.in_key;
        batch.out_key = std::string(4088, 'p');
        batch.width = c.width;
        batch.in_suffix = c.in_suffix;
        batch.frames = pallix::FrameSet::range(c.first, c.last, c.step);
        EXPECT_EQ(pallix::cmd_refusal(batch), c.refusal)
            << c.in_key.size() << " bytes, width " << c.width << ", " << c.first << ".." << c.last;
    }
}

}  // namespace
