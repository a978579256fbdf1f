// The frame loop over a fake seam: which frames start and when, what is
// written out in which order, retries, fail-fast, stops, --atomic's
// renames and removals and --timeout's ends, with commands that end in
// whatever order the fake chooses, on a clock that moves only while the
// loop waits for commands that hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "atomic.h"
#include "framelist.h"
#include "joblog.h"
#include "loop.h"
#include "memory_files.h"

namespace {

using pallix::Event;
using pallix::RunResult;
using pallix::Stream;

// What a fake command does: write to stdout and stderr, then end, having
// written its output file (its input name as content) or not, taking
// some time or none; or hang until it is ended, gently (unless it ignores
// that) or for good.
struct Script {
    std::string out;
    std::string err;
    RunResult result;
    bool writes = true;
    bool hangs = false;
    bool ignores_term = false;
    double takes = 0;  // seconds the clock moves on when it ends by itself
    double until = -1;  // unless -1: hangs until the clock reaches this, then ends
};

// Commands that end in the order the test chooses, a console and files in
// memory (whose removes and renames go into `log` too), and a clock that
// stands still but while the loop waits with only commands that hang
// running.
class Fake final : public pallix::Commands,
                   public pallix::Console,
                   public pallix_test::MemoryFiles,
                   public pallix::Clock {
public:
    Fake() { journal = &log; }
    Fake(const Fake&) = delete;
    Fake& operator=(const Fake&) = delete;

    // How the command for an input name behaves; by default it prints
    // "<in>\n" and succeeds.
    std::map<std::string, std::vector<Script>> scripts;  // one per attempt
    bool newest_first = true;  // end the latest started command first
    int stop_after_starts = -1;  // ask for a stop once this many have started
    int out_of_memory_at = -1;   // the start after this many runs out of memory
    int stop = 0;
    bool out_gives_way = false;  // once a stop has come, writes to stdout give way to it

    std::vector<std::string> log;  // what happened, in order
    std::string out;               // pallix's stdout
    std::string err;               // pallix's stderr
    std::string last_words;        // what was written with write_last, on stderr
    unsigned max_running = 0;
    bool collect = false;      // as told when the commands were made
    std::vector<std::string> given;    // the output name each command was given
    std::vector<std::vector<std::pair<std::string, std::string>>> environments;  // of each start
    double now = 1.0;          // the monotonic clock
    std::vector<int> waits;    // each wait that let the clock run, in milliseconds
    bool clock_runs_idle = false;  // the clock runs in a wait with nothing running, too
    pallix::MemoryReader memory;   // the memory available, for --memfree

    int start(const pallix::Launch& launch, RunResult& failure) override {
        const std::string& in_name = launch.in_name;
        const std::string& out_name = launch.out_name;
        environments.push_back(launch.environment);
        if (stop != 0) {
            failure.kind = RunResult::Kind::not_started;
            failure.stop = stop;
            return -1;
        }
        if (next_id_ == out_of_memory_at) throw std::bad_alloc();
        const int id = next_id_++;
        log.push_back("start " + in_name + (collect ? " collect" : ""));
        given.push_back(out_name);
        Script script;
        script.out = in_name + "\n";
        auto found = scripts.find(in_name);
        if (found != scripts.end() && !found->second.empty()) {
            script = found->second.front();
            found->second.erase(found->second.begin());
        }
        running_.push_back({id, script, out_name, in_name});
        if (running_.size() > max_running) max_running = static_cast<unsigned>(running_.size());
        if (stop_after_starts >= 0 && next_id_ >= stop_after_starts) stop = 15;
        return id;
    }

    Event wait(int timeout_ms) override {
        if (stop != 0 && !stop_told_) {
            stop_told_ = true;
            Event e;
            e.kind = Event::Kind::stop;
            e.stop = stop;
            return e;
        }
        if (!pending_.empty()) {
            Event e = pending_.front();
            pending_.pop_front();
            return e;
        }
        for (auto it = running_.begin(); it != running_.end(); ++it) {
            if (it->script.until >= 0 && now >= it->script.until) {
                end_running(it, it->script.result);
                return wait(0);
            }
        }
        const auto hangs = [this](const Running& r) {
            return r.script.hangs || (r.script.until >= 0 && now < r.script.until);
        };
        if (std::all_of(running_.begin(), running_.end(), hangs) || timeout_ms == 0) {
            EXPECT_GE(timeout_ms, 0) << "waiting without end with nothing to end by itself";
            if (timeout_ms > 0 && (!running_.empty() || clock_runs_idle)) {
                now += timeout_ms / 1000.0;
                waits.push_back(timeout_ms);
            }
            return Event();
        }
        auto it = newest_first ? std::find_if_not(running_.rbegin(), running_.rend(), hangs).base() - 1
                               : std::find_if_not(running_.begin(), running_.end(), hangs);
        now += it->script.takes;
        end_running(it, it->script.result);
        return wait(0);
    }

    bool end(int id, bool force) override {
        const auto it = std::find_if(running_.begin(), running_.end(),
                                     [id](const Running& r) { return r.id == id; });
        if (it == running_.end()) return false;
        log.push_back((force ? "kill " : "end ") + it->in_name);
        if (it->script.ignores_term && !force) return true;
        RunResult killed;
        killed.kind = RunResult::Kind::signaled;
        killed.code = force ? 9 : 15;
        killed.detail = force ? "Killed" : "Terminated";
        end_running(it, killed);
        return true;
    }

    pallix::Written write(Stream stream, const std::string& data, bool, std::string&) override {
        if (out_gives_way && stop != 0 && stream == Stream::out) return pallix::Written::stopped;
        (stream == Stream::out ? out : err) += data;
        return pallix::Written::ok;
    }
    void write_last(Stream stream, const std::string& data) override {
        EXPECT_EQ(stream, Stream::err);
        last_words += data;
    }
    int terminal_width() override { return 0; }
    bool shares_terminal() override { return false; }
    bool out_is_terminal() override { return false; }

    double monotonic_seconds() override { return now; }
    double epoch_seconds() override { return 1700000000.0; }

    // Runs `batch` as pallix would, collecting output when it runs frames
    // side by side.
    pallix::Outcome run(const pallix::Batch& batch, pallix::JobLog* joblog = nullptr) {
        collect = batch.jobs > 1;
        pallix::Seam seam{*this, *this, *this, *this, joblog};
        seam.memory = memory;
        return pallix::run_batch(batch, seam);
    }

private:
    struct Running {
        int id;
        Script script;
        std::string out_name;
        std::string in_name;
    };

    // The command `it` ends with `result` (a copy: it may be the command's
    // own, which ending it frees), after what it writes.
    void end_running(std::deque<Running>::iterator it, RunResult result) {
        const int id = it->id;
        const Script script = it->script;
        if (script.writes) MemoryFiles::write(it->out_name, it->script.out);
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
        e.result = result;
        pending_.push_back(e);
    }

    int next_id_ = 0;
    bool stop_told_ = false;
    std::deque<Running> running_;
    std::deque<Event> pending_;
};

pallix::Batch batch_of(std::int32_t first, std::int32_t last, unsigned jobs,
                       std::int32_t step = 1) {
    pallix::Batch b;
    b.command = "cvt";
    b.in_key = "i";
    b.out_key = "o";
    b.frames = pallix::FrameSet::range(first, last, step);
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

RunResult terminated() {
    RunResult r;
    r.kind = RunResult::Kind::signaled;
    r.code = 15;
    r.detail = "Terminated";
    r.stop = 15;
    return r;
}

// The last line of `text`.
std::string last_line(const std::string& text) {
    const std::size_t start = text.rfind('\n', text.size() - 2);
    return start == std::string::npos ? text : text.substr(start + 1);
}

TEST(FrameLoop, OutputComesOutInFrameOrderWhateverOrderFramesEnd) {
    for (const unsigned jobs : {1U, 2U, 4U, 16U}) {
        SCOPED_TRACE(jobs);
        Fake p;
        p.scripts["i002"] = {{"two\n", "warn two\n", exited(3)}};
        const int status = p.run(batch_of(1, 5, jobs)).status;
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
                  "pallix: 1 of 5 frames failed: 2\n");
        EXPECT_EQ(p.log.front(), jobs > 1 ? "start i001 collect" : "start i001");
    }
}

TEST(FrameLoop, LargeOutputOfAWaitingFrameSpillsToASpool) {
    Fake p;
    const std::string big(100000, 'x');
    p.scripts["i002"] = {{big, big, exited(0)}};
    p.newest_first = true;
    EXPECT_EQ(p.run(batch_of(1, 2, 2)).status, 0);
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + big);
    EXPECT_EQ(p.err, big);
    EXPECT_EQ(p.temps.size(), 2U);  // stdout and stderr of frame 2, held while frame 1 ran
}

