// Black-box tests of a stop that uses its grace (--grace) and of a batch
// that ends at its --deadline: which running frames finish and are
// recorded, which are ended and are not, what the summary says, and that a
// resume then runs exactly the frames left. On POSIX the stop is SIGTERM;
// under Wine, SIGINT, which Wine hands to the console's Ctrl-C handlers.
#include <chrono>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "harness.h"

namespace {

using namespace pallix_test;

// The frames the job log `log` records, with their exit values, by frame:
// "1:0 2:0 4:0".
std::string logged(const std::string& log) {
    std::map<int, std::string> records;
    std::istringstream lines(log);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
        if (f.size() >= 7) records[std::stoi(f[0])] += f[0] + ":" + f[6];
    }
    std::string frames;
    for (const auto& r : records) frames += (frames.empty() ? "" : " ") + r.second;
    return frames;
}

// The stop a user or an engine sends: SIGTERM, or Ctrl-C under Wine.
int stop_signal() { return on_windows() ? SIGINT : SIGTERM; }

bool ended_by_stop(const Result& r) {
    return on_windows() ? r.exited_with(0xC000013AL) : r.killed_by(SIGTERM);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(Pallix, AStopWithGraceLetsTheFramesPredictedToEndFinishAndEndsTheOthers) {
    // Frames 1-3 take 3 s, three at a time: their median predicts that 4-6,
    // which start as they end, end 3 s later. Frame 4 takes 1 s, 5 and 6 a
    // minute (on their first run only). The stop comes 0.3 s after 4-6
    // started: a grace of 1 s is too short for any of them, and they are
    // ended at once; one of 4 s lets them all run, and frame 4 finishes.
    const std::string command =
        recorder("--sleep 3 --sleep-on img004=1 --sleep-on img005=60 --sleep-on img006=60 "
                 "--sleep-times 1");
    const struct {
        const char* grace;
        const char* logged_after_stop;  // the job log's frames, done in the stop's grace
        std::string err;
        double least, most;  // seconds from the stop to pallix's end
    } cases[] = {
        {"1", "1:0 2:0 3:0",
         "pallix: frame 4: stopped\n"
         "pallix: frame 5: stopped\n"
         "pallix: frame 6: stopped\n"
         "pallix: stopped; 3 frames not done: 4-6\n",
         0, 0.9},
        {"4", "1:0 2:0 3:0 4:0",
         "pallix: frame 5: stopped\n"
         "pallix: frame 6: stopped\n"
         "pallix: stopped; 2 frames not done: 5-6\n"
         "pallix: the grace saved 1 frame, done after the stop\n",
         3.5, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--grace ") + c.grace);
        std::remove(path("log").c_str());
        std::remove(path("jobs.log").c_str());
        const Args line = {"-j", "3", "--grace", c.grace, "--joblog", "jobs.log", command,
                           "img", "out", "1", "6"};
        const pid_t pid = start(line);
        ASSERT_TRUE(wait_for_records(6));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto stopped = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(pid, stop_signal()), 0);
        const Result r = finish(pid);
        const double took = seconds_since(stopped);
        EXPECT_TRUE(ended_by_stop(r)) << r.wait_status;
        EXPECT_EQ(without_resume_line(r.err), c.err);
        EXPECT_EQ(logged(read_file(path("jobs.log"))), c.logged_after_stop);
        EXPECT_GE(took, c.least);
        EXPECT_LT(took, c.most);
        // The resume runs exactly the frames the stop ended.
        Args resume = line;
        resume.insert(resume.begin(), "--resume");
        const std::size_t before = records().size();
        const Result again = run(resume);
        EXPECT_TRUE(again.exited_with(0)) << again.err;
        std::set<std::string> rerun;
        const Records all = records();
        for (std::size_t k = before; k < all.size(); ++k) rerun.insert(all[k].back());
        EXPECT_EQ(rerun.size(), all.size() - before);
        EXPECT_EQ(logged(read_file(path("jobs.log"))).size(),
                  std::string("1:0 2:0 3:0 4:0 5:0 6:0").size());
        EXPECT_EQ(rerun.count("out004"), std::string(c.grace) == "1" ? 1U : 0U);
        EXPECT_EQ(rerun.count("out005") + rerun.count("out006"), 2U);
    }
}

TEST_F(Pallix, WithFewFramesDoneTheTimeoutPredictsAndASecondStopEndsEverything) {
    // Nothing done yet: --timeout 20 predicts each frame's end, past a grace
    // of 5 s, so both are ended at once. Without a timeout nothing predicts,
    // and both run on; a second stop then ends them at once.
    const struct {
        const char* what;
        Args options;
        bool second_stop;
    } cases[] = {
        {"predicted by --timeout", {"--grace", "5", "--timeout", "20"}, false},
        {"a second stop", {"--grace", "30"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Wine hands a process's Ctrl-C handlers its first SIGINT alone.
        if (c.second_stop && on_windows()) continue;
        std::remove(path("log").c_str());
        Args line = {"-j", "2"};
        line.insert(line.end(), c.options.begin(), c.options.end());
        line.insert(line.end(), {recorder("--sleep 60"), "img", "out", "1", "4"});
        const pid_t pid = start(line);
        ASSERT_TRUE(wait_for_records(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto stopped = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(pid, stop_signal()), 0);
        if (c.second_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_EQ(kill(pid, stop_signal()), 0);
        }
        const Result r = finish(pid);
        EXPECT_LT(seconds_since(stopped), 4);  // within --kill-after's 2 s
        EXPECT_TRUE(ended_by_stop(r)) << r.wait_status;
        EXPECT_EQ(r.err,
                  "pallix: frame 1: stopped\n"
                  "pallix: frame 2: stopped\n"
                  "pallix: stopped; 4 frames not done: 1-4\n");
        EXPECT_EQ(records().size(), 2U);
    }
}

TEST_F(Pallix, StoppedAtRandomMomentsWithGraceTheResumeDoesEveryFrameOnce) {
    // Frames of 0.2 s to 1.2 s, four at a time, stopped at a random moment
    // with a grace of 1 s, then resumed: every frame is done once, and what
    // ran to its end in the stop's grace does not run again.
    POSIX_ONLY();
    const unsigned seed = property_seed("PALLIX_GRACE_SEED");
    SCOPED_TRACE("PALLIX_GRACE_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    const int runs = property_runs("PALLIX_GRACE_RUNS", 3);
    for (int k = 0; k < runs; ++k) {
        std::remove(path("log").c_str());
        std::remove(path("jobs.log").c_str());
        std::string sleeps = "--sleep 0.2";
        for (int f = 1; f <= 16; ++f) {
            char frame[8];
            std::snprintf(frame, sizeof frame, "%03d", f);
            sleeps += " --sleep-on img" + std::string(frame) + "=" +
                      std::to_string(0.2 + (random() % 6) * 0.2);
        }
        const Args line = {"-j", "4", "--grace", "1", "--joblog", "jobs.log",
                           recorder(sleeps + " --sleep-times 1"), "img", "out", "1", "16"};
        const int stop_ms = 300 + static_cast<int>(random() % 2000);
        SCOPED_TRACE("stopped after " + std::to_string(stop_ms) + " ms");
        const pid_t pid = start(line);
        std::this_thread::sleep_for(std::chrono::milliseconds(stop_ms));
        kill(pid, SIGTERM);
        finish(pid);
        const std::size_t first_runs = records().size();
        Args resume = line;
        resume.insert(resume.begin(), "--resume");
        const Result again = run(resume);
        EXPECT_TRUE(again.exited_with(0)) << again.err;
        // A frame runs twice only if the stop ended it.
        const std::string log = read_file(path("jobs.log"));
        std::map<std::string, int> done;
        std::istringstream lines(log);
        std::string record;
        std::getline(lines, record);
        while (std::getline(lines, record)) {
            if (record.find("\t0\t0\t") != std::string::npos) ++done[record.substr(0, record.find('\t'))];
        }
        EXPECT_EQ(done.size(), 16U) << log;
        for (const auto& d : done) EXPECT_EQ(d.second, 1) << "frame " << d.first;
        std::map<std::string, int> runs_of;
        for (const Args& a : records()) ++runs_of[a.back()];
        EXPECT_EQ(runs_of.size(), 16U);
        EXPECT_LE(records().size(), first_runs + 16);
    }
}

TEST_F(Pallix, ADeadlineStartsNoFrameThatWouldEndAfterItAndEndsWhatStillRuns) {
    // Frames of 2 s, one at a time, with 7.5 s: once 3 are done, the median
    // says the next would end after the deadline, and none starts.
    {
        const auto started = std::chrono::steady_clock::now();
        const Result r = run({"--deadline", "+7.5", "--joblog", "jobs.log",
                              recorder("--sleep 2 --sleep-times 1"), "img", "out", "1", "10"});
        EXPECT_LT(seconds_since(started), 9);  // not a frame more: under Wine, its start-up too
        EXPECT_TRUE(r.exited_with(1)) << r.err;
        const std::string err = without_resume_line(r.err);
        EXPECT_TRUE(std::regex_match(
            err, std::regex("pallix: --deadline \\+7\\.5: no further frame starts; predicted "
                            "to run 2(\\.[0-9]+)? s, it would end after it\n"
                            "pallix: deadline reached; 7 frames not run: 4-10\n")))
            << err;
        EXPECT_EQ(logged(read_file(path("jobs.log"))), "1:0 2:0 3:0");
        // The resume runs the rest.
        const Result again = run({"-j", "7", "--resume", "--joblog", "jobs.log",
                                  recorder("--sleep 2 --sleep-times 1"), "img", "out", "1",
                                  "10"});
        EXPECT_TRUE(again.exited_with(0)) << again.err;
        EXPECT_EQ(logged(read_file(path("jobs.log"))),
                  "1:0 2:0 3:0 4:0 5:0 6:0 7:0 8:0 9:0 10:0");
    }
    // What still runs at the deadline is ended there, and is not done.
    {
        std::remove(path("log").c_str());
        const auto started = std::chrono::steady_clock::now();
        const Result r = run({"-j", "2", "--deadline", "+1.5", "--joblog", "late.log",
                              recorder("--sleep 30"), "img", "out", "1", "3"});
        const double took = seconds_since(started);
        EXPECT_TRUE(r.exited_with(1)) << r.wait_status;
        EXPECT_EQ(without_resume_line(r.err),
                  "pallix: frame 1: ended at the deadline (--deadline +1.5)\n"
                  "pallix: frame 2: ended at the deadline (--deadline +1.5)\n"
                  "pallix: deadline reached; 3 frames not run: 1-3\n");
        EXPECT_EQ(logged(read_file(path("late.log"))), "");
        EXPECT_GE(took, 1.4);
        EXPECT_LT(took, 5);
    }
}

}  // namespace
