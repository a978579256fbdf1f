// Black-box tests of --atomic: the command writes a temporary that pallix
// made beside its output, under a name of marks drawn at random, which
// becomes the output only when the command succeeded and wrote it;
// failures, stops and kills leave no temporary and no cut output behind,
// two batches on the same outputs keep to their own, and another user
// cannot take one over.
#include <pwd.h>

#include "harness.h"

namespace {

using namespace pallix_test;

// A name under the test's directory as pallix and the command see it: with
// the platform's own separator, so that Windows' is covered too.
std::string native(std::string name) {
    if (on_windows()) std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// What a temporary's name begins with: hidden on POSIX, not on Windows.
std::string lead() { return on_windows() ? "" : "."; }

// The batch's mark in a temporary's name.
std::string batch_mark(const std::string& temporary) {
    const std::size_t at = temporary.rfind(".pallix-");
    return at == std::string::npos ? std::string() : temporary.substr(at + 8, 8);
}

// The user's mask for new files' permissions, as pallix inherits it.
mode_t user_mask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Waits until `name` exists.
bool wait_for_file(const std::string& name) {
    for (int i = 0; i < 2000; ++i) {
        if (exists(name)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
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

    // The names in `dir` that --atomic makes: temporaries, and the claims
    // that mark them as a running batch's.
    std::vector<std::string> temporaries(const std::string& dir = "small") const {
        std::vector<std::string> found;
        if (!exists(path(dir))) return found;
        for (const auto& entry : std::filesystem::directory_iterator(path(dir))) {
            const std::string name = entry.path().filename().string();
            if (name.find("pallix-") != std::string::npos) found.push_back(name);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The name each run of the recorder was given to write, in order.
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (const Args& run : records()) names.push_back(run.back());
        return names;
    }

    void write_file(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
};

TEST_F(Atomic, TheCommandWritesATemporaryPallixMadeThatBecomesTheOutput) {
    std::string earlier_mark;
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        std::remove(path("log").c_str());
        std::remove(path("jobs.log").c_str());
        write_file("small/img001.jpg", "an older output");
        // What an earlier version left, under the fixed name it wrote.
        write_file("small/.img002.pallix-tmp.jpg", "cut short by a kill");
        const Result r = run({"-j", jobs, "--atomic", "--out-suffix", ".jpg", "--joblog",
                              "jobs.log", recorder("--write-out 700"), "img",
                              native("small/img"), "1", "2"});
        EXPECT_TRUE(r.exited_with(0)) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string first = native("small/" + lead() + "img001.pallix-*.jpg");
        const std::string second = native("small/" + lead() + "img002.pallix-*.jpg");
        EXPECT_EQ(masked(r.out), announcement("img001", first) + announcement("img002", second));
        Records ran = records();
        std::sort(ran.begin(), ran.end());
        ASSERT_EQ(ran.size(), 2U);
        EXPECT_EQ(masked(ran[0][1]), first);
        EXPECT_EQ(masked(ran[1][1]), second);
        EXPECT_EQ(ran[0][0] + ran[1][0], "img001img002");
        // One mark for the batch, another for each temporary; a new batch,
        // a new mark.
        EXPECT_EQ(batch_mark(ran[0][1]), batch_mark(ran[1][1]));
        EXPECT_NE(ran[0][1].substr(ran[0][1].size() - 10), ran[1][1].substr(ran[1][1].size() - 10));
        EXPECT_NE(batch_mark(ran[0][1]), earlier_mark);
        earlier_mark = batch_mark(ran[0][1]);
        EXPECT_EQ(read_file(path("small/img001.jpg")), whole("img001", 700));
        EXPECT_EQ(read_file(path("small/img002.jpg")), whole("img002", 700));
        EXPECT_EQ(temporaries(), std::vector<std::string>());
        // Made with the permissions the user's new files get, which the
        // output keeps.
        if (!on_windows()) {
            struct stat st {};
            ASSERT_EQ(stat(path("small/img002.jpg").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666U & ~user_mask());
        }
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
    const std::string err = masked(r.err);
    const std::string rename_failure = "pallix: frame 4: cannot rename " +
                                       native("small/" + lead() + "img004.pallix-*.jpg") +
                                       " to " + native("small/img004.jpg") + ": ";
    EXPECT_EQ(err.rfind("pallix: frame 2: command exited with status 3\n" + rename_failure, 0), 0U)
        << r.err;
    if (!on_windows()) {
        EXPECT_EQ(err.substr(err.find(rename_failure) + rename_failure.size()),
                  "Is a directory\npallix: 2 of 4 frames failed: 2,4\n");
    }
    EXPECT_FALSE(exists(path("small/img002.jpg")));
    EXPECT_EQ(read_file(path("small/img003.jpg")), whole("img003", 700));
    EXPECT_EQ(temporaries(), std::vector<std::string>());

    // A command that succeeds without writing its output (the empty file
    // pallix made left as it was) has failed its frame, and what an earlier
    // run left is not taken for its output.
    write_file("small/.img005.pallix-tmp.jpg", "cut short by a kill");
    const Result none = run({"--atomic", "--out-suffix", ".jpg", recorder(), "img",
                             native("small/img"), "5", "5"});
    EXPECT_TRUE(none.exited_with(1));
    EXPECT_EQ(masked(none.err), "pallix: frame 5: the command wrote no " +
                                    native("small/" + lead() + "img005.pallix-*.jpg") +
                                    "\npallix: 1 of 1 frames failed: 5\n");
    EXPECT_FALSE(exists(path("small/img005.jpg")));
    EXPECT_EQ(temporaries(), std::vector<std::string>());
}

// What the command left at its temporary's name decides: a file it wrote,
// or put there by a rename, even empty, becomes the output; nothing, a
// link, or a file of another user does not, and is not followed.
TEST_F(Atomic, WhatTheCommandLeftAtItsTemporaryDecides) {
    POSIX_ONLY();
    write_file("secret", "not to be touched\n");
    const std::string secret = path("secret");
    const struct {
        std::string script;
        bool root_only;
        std::string output;  // what the output holds, or "-" for none
        std::string failure;  // the end of the frame's failure, or "" for none
    } cases[] = {
        {"printf new > \"$2.part\" && mv \"$2.part\" \"$2\"", false, "new", ""},
        {": > \"$2\"", false, "", ""},
        {"printf more >> \"$2\"", false, "more", ""},
        {"true", false, "-", "the command wrote no small/.img001.pallix-*"},
        {"rm \"$2\"", false, "-", "the command wrote no small/.img001.pallix-*"},
        {"rm \"$2\" && ln -s " + shell_quote(secret) + " \"$2\"", false, "-",
         "not renaming small/.img001.pallix-* to small/img001: it is a link"},
        {"rm \"$2\" && mkfifo \"$2\"", false, "-",
         "not renaming small/.img001.pallix-* to small/img001: it is not a regular file"},
        {"printf x > \"$2\" && chown daemon \"$2\"", true, "-",
         "not renaming small/.img001.pallix-* to small/img001: another user owns it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        if (c.root_only && geteuid() != 0) continue;
        std::remove(path("small/img001").c_str());
        write_file("write.sh", c.script + "\n");
        const Result r = run({"--atomic", "sh write.sh", "img", "small/img", "1", "1"});
        if (c.failure.empty()) {
            EXPECT_TRUE(r.exited_with(0)) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(r.exited_with(1));
            EXPECT_EQ(masked(r.err),
                      "pallix: frame 1: " + c.failure + "\npallix: 1 of 1 frames failed: 1\n");
        }
        if (c.output == "-") {
            EXPECT_FALSE(exists(path("small/img001")));
        } else {
            EXPECT_EQ(read_file(path("small/img001")), c.output);
        }
        EXPECT_EQ(read_file(secret), "not to be touched\n");
        EXPECT_EQ(temporaries(), std::vector<std::string>());
    }
}

// Two batches on the same outputs at once, each command in the middle of
// writing when the other batch starts: each puts its own whole file in
// place, and neither takes or removes the other's temporary.
TEST_F(Atomic, TwoBatchesOnTheSameOutputsAtOnceEachPutTheirOwnWholeFileInPlace) {
    Options first;
    first.stdout_path = path("first.out");
    first.stderr_path = path("first.err");
    Options second;
    second.stdout_path = path("second.out");
    second.stderr_path = path("second.err");
    const auto line = [](const std::string& gate) {
        return Args{"--atomic", "--out-suffix", ".jpg",
                    recorder("--write-out 1000 --gate-half " + gate), "img", native("small/img"),
                    "1", "1"};
    };
    const pid_t one = start(line("one"), first);
    ASSERT_TRUE(wait_for_file(path("one.waiting")));
    const pid_t two = start(line("two"), second);
    ASSERT_TRUE(wait_for_file(path("two.waiting")));
    write_file("one", "");
    const Result r1 = finish(one, first);
    EXPECT_TRUE(r1.exited_with(0)) << read_file(path("first.err"));
    EXPECT_EQ(read_file(path("first.err")), "");
    EXPECT_EQ(read_file(path("small/img001.jpg")), whole("img001", 1000));
    write_file("two", "");
    const Result r2 = finish(two, second);
    EXPECT_TRUE(r2.exited_with(0)) << read_file(path("second.err"));
    EXPECT_EQ(read_file(path("second.err")), "");
    EXPECT_EQ(read_file(path("small/img001.jpg")), whole("img001", 1000));
    EXPECT_EQ(temporaries(), std::vector<std::string>());
    const std::vector<std::string> names = written();
    ASSERT_EQ(names.size(), 2U);
    EXPECT_NE(batch_mark(names[0]), batch_mark(names[1]));
}

// In a directory that anyone may write to and only the owner of a file
// may remove it from (sticky, as /tmp), another user cannot plant a link
// at a temporary's name, nor take its place, while the command runs: the
// command writes the file pallix made, and a command that writes nothing
// is told so.
TEST_F(Atomic, AnotherUserCannotTakeOverATemporaryInASharedDirectory) {
    POSIX_ONLY();
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as a second user";
    const char* other = "pallix-test-other";
    if (getpwnam(other) == nullptr) {
        const std::string add = std::string("useradd --system --no-create-home "
                                            "--shell /usr/sbin/nologin ") + other + " 2>/dev/null";
        (void)std::system(add.c_str());
    }
    const passwd* user = getpwnam(other);
    if (user == nullptr) GTEST_SKIP() << "cannot make a second user";
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    std::filesystem::create_directory(path("shared"));
    ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
    write_file("secret", "root's own\n");
    ASSERT_EQ(chmod(path("secret").c_str(), 0600), 0);
    for (const bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "the command writes" : "the command writes nothing");
        std::remove(path("log").c_str());
        std::remove(path("shared/img001").c_str());
        const std::string gate = writes ? "gate1" : "gate2";
        const pid_t pid = start({"--atomic",
                                 recorder("--gate " + gate + (writes ? " --write-out 100" : "")),
                                 "img", "shared/img", "1", "1"});
        ASSERT_TRUE(wait_for_file(path(gate + ".waiting")));
        const std::string temporary = path(written().at(0));
        const std::string planted = path("shared/planted");
        // As the other user: a link at the name, the name removed, another
        // file renamed over it. Each that succeeds sets a bit of the status.
        const pid_t child = fork();
        if (child == 0) {
            int taken = 0;
            if (setgid(gid) != 0 || setuid(uid) != 0) _exit(64);
            if (symlink(path("secret").c_str(), temporary.c_str()) == 0) taken |= 1;
            if (unlink(temporary.c_str()) == 0) taken |= 2;
            const int fd = open(planted.c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) close(fd);
            if (rename(planted.c_str(), temporary.c_str()) == 0) taken |= 4;
            _exit(taken);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        write_file(gate, "");
        const Result r = finish(pid);
        if (writes) {
            EXPECT_TRUE(r.exited_with(0)) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(path("shared/img001")), whole("img001", 100));
        } else {
            EXPECT_TRUE(r.exited_with(1));
            EXPECT_EQ(masked(r.err),
                      "pallix: frame 1: the command wrote no shared/.img001.pallix-*\n"
                      "pallix: 1 of 1 frames failed: 1\n");
            EXPECT_FALSE(exists(path("shared/img001")));
        }
        struct stat st {};
        ASSERT_EQ(lstat(path("shared/img001").c_str(), &st) == 0, writes);
        if (writes) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
        }
        EXPECT_EQ(read_file(path("secret")), "root's own\n");
        ASSERT_EQ(stat(path("secret").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600U);
        std::remove(planted.c_str());
        EXPECT_EQ(temporaries("shared"), std::vector<std::string>());
    }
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

// pallix killed while its command has yet to write; the same outputs done
// by another batch meanwhile; then the orphaned command writes its
// temporary, after that batch has ended: the next batch, which has nothing
// left to run, removes it.
TEST_F(Atomic, WhatAKilledBatchsCommandWritesLateTheNextBatchRemoves) {
    const auto line = [](const std::string& options) {
        return Args{"--skip-existing", "--atomic",        "--out-suffix",
                    ".jpg",            sh_or_cmd("exec ", "") + recorder(options),
                    "img",             native("small/img"), "1", "1"};
    };
    Options group;
    group.own_group = true;
    const pid_t killed = start(line("--gate late --write-out 3000"), group);
    ASSERT_TRUE(wait_for_file(path("late.waiting")));
    kill(killed, SIGKILL);
    EXPECT_TRUE(finish(killed, group).killed_by(SIGKILL));

    Result r = run(line("--write-out 3000"));
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(read_file(path("small/img001.jpg")), whole("img001", 3000));

    // The orphan writes its temporary whole, and ends.
    write_file("late", "");
    ASSERT_TRUE(none_left([](const Process& p) {
        return p.command_line.find("--gate late") != std::string::npos;
    }));
    group_ = 0;

    r = run(line("--write-out 3000"));
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "pallix: 1 of 1 frames skipped (output exists): 1\n");
    EXPECT_EQ(read_file(path("small/img001.jpg")), whole("img001", 3000));
    EXPECT_EQ(temporaries(), std::vector<std::string>());
}

// A temporary's name longer than its file system takes is told before
// anything runs when its directory is there, by how much; else for each
// frame.
TEST_F(Atomic, TemporaryNamesTooLongAreToldWithByHowMuch) {
    const std::string base(246, 'a');  // outputs of 249 characters: aaa...001
    const std::string over = on_windows() ? "272 characters long, 17" : "273 bytes long, 18";
    Result r = run({"--atomic", recorder("--write-out 10"), "img", native("small/" + base), "1",
                    "2"});
    EXPECT_TRUE(r.exited_with(2));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pallix: --atomic: the temporary name of " + native("small/" + base + "001") +
                         " is " + over + " more than the 255 a name can have in " +
                         native("small/") + "; the output names must be " +
                         over.substr(over.size() - 2) + " shorter\n");
    EXPECT_TRUE(records().empty());

    r = run({"--atomic", "--mkdir", recorder("--write-out 10"), "img", native("new/" + base), "1",
             "2"});
    EXPECT_TRUE(r.exited_with(1));
    std::string told;
    for (const char* frame : {"1", "2"}) {
        told += std::string("pallix: frame ") + frame + ": the temporary name " +
                native("new/" + lead() + base + "00" + frame + ".pallix-*") + " is " + over +
                " more than the 255 a name can have in " + native("new/") + "\n";
    }
    EXPECT_EQ(masked(r.err), told + "pallix: 2 of 2 frames failed: 1-2\n");
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(temporaries("new"), std::vector<std::string>());
}

}  // namespace