TEST(FrameLoop, RetriesUntilSuccessAndReportsEachAttempt) {
    Fake p;
    p.scripts["i002"] = {{"a\n", "", exited(3)}, {"b\n", "", exited(4)}, {"c\n", "", exited(0)}};
    pallix::Batch b = batch_of(1, 3, 1);
    b.retries = 2;
    EXPECT_EQ(p.run(b).status, 0);
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + "a\nb\nc\n" +
                         announced("003") + "i003\n");
    EXPECT_EQ(p.err,
              "pallix: frame 2: command exited with status 3; retrying (1 of 2)\n"
              "pallix: frame 2: command exited with status 4; retrying (2 of 2)\n");

    Fake q;
    q.scripts["i001"] = {{"", "", exited(3)}, {"", "", exited(3)}};
    b = batch_of(1, 1, 4);
    b.retries = 1;
    EXPECT_EQ(q.run(b).status, 1);
    EXPECT_EQ(q.err,
              "pallix: frame 1: command exited with status 3; retrying (1 of 1)\n"
              "pallix: frame 1: command exited with status 3\n"
              "pallix: 1 of 1 frames failed: 1\n");
}

TEST(FrameLoop, InterruptedFrameIsNeverRetried) {
    Fake p;
    RunResult interrupted;
    interrupted.kind = RunResult::Kind::signaled;
    interrupted.code = 2;
    interrupted.detail = "Interrupt";
    interrupted.stop = 2;
    p.scripts["i001"] = {{"", "", interrupted}};
    pallix::Batch b = batch_of(1, 3, 1);
    b.retries = 5;
    EXPECT_EQ(p.run(b).stop, 2);
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001"}));
    EXPECT_EQ(p.err,
              "pallix: frame 1: stopped\n"
              "pallix: stopped; 3 frames not done: 1-3\n");
}

TEST(FrameLoop, FailFastStartsNothingAfterAFailure) {
    Fake p;
    p.newest_first = false;
    p.scripts["i002"] = {{"", "", exited(1)}};
    pallix::Batch b = batch_of(1, 10, 3);
    b.fail_fast = true;
    EXPECT_EQ(p.run(b).status, 1);
    // 1, 2, 3 start; 1 ends and 4 starts; 2 fails: 3 and 4 finish, nothing more.
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001 collect", "start i002 collect",
                                                "start i003 collect", "start i004 collect"}));
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + announced("003") +
                         "i003\n" + announced("004") + "i004\n");
    EXPECT_EQ(p.err,
              "pallix: frame 2: command exited with status 1\n"
              "pallix: 1 of 10 frames failed: 2\n"
              "pallix: 6 of 10 frames not run (--fail-fast): 5-10\n");
}

TEST(FrameLoop, StopWaitsForRunningFramesWritesThemOutThenEnds) {
    Fake p;
    p.stop_after_starts = 3;
    EXPECT_EQ(p.run(batch_of(1, 100, 4)).stop, 15);
    EXPECT_EQ(p.log.size(), 3U);
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + "i002\n" +
                         announced("003") + "i003\n");
    EXPECT_EQ(p.err, "pallix: stopped; 97 frames not done: 4-100\n");
    EXPECT_EQ(p.last_words, "");
}

TEST(FrameLoop, StepSkipsAndDryRunDecidePerFrame) {
    Fake p;
    pallix::Batch b = batch_of(2147483000, 2147483647, 1, 1000000000);
    EXPECT_EQ(p.run(b).status, 0);
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i2147483000"}));

    Fake q;
    q.finished.insert("o002");
    b = batch_of(1, 4, 2);
    b.skip_existing = true;
    b.resume = pallix::Resume::failed;
    q.texts["jobs.log"] = pallix::joblog_header() +
                          "3\t:\t1.000\t     1.000\t0\t0\t1\t0\tcvt i003 o003\n"
                          "4\t:\t1.000\t     1.000\t0\t0\t0\t0\tcvt i004 o004\n";
    std::string why;
    auto joblog = pallix::JobLog::open(q, "jobs.log", b.resume, false, why);
    ASSERT_TRUE(joblog) << why;
    EXPECT_EQ(q.run(b, joblog.get()).status, 0);
    EXPECT_EQ(q.log, (std::vector<std::string>{"start i001 collect", "start i003 collect"}));
    EXPECT_EQ(q.err,
              "pallix: 1 of 4 frames skipped (output exists): 2\n"
              "pallix: 1 of 4 frames skipped (done in jobs.log): 4\n");

    Fake r;
    b = batch_of(1, 3, 4, 2);
    b.dry_run = true;
    EXPECT_EQ(r.run(b).status, 0);
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.out, "cvt i001 o001\ncvt i003 o003\n");
}

