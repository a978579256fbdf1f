// Black-box tests of --atomic: the command writes a hidden temporary beside
// its output, which becomes the output only when the command succeeded;
// failures, stops and kills leave no temporary and no cut output behind.
#include "harness.h"

namespace {

using namespace pallix_test;

// A name under the test's directory as pallix and the command see it: with
// the platform's own separator, so that Windows' is covered too.
std::string native(std::string name) {
    if (on_windows()) std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// What the recorder's --write-out BYTES writes for the input name `in`.
std::string whole(const std::string& in, std::size_t bytes) {
    std::string content;
    while (content.size() < bytes) content += in + "\n";
    content.resize(bytes);
    return content;
}

// True while a process of the group `group` runs (a zombie does not: where
// nothing reaps orphans, a finished one stays in its group as that).
bool group_runs(pid_t group) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = read_file(entry.path().string() + "/stat");
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 1));
        char state = 0;
        long parent = 0;
        long its_group = 0;
        if (fields >> state >> parent >> its_group && its_group == group && state != 'Z') {
            return true;
        }
    }
    return false;
}

class Atomic : public Pallix {
protected:
    void SetUp() override {
        Pallix::SetUp();
        std::filesystem::create_directory(path("small"));
    }

    // The names in small/ that are temporaries.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path("small"))) {
            const std::string name = entry.path().filename().string();
            if (name.find(".pallix-tmp") != std::string::npos) found.push_back(name);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    void write_file(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
};

TEST_F(Atomic, TheCommandWritesATemporaryThatBecomesTheOutput) {
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::remove(path("log").c_str());
        std::remove(path("jobs.log").c_str());
        write_file("small/img001.jpg", "an older output");
        write_file("small/.img002.pallix-tmp.jpg", "cut short by a kill");
        const Result r = run({"-j", jobs, "--atomic", "--out-suffix", ".jpg", "--joblog",
                              "jobs.log", recorder("--write-out 700"), "img",
                              native("small/img"), "1", "2"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, announcement("img001", native("small/.img001.pallix-tmp.jpg")) +
                             announcement("img002", native("small/.img002.pallix-tmp.jpg")));
        Records ran = records();
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(ran, (Records{{"img001", native("small/.img001.pallix-tmp.jpg")},
                                {"img002", native("small/.img002.pallix-tmp.jpg")}}));
        EXPECT_EQ(read_file(path("small/img001.jpg")), whole("img001", 700));
        EXPECT_EQ(read_file(path("small/img002.jpg")), whole("img002", 700));
        EXPECT_EQ(temporaries(), std::vector<std::string>());
        // The job log has the line with the real name, as a user would rerun it.
        const std::string joblog = read_file(path("jobs.log"));
        for (const char* frame : {"001", "002"}) {
            const std::string tail =
                std::string(" -- img") + frame + " " + native("small/img") + frame + ".jpg\n";
            EXPECT_NE(joblog.find(tail), std::string::npos) << joblog;
        }
    }
    // A dry run shows the real names and makes or removes nothing.
    std::remove(path("small/img002.jpg").c_str());
    write_file("small/.img002.pallix-tmp.jpg", "cut short by a kill");
    const Result shown = run({"-n", "--atomic", "--skip-existing", "cvt", "img",
                              native("small/img"), "1", "2"});
    EXPECT_TRUE(shown.exited_with(0)) << shown.err;
    EXPECT_EQ(shown.out, "cvt img001 " + native("small/img001") + "\ncvt img002 " +
                             native("small/img002") + "\n");
    EXPECT_EQ(temporaries(), std::vector<std::string>{".img002.pallix-tmp.jpg"});
}

TEST_F(Atomic, AFailedFrameLeavesNeitherOutputNorTemporary) {
    std::filesystem::create_directory(path("small/img004.jpg"));
    write_file("small/img004.jpg/keep", "a directory in the output's place");
    const Result r = run({"--atomic", "--out-suffix", ".jpg",
                          recorder("--write-out 700 --fail-on img002=3"), "img",
                          native("small/img"), "1", "4"});
    EXPECT_TRUE(r.exited_with(1));
    const std::string rename_failure = "pallix: frame 4: cannot rename " +
                                       native("small/.img004.pallix-tmp.jpg") + " to " +
                                       native("small/img004.jpg") + ": ";
    EXPECT_EQ(r.err.rfind("pallix: frame 2: command exited with status 3\n" + rename_failure, 0),
              0U)
        << r.err;
    if (!on_windows()) {
        EXPECT_EQ(r.err.substr(r.err.find(rename_failure) + rename_failure.size()),
                  "Is a directory\npallix: 2 of 4 frames failed: 2,4\n");
    }
    EXPECT_FALSE(exists(path("small/img002.jpg")));
    EXPECT_EQ(read_file(path("small/img003.jpg")), whole("img003", 700));
    EXPECT_EQ(temporaries(), std::vector<std::string>());

    // A command that succeeds without writing its output has failed its
    // frame, and what an earlier run left at the temporary name is not taken
    // for its output.
    write_file("small/.img005.pallix-tmp.jpg", "cut short by a kill");
    const Result none = run({"--atomic", "--out-suffix", ".jpg", recorder(), "img",
                             native("small/img"), "5", "5"});
    EXPECT_TRUE(none.exited_with(1));
    EXPECT_EQ(none.err, "pallix: frame 5: the command wrote no " +
                            native("small/.img005.pallix-tmp.jpg") +
                            "\npallix: 1 of 1 frames failed: 5\n");
    EXPECT_FALSE(exists(path("small/img005.jpg")));
}

TEST_F(Atomic, AStoppedBatchLeavesNeitherOutputNorTemporaryOfItsRunningFrames) {
    POSIX_ONLY();
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::remove(path("log").c_str());
        // Each frame takes about two seconds to write its output.
        const pid_t pid = start({"-j", jobs, "--atomic", "exec " + recorder("--write-out 500000"),
                                 "img", "small/img", "1", "3"});
        ASSERT_TRUE(wait_for_records(std::atoi(jobs)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, SIGTERM);
        const Result r = finish(pid);
        EXPECT_TRUE(r.killed_by(SIGTERM)) << r.wait_status;
        EXPECT_EQ(temporaries(), std::vector<std::string>());
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("small")),
                                std::filesystem::directory_iterator()),
                  0);
    }
}

