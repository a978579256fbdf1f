// Black-box tests of --results DIR: each run's stdout and stderr in
// DIR/FRAME.out and DIR/FRAME.err and nothing of them on pallix's own, the
// earlier attempts of a retried frame beside them, one pair per chunk, the
// checks and time limits that read the output, the summary's line, a
// directory that cannot be made, and files made safely afresh.
#include <map>

#include "harness.h"

namespace {

using namespace pallix_test;

class Results : public Pallix {
protected:
    // Every file of `directory` with what it holds: line ends as on POSIX,
    // and the recorder's slot (which the -j order decides) as "*".
    std::map<std::string, std::string> logs(const std::string& directory = "logs") const {
        static const std::regex slot("SLOT=[0-9]+");
        std::map<std::string, std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(path(directory))) {
            std::string text = read_file(entry.path().string());
            if (on_windows()) text = crlf_to_lf(text);
            all[entry.path().filename().string()] = std::regex_replace(text, slot, "SLOT=*");
        }
        return all;
    }
};

// The recorder's --say-env line for a run of one frame.
std::string env_line(int frame, int attempt) {
    const std::string n = std::to_string(frame);
    return "FRAME=" + n + " IN=img00" + n + " OUT=out00" + n + " SLOT=* ATTEMPT=" +
           std::to_string(attempt) + " FIRST=" + n + " LAST=" + n + " FRAMES=" + n +
           " FRAMELIST=" + n + "\n";
}

// At -j 4: every frame's own pair holds exactly what its last attempt
// wrote, the attempts before it are kept by number, pallix's stdout has the
// announcements alone and its stderr its own lines alone, and the summary
// names where the failed frame's output is.
TEST_F(Results, EachFrameHasItsFilesAndRetriesKeepTheirAttempts) {
    const Result r = run({"-j", "4", "--retries", "2", "--no-retry-on", "5", "--results", "logs/",
                          recorder("--say-env --say-err warn --fail-on img002=3 "
                                   "--fail-on img004=5 --fail-times 2"),
                          "img", "out", "1", "5"});
    EXPECT_TRUE(r.exited_with(1)) << r.err;
    EXPECT_EQ(r.out, announcements("img", "out", {"001", "002", "003", "004", "005"}));
    EXPECT_EQ(r.err, "pallix: frame 2: command exited with status 3; retrying (1 of 2)\n"
                     "pallix: frame 2: command exited with status 3; retrying (2 of 2)\n"
                     "pallix: frame 4: command exited with status 5\n"
                     "pallix: 1 of 5 frames failed: 4\n"
                     "pallix: the failed frame's output is in logs/ (logs/004.out and "
                     "logs/004.err for frame 4)\n");
    const std::map<std::string, std::string> expected = {
        {"001.out", env_line(1, 1)}, {"001.err", "warn"},
        {"002.1.out", env_line(2, 1)}, {"002.1.err", "warn"},
        {"002.2.out", env_line(2, 2)}, {"002.2.err", "warn"},
        {"002.out", env_line(2, 3)}, {"002.err", "warn"},
        {"003.out", env_line(3, 1)}, {"003.err", "warn"},
        {"004.out", env_line(4, 1)}, {"004.err", "warn"},
        {"005.out", env_line(5, 1)}, {"005.err", "warn"},
    };
    EXPECT_EQ(logs(), expected);
    EXPECT_EQ(records().size(), 7U);

    // Two failed frames, and DIR named without a separator of its own.
    std::filesystem::remove(path("log"));
    const Result two = run({"-q", "-j", "4", "--results", "logs",
                            recorder("--fail-on img002=3 --fail-on img003=4"), "img", "out", "1",
                            "3"});
    EXPECT_TRUE(two.exited_with(1));
    const std::string sep = on_windows() ? "\\" : "/";
    EXPECT_EQ(last_line(two.err), "pallix: the failed frames' output is in logs (logs" + sep +
                                      "002.out and logs" + sep + "002.err for frame 2)\n");
}

// With --chunk, one pair per run, named by its first frame as the names
// pad it; a run that writes nothing still has its pair, empty; the
// directory is made with its parents.
TEST_F(Results, ChunksHaveOnePairNamedByTheirFirstFrame) {
    const Result r = run({"-q", "-w", "4", "--chunk", "2", "--results", "a/b/logs",
                          recorder("--say-env --exit 2 --fail-times 2"), "img", "out", "1", "5"});
    EXPECT_TRUE(r.exited_with(1)) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string sep = on_windows() ? "\\" : "/";
    EXPECT_EQ(r.err, "pallix: frames 1-2: command exited with status 2\n"
                     "pallix: frames 3-4: command exited with status 2\n"
                     "pallix: 4 of 5 frames failed: 1-4\n"
                     "pallix: the failed frames' output is in a/b/logs (a/b/logs" + sep +
                         "0001.out and a/b/logs" + sep + "0001.err for frames 1-2)\n");
    EXPECT_EQ(logs("a/b/logs"),
              (std::map<std::string, std::string>{
                  {"0001.out", "FRAME=1 IN=img0001 OUT=out0001 SLOT=* ATTEMPT=1 FIRST=1 LAST=2 "
                               "FRAMES=1 2 FRAMELIST=1-2\n"},
                  {"0001.err", ""},
                  {"0003.out", "FRAME=3 IN=img0003 OUT=out0003 SLOT=* ATTEMPT=1 FIRST=3 LAST=4 "
                               "FRAMES=3 4 FRAMELIST=3-4\n"},
                  {"0003.err", ""},
                  {"0005.out", "FRAME=5 IN=img0005 OUT=out0005 SLOT=* ATTEMPT=1 FIRST=5 LAST=5 "
                               "FRAMES=5 FRAMELIST=5\n"},
                  {"0005.err", ""},
              }));

    const Result quiet = run({"-q", "--results", "silent", recorder(), "img", "out", "1", "2"});
    EXPECT_TRUE(quiet.exited_with(0));
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_EQ(logs("silent"), (std::map<std::string, std::string>{
                                  {"001.out", ""}, {"001.err", ""}, {"002.out", ""}, {"002.err", ""}}));
}