TEST(FrameLoop, JobLogGetsOneRecordPerEndedFrame) {
    Fake p;
    p.scripts["i002"] = {{"xy", "z", exited(5)}};
    std::string why;
    auto joblog = pallix::JobLog::open(p, "jobs.log", pallix::Resume::none, true, why);
    ASSERT_TRUE(joblog) << why;
    EXPECT_EQ(p.run(batch_of(1, 2, 2), joblog.get()).status, 1);
    ASSERT_EQ(p.appended.size(), 3U);
    EXPECT_EQ(p.appended[0], pallix::joblog_header());
    const std::vector<std::string> records(p.appended.begin() + 1, p.appended.end());
    // Frame 2 ends first here; each record goes out as its frame ends.
    EXPECT_EQ(records[0].substr(0, 2), "2\t");
    EXPECT_NE(records[0].find("\t0\t3\t5\t0\tcvt i002 o002\n"), std::string::npos) << records[0];
    EXPECT_EQ(records[1].substr(0, 2), "1\t");
}

TEST(FrameLoop, FailedFramesAreNamedInFrameOrderWhateverOrderTheyEnd) {
    for (const unsigned jobs : {1U, 4U, 16U}) {
        SCOPED_TRACE(jobs);
        Fake p;
        for (const char* in : {"i007", "i012", "i013", "i014"}) {
            p.scripts[in] = {{"", "", exited(1)}};
        }
        EXPECT_EQ(p.run(batch_of(1, 20, jobs)).status, 1);
        EXPECT_EQ(last_line(p.err), "pallix: 4 of 20 frames failed: 7,12-14\n");
    }
}

TEST(FrameLoop, RunningOutOfMemoryEndsTheRunningCommandsAndSaysSo) {
    // Frame 1 has ended; 2 to 4 run when the fifth start finds no memory.
    Fake p;
    for (const char* in : {"i002", "i003", "i004"}) {
        Script hangs;
        hangs.hangs = true;
        p.scripts[in] = {hangs};
    }
    p.newest_first = false;
    p.out_of_memory_at = 4;
    std::string why;
    auto joblog = pallix::JobLog::open(p, "jobs.log", pallix::Resume::none, true, why);
    ASSERT_TRUE(joblog) << why;
    const pallix::Outcome outcome = p.run(batch_of(1, 10, 4), joblog.get());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.stop, 0);
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001 collect", "start i002 collect",
                                                "start i003 collect", "start i004 collect",
                                                "kill i002", "kill i003", "kill i004"}));
    EXPECT_EQ(last_line(p.err), "pallix: out of memory\n");
    // Only the frame that ended by itself has a record.
    ASSERT_EQ(p.appended.size(), 2U);
    EXPECT_EQ(p.appended[1].substr(0, 2), "1\t");
}

TEST(FrameLoop, AStoppedBatchNamesEveryFrameNotDone) {
    // Frame 5 fails, frame 7 is cut off by the stop, and from 9 on nothing runs.
    Fake p;
    p.scripts["i005"] = {{"", "", exited(3)}};
    p.scripts["i007"] = {{"", "", terminated()}};
    pallix::Batch b = batch_of(1, 99, 1, 2);
    EXPECT_EQ(p.run(b).stop, 15);
    EXPECT_EQ(p.log.size(), 4U);
    EXPECT_EQ(p.err,
              "pallix: frame 5: command exited with status 3\n"
              "pallix: frame 7: stopped\n"
              "pallix: stopped; 48 frames not done: 5-99x2\n");

    // Frames skipped, or not reached but done in the job log, are done.
    Fake q;
    q.stop_after_starts = 3;
    q.finished.insert("o002");
    std::string& log = q.texts["jobs.log"];
    log = pallix::joblog_header();
    for (int f = 50; f <= 60; ++f) {
        const std::string n = std::to_string(f);
        log += n + "\t:\t1.000\t     1.000\t0\t0\t0\t0\tcvt i0" + n + " o0" + n + "\n";
    }
    b = batch_of(1, 100, 1);
    b.skip_existing = true;
    b.resume = pallix::Resume::all;
    std::string why;
    auto joblog = pallix::JobLog::open(q, "jobs.log", b.resume, true, why);
    ASSERT_TRUE(joblog) << why;
    EXPECT_EQ(q.run(b, joblog.get()).stop, 15);
    EXPECT_EQ(q.log, (std::vector<std::string>{"start i001", "start i003", "start i004"}));
    EXPECT_EQ(q.err,
              "pallix: 1 of 100 frames skipped (output exists): 2\n"
              "pallix: stopped; 85 frames not done: 5-49,61-100\n");

    // A dry run cut short (as by `| head`) leaves nothing undone: no line.
    Fake r;
    r.stop = 2;
    b = batch_of(1, 1000, 1);
    b.dry_run = true;
    EXPECT_EQ(r.run(b).stop, 2);
    EXPECT_EQ(r.err, "");
}

TEST(FrameLoop, AStopThatGaveUpTheOutputTriesItsSummaryOnceWithoutWaiting) {
    Fake p;
    p.stop_after_starts = 2;
    p.out_gives_way = true;
    EXPECT_EQ(p.run(batch_of(1, 10, 4)).stop, 15);
    EXPECT_EQ(p.out, announced("001"));  // frame 1's own output gave way to the stop
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.last_words, "pallix: stopped; 8 frames not done: 3-10\n");
}

TEST(FrameLoop, ALongListShowsItsStartAndSaysWhereTheRestAre) {
    // Every frame divisible by 3 or 7 fails.
    const auto fails = [](int f) { return f % 3 == 0 || f % 7 == 0; };
    pallix::FrameList failed;
    for (int f = 1; f <= 1000; ++f) {
        if (fails(f)) failed.add(f);
    }
    ASSERT_TRUE(failed.cut());
    const std::string line = "pallix: " + std::to_string(failed.count()) +
                             " of 1000 frames failed: " + failed.text();
    for (const bool with_log : {false, true}) {
        SCOPED_TRACE(with_log);
        Fake p;
        for (int f = 1; f <= 1000; ++f) {
            char in[8];
            std::snprintf(in, sizeof in, "i%03d", f);
            if (fails(f)) p.scripts[in] = {{"", "", exited(1)}};
        }
        std::string why;
        auto joblog = pallix::JobLog::open(p, "jobs.log", pallix::Resume::none, true, why);
        ASSERT_TRUE(joblog) << why;
        EXPECT_EQ(p.run(batch_of(1, 1000, 4), with_log ? joblog.get() : nullptr).status, 1);
        EXPECT_EQ(last_line(p.err), line + (with_log ? " (all in jobs.log)\n" : "\n"));
    }

    // Stopped after frame 500: the frames not done are named up to the
    // limit, and a run with --resume-failed runs them all.
    Fake q;
    q.stop_after_starts = 500;
    pallix::FrameList not_done;
    for (int f = 1; f <= 1000; ++f) {
        char in[8];
        std::snprintf(in, sizeof in, "i%03d", f);
        if (f <= 500 && fails(f)) {
            q.scripts[in] = {{"", "", exited(1)}};
            not_done.add(f);
        }
    }
    not_done.add_stretch(501, 1000, 1);
    std::string why;
    auto joblog = pallix::JobLog::open(q, "jobs.log", pallix::Resume::none, true, why);
    ASSERT_TRUE(joblog) << why;
    EXPECT_EQ(q.run(batch_of(1, 1000, 1), joblog.get()).stop, 15);
    EXPECT_EQ(last_line(q.err), "pallix: stopped; " + std::to_string(not_done.count()) +
                                    " frames not done: " + not_done.text() +
                                    " (--resume-failed with jobs.log runs them all)\n");
}

}  // namespace

