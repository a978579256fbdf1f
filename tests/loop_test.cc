// The frame loop over a fake seam: which frames start and when, what is
// written out in which order, retries, fail-fast and stops, with commands
// that end in whatever order the fake chooses.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "joblog.h"
#include "loop.h"

namespace {

using pallix::Event;
using pallix::RunResult;
using pallix::Stream;

struct Ended {
    int stop;
};

// What a fake command does: write to stdout and stderr, then end.
struct Script {
    std::string out;
    std::string err;
    RunResult result;
};

class FakePlatform final : public pallix::Platform {
public:
    // How the command for an input name behaves; by default it prints
    // "<in>\n" and succeeds.
    std::map<std::string, std::vector<Script>> scripts;  // one per attempt
    bool newest_first = true;  // end the latest started command first
    int stop_after_starts = -1;  // ask for a stop once this many have started
    int stop = 0;

    std::vector<std::string> log;  // what happened, in order
    std::string out;               // pallix's stdout
    std::string err;               // pallix's stderr
    unsigned max_running = 0;
    std::vector<std::string> spools;

    std::string refusal(const pallix::Batch&) override { return {}; }

    int start(const std::string&, const std::string& in_name, const std::string&, bool collect,
              RunResult&) override {
        const int id = next_id_++;
        log.push_back("start " + in_name + (collect ? " collect" : ""));
        Script script;
        script.out = in_name + "\n";
        auto found = scripts.find(in_name);
        if (found != scripts.end() && !found->second.empty()) {
            script = found->second.front();
            found->second.erase(found->second.begin());
        }
        running_.push_back({id, script});
        if (running_.size() > max_running) max_running = static_cast<unsigned>(running_.size());
        if (stop_after_starts >= 0 && next_id_ >= stop_after_starts) stop = 15;
        return id;
    }

    Event wait(int) override {
        if (!pending_.empty()) {
            Event e = pending_.front();
            pending_.pop_front();
            return e;
        }
        EXPECT_FALSE(running_.empty());
        if (running_.empty()) return Event();
        const auto it = newest_first ? running_.end() - 1 : running_.begin();
        const int id = it->first;
        const Script script = it->second;
        running_.erase(it);
        for (const auto& [stream, data] : {std::pair{Stream::out, script.out},
                                            std::pair{Stream::err, script.err}}) {
            if (data.empty()) continue;
            Event e;
            e.kind = Event::Kind::output;
            e.id = id;
            e.stream = stream;
            e.data = data;
            pending_.push_back(e);
        }
        Event e;
        e.kind = Event::Kind::ended;
        e.id = id;
        e.result = script.result;
        pending_.push_back(e);
        return wait(0);
    }

    int stop_requested() override { return stop; }

    bool write(Stream stream, const std::string& data, bool, int&) override {
        (stream == Stream::out ? out : err) += data;
        return true;
    }

    std::string shown_line(const std::string& command, const std::string& in_name,
                           const std::string& out_name) override {
        return command + " " + in_name + " " + out_name;
    }

    std::map<std::string, bool> finished;
    bool is_finished_output(const std::string& name) override { return finished[name]; }
    int terminal_width() override { return 0; }
    double monotonic_seconds() override { return 1.0; }
    double epoch_seconds() override { return 1700000000.0; }