// pallix (or pallix and its commands) killed with SIGKILL at random moments,
// and the same line run again until it exits 0: every output there is after
// any run is whole, and in the end every frame's is there and no temporary
// is left.
TEST_F(Atomic, KilledBatchesRerunUntilDoneLeaveOnlyWholeOutputs) {
    POSIX_ONLY();
    const int runs = property_runs("PALLIX_ATOMIC_RUNS", 3);
    const unsigned seed = property_seed("PALLIX_ATOMIC_SEED");
    SCOPED_TRACE("PALLIX_ATOMIC_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const int frames = 16;
    const std::size_t bytes = 3000;
    const auto number = [](int f) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%03d", f);
        return std::string(digits);
    };
    const auto output = [&number](int f) { return "small/img" + number(f) + ".jpg"; };
    for (int i = 0; i < runs; ++i) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string("-j ") + jobs + " run " + std::to_string(i));
            std::filesystem::remove_all(path("small"));
            std::filesystem::create_directory(path("small"));
            const Args args = {"-j", jobs, "--skip-existing", "--atomic", "--out-suffix", ".jpg",
                               "exec " + recorder("--write-out " + std::to_string(bytes)),
                               "img", "small/img", "1", std::to_string(frames)};
            for (int attempt = 0;; ++attempt) {
                ASSERT_LT(attempt, 20) << "the batch never finished";
                Options group;
                group.own_group = true;
                const pid_t pid = start(args, group);
                std::string how = "not killed";
                if (attempt < 4) {
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 200000));
                    // pallix alone, its commands finishing on their own, or
                    // all of them, the commands cut short mid-write.
                    const bool all = random() % 2 == 0;
                    kill(all ? -pid : pid, SIGKILL);
                    how = all ? "its group killed" : "pallix killed";
                }
                SCOPED_TRACE("attempt " + std::to_string(attempt) + ", " + how);
                const Result r = finish(pid, group);
                // What a kill of pallix alone left running finishes on its own.
                for (int k = 0; k < 2500 && group_runs(pid); ++k) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                group_ = 0;
                for (int f = 1; f <= frames; ++f) {
                    if (!exists(path(output(f)))) continue;
                    const std::string content = read_file(path(output(f)));
                    ASSERT_TRUE(content == whole("img" + number(f), bytes))
                        << output(f) << " holds " << content.size() << " bytes, not the whole "
                        << bytes << " of img" << number(f);
                }
                if (r.exited_with(0)) break;
                ASSERT_TRUE(r.killed_by(SIGKILL)) << r.wait_status << " " << r.err;
            }
            for (int f = 1; f <= frames; ++f) {
                ASSERT_TRUE(exists(path(output(f)))) << output(f);
            }
            ASSERT_EQ(temporaries(), std::vector<std::string>());
        }
    }
}

}  // namespace