namespace {

// The foreseeable names the fake's random numbers give (memory_files.h):
// the batch's mark, then each temporary's own, in the order drawn.
const std::string mark = "01234567";
const std::string claim = ".pallix-01234567.lock";
const char* const own_marks[] = {"89abcd", "efghij", "klmnop", "qrstuv"};

// The name of the k-th temporary drawn, for output o<n>.
std::string temp_of(const std::string& n, int k) {
    return ".o" + n + ".pallix-" + mark + "-" + own_marks[k];
}

std::string announced_temporary(const std::string& n, int k) {
    return "\n  Input file  = i" + n + "\n\n File to be written = " + temp_of(n, k) + " \n";
}

// The job log as the appends left it.
std::string appended_log(const Fake& p) {
    std::string all;
    for (const std::string& data : p.appended) all += data;
    return all;
}

pallix::Batch atomic_batch(std::int32_t first, std::int32_t last, unsigned jobs) {
    pallix::Batch b = batch_of(first, last, jobs);
    b.atomic = true;
    return b;
}

TEST(AtomicFrameLoop, TemporaryMadeByPallixRenamedOnSuccessAndRemovedOnFailure) {
    for (const unsigned jobs : {1U, 3U}) {
        SCOPED_TRACE(jobs);
        Fake p;
        // An older output, and a temporary an earlier version left.
        p.texts = {{"o001", "old"}, {".o003.pallix-tmp", "stale"}};
        p.scripts["i002"] = {{"two\n", "", exited(3)}};
        std::string why;
        auto joblog = pallix::JobLog::open(p, "jobs.log", pallix::Resume::none, true, why);
        ASSERT_TRUE(joblog) << why;
        EXPECT_EQ(p.run(atomic_batch(1, 3, jobs), joblog.get()).status, 1);
        EXPECT_EQ(p.texts, (std::map<std::string, std::string>{{"jobs.log", appended_log(p)},
                                                                 {"o001", "i001\n"},
                                                                 {"o003", "i003\n"}}));
        EXPECT_EQ(p.given, (std::vector<std::string>{temp_of("001", 0), temp_of("002", 1),
                                                      temp_of("003", 2)}));
        EXPECT_EQ(p.out, announced_temporary("001", 0) + "i001\n" +
                             announced_temporary("002", 1) + "two\n" +
                             announced_temporary("003", 2) + "i003\n");
        EXPECT_EQ(p.err, "pallix: frame 2: command exited with status 3\n"
                         "pallix: 1 of 3 frames failed: 2\n");
        // The job log shows the line with the real name, as a user would rerun it.
        ASSERT_EQ(p.appended.size(), 4U);
        std::string commands;
        for (std::size_t i = 1; i < p.appended.size(); ++i) {
            commands += p.appended[i].substr(p.appended[i].rfind('\t') + 1);
        }
        EXPECT_EQ(commands, jobs == 1 ? "cvt i001 o001\ncvt i002 o002\ncvt i003 o003\n"
                                      : "cvt i003 o003\ncvt i002 o002\ncvt i001 o001\n");
        // The directory is claimed before the first temporary is made there,
        // and let go once the batch has ended; each temporary is made before
        // its command starts.
        if (jobs == 1) {
            EXPECT_EQ(p.log, (std::vector<std::string>{
                                 "remove .o003.pallix-tmp", "claim " + claim,
                                 "make " + temp_of("001", 0), "start i001",
                                 "rename " + temp_of("001", 0) + " o001",
                                 "make " + temp_of("002", 1), "start i002",
                                 "remove " + temp_of("002", 1), "make " + temp_of("003", 2),
                                 "start i003", "rename " + temp_of("003", 2) + " o003",
                                 "let go " + claim}));
        } else {
            EXPECT_EQ(std::vector<std::string>(p.log.begin(), p.log.begin() + 8),
                      (std::vector<std::string>{"remove .o003.pallix-tmp", "claim " + claim,
                                                "make " + temp_of("001", 0),
                                                "start i001 collect", "make " + temp_of("002", 1),
                                                "start i002 collect", "make " + temp_of("003", 2),
                                                "start i003 collect"}));
            EXPECT_EQ(p.log.back(), "let go " + claim);
        }
    }
}

TEST(AtomicFrameLoop, OutputNotPutInPlaceIsAFailedFrameWithTheReason) {
    Fake p;
    p.scripts["i001"] = {{"", "", exited(0), false}};  // succeeds, writes nothing
    p.refuse = {{"o002", "Is a directory"}, {temp_of("003", 2), "Permission denied"}};
    std::string why;
    auto joblog = pallix::JobLog::open(p, "jobs.log", pallix::Resume::none, true, why);
    ASSERT_TRUE(joblog) << why;
    EXPECT_EQ(p.run(atomic_batch(1, 3, 1), joblog.get()).status, 1);
    EXPECT_EQ(p.err, "pallix: frame 1: the command wrote no " + temp_of("001", 0) +
                         "\n"
                         "pallix: frame 2: cannot rename " +
                         temp_of("002", 1) +
                         " to o002: Is a directory\n"
                         "pallix: frame 3: cannot make " +
                         temp_of("003", 2) +
                         ": Permission denied\n"
                         "pallix: 3 of 3 frames failed: 1-3\n");
    // Neither the untouched empty file nor the one not renamed is left.
    EXPECT_EQ(p.texts, (std::map<std::string, std::string>{{"jobs.log", appended_log(p)}}));
    EXPECT_EQ(p.given, (std::vector<std::string>{temp_of("001", 0), temp_of("002", 1)}));
    // Failed frames in the log, so that --resume-failed runs them again.
    ASSERT_EQ(p.appended.size(), 4U);
    for (std::size_t i = 1; i < p.appended.size(); ++i) {
        EXPECT_NE(p.appended[i].find("\t-1\t0\tcvt i00"), std::string::npos) << p.appended[i];
    }
}

TEST(AtomicFrameLoop, WhatIsNotAFileOfTheUsersIsNeitherRenamedNorFollowed) {
    const struct {
        pallix::Found found;
        std::string why;
    } cases[] = {
        {pallix::Found::link, "not renaming " + temp_of("001", 0) + " to o001: it is a link"},
        {pallix::Found::not_regular,
         "not renaming " + temp_of("001", 0) + " to o001: it is not a regular file"},
        {pallix::Found::other_owner,
         "not renaming " + temp_of("001", 0) + " to o001: another user owns it"},
        {pallix::Found::unknown,
         "cannot look at " + temp_of("001", 0) + ": Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Fake p;
        p.found[temp_of("001", 0)] = c.found;
        EXPECT_EQ(p.run(atomic_batch(1, 1, 1)).status, 1);
        EXPECT_EQ(p.err, "pallix: frame 1: " + c.why + "\npallix: 1 of 1 frames failed: 1\n");
        EXPECT_TRUE(p.texts.empty());
        EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "rename " + temp_of("001", 0) + " o001"),
                  0);
    }
}

