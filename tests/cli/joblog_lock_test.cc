// Black-box tests of the job log's lock: no two batches run on one log at
// once, nor on one part's log; the report and the dry run read a log that a
// batch holds, and say so; a batch that ends, or is killed, leaves its log
// free, even while a command it started lives on.
//
// The batch that must be running holds its first frame at a gate (a file
// "go" the command waits for), so that each test acts while it surely runs.
#include <filesystem>

#include "harness.h"

namespace {

using namespace pallix_test;

const char header[] = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
const char in_use[] = "pallix: jobs.log is in use: a batch is running on it\n";
const char running[] = "pallix: jobs.log: a batch is still running on it\n";

Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Lock : public Pallix {
protected:
    void SetUp() override {
        Pallix::SetUp();
        if (on_windows()) {
            const std::filesystem::path recorder_exe = std::getenv("RECORDER_EXE");
            std::filesystem::copy_file(recorder_exe.parent_path() / "gate.exe", path("gate.exe"));
        }
    }

    // The command that holds a frame until let_go(), then records it.
    static std::string gated() {
        return (on_windows() ? std::string("gate.exe") : shell_quote(GATE_BIN)) + " go && " +
               recorder();
    }

    // The same frame, whose waiting at the gate is done by a process the
    // command leaves behind where nothing of pallix's reaches it, once the
    // command itself is killed: on POSIX an orphan, out of the command's
    // descent; the command waits as long.
    static std::string gated_outliving() {
        if (on_windows()) return gated();
        return "(" + shell_quote(GATE_BIN) +
               " go &); while [ ! -e go ]; do sleep 0.02; done; " + recorder();
    }

    void let_go() const { std::ofstream(path("go")).put('\n'); }

    // True once the first frame's command waits at the gate, and so its
    // batch holds the log (ten seconds at most).
    bool at_the_gate() const {
        for (int i = 0; i < 1000; ++i) {
            if (exists(path("go.waiting"))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Where pallix started as `name` writes: name.out and name.err.
    Options as(const std::string& name, bool own_group = false) const {
        Options options;
        options.stdout_path = path(name + ".out");
        options.stderr_path = path(name + ".err");
        options.own_group = own_group;
        return options;
    }

    // True when `pid` has ended (ten seconds at most), reaped into `r` with
    // what it wrote as `name`.
    bool ended(pid_t pid, const std::string& name, Result& r) const {
        for (int i = 0; i < 1000; ++i) {
            const pid_t reaped = waitpid(pid, &r.wait_status, WNOHANG);
            EXPECT_NE(reaped, -1);
            if (reaped == pid) {
                r.out = read_file(path(name + ".out"));
                r.err = read_file(path(name + ".err"));
                if (on_windows()) {
                    r.out = crlf_to_lf(r.out);
                    r.err = crlf_to_lf(r.err);
                }
                return true;
            }
            if (reaped == -1) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // What pallix started as `name` came to. A pallix that does not end
    // by itself (a second batch that ran, and so waits at the gate too) is
    // let go, and the test fails instead of hanging.
    Result outcome(pid_t pid, const std::string& name) {
        Result r;
        if (ended(pid, name, r)) return r;
        ADD_FAILURE() << name << " has not ended";
        let_go();
        EXPECT_TRUE(ended(pid, name, r));
        return r;
    }
};

TEST_F(Lock, ASecondBatchOnALogThatABatchHoldsIsRefusedBeforeAnythingRuns) {
    const Args line = {"--joblog", "jobs.log", gated(), "img", "out", "1", "3"};
    const pid_t first = start(line, as("first"));
    ASSERT_TRUE(at_the_gate());
    // However it would run, a second batch on the log runs nothing.
    const std::vector<Args> seconds = {
        {}, {"--resume"}, {"--resume-failed"}, {"-j", "2"}, {"--timeout", "60"}, {"-q"}};
    for (std::size_t k = 0; k < seconds.size(); ++k) {
        const std::string name = "second" + std::to_string(k);
        SCOPED_TRACE(name);
        const Result r = outcome(start(seconds[k] + line, as(name)), name);
        EXPECT_TRUE(r.exited_with(2));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, in_use);
    }
    EXPECT_EQ(records(), Records{});
    EXPECT_EQ(read_file(path("jobs.log")), header) << "the second batches wrote nothing";

    let_go();
    const Result r = outcome(first, "first");
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.out, announcements("img", "out", {"001", "002", "003"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(records(), (Records{{"img001", "out001"}, {"img002", "out002"}, {"img003", "out003"}}));
    const std::string text = crlf_to_lf(read_file(path("jobs.log")));
    EXPECT_EQ(occurrences(text, "\n"), 4U) << text;
    EXPECT_EQ(text.rfind(header, 0), 0U) << text;

    // Ended, it leaves the log to the next batch.
    const Result again = run(Args{"--resume"} + line);
    EXPECT_TRUE(again.exited_with(0)) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "pallix: 3 of 3 frames skipped (done in jobs.log): 1-3\n");
    EXPECT_EQ(records().size(), 3U);
}

// Each part of a sharded batch holds its own log: a second run of a part
// that runs is refused, and the other part runs meanwhile.
TEST_F(Lock, APartsLogIsHeldByTheBatchThatRunsThePart) {
    const auto part = [](const std::string& shard, const std::string& command) {
        return Args{"--shard", shard, "--joblog", "jobs.log", command, "img", "out", "1", "4"};
    };
    const pid_t first = start(part("0/2", gated()), as("first"));
    ASSERT_TRUE(at_the_gate());
    Result r = outcome(start(Args{"--resume-failed"} + part("0/2", gated()), as("second")), "second");
    EXPECT_TRUE(r.exited_with(2));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pallix: jobs.log.0-of-2 is in use: a batch is running on it\n");
    EXPECT_EQ(records(), Records{});

    r = outcome(start(Args{"-q"} + part("1/2", recorder()), as("other")), "other");
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "");
    const Records other = records();
    ASSERT_EQ(other.size(), 2U);

    // The report reads both parts' logs, and names the one a batch holds.
    r = run({"--report", "--joblog", "jobs.log", gated(), "img", "out", "1", "4"});
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err, "pallix: jobs.log.0-of-2: a batch is still running on it\n");
    EXPECT_NE(r.out.find("logs: jobs.log.0-of-2, jobs.log.1-of-2\n"), std::string::npos) << r.out;

    let_go();
    r = outcome(first, "first");
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(records().size(), 4U);
    EXPECT_TRUE(exists(path("jobs.log.0-of-2")));
    EXPECT_TRUE(exists(path("jobs.log.1-of-2")));
    EXPECT_FALSE(exists(path("jobs.log")));
}

// Batches started together on a log that does not exist yet: one of them
// runs, and the log has one header; the others are refused.
TEST_F(Lock, BatchesStartedTogetherOnANewLogRunOnceAndWriteOneHeader) {
    const int rounds = property_runs("PALLIX_LOCK_ROUNDS", on_windows() ? 3 : 10);
    const int batches = 4;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(path("go"));
        std::filesystem::remove(path("go.waiting"));
        std::filesystem::remove(path("log"));
        const std::string log = "new" + std::to_string(round) + ".log";
        const Args line = {"--joblog", log, gated(), "img", "out", "1", "2"};
        std::vector<pid_t> pids;
        for (int b = 0; b < batches; ++b) pids.push_back(start(line, as("b" + std::to_string(b))));
        // All but one end by themselves, refused.
        std::vector<bool> done(batches, false);
        int refused = 0;
        for (int i = 0; i < 1000 && refused < batches - 1; ++i) {
            for (int b = 0; b < batches; ++b) {
                Result r;
                if (done[b] || waitpid(pids[b], &r.wait_status, WNOHANG) != pids[b]) continue;
                done[b] = true;
                ++refused;
                r.err = crlf_to_lf(read_file(path("b" + std::to_string(b) + ".err")));
                EXPECT_TRUE(r.exited_with(2)) << r.err;
                EXPECT_EQ(r.err, "pallix: " + log + " is in use: a batch is running on it\n");
                EXPECT_EQ(read_file(path("b" + std::to_string(b) + ".out")), "");
            }
            if (refused < batches - 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(refused, batches - 1);
        let_go();
        for (int b = 0; b < batches; ++b) {
            const std::string name = "b" + std::to_string(b);
            if (done[b]) continue;
            const Result r = outcome(pids[b], name);
            EXPECT_TRUE(r.exited_with(0)) << r.err;
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(records(), (Records{{"img001", "out001"}, {"img002", "out002"}}));
        const std::string text = crlf_to_lf(read_file(path(log)));
        EXPECT_EQ(occurrences(text, "Seq\t"), 1U) << text;
        EXPECT_EQ(occurrences(text, "\n"), 3U) << text;
    }
}

// The report and the dry run read a log that a batch holds, and say so;
// reading it takes nothing from the batch.
TEST_F(Lock, TheReportAndTheDryRunSayWhenABatchIsRunningOnTheLog) {
    const Args line = {"--joblog", "jobs.log", gated(), "img", "out", "1", "3"};
    const pid_t first = start(line, as("first"));
    ASSERT_TRUE(at_the_gate());
    Result r = run(Args{"--report"} + line);
    EXPECT_TRUE(r.exited_with(1));
    EXPECT_EQ(r.err, running);
    EXPECT_EQ(r.out,
              "3 frames: 0 done, 0 failed, 3 not run\n"
              "not run: 1-3\n"
              "command time: 0.000 s in 0 runs\n"
              "logs: jobs.log\n");

    r = run(Args{"-n", "--resume-failed"} + line);
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err, running);
    const std::string shown = crlf_to_lf(r.out);
    EXPECT_EQ(occurrences(shown, "\n"), 3U) << shown;
    EXPECT_NE(shown.find(" img003 out003\n"), std::string::npos) << shown;

    // Still held by the batch after both looked.
    r = outcome(start(line, as("second")), "second");
    EXPECT_TRUE(r.exited_with(2));
    EXPECT_EQ(r.err, in_use);

    let_go();
    r = outcome(first, "first");
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    r = run(Args{"--report"} + line);
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("3 frames: 3 done, 0 failed, 0 not run\n", 0), 0U) << r.out;
    r = run(Args{"-n", "--resume-failed"} + line);
    EXPECT_TRUE(r.exited_with(0));
    EXPECT_EQ(r.err, "pallix: 3 of 3 frames skipped (done in jobs.log): 1-3\n");
    EXPECT_EQ(r.out, "");
}

// A batch killed outright while its command waits leaves the log free at
// once: the command, which lives on, does not hold the lock.
TEST_F(Lock, ABatchKilledOutrightLeavesTheLogFreeWhileItsCommandLivesOn) {
    const Args line = {"--joblog", "jobs.log", gated_outliving(), "img", "out", "1", "3"};
    const pid_t first = start(line, as("first", true));
    ASSERT_TRUE(at_the_gate());
    Result r = outcome(start(Args{"--resume-failed"} + line, as("second")), "second");
    EXPECT_TRUE(r.exited_with(2));
    EXPECT_EQ(r.err, in_use);

    ASSERT_EQ(kill(first, SIGKILL), 0);
    r = outcome(first, "first");
    EXPECT_TRUE(r.killed_by(SIGKILL));
    const auto gate = [first](const Process& p) {
        return p.group == first && p.command_line.find("gate") != std::string::npos;
    };
    const std::vector<Process> all = live_processes();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), gate)) << "the command no longer waits";

    r = run(Args{"--resume-failed"} + Args{"--joblog", "jobs.log", recorder(), "img", "out", "1", "3"});
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(records(), (Records{{"img001", "out001"}, {"img002", "out002"}, {"img003", "out003"}}));
    const std::string text = crlf_to_lf(read_file(path("jobs.log")));
    EXPECT_EQ(occurrences(text, "Seq\t"), 1U) << text;
    EXPECT_EQ(occurrences(text, "\n"), 4U) << text;

    // The command left behind ends once let go.
    let_go();
    EXPECT_TRUE(none_left(gate));
}

}  // namespace