// One frame at a time the output is collected too, and what reads it
// still does: --check's output joins the frame's files, --fail-on reads the
// lines, and --idle-timeout sees the writes.
TEST_F(Results, ChecksAndTimeLimitsReadTheOutputAsEver) {
    const std::string check = on_windows() ? "recorder.exe --log checks --say checked --"
                                           : shell_quote(RECORDER_BIN) +
                                                 " --log checks --say checked --";
    const Result r = run({"-q", "--results", "logs", "--check", check, "--fail-on", "IN=img002",
                          recorder("--say-env"), "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pallix: frame 2: output line matches --fail-on: FRAME=2 IN=img002 OUT=out002 "
                     "SLOT=1 ATTEMPT=1 FIRST=2 LAST=2 FRAMES=2 FRAMELIST=2\n"
                     "pallix: 1 of 2 frames failed: 2\n"
                     "pallix: the failed frame's output is in logs (logs" +
                         std::string(on_windows() ? "\\" : "/") + "002.out and logs" +
                         (on_windows() ? "\\" : "/") + "002.err for frame 2)\n");
    EXPECT_EQ(logs(), (std::map<std::string, std::string>{{"001.out", env_line(1, 1) + "checked"},
                                                          {"001.err", ""},
                                                          {"002.out", env_line(2, 1)},
                                                          {"002.err", ""}}));
    EXPECT_EQ(records("checks").size(), 1U);

    // Frame 1 ticks, which keeps it alive; frame 2 is silent, and ends.
    const Result idle = run({"-q", "--results", "idle", "--idle-timeout", "1",
                             recorder("--sleep 1.5 --tick-on img001=0.1"), "img", "out", "1", "2"});
    EXPECT_TRUE(idle.exited_with(1));
    EXPECT_EQ(idle.err.substr(0, idle.err.find('\n') + 1),
              "pallix: frame 2: timed out: no output for 1 s\n");
    const std::map<std::string, std::string> files = logs("idle");
    const std::string ticks = files.at("001.out");
    EXPECT_GE(ticks.size(), 5 * std::string("tick\n").size());
    EXPECT_EQ(std::regex_replace(ticks, std::regex("tick\n"), ""), "");
    EXPECT_EQ(files.at("002.out"), "");
}

// A directory that cannot be made is refused before anything runs; so is
// an empty name.
TEST_F(Results, ADirectoryThatCannotBeMadeIsRefused) {
    { std::ofstream(path("afile")) << "x"; }
    const Result r = run({"--results", "afile/logs", recorder(), "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(2));
    EXPECT_EQ(r.out, "");
    const std::string lead = "pallix: --results: cannot make afile/logs: ";
    EXPECT_EQ(r.err.substr(0, lead.size()), lead);
    if (!on_windows()) {
        EXPECT_EQ(r.err, lead + "Not a directory\n");
    }
    EXPECT_FALSE(exists(path("log")));

    const Result empty = run({"--results", "", recorder(), "img", "out", "1", "2"});
    EXPECT_TRUE(empty.exited_with(2));
    EXPECT_EQ(empty.err, "pallix: --results '' is not a directory name\n"
                         "Try 'pallix --help' for more information.\n");
    EXPECT_FALSE(exists(path("log")));
}

// A new batch makes the files afresh: what an earlier one left is gone,
// its attempts' files too, and a link planted at a file's name is replaced,
// never written through.
TEST_F(Results, FilesAreMadeAfreshNeverThroughALink) {
    std::filesystem::create_directory(path("logs"));
    { std::ofstream(path("logs/001.out")) << "an earlier batch's long output\n"; }
    { std::ofstream(path("logs/001.1.out")) << "an earlier attempt\n"; }
    { std::ofstream(path("logs/001.1.err")) << "an earlier attempt\n"; }
    { std::ofstream(path("victim")) << "keep\n"; }
    const bool linked = !on_windows();
    if (linked) std::filesystem::create_symlink("../victim", path("logs/002.out"));
    const Result r = run({"-q", "--results", "logs", recorder("--say ok"), "img", "out", "1", "2"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(logs(), (std::map<std::string, std::string>{
                          {"001.out", "ok"}, {"001.err", ""}, {"002.out", "ok"}, {"002.err", ""}}));
    EXPECT_EQ(read_file(path("victim")), "keep\n");
    if (linked) {
        EXPECT_FALSE(std::filesystem::is_symlink(path("logs/002.out")));
    }
}

}  // namespace