TEST(AtomicFrameLoop, EveryAttemptWritesATemporaryMadeForIt) {
    Fake p;
    p.scripts["i001"] = {{"a\n", "", exited(3)},
                         {"b\n", "", exited(0), false},
                         {"c\n", "", exited(0)}};
    pallix::Batch b = atomic_batch(1, 1, 1);
    b.retries = 2;
    EXPECT_EQ(p.run(b).status, 0);
    EXPECT_EQ(p.err, "pallix: frame 1: command exited with status 3; retrying (1 of 2)\n"
                     "pallix: frame 1: the command wrote no " +
                         temp_of("001", 0) + "; retrying (2 of 2)\n");
    const std::string t = temp_of("001", 0);
    EXPECT_EQ(p.log, (std::vector<std::string>{"claim " + claim, "make " + t, "start i001",
                                               "remove " + t, "make " + t, "start i001",
                                               "remove " + t, "make " + t, "start i001",
                                               "rename " + t + " o001", "let go " + claim}));
    EXPECT_EQ(p.texts, (std::map<std::string, std::string>{{"o001", "c\n"}}));
}

TEST(AtomicFrameLoop, ANameThatSomethingHasIsGivenUpForANewOne) {
    Fake p;
    // Planted at the names drawn, as a link would be.
    p.texts = {{temp_of("001", 0), "planted"}, {temp_of("001", 1), "planted"}};
    EXPECT_EQ(p.run(atomic_batch(1, 1, 1)).status, 0);
    EXPECT_EQ(p.given, std::vector<std::string>{temp_of("001", 2)});
    EXPECT_EQ(p.texts, (std::map<std::string, std::string>{{temp_of("001", 0), "planted"},
                                                             {temp_of("001", 1), "planted"},
                                                             {"o001", "i001\n"}}));
    EXPECT_EQ(p.err, "");
}

TEST(AtomicFrameLoop, ANameTooLongOrNoneDrawnFailsTheFrameWithTheReason) {
    Fake p;
    p.name_limits[""] = 27;  // .o001.pallix-01234567-89abcd is 28
    EXPECT_EQ(p.run(atomic_batch(1, 1, 1)).status, 1);
    EXPECT_EQ(p.err, "pallix: frame 1: the temporary name " + temp_of("001", 0) +
                         " is 28 bytes long, 1 more than the 27 a name can have in .\n"
                         "pallix: 1 of 1 frames failed: 1\n");
    EXPECT_TRUE(p.given.empty());
    EXPECT_TRUE(p.texts.empty());

    Fake q;
    q.no_random = true;
    EXPECT_EQ(q.run(atomic_batch(1, 1, 1)).status, 1);
    EXPECT_EQ(q.err, "pallix: frame 1: cannot draw a name for o001's temporary: No random numbers\n"
                     "pallix: 1 of 1 frames failed: 1\n");
    EXPECT_TRUE(q.given.empty());

    Fake r;
    r.refuse[claim] = "Read-only file system";
    EXPECT_EQ(r.run(atomic_batch(1, 1, 1)).status, 1);
    EXPECT_EQ(r.err, "pallix: frame 1: cannot make " + claim +
                         ", the mark of this batch's temporaries there: Read-only file system\n"
                         "pallix: 1 of 1 frames failed: 1\n");
    EXPECT_TRUE(r.given.empty());
}

TEST(AtomicFrameLoop, TooLongNamesAreToldBeforeAnythingRuns) {
    Fake p;
    pallix::Batch b = atomic_batch(-100, 300, 1);
    EXPECT_EQ(pallix::temporary_names_refusal(b, p), "");
    p.name_limits[""] = 28;  // .o-100.pallix-xxxxxxxx-xxxxxx is 29, .o300... 28
    EXPECT_EQ(pallix::temporary_names_refusal(b, p),
              "--atomic: the temporary name of o-100 is 29 bytes long, 1 more than the 28 a name "
              "can have in .; the output names must be 1 shorter");
    b.frames = pallix::FrameSet::range(1, 300, 1);
    EXPECT_EQ(pallix::temporary_names_refusal(b, p), "");
    b.out_key = "small/o";
    p.name_limits["small/"] = 20;
    EXPECT_EQ(pallix::temporary_names_refusal(b, p),
              "--atomic: the temporary name of small/o001 is 28 bytes long, 8 more than the 20 a "
              "name can have in small/; the output names must be 8 shorter");
    // Nothing is written under a temporary in a dry run.
    b.dry_run = true;
    EXPECT_EQ(pallix::temporary_names_refusal(b, p), "");
}

TEST(AtomicFrameLoop, LeftoversOfEndedBatchesGoAndThoseOfRunningOnesStay) {
    for (const bool skipped : {false, true}) {
        SCOPED_TRACE(skipped ? "every frame skipped" : "every frame run");
        Fake p;
        const std::string ended = "d/.o002.pallix-aaaaaaaa-000000";
        const std::string ended_claim = "d/.pallix-aaaaaaaa.lock";
        const std::string running = "d/.o002.pallix-bbbbbbbb-000000";
        const std::string running_claim = "d/.pallix-bbbbbbbb.lock";
        const std::string untold = "d/.o001.pallix-cccccccc-000000";
        const std::string unclaimed = "d/.o003.pallix-dddddddd-000000";  // its claim's file gone
        const std::string fixed = "d/.o001.pallix-tmp";                  // of an earlier version
        const std::string not_of_the_set = "d/.o009.pallix-aaaaaaaa-000000";
        const std::string other_output = "d/.x001.pallix-aaaaaaaa-000000";
        p.texts = {{ended, "cut"},          {ended_claim, ""},    {running, "half"},
                   {running_claim, ""},     {untold, "?"},        {"d/.pallix-cccccccc.lock", ""},
                   {unclaimed, "cut"},      {fixed, "cut"},       {not_of_the_set, "cut"},
                   {other_output, "cut"},   {"d/o002", "done"}};
        p.claims = {{ended_claim, pallix::Claimed::free},
                    {running_claim, pallix::Claimed::held},
                    {"d/.pallix-cccccccc.lock", pallix::Claimed::unknown}};
        p.refuse[unclaimed] = "Operation not permitted";
        pallix::Batch b = atomic_batch(1, 3, 2);
        b.out_key = "d/o";
        if (skipped) {
            b.skip_existing = true;
            p.finished = {"d/o001", "d/o002", "d/o003"};
        }
        p.run(b);
        EXPECT_EQ(p.texts.count(ended) + p.texts.count(ended_claim) + p.texts.count(fixed), 0U);
        for (const std::string& kept : {running, running_claim, untold, unclaimed, not_of_the_set,
                                        other_output}) {
            EXPECT_EQ(p.texts.count(kept), 1U) << kept;
        }
        EXPECT_EQ(p.err.substr(0, p.err.find('\n') + 1),
                  "pallix: cannot remove " + unclaimed +
                      ", left by a batch that has ended: Operation not permitted\n");
        // The directory is looked at once, before the first frame.
        EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "remove " + ended), 1);
        EXPECT_EQ(p.log.front(), "remove " + fixed);
        EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "remove claim " + running_claim), 1);
    }

    // A dry run runs nothing, and touches nothing.
    Fake q;
    q.texts = {{".o001.pallix-aaaaaaaa-000000", "cut"}};
    pallix::Batch b = atomic_batch(1, 2, 2);
    b.dry_run = true;
    EXPECT_EQ(q.run(b).status, 0);
    EXPECT_EQ(q.out, "cvt i001 o001\ncvt i002 o002\n");
    EXPECT_TRUE(q.log.empty());
    EXPECT_EQ(q.texts.size(), 1U);
}

