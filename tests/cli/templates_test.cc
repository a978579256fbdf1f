// Black-box tests of name templates (--in, --out): the names they make
// reach the command, the announcements, the dry run, the environment, the
// job log and its resumes, --skip-existing and --atomic; a batch with no
// input per frame gives its command the output name alone; what is refused;
// and the operands' prefixes that look like templates are pointed at them.
#include "harness.h"

namespace {

using namespace pallix_test;

const char try_help[] = "Try 'pallix --help' for more information.\n";

// A name under the test's directory as pallix and the command see it: with
// the platform's own separator, so that Windows' is covered too.
std::string native(std::string name) {
    if (on_windows()) std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// What stdout holds for a frame with no input name.
std::string output_announcement(const std::string& out_name) {
    return "\n File to be written = " + out_name + " \n";
}

Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The recorder, logging to `log`, as a command or a check.
std::string recorder_logging(const std::string& log, const std::string& options = "") {
    std::string cmd = on_windows() ? "recorder.exe --log " + log
                                   : shell_quote(RECORDER_BIN) + " --log " + log;
    if (!options.empty()) cmd += " " + options;
    return cmd + " --";
}

TEST_F(Pallix, TemplatesNameTheFramesTheCommandIsGiven) {
    // Both templates: the two names, announced as ever; widths from the
    // fields, negative frames padded as the prefixes' are, wider numbers
    // written whole.
    Result r = run({"--in", "in/f_%03d.png", "--out", "out/f_####.jpg", "--frames", "-5,7,12345",
                    recorder()});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, announcement("in/f_-05.png", "out/f_-005.jpg") +
                         announcement("in/f_007.png", "out/f_0007.jpg") +
                         announcement("in/f_12345.png", "out/f_12345.jpg"));
    EXPECT_EQ(records(), (Records{{"in/f_-05.png", "out/f_-005.jpg"},
                                  {"in/f_007.png", "out/f_0007.jpg"},
                                  {"in/f_12345.png", "out/f_12345.jpg"}}));

    // The output template alone: the output name alone, to the command and
    // to its check, side by side too; every field replaced.
    std::remove(path("log").c_str());
    r = run({"-j", "2", "--out", "r/shot_<F4>/$F4.exr", "--check", recorder_logging("checks"),
             recorder(), "9", "10"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, output_announcement("r/shot_0009/0009.exr") +
                         output_announcement("r/shot_0010/0010.exr"));
    Records ran = records();
    std::sort(ran.begin(), ran.end());
    const Records alone{{"r/shot_0009/0009.exr"}, {"r/shot_0010/0010.exr"}};
    EXPECT_EQ(ran, alone);
    ran = records("checks");
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, alone);

    // The dry run shows the same lines, for the interpreter of the platform.
    r = run({"-n", "--in", "f_@@.png", "--out", "o_@@.jpg", "-s", "5", "cvt -q", "1", "11"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out,
              "cvt -q f_01.png o_01.jpg\ncvt -q f_06.png o_06.jpg\ncvt -q f_11.png o_11.jpg\n");
    r = run({"-n", "--out", "render/shot_####.exr", "blender -b s.blend -o", "1", "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, "blender -b s.blend -o render/shot_0001.exr\n"
                     "blender -b s.blend -o render/shot_0002.exr\n");
    r = run({"-n", "--out", "a b/shot_%d.exr", "render", "3", "3"});
    EXPECT_EQ(r.out, sh_or_cmd("render 'a b/shot_3.exr'\n", "render \"a b/shot_3.exr\"\n"));
}

TEST_F(Pallix, TheOutputNameAloneReachesAProgramStartedWithOrWithoutTheShell) {
    POSIX_ONLY();
    // The recorder as plain words, which pallix starts without sh unless
    // --shell asks for it.
    const std::string plain = std::string(RECORDER_BIN) + " --log log --";
    ASSERT_EQ(plain.find_first_of("'\"\\$"), std::string::npos);
    for (const bool shell : {false, true}) {
        SCOPED_TRACE(shell ? "--shell" : "directly");
        std::remove(path("log").c_str());
        const std::string line =
            "cd " + shell_quote(dir_) +
            // LeakSanitizer cannot work under ptrace.
            " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
            " strace -f -qq -e trace=execve -o trace " +
            shell_quote(PALLIX_BIN) + (shell ? " --shell" : "") + " -q --out 'r_####.exr' " +
            shell_quote(plain) + " 1 2 > p.out 2> p.err";
        EXPECT_EQ(std::system(line.c_str()), 0) << read_file(path("p.err"));
        EXPECT_EQ(records(), (Records{{"r_0001.exr"}, {"r_0002.exr"}}));
        EXPECT_EQ(read_file(path("trace")).find("execve(\"/bin/sh\"") != std::string::npos, shell);
    }
}

TEST_F(Pallix, ACommandWithNoInputFindsItsOutputAloneInItsEnvironment) {
    Result r = run({"-q", "--out", "r_###", recorder("--say-env"), "-1", "0"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out,
              "FRAME=-1 IN= OUT=r_-01 SLOT=1 ATTEMPT=1 FIRST=-1 LAST=-1 FRAMES=-1 FRAMELIST=-1\n"
              "FRAME=0 IN= OUT=r_000 SLOT=1 ATTEMPT=1 FIRST=0 LAST=0 FRAMES=0 FRAMELIST=0\n");
    EXPECT_EQ(records(), (Records{{"r_-01"}, {"r_000"}}));
    std::remove(path("log").c_str());
    // Runs of --chunk: every frame announced, the run told of its first.
    r = run({"--chunk", "2", "--in", "i_#", "--out", "r_#", recorder("--say-env"), "1", "3"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcement("i_1", "r_1") + announcement("i_2", "r_2") +
                         "FRAME=1 IN=i_1 OUT=r_1 SLOT=1 ATTEMPT=1 FIRST=1 LAST=2 FRAMES=1 2 "
                         "FRAMELIST=1-2\n" +
                         announcement("i_3", "r_3") +
                         "FRAME=3 IN=i_3 OUT=r_3 SLOT=1 ATTEMPT=1 FIRST=3 LAST=3 FRAMES=3 "
                         "FRAMELIST=3\n");
    EXPECT_EQ(records(), (Records{{}, {}}));
    // The dry run's lines set them for a command that reads them.
    r = run({"-n", "--out", "r_###",
             sh_or_cmd("render -o \"$PALLIX_OUT\"", "render -o %PALLIX_OUT%"), "1", "1"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_NE(crlf_to_lf(r.out).find(sh_or_cmd("PALLIX_IN=''", "set \"PALLIX_IN=\"")),
              std::string::npos)
        << r.out;
}

TEST_F(Pallix, TheJobLogRecordsTheTemplatesNamesAndResumesByThem) {
    const std::string command = recorder("--fail-on r_0002.exr=3 --fail-times 1");
    const Args batch = {"--joblog", "jobs.log", "--out", "r_####.exr", command, "1", "3"};
    Result r = run(batch);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err, "pallix: frame 2: command exited with status 3\n"
                     "pallix: 1 of 3 frames failed: 2\n");
    // The log's lines are those of the dry run: the output name alone.
    const Result shown = run(Args{"-n"} + batch);
    const std::string joblog = crlf_to_lf(read_file(path("jobs.log")));
    for (const std::string line : {"0001", "0002", "0003"}) {
        const std::string tail = " -- r_" + line + ".exr\n";
        EXPECT_NE(joblog.find(tail), std::string::npos) << joblog;
        EXPECT_NE(shown.out.find(tail), std::string::npos) << shown.out;
    }
    // Only the failed frame runs again; then the report has them all done.
    r = run(Args{"--resume-failed"} + batch);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, output_announcement("r_0002.exr"));
    EXPECT_EQ(r.err, "pallix: 2 of 3 frames skipped (done in jobs.log): 1,3\n");
    EXPECT_EQ(records().size(), 4U);
    EXPECT_EQ(records().back(), (Args{"r_0002.exr"}));
    r = run(Args{"--report"} + batch);
    EXPECT_TRUE(r.exited_with(0)) << r.out << r.err;
    r = run(Args{"--report", "--json"} + batch);
    EXPECT_TRUE(r.exited_with(0)) << r.out << r.err;
    EXPECT_NE(r.out.find(R"("in_keyword":"","out_keyword":"",)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("in_template":"","out_template":"r_####.exr"})"), std::string::npos)
        << r.out;
    // Another template is another batch: its frames are not this one's.
    r = run({"--report", "--joblog", "jobs.log", "--out", "r_###.exr", command, "1", "3"});
    EXPECT_TRUE(r.exited_with(1)) << r.out << r.err;
}

TEST_F(Pallix, SkipExistingAndAtomicGoByTheTemplatesNames) {
    std::filesystem::create_directory(path("small"));
    std::ofstream(path("small/shot_0001.exr")) << "done";
    const std::string lead = on_windows() ? "" : ".";
    // What a batch that has ended left: the temporary of one of this
    // batch's outputs is removed, another's is not.
    const std::string left = "small/" + lead + "shot_0003.pallix-aaaaaaaa-bbbbbb.exr";
    const std::string others = "small/" + lead + "take_0003.pallix-aaaaaaaa-bbbbbb.exr";
    std::ofstream(path(left)) << "cut short";
    std::ofstream(path(others)) << "another batch's";
    const Result r = run({"--skip-existing", "--atomic", "--out", native("small/shot_####.exr"),
                          recorder("--write-out 10"), "1", "3"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "pallix: 1 of 3 frames skipped (output exists): 1\n");
    // The temporary keeps the template's suffix.
    const std::string second = native("small/" + lead + "shot_0002.pallix-*.exr");
    const std::string third = native("small/" + lead + "shot_0003.pallix-*.exr");
    EXPECT_EQ(masked(r.out), output_announcement(second) + output_announcement(third));
    const Records ran = records();
    ASSERT_EQ(ran.size(), 2U);
    EXPECT_EQ(masked(ran[0].back()), second);
    EXPECT_EQ(ran[0].size(), 1U);
    EXPECT_EQ(read_file(path("small/shot_0002.exr")).size(), 10U);
    EXPECT_EQ(read_file(path("small/shot_0003.exr")).size(), 10U);
    EXPECT_EQ(read_file(path("small/shot_0001.exr")), "done");
    EXPECT_FALSE(exists(path(left)));
    EXPECT_TRUE(exists(path(others)));
}

TEST_F(Pallix, TemplatesThatCannotNameTheFramesAreRefusedBeforeAnythingRuns) {
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"--out", "render/shot.exr", recorder(), "1", "2"},
         "--out: 'render/shot.exr' holds no frame field; write the frame number as #### (one # "
         "per digit), @@@@, %04d, $F4 or <F4>, or unpadded as %d, $F or <F>"},
        {{"--in", "f_%04d.png", "--out", "o_##_###", recorder(), "1", "2"},
         "--out: 'o_##_###' holds frame fields of different widths, ## and ###; every field of a "
         "name is written the same"},
        {{"--in", "f_%04d.png", recorder(), "1", "2"},
         "--in needs --out: the output template names what each frame writes (a command with no "
         "input per frame takes --out alone)"},
        {{"--out", "o_####", "--out-suffix", ".jpg", recorder(), "1", "2"},
         "--out-suffix cannot be used with --in or --out: a template holds the whole name "
         "(render/shot_####.exr)"},
        {{"--out", "o_####", "-w", "4", recorder(), "1", "2"},
         "--width cannot be used with --in or --out: a template's frame field gives the width "
         "(#### is 4 digits, %d is unpadded)"},
        {{"--out", "o_####", recorder(), "img", "out", "1", "2"},
         "5 operands given, 3 expected with --out, whose templates take the place of in_keyword "
         "and out_keyword"},
        {{"--out", "o_####", "--frames", "1-2", recorder(), "img", "out"},
         "3 operands given, 1 expected with --out and --frames, which take the place of "
         "in_keyword, out_keyword, f_frame and l_frame"},
        {{"--out", "o_####", recorder(), "1"},
         "2 operands given, 3 expected with --out: l_frame is missing"},
        // Once the abbreviation of --out-suffix, now one of two options.
        {{"--o", ".jpg", recorder(), "img", "out", "1", "2"},
         "option '--o' is ambiguous (--out, --out-suffix)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Result r = run(c.args);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pallix: " + c.message + "\n" + try_help);
    }
    EXPECT_FALSE(exists(path("log")));
}

TEST_F(Pallix, APrefixThatLooksLikeATemplateIsPointedAtOneAndRunsAsEver) {
    // The plain operands: stdout, the names and the status as they always
    // were; one line on stderr.
    Result r = run({recorder(), "frame_####.png", "out_", "1", "2"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.out, announcements("frame_####.png", "out_", {"001", "002"}));
    EXPECT_EQ(r.err, "pallix: the input prefix frame_####.png holds a frame field; to name "
                     "frames by a template, use --in frame_####.png\n");
    EXPECT_EQ(records(), (Records{{"frame_####.png001", "out_001"},
                                  {"frame_####.png002", "out_002"}}));
    // One line for each, suffixes too, with options and a frame list.
    r = run({"-q", "--out-suffix", ".%04d.jpg", "--frames", "1", recorder(), "img_@@@@", "o/f"});
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err, "pallix: the input prefix img_@@@@ holds a frame field; to name frames by "
                     "a template, use --in img_@@@@\n"
                     "pallix: the output suffix .%04d.jpg holds a frame field; to name frames "
                     "by a template, use --out o/f.%04d.jpg\n");
    // A plain # or % is no field.
    r = run({recorder(), "take#1/img", "50%", "1", "1"});
    EXPECT_EQ(r.err, "");
}

}  // namespace