    int open_spool(int&) override {
        spools.emplace_back();
        return static_cast<int>(spools.size() - 1);
    }
    bool spool_write(int spool, const char* data, std::size_t size, int&) override {
        spools[static_cast<std::size_t>(spool)].append(data, size);
        return true;
    }
    long spool_read(int spool, std::int64_t offset, char* data, std::size_t size) override {
        const std::string& s = spools[static_cast<std::size_t>(spool)];
        const std::size_t n = std::min(size, s.size() - static_cast<std::size_t>(offset));
        s.copy(data, n, static_cast<std::size_t>(offset));
        return static_cast<long>(n);
    }
    void close_spool(int) override {}
    bool read_file(const std::string&, std::string&, bool&, int&) override { return false; }
    int open_append(const std::string&, int&) override { return -1; }
    bool append(int, const std::string&, int&) override { return false; }
    std::string error_text(int) override { return "error"; }
    [[noreturn]] void end(int s) override { throw Ended{s}; }

private:
    int next_id_ = 0;
    std::deque<std::pair<int, Script>> running_;
    std::deque<Event> pending_;
};

pallix::Batch batch_of(std::int32_t first, std::int32_t last, unsigned jobs) {
    pallix::Batch b;
    b.command = "cvt";
    b.in_key = "i";
    b.out_key = "o";
    b.f_frame = first;
    b.l_frame = last;
    b.jobs = jobs;
    return b;
}

std::string announced(const std::string& n) {
    return "\n  Input file  = i" + n + "\n\n File to be written = o" + n + " \n";
}

RunResult exited(unsigned long code) {
    RunResult r;
    r.code = code;
    return r;
}

TEST(FrameLoop, OutputComesOutInFrameOrderWhateverOrderFramesEnd) {
    for (const unsigned jobs : {1U, 2U, 4U, 16U}) {
        SCOPED_TRACE(jobs);
        FakePlatform p;
        p.scripts["i002"] = {{"two\n", "warn two\n", exited(3)}};
        const int status = pallix::run_batch(batch_of(1, 5, jobs), p);
        EXPECT_EQ(status, 1);
        EXPECT_LE(p.max_running, jobs);
        if (jobs > 1) {
            EXPECT_EQ(p.max_running, std::min(jobs, 5U));
        }
        EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + "two\n" +
                             announced("003") + "i003\n" + announced("004") + "i004\n" +
                             announced("005") + "i005\n");
        EXPECT_EQ(p.err,
                  "warn two\npallix: frame 2: command exited with status 3\n"
                  "pallix: 1 of 5 frames failed\n");
        EXPECT_EQ(p.log.front(), jobs > 1 ? "start i001 collect" : "start i001");
    }
}

TEST(FrameLoop, LargeOutputOfAWaitingFrameSpillsToASpool) {
    FakePlatform p;
    const std::string big(100000, 'x');
    p.scripts["i002"] = {{big, big, exited(0)}};
    p.newest_first = true;
    EXPECT_EQ(pallix::run_batch(batch_of(1, 2, 2), p), 0);
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + big);
    EXPECT_EQ(p.err, big);
    EXPECT_EQ(p.spools.size(), 2U);  // stdout and stderr of frame 2, held while frame 1 ran
}

TEST(FrameLoop, RetriesUntilSuccessAndReportsEachAttempt) {
    FakePlatform p;
    p.scripts["i002"] = {{"a\n", "", exited(3)}, {"b\n", "", exited(4)}, {"c\n", "", exited(0)}};
    pallix::Batch b = batch_of(1, 3, 1);
    b.retries = 2;
    EXPECT_EQ(pallix::run_batch(b, p), 0);
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + "a\nb\nc\n" +
                         announced("003") + "i003\n");
    EXPECT_EQ(p.err,
              "pallix: frame 2: command exited with status 3; retrying (1 of 2)\n"
              "pallix: frame 2: command exited with status 4; retrying (2 of 2)\n");

    FakePlatform q;
    q.scripts["i001"] = {{"", "", exited(3)}, {"", "", exited(3)}};
    b = batch_of(1, 1, 4);
    b.retries = 1;
    EXPECT_EQ(pallix::run_batch(b, q), 1);
    EXPECT_EQ(q.err,
              "pallix: frame 1: command exited with status 3; retrying (1 of 1)\n"
              "pallix: frame 1: command exited with status 3\n"
              "pallix: 1 of 1 frames failed\n");
}