TEST(AtomicFrameLoop, StoppedFramesLeaveNoTemporary) {
    Fake p;
    p.stop_after_starts = 2;
    RunResult terminated;
    terminated.kind = RunResult::Kind::signaled;
    terminated.code = 15;
    terminated.detail = "Terminated";
    p.scripts["i002"] = {{"", "", terminated}};  // a part written, then killed by the stop
    EXPECT_EQ(p.run(atomic_batch(1, 100, 4)).stop, 15);
    EXPECT_EQ(p.texts, (std::map<std::string, std::string>{{"o001", "i001\n"}}));

    // A command the stop came upon that still reports success (as one ended
    // by Ctrl-C may on Windows) does not have its output taken.
    Fake w;
    RunResult cut_off;
    cut_off.stop = 2;
    w.scripts["i001"] = {{"", "", cut_off}};
    EXPECT_EQ(w.run(atomic_batch(1, 3, 1)).stop, 2);
    EXPECT_TRUE(w.texts.empty());

    // A temporary made for a command that a stop kept from starting.
    Fake s;
    s.stop = 15;
    EXPECT_EQ(s.run(atomic_batch(1, 3, 1)).stop, 15);
    EXPECT_TRUE(s.texts.empty());
}

}  // namespace

namespace {

Script hanging(bool ignores_term = false) {
    Script s;
    s.hangs = true;
    s.ignores_term = ignores_term;
    return s;
}

pallix::Batch timed_batch(std::int32_t first, std::int32_t last, unsigned jobs) {
    pallix::Batch b = batch_of(first, last, jobs);
    b.timeout = 90;
    b.timeout_text = "90 s";
    return b;
}

// The records the job log was given after its header, each from its
// JobRuntime on.
std::vector<std::string> records_from_runtime(const Fake& p) {
    std::vector<std::string> tails;
    for (std::size_t i = 1; i < p.appended.size(); ++i) {
        const std::string& r = p.appended[i];
        std::size_t at = 0;
        for (int tab = 0; tab < 3; ++tab) at = r.find('\t', at) + 1;
        tails.push_back(r.substr(at));
    }
    return tails;
}

TEST(TimeoutFrameLoop, ACommandPastItsTimeIsEndedAndItsFrameFails) {
    Fake p;
    p.scripts["i002"] = {hanging()};
    std::string why;
    auto joblog = pallix::JobLog::open(p, "jobs.log", pallix::Resume::none, true, why);
    ASSERT_TRUE(joblog) << why;
    EXPECT_EQ(p.run(timed_batch(1, 3, 1), joblog.get()).status, 1);
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001", "start i002", "end i002",
                                                "start i003"}));
    EXPECT_EQ(p.waits, (std::vector<int>{90000}));
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + announced("003") +
                         "i003\n");
    EXPECT_EQ(p.err, "pallix: frame 2: timed out after 90 s\npallix: 1 of 3 frames failed: 2\n");
    // Recorded as killed by the signal that ended it, after the time it ran.
    EXPECT_EQ(records_from_runtime(p),
              (std::vector<std::string>{"     0.000\t0\t5\t0\t0\tcvt i001 o001\n",
                                        "    90.000\t0\t0\t0\t15\tcvt i002 o002\n",
                                        "     0.000\t0\t5\t0\t0\tcvt i003 o003\n"}));
}

TEST(TimeoutFrameLoop, ACommandThatIgnoresTheGentleEndIsEndedForGoodAfterTheGrace) {
    Fake p;
    p.scripts["i001"] = {hanging(true)};
    std::string why;
    auto joblog = pallix::JobLog::open(p, "jobs.log", pallix::Resume::none, true, why);
    ASSERT_TRUE(joblog) << why;
    EXPECT_EQ(p.run(timed_batch(1, 1, 1), joblog.get()).status, 1);
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001", "end i001", "kill i001"}));
    EXPECT_EQ(p.waits, (std::vector<int>{90000, 2000}));
    EXPECT_EQ(p.err, "pallix: frame 1: timed out after 90 s\npallix: 1 of 1 frames failed: 1\n");
    EXPECT_EQ(records_from_runtime(p),
              (std::vector<std::string>{"    92.000\t0\t0\t0\t9\tcvt i001 o001\n"}));

    // After a stop too, the time limit holds (when it comes before the
    // stop's own end for good): the frame is ended, and not recorded,
    // since the stop cut it off.
    Fake q;
    q.scripts["i001"] = {hanging(true)};
    q.stop_after_starts = 1;
    auto stopped_log = pallix::JobLog::open(q, "jobs.log", pallix::Resume::none, true, why);
    ASSERT_TRUE(stopped_log) << why;
    pallix::Batch long_grace = timed_batch(1, 5, 1);
    long_grace.kill_after = 100;
    EXPECT_EQ(q.run(long_grace, stopped_log.get()).stop, 15);
    EXPECT_EQ(q.waits, (std::vector<int>{90000, 10000}));
    EXPECT_EQ(q.log, (std::vector<std::string>{"start i001", "end i001", "kill i001"}));
    EXPECT_EQ(q.err, "pallix: frame 1: timed out after 90 s\n"
                     "pallix: stopped; 5 frames not done: 1-5\n");
    EXPECT_EQ(q.appended.size(), 1U);  // the header alone
}

TEST(TimeoutFrameLoop, EveryRetryHasTheWholeTimeAgain) {
    Fake p;
    p.scripts["i001"] = {hanging(), hanging(), {"ok\n", "", exited(0)}};
    pallix::Batch b = timed_batch(1, 1, 1);
    b.retries = 2;
    EXPECT_EQ(p.run(b).status, 0);
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001", "end i001", "start i001",
                                                "end i001", "start i001"}));
    EXPECT_EQ(p.waits, (std::vector<int>{90000, 90000}));
    EXPECT_EQ(p.err,
              "pallix: frame 1: timed out after 90 s; retrying (1 of 2)\n"
              "pallix: frame 1: timed out after 90 s; retrying (2 of 2)\n");
    EXPECT_EQ(p.out, announced("001") + "ok\n");
    ASSERT_EQ(p.environments.size(), 3U);
    EXPECT_NE(std::find(p.environments[2].begin(), p.environments[2].end(),
                        std::pair<std::string, std::string>{"PALLIX_ATTEMPT", "3"}),
              p.environments[2].end());
}

TEST(TimeoutFrameLoop, SideBySideEachCommandHasItsTimeFromItsOwnStart) {
    Fake p;
    p.newest_first = false;
    p.scripts["i001"] = {hanging()};
    p.scripts["i002"] = {hanging()};
    p.scripts["i003"] = {hanging()};
    EXPECT_EQ(p.run(timed_batch(1, 4, 2)).status, 1);
    // 1 and 2 start together and are ended together; 3 starts then, and
    // has its 90 s from there while 4 comes and goes.
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001 collect", "start i002 collect",
                                                "end i001", "end i002", "start i003 collect",
                                                "start i004 collect", "end i003"}));
    EXPECT_EQ(p.waits, (std::vector<int>{90000, 90000}));
    EXPECT_EQ(p.out, announced("001") + announced("002") + announced("003") + announced("004") +
                         "i004\n");
    EXPECT_EQ(p.err,
              "pallix: frame 1: timed out after 90 s\npallix: frame 2: timed out after 90 s\n"
              "pallix: frame 3: timed out after 90 s\npallix: 3 of 4 frames failed: 1-3\n");
}

// A command that succeeds after `seconds`.
Script taking(double seconds) {
    Script s;
    s.takes = seconds;
    return s;
}

TEST(TimeoutFrameLoop, ShareOfTheMedianRuntimeLimitsFramesOnceThreeAreDone) {
    // Three frames done take 2, 4 and 3 s: from then on a frame has 300% of
    // their median, 9 s, and of a time also given, the smaller.
    const struct {
        double timeout;
        const char* timeout_text;
        int wait;
        const char* timed_out;
    } cases[] = {
        {0, "", 9000, "timed out after 9 s (300% of the median 3 s)"},
        {20, "20 s", 9000, "timed out after 9 s (300% of the median 3 s)"},
        {5, "5 s", 5000, "timed out after 5 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout_text);
        Fake p;
        p.scripts["i001"] = {taking(2)};
        p.scripts["i002"] = {taking(4)};
        p.scripts["i003"] = {taking(3)};
        p.scripts["i004"] = {hanging()};
        pallix::Batch b = batch_of(1, 5, 1);
        b.timeout = c.timeout;
        b.timeout_text = c.timeout_text;
        b.timeout_percent = 300;
        b.timeout_percent_text = "300%";
        EXPECT_EQ(p.run(b).status, 1);
        EXPECT_EQ(p.waits, (std::vector<int>{c.wait}));
        EXPECT_EQ(p.log, (std::vector<std::string>{"start i001", "start i002", "start i003",
                                                    "start i004", "end i004", "start i005"}));
        EXPECT_EQ(p.err, std::string("pallix: --timeout 300%: from now on a frame ends once its "
                                     "command has run 3 times the median runtime of the frames "
                                     "done, 3 s so far\npallix: frame 4: ") +
                             c.timed_out + "\npallix: 1 of 5 frames failed: 4\n");
    }
}

TEST(TimeoutFrameLoop, ACommandSilentForTheIdleTimeIsEnded) {
    Fake p;
    p.scripts["i001"] = {hanging(true)};
    pallix::Batch b = batch_of(1, 2, 1);
    b.idle_timeout = 30;
    b.idle_timeout_text = "30 s";
    b.kill_after = 0.5;
    EXPECT_EQ(p.run(b).status, 1);
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001", "end i001", "kill i001",
                                                "start i002"}));
    EXPECT_EQ(p.waits, (std::vector<int>{30000, 500}));
    EXPECT_EQ(p.err, "pallix: frame 1: timed out: no output for 30 s\n"
                     "pallix: 1 of 2 frames failed: 1\n");

    // With no grace at all, it is ended for good at once.
    Fake q;
    q.scripts["i001"] = {hanging(true)};
    b.kill_after = 0;
    EXPECT_EQ(q.run(b).status, 1);
    EXPECT_EQ(q.log, (std::vector<std::string>{"start i001", "kill i001", "start i002"}));
    EXPECT_EQ(q.waits, (std::vector<int>{30000}));
    EXPECT_EQ(q.err, p.err);
}

TEST(TimeoutFrameLoop, CommandsStillRunningTheGraceAfterAStopAreEndedForGood) {
    // The stop reached the commands, which go on: --kill-after later they
    // are ended for good, with or without a time limit of their own.
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed);
        Fake p;
        p.newest_first = false;
        p.scripts["i001"] = {hanging(true)};
        p.scripts["i002"] = {hanging(true)};
        p.stop_after_starts = 2;
        pallix::Batch b = timed ? timed_batch(1, 5, 2) : batch_of(1, 5, 2);
        b.kill_after = 3;
        EXPECT_EQ(p.run(b).stop, 15);
        EXPECT_EQ(p.log, (std::vector<std::string>{"start i001 collect", "start i002 collect",
                                                    "kill i001", "kill i002"}));
        EXPECT_EQ(p.waits, (std::vector<int>{3000}));
        EXPECT_EQ(p.err, "pallix: frame 1: stopped\n"
                         "pallix: frame 2: stopped\n"
                         "pallix: stopped; 5 frames not done: 1-5\n");
    }
}

// --results: each attempt's pair is made before its command starts, the
// pair before it kept by number, an earlier batch's attempts cleared;
// nothing of the commands' reaches pallix's own output, one job or many.
TEST(ResultsFrameLoop, EachAttemptWritesAPairMadeForItBeforeItStarts) {
    for (const unsigned jobs : {1U, 4U}) {
        SCOPED_TRACE(jobs);
        Fake p;
        p.texts["logs/001.1.out"] = "an earlier batch's";
        p.texts["logs/001.2.err"] = "an earlier batch's";
        p.scripts["i002"] = {{"a\n", "x\n", exited(3)}, {"b\n", "", exited(4)},
                             {"c\n", "z\n", exited(0)}};
        pallix::Batch b = batch_of(1, 2, jobs);
        b.retries = 2;
        b.results = "logs";
        EXPECT_EQ(p.run(b).status, 0);
        EXPECT_EQ(p.out, announced("001") + announced("002"));
        EXPECT_EQ(p.err,
                  "pallix: frame 2: command exited with status 3; retrying (1 of 2)\n"
                  "pallix: frame 2: command exited with status 4; retrying (2 of 2)\n");
        const std::map<std::string, std::string> files = {
            {"logs/001.out", "i001\n"}, {"logs/001.err", ""},
            {"logs/002.1.out", "a\n"},   {"logs/002.1.err", "x\n"},
            {"logs/002.2.out", "b\n"},   {"logs/002.2.err", ""},
            {"logs/002.out", "c\n"},     {"logs/002.err", "z\n"},
            {"o001", "i001\n"},          {"o002", "c\n"}};
        EXPECT_EQ(p.texts, files);
        const std::vector<std::string> first(p.log.begin(), p.log.begin() + 5);
        EXPECT_EQ(first, (std::vector<std::string>{
                             "remove logs/001.1.out", "remove logs/001.2.err",
                             "make new logs/001.out", "make new logs/001.err",
                             jobs > 1 ? "start i001 collect" : "start i001"}));
    }
}