TEST(FrameLoop, InterruptedFrameIsNeverRetried) {
    FakePlatform p;
    RunResult interrupted;
    interrupted.kind = RunResult::Kind::signaled;
    interrupted.code = 2;
    interrupted.detail = "Interrupt";
    interrupted.stop = 2;
    p.scripts["i001"] = {{"", "", interrupted}};
    pallix::Batch b = batch_of(1, 3, 1);
    b.retries = 5;
    try {
        pallix::run_batch(b, p);
        ADD_FAILURE() << "the batch was not stopped";
    } catch (const Ended& e) {
        EXPECT_EQ(e.stop, 2);
    }
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001"}));
    EXPECT_EQ(p.err, "pallix: frame 1: command killed by signal 2 (Interrupt)\n");
}

TEST(FrameLoop, FailFastStartsNothingAfterAFailure) {
    FakePlatform p;
    p.newest_first = false;
    p.scripts["i002"] = {{"", "", exited(1)}};
    pallix::Batch b = batch_of(1, 10, 3);
    b.fail_fast = true;
    EXPECT_EQ(pallix::run_batch(b, p), 1);
    // 1, 2, 3 start; 1 ends and 4 starts; 2 fails: 3 and 4 finish, nothing more.
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001 collect", "start i002 collect",
                                                "start i003 collect", "start i004 collect"}));
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + announced("003") +
                         "i003\n" + announced("004") + "i004\n");
    EXPECT_EQ(p.err, "pallix: frame 2: command exited with status 1\npallix: 1 of 10 frames failed\n");
}

TEST(FrameLoop, StopWaitsForRunningFramesWritesThemOutThenEnds) {
    FakePlatform p;
    p.stop_after_starts = 3;
    try {
        pallix::run_batch(batch_of(1, 100, 4), p);
        ADD_FAILURE() << "the batch was not stopped";
    } catch (const Ended& e) {
        EXPECT_EQ(e.stop, 15);
    }
    EXPECT_EQ(p.log.size(), 3U);
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + "i002\n" +
                         announced("003") + "i003\n");
}

TEST(FrameLoop, StepSkipsAndDryRunDecidePerFrame) {
    FakePlatform p;
    pallix::Batch b = batch_of(2147483000, 2147483647, 1);
    b.step = 1000000000;
    EXPECT_EQ(pallix::run_batch(b, p), 0);
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i2147483000"}));

    FakePlatform q;
    q.finished["o002"] = true;
    b = batch_of(1, 4, 2);
    b.skip_existing = true;
    pallix::JobLogState done;
    done.succeeded[3] = false;
    done.succeeded[4] = true;
    b.resume = pallix::Resume::failed;
    pallix::LoopSetup setup;
    setup.done = &done;
    setup.log_name = "jobs.log";
    EXPECT_EQ(pallix::run_batch(b, q, setup), 0);
    EXPECT_EQ(q.log, (std::vector<std::string>{"start i001 collect", "start i003 collect"}));
    EXPECT_EQ(q.err,
              "pallix: 1 of 4 frames skipped (output exists)\n"
              "pallix: 1 of 4 frames skipped (done in jobs.log)\n");

    FakePlatform r;
    b = batch_of(1, 3, 4);
    b.dry_run = true;
    b.step = 2;
    EXPECT_EQ(pallix::run_batch(b, r), 0);
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.out, "cvt i001 o001\ncvt i003 o003\n");
}

TEST(FrameLoop, JobLogGetsOneRecordPerEndedFrame) {
    FakePlatform p;
    p.scripts["i002"] = {{"xy", "z", exited(5)}};
    std::vector<std::string> records;
    pallix::LoopSetup setup;
    setup.log = [&records](const std::string& record, int&) {
        records.push_back(record);
        return true;
    };
    EXPECT_EQ(pallix::run_batch(batch_of(1, 2, 2), p, setup), 1);
    ASSERT_EQ(records.size(), 2U);
    // Frame 2 ends first here; each record goes out as its frame ends.
    EXPECT_EQ(records[0].substr(0, 2), "2\t");
    EXPECT_NE(records[0].find("\t0\t3\t5\t0\tcvt i002 o002\n"), std::string::npos) << records[0];
    EXPECT_EQ(records[1].substr(0, 2), "1\t");
}

}  // namespace