// A pair that cannot be made fails its frame unstarted, with the reason
// (once nothing runs, when the system lacks descriptors); a write that
// fails loses the rest of that file's output, which is told.
TEST(ResultsFrameLoop, FilesThatCannotBeMadeOrWrittenAreTold) {
    Fake p;
    p.refuse["logs/002.err"] = "Permission denied";
    p.full["logs/003.out"] = "No space left on device";
    pallix::Batch b = batch_of(1, 3, 2);
    b.results = "logs/";
    b.quiet = true;
    EXPECT_EQ(p.run(b).status, 1);
    EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "start i002 collect"), 0);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err,
              "pallix: frame 2: cannot make logs/002.err: Permission denied\n"
              "pallix: frame 3: output lost: cannot write logs/003.out: No space left on device\n"
              "pallix: 1 of 3 frames failed: 2\n"
              "pallix: the failed frame's output is in logs/ (logs/002.out and logs/002.err for "
              "frame 2)\n");

    // Short of descriptors, a frame waits for a running one to end, as a
    // command that cannot start for want of them does.
    Fake q;
    q.refuse["logs/002.out"] = "Too many open files";
    q.short_of_descriptors.insert("logs/002.out");
    b = batch_of(1, 3, 2);
    b.results = "logs/";
    b.quiet = true;
    EXPECT_EQ(q.run(b).status, 1);
    EXPECT_EQ(q.max_running, 1U);
    EXPECT_EQ(q.err,
              "pallix: cannot make logs/002.out: Too many open files; running at most 1 frames "
              "at once from now on\n"
              "pallix: frame 2: cannot make logs/002.out: Too many open files\n"
              "pallix: 1 of 3 frames failed: 2\n"
              "pallix: the failed frame's output is in logs/ (logs/002.out and logs/002.err for "
              "frame 2)\n");
}

}  // namespace

namespace {

// --memfree 1M over a reading that the test sets by the clock.
pallix::Batch memfree_batch(std::int32_t last, unsigned jobs) {
    pallix::Batch b = batch_of(1, last, jobs);
    b.memfree = 1 << 20;
    b.memfree_text = "1M";
    return b;
}

constexpr std::uint64_t mib = 1 << 20;

TEST(MemfreeLoop, FramesWaitForMemoryWithNothingRunningThenRun) {
    Fake p;
    p.clock_runs_idle = true;
    p.memory = [&p](std::uint64_t& bytes) {
        bytes = p.now < 3.0 ? 400 * 1024 : 3 * mib;
        return true;
    };
    const pallix::Outcome outcome = p.run(memfree_batch(3, 2));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + "i002\n" +
                         announced("003") + "i003\n");
    EXPECT_EQ(p.err, "pallix: --memfree 1M: 400k free; frames wait for more to start\n");
    EXPECT_GE(p.now, 3.0);
    // Each wait for memory a tenth of a second (rounded up), to see it come in time.
    for (const int ms : p.waits) EXPECT_LE(ms, 101);
}

TEST(MemfreeLoop, ADryRunStartsNothingAndSoWaitsForNoMemory) {
    Fake p;
    p.memory = [](std::uint64_t& bytes) {
        bytes = 0;
        return true;
    };
    pallix::Batch b = memfree_batch(2, 2);
    b.dry_run = true;
    EXPECT_EQ(p.run(b).status, 0);
    EXPECT_EQ(p.out, "cvt i001 o001\ncvt i002 o002\n");
    EXPECT_EQ(p.err, "");
}

TEST(MemfreeLoop, FramesJustStartedCountAsUsingMemoryUntilTheyHaveSettled) {
    // 2.5M free throughout: a frame started less than a second ago is
    // reckoned to take 1M of it, so no more than two start at once.
    Fake p;
    p.memory = [](std::uint64_t& bytes) {
        bytes = 5 * mib / 2;
        return true;
    };
    for (const char* in : {"i001", "i002", "i003", "i004", "i005", "i006"}) {
        p.scripts[in] = {{std::string(in) + "\n", "", RunResult(), true, false, false, 0.6}};
    }
    EXPECT_EQ(p.run(memfree_batch(6, 4)).status, 0);
    EXPECT_EQ(p.max_running, 2U);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(std::count(p.log.begin(), p.log.end(), "start i006 collect"), 1);
}

TEST(MemfreeLoop, BelowHalfTheYoungestFrameEndsAndRunsAgainLater) {
    Fake p;
    // Enough at the start, then under half of 1M for a while, then enough.
    p.memory = [&p](std::uint64_t& bytes) {
        bytes = p.now < 1.05 ? 3 * mib : p.now < 3.0 ? 200 * 1024 : 3 * mib;
        return true;
    };
    Script until_four;
    until_four.out = "i001\n";
    until_four.until = 4.0;
    Script hangs;
    hangs.hangs = true;
    Script again;
    again.out = "i002 again\n";
    p.scripts["i001"] = {until_four};
    p.scripts["i002"] = {hangs, again};
    const pallix::Outcome outcome = p.run(memfree_batch(2, 2));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.frame_failed);
    // Only the youngest is ended, once: the last one running runs on.
    EXPECT_EQ(p.log, (std::vector<std::string>{"start i001 collect", "start i002 collect",
                                               "kill i002", "start i002 collect"}));
    EXPECT_EQ(p.out, announced("001") + "i001\n" + announced("002") + "i002 again\n");
    EXPECT_EQ(p.err,
              "pallix: --memfree 1M: 200k free, below half: ending frame 2, to run again\n"
              "pallix: 1 command ended for --memfree 1M, its frame run again\n");
    // The attempt ended for memory does not count.
    ASSERT_EQ(p.environments.size(), 3U);
    const auto attempt = [](const std::vector<std::pair<std::string, std::string>>& env) {
        for (const auto& [name, value] : env) {
            if (name == "PALLIX_ATTEMPT") return value;
        }
        return std::string();
    };
    EXPECT_EQ(attempt(p.environments[2]), "1");
}

}  // namespace
