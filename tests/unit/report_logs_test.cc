// Tables of cases for how --report reads its logs: a piece at a time, in
// pieces cut anywhere, to the same records as a whole text; each file once,
// however many names lead to it; a log that cannot be read to its end left
// out whole; and, over logs made at random, the same deciding records,
// attempts, runs and slots as the job log's rules give when every record
// is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "attempts.h"
#include "joblog.h"
#include "memory_files.h"
#include "report_batch.h"
#include "report.h"
#include "report_html.h"
#include "rules.h"

namespace {

using pallix::Batch;
using pallix::FrameSet;
using pallix::JobRecord;
using pallix::Report;

const std::string header =
    "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";

// A record as pallix writes it.
std::string line(int frame, double start, double runtime, long exitval, int signal,
                 const std::string& command) {
    JobRecord r;
    r.frame = frame;
    r.start_epoch = start;
    r.runtime = runtime;
    r.exitval = exitval;
    r.signal = signal;
    r.command = command;
    return pallix::format_record(r);
}

// A record's fields as text, to compare.
std::string fields(const JobRecord& r) {
    char times[96];
    std::snprintf(times, sizeof times, "%.17g %.17g", r.start_epoch, r.runtime);
    return std::to_string(r.frame) + " " + times + " " + std::to_string(r.received) + " " +
           std::to_string(r.exitval) + " " + std::to_string(r.signal) + " [" + r.command + "]";
}

// What a reading found: the records, the lines skipped and why the text
// was refused.
struct Read {
    std::vector<std::string> records;
    std::vector<std::size_t> skipped;
    std::string refused;
    bool operator==(const Read& o) const {
        return records == o.records && skipped == o.skipped && refused == o.refused;
    }
};

Read read_whole(const std::string& text) {
    Read read;
    read.refused = pallix::read_joblog_records(
        text, [&read](const JobRecord& r) { read.records.push_back(fields(r)); }, read.skipped);
    return read;
}

Read read_in_pieces(const std::string& text, std::size_t piece) {
    Read read;
    pallix::JobLogReader reader([&read](const JobRecord& r) { read.records.push_back(fields(r)); });
    for (std::size_t at = 0; at < text.size(); at += piece) {
        if (!reader.feed(text.data() + at, std::min(piece, text.size() - at))) break;
    }
    read.refused = reader.finish();
    read.skipped = reader.skipped();
    return read;
}

TEST(ReportLogs, ALogReadInPiecesCutAnywhereReadsAsItsWholeText) {
    const std::string one = line(1, 1800000000.5, 2, 0, 0, "cvt img001 out001");
    const std::string crlf = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\r\n";
    const std::string texts[] = {
        "",
        header,
        header.substr(0, header.size() - 1),
        header + one + line(-2, 3.25, 0.5, 3, 0, "cvt img-02 out-02") + line(3, 0, 0, 0, 9, "k"),
        // A newline of a command as a NUL, tabs in the command.
        header + "1\t:\t1.5\t     0.000\t0\t9\t0\t0\techo a; echo \"" + std::string(1, '\0') +
            "z\ttab\"\n",
        crlf + "1\t:\t1.0\t0\t0\t0\t0\t0\techo 1\r\n2\t:\t1.0\t0\t0\t0\t4\t0\techo 2\r\n",
        // Torn lines, at the end and in the middle; blank lines; garbage.
        header + one + "4\t:\t1",
        header + one + "4\t:\t1\n" + one + "\n\r\n" + "garbage\n" + one + "x\ty\n" + header,
        header + "4\t:\t1797921245.3\n-\n7\t:\t1.5\t \n" + one + "1\t:\t1.0\t0\t0\t0\t0\t0\r\n",
        // Not job logs, refused whatever follows.
        "garbage\n" + one,
        one,
        "\n" + header + one,
        "Seq\tHost\tStart",
        "Seq\tHost\tStarttime\n" + one,
        header.substr(0, header.size() - 1) + "\r\r\n" + one,
        header.substr(0, header.size() - 1) + "\rx\n" + one,
        " " + header,
    };
    for (const std::string& text : texts) {
        const Read whole = read_whole(text);
        for (std::size_t piece = 1; piece <= text.size() + 1; ++piece) {
            EXPECT_EQ(read_in_pieces(text, piece), whole)
                << "pieces of " << piece << " bytes of:\n" << text;
        }
    }
}

TEST(ReportLogs, AFileThatIsNotALogIsRefusedAsSoonAsItsFirstLineShowsIt) {
    int taken = 0;
    const auto feed = [](pallix::JobLogReader& reader, const std::string& piece) {
        return reader.feed(piece.data(), piece.size());
    };
    // The header so far, with the CR of a CRLF: a log, as far as it goes.
    pallix::JobLogReader reader([&taken](const JobRecord&) { ++taken; });
    const std::string crlf = header.substr(0, header.size() - 1) + "\r";
    EXPECT_TRUE(feed(reader, crlf.substr(0, 8)));
    EXPECT_TRUE(feed(reader, crlf.substr(8)));
    EXPECT_EQ(reader.finish(), "");
    // No newline yet, but no header starts so: the rest need not be read.
    pallix::JobLogReader other([&taken](const JobRecord&) { ++taken; });
    EXPECT_TRUE(feed(other, "Seq"));
    EXPECT_FALSE(feed(other, "uence of frames"));
    EXPECT_FALSE(feed(other, "\n" + line(1, 0, 0, 0, 0, "c")));
    EXPECT_EQ(other.finish(), "is not a job log (its first line is not the job log header)");
    // Nor does a header with more after it than a CR.
    pallix::JobLogReader longer([&taken](const JobRecord&) { ++taken; });
    EXPECT_FALSE(feed(longer, crlf + "\r"));
    pallix::JobLogReader binary([&taken](const JobRecord&) { ++taken; });
    EXPECT_FALSE(feed(binary, std::string(1 << 20, 'x')));
    EXPECT_EQ(taken, 0);
}

// Logs in memory, read a few bytes at a time; names of one file share an id.
struct PieceFiles final : pallix_test::MemoryFiles {
    PieceFiles() { piece = 3; }
};

using pallix_test::batch_of;

std::string cvt(int frame) {
    char names[64];
    std::snprintf(names, sizeof names, "cvt img%03d out%03d", frame, frame);
    return names;
}

// The text report and its warnings, as stderr and stdout would show them.
std::string told(const Report& report) {
    std::string text;
    for (const std::string& warning : report.warnings) text += "pallix: " + warning + "\n";
    return text + (report.refused.empty() ? pallix::report_text(report) : report.refused + "\n");
}

TEST(ReportLogs, AFileReachedUnderSeveralNamesIsReadOnce) {
    const Batch batch = batch_of("1-4");
    const std::string log = header + line(1, 1800000000, 2, 0, 0, cvt(1)) +
                            line(2, 1800000001, 3, 1, 0, cvt(2));
    PieceFiles files;
    files.texts = {{"jobs.log", log}, {"jobs.log.0-of-2", log}, {"jobs.log.1-of-2", log},
                   {"jobs.log.0-of-3", header + line(3, 1800000002, 1, 0, 0, cvt(3))}};
    // Without ids, each name is a file of its own: three runs of each.
    EXPECT_EQ(told(pallix::make_report(batch, files, files)),
              "4 frames: 2 done, 1 failed, 1 not run\n"
              "done: 1,3\n"
              "failed: 2 (exit 1)\n"
              "not run: 4\n"
              "runtime: min 1.000 s, median 2.000 s, 95th percentile 3.000 s, max 3.000 s\n"
              "slowest: 2 (3.000 s), 1 (2.000 s), 3 (1.000 s)\n"
              "command time: 16.000 s in 7 runs\n"
              "logs: jobs.log, jobs.log.0-of-2, jobs.log.1-of-2, jobs.log.0-of-3\n");
    // Two parts' logs are links to the log, and the third part's its own.
    files.ids = {{"jobs.log", 1}, {"jobs.log.0-of-2", 1}, {"jobs.log.1-of-2", 1},
                 {"jobs.log.0-of-3", 2}};
    EXPECT_EQ(told(pallix::make_report(batch, files, files)),
              "pallix: jobs.log.0-of-2 is the same file as jobs.log; read once\n"
              "pallix: jobs.log.1-of-2 is the same file as jobs.log; read once\n"
              "4 frames: 2 done, 1 failed, 1 not run\n"
              "done: 1,3\n"
              "failed: 2 (exit 1)\n"
              "not run: 4\n"
              "runtime: min 1.000 s, median 2.000 s, 95th percentile 3.000 s, max 3.000 s\n"
              "slowest: 2 (3.000 s), 1 (2.000 s), 3 (1.000 s)\n"
              "command time: 6.000 s in 3 runs\n"
              "logs: jobs.log, jobs.log.0-of-3\n");
    // No log of the batch's name, two names of one part's log.
    files.texts.erase("jobs.log");
    files.ids = {{"jobs.log.0-of-2", 1}, {"jobs.log.1-of-2", 1}};
    const Report parts = pallix::make_report(batch, files, files);
    EXPECT_EQ(parts.warnings,
              std::vector<std::string>{"jobs.log.1-of-2 is the same file as jobs.log.0-of-2; read once"});
    EXPECT_EQ(parts.logs, (std::vector<std::string>{"jobs.log.0-of-2", "jobs.log.0-of-3"}));
}

TEST(ReportLogs, ALogThatCannotBeReadToItsEndIsLeftOutWhole) {
    const Batch batch = batch_of("1-3");
    const std::string main = header + line(1, 1800000000, 2, 0, 0, cvt(1));
    const std::string part = header + line(2, 1800000001, 3, 0, 0, cvt(2)) +
                             line(1, 1800000005, 1, 4, 0, cvt(1)) + line(3, 1800000005, 1, 0, 0, cvt(3));
    PieceFiles files;
    files.texts = {{"jobs.log", main}};
    const std::string without = told(pallix::make_report(batch, files, files));
    files.texts["jobs.log.0-of-2"] = part;
    // Cut anywhere, even after its records: nothing of it counts.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{10}, header.size() + 5, part.size() - 1}) {
        files.fails_after = {{"jobs.log.0-of-2", cut}};
        EXPECT_EQ(told(pallix::make_report(batch, files, files)),
                  "pallix: cannot read jobs.log.0-of-2: Input/output error; skipped\n" + without)
            << cut;
    }
    // Read to its end, it counts.
    files.fails_after = {{"jobs.log.0-of-2", part.size()}};
    EXPECT_EQ(pallix::make_report(batch, files, files).done, 2);
    // The batch's own log refuses the report, as it refuses a run.
    files.fails_after = {{"jobs.log", main.size() - 3}};
    const Report refused = pallix::make_report(batch, files, files);
    EXPECT_EQ(refused.refused, "cannot read jobs.log: Input/output error");
}

// The logs whose task the engine restarted, each told once after the logs
// from its side file of attempts: how often, or only that it was; a side
// file that is not one, or cannot be read, is warned about and left out.
TEST(ReportLogs, ThePartsTheEngineRestartedAreToldAfterTheLogs) {
    const Batch batch = batch_of("1-2");
    const std::string log = header + line(1, 1800000000, 2, 0, 0, cvt(1));
    const std::string attempts = pallix::attempts_header();
    const auto slurm = [](int restarts) {
        return "1800000000.000\tSlurm\tSLURM_RESTART_COUNT\t" + std::to_string(restarts) + "\t" +
               std::to_string(restarts) + "\n";
    };
    const std::string grid = "1800000000.000\tGrid Engine\tRESTARTED\t1\t1+\n";
    const std::string ran =
        "2 frames: 1 done, 0 failed, 1 not run\n"
        "done: 1\n"
        "not run: 2\n"
        "runtime: min 2.000 s, median 2.000 s, 95th percentile 2.000 s, max 2.000 s\n"
        "slowest: 1 (2.000 s)\n";
    const struct {
        const char* what;
        std::map<std::string, std::string> texts;
        std::string told;
        std::string warned;
    } cases[] = {
        {"the batch's own, twice",
         {{"jobs.log", log}, {"jobs.log.attempts", attempts + slurm(0) + slurm(1) + slurm(2)}},
         "command time: 2.000 s in 1 run\nlogs: jobs.log\nrestarted: 2 times\n", ""},
        {"the batch's own, uncounted",
         {{"jobs.log", log}, {"jobs.log.attempts", attempts + grid}},
         "command time: 2.000 s in 1 run\nlogs: jobs.log\nrestarted: at least once\n", ""},
        {"never restarted, torn and foreign lines",
         {{"jobs.log", log},
          {"jobs.log.attempts", attempts + slurm(0) + "x\ty\tz\tw\tv\n" + "1.0\tSl"}},
         "command time: 2.000 s in 1 run\nlogs: jobs.log\n",
         "pallix: jobs.log.attempts: line 3 is not a job log record; skipped\n"},
        {"parts",
         {{"jobs.log.0-of-4", log},
          {"jobs.log.0-of-4.attempts", attempts + slurm(1)},
          {"jobs.log.1-of-4", header},
          {"jobs.log.1-of-4.attempts", attempts + slurm(0)},
          {"jobs.log.2-of-4", header},
          {"jobs.log.2-of-4.attempts", attempts + slurm(3)},
          {"jobs.log.3-of-4", header},
          {"jobs.log.3-of-4.attempts", attempts + grid},
          // A side file without its log is no log's.
          {"jobs.log.1-of-3.attempts", attempts + slurm(5)}},
         "command time: 2.000 s in 1 run\n"
         "logs: jobs.log.0-of-4, jobs.log.1-of-4, jobs.log.2-of-4, jobs.log.3-of-4\n"
         "restarted: part 0-of-4, once\n"
         "restarted: part 2-of-4, 3 times\n"
         "restarted: part 3-of-4\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PieceFiles files;
        files.texts = c.texts;
        EXPECT_EQ(told(pallix::make_report(batch, files, files)), c.warned + ran + c.told);
    }
    PieceFiles files;
    files.texts = {{"jobs.log", log},
                   {"jobs.log.attempts", "notes\n"},
                   {"jobs.log.0-of-2", header},
                   {"jobs.log.0-of-2.attempts", attempts + slurm(4)},
                   {"jobs.log.1-of-2", header},
                   {"jobs.log.1-of-2.attempts", attempts + slurm(4)}};
    files.unreadable = {{"jobs.log.0-of-2.attempts", "Permission denied"}};
    EXPECT_EQ(told(pallix::make_report(batch, files, files)),
              "pallix: jobs.log.attempts is not a job log's attempts file (its first line is not "
              "its header); skipped\n"
              "pallix: cannot read jobs.log.0-of-2.attempts: Permission denied; skipped\n" +
                  ran +
                  "command time: 2.000 s in 1 run\n"
                  "logs: jobs.log, jobs.log.0-of-2, jobs.log.1-of-2\n"
                  "restarted: part 1-of-2, 4 times\n");
}

// What the job log's rules say of a set of logs when every record is kept,
// as the report once worked it out: each log's last record of a frame,
// then, across logs, the one that decides over the others (decides_over);
// the runs, consecutive records of a log of one command line with one start
// and runtime; each log's slots, each run by its start taking the lowest
// free.
struct Model {
    struct Record {
        JobRecord line;
        std::size_t log = 0;
        bool this_line = true;
    };
    struct Run {
        std::size_t first = 0;  // its first record
        std::size_t records = 1;
        int slot = 0;
    };
    std::vector<std::string> logs;
    std::vector<Record> records;
    std::map<std::int32_t, std::size_t> last;
    std::map<std::int32_t, std::uint32_t> attempts;  // records of this line, by frame
    std::vector<Run> runs;
    double command_time = 0;

    Model(const Batch& batch, const std::vector<std::pair<std::string, std::string>>& texts) {
        for (const auto& [name, text] : texts) {
            std::vector<std::size_t> skipped;
            const std::size_t log = logs.size();
            std::map<std::int32_t, std::size_t> deciding;
            std::map<std::int32_t, std::uint32_t> tries;
            std::vector<Record> of_log;
            const std::string refused = pallix::read_joblog_records(
                text,
                [&](const JobRecord& r) {
                    Record record{r, log, true};
                    if (batch.frames.contains(r.frame)) {
                        record.this_line = pallix::command_key(r.command) ==
                                           pallix::command_key(batch.names ? cvt(r.frame) : "cvt");
                        deciding[r.frame] = records.size() + of_log.size();
                        if (record.this_line) ++tries[r.frame];
                    }
                    of_log.push_back(record);
                },
                skipped);
            if (!refused.empty()) continue;
            logs.push_back(name);
            records.insert(records.end(), of_log.begin(), of_log.end());
            for (const auto& [frame, n] : tries) attempts[frame] += n;
            const auto seen = [this](std::size_t i) {
                const Record& r = records[i];
                return pallix::Seen{r.log, r.this_line, r.line.start_epoch + r.line.runtime};
            };
            for (const auto& [frame, index] : deciding) {
                const auto known = last.find(frame);
                if (known == last.end()) {
                    last.emplace(frame, index);
                } else if (pallix::decides_over(seen(index), seen(known->second))) {
                    known->second = index;
                }
            }
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
            const JobRecord& r = records[i].line;
            if (i > 0) {
                const Record& p = records[i - 1];
                if (p.log == records[i].log && p.line.command == r.command &&
                    p.line.start_epoch == r.start_epoch && p.line.runtime == r.runtime) {
                    ++runs.back().records;
                    continue;
                }
            }
            runs.push_back({i, 1, 0});
            command_time += r.runtime;
        }
        std::vector<std::size_t> order(runs.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        const auto start = [this](std::size_t run) { return records[runs[run].first].line.start_epoch; };
        const auto log_of = [this](std::size_t run) { return records[runs[run].first].log; };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return log_of(a) != log_of(b) ? log_of(a) < log_of(b) : start(a) < start(b);
        });
        using Busy = std::pair<double, int>;
        std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
        std::priority_queue<int, std::vector<int>, std::greater<>> idle;
        int slots = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            Run& run = runs[order[k]];
            if (k == 0 || log_of(order[k - 1]) != log_of(order[k])) {
                busy = {};
                idle = {};
                slots = 0;
            }
            const JobRecord& r = records[run.first].line;
            while (!busy.empty() && busy.top().first <= r.start_epoch + 0.0015 + 1e-6) {
                idle.push(busy.top().second);
                busy.pop();
            }
            if (idle.empty()) {
                run.slot = slots++;
            } else {
                run.slot = idle.top();
                idle.pop();
            }
            busy.push({r.start_epoch + r.runtime, run.slot});
        }
    }
};

// Logs made at random: frames in and out of the set, run again and again,
// by this batch's command line and another, at a few times (so that runs
// of --chunk and ends at one time come up), some lines foreign or torn,
// some files not logs.
std::vector<std::pair<std::string, std::string>> random_logs(std::mt19937& random, bool names,
                                                             std::size_t most_records,
                                                             std::size_t least_records = 0) {
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // In the order the report reads them: the batch's own, then the parts
    // by count and index.
    const char* const names_of_logs[] = {"jobs.log", "jobs.log.0-of-1", "jobs.log.0-of-2",
                                         "jobs.log.1-of-2", "jobs.log.2-of-3"};
    std::vector<std::pair<std::string, std::string>> logs;
    for (const char* name : names_of_logs) {
        if (pick(5) == 0) continue;
        std::string text = pick(12) == 0 ? "not a log\n" : header;
        const std::size_t records =
            least_records + static_cast<std::size_t>(random() % (most_records - least_records + 1));
        double start = 1800000000 + pick(4);
        double runtime = 1;
        std::string command = "cvt";
        for (std::size_t i = 0; i < records; ++i) {
            const int frame = pick(34) - 2;
            if (pick(3) != 0) {  // a new run, else one more record of the last
                start = 1800000000 + pick(6) * 0.5;
                runtime = pick(4) * 0.25;
                command = pick(6) == 0 ? "other" : "cvt";
            }
            const std::string line_of = names ? (command == "cvt" ? cvt(frame) : "other " + cvt(frame))
                                              : command;
            const long exitval = pick(4) == 0 ? pick(3) - 1 : 0;
            const int signal = pick(10) == 0 ? 9 : 0;
            text += line(frame, start, runtime, exitval, signal, line_of);
            if (pick(40) == 0) text += "garbage\n";
        }
        if (pick(4) == 0) text += "7\t:\t18";  // torn
        logs.emplace_back(name, text);
    }
    return logs;
}

void expect_as_the_model(const Batch& batch,
                         const std::vector<std::pair<std::string, std::string>>& logs,
                         const std::string& what, std::size_t piece = 7) {
    SCOPED_TRACE(what);
    const Model model(batch, logs);
    PieceFiles files;
    files.piece = piece;
    // The logs as the parts' names order them (the batch's own first).
    for (const auto& [name, text] : logs) files.texts[name] = text;
    const Report report = pallix::make_report(batch, files, files);
    ASSERT_EQ(report.logs, model.logs);
    // Each frame of the set: the record that decides for it.
    for (std::int32_t frame = -2; frame <= 32; ++frame) {
        if (!batch.frames.contains(frame)) continue;
        const pallix::FrameRecord* kept = nullptr;
        report.state_of(frame, &kept);
        const auto expected = model.last.find(frame);
        ASSERT_EQ(kept != nullptr, expected != model.last.end()) << "frame " << frame;
        if (kept == nullptr) continue;
        const pallix::ReportRecord got = report.record(*kept);
        const Model::Record& want = model.records[expected->second];
        EXPECT_EQ(std::make_tuple(got.frame, got.start_epoch, got.runtime, got.exitval, got.signal,
                                  got.log, got.this_line),
                  std::make_tuple(want.line.frame, want.line.start_epoch, want.line.runtime,
                                  want.line.exitval, want.line.signal, want.log, want.this_line))
            << "frame " << frame;
        const auto tried = model.attempts.find(frame);
        EXPECT_EQ(got.attempts, tried == model.attempts.end() ? 0U : tried->second)
            << "frame " << frame;
    }
    // Every run, its records and slot.
    ASSERT_EQ(report.runs.size(), model.runs.size());
    std::size_t frames_at = 0;
    for (std::size_t i = 0; i < report.runs.size(); ++i) {
        const pallix::ReportRun& run = report.runs[i];
        const Model::Run& want = model.runs[i];
        const JobRecord& first = model.records[want.first].line;
        std::vector<std::int32_t> frames;
        std::size_t failed = 0;
        for (std::size_t k = want.first; k < want.first + want.records; ++k) {
            frames.push_back(model.records[k].line.frame);
            if (!model.records[k].line.succeeded()) ++failed;
        }
        const auto at = report.run_frames.begin() + static_cast<std::ptrdiff_t>(frames_at);
        const std::vector<std::int32_t> got_frames(at, at + run.records);
        frames_at += run.records;
        EXPECT_EQ(std::make_tuple(run.start, run.runtime, std::size_t{run.records},
                                  std::size_t{run.failed}, report.statuses[run.status], run.slot,
                                  report.log_of(i), got_frames),
                  std::make_tuple(first.start_epoch, first.runtime, want.records, failed,
                                  std::make_pair(first.exitval, first.signal), want.slot,
                                  model.records[want.first].log, frames))
            << "run " << i;
    }
    EXPECT_EQ(report.command_time, model.command_time);
}

TEST(ReportLogs, TheRecordsThatDecideTheRunsAndTheSlotsAreThoseOfEveryRecordKept) {
    std::mt19937 random(20261226);
    for (int round = 0; round < 300; ++round) {
        const bool names = round % 3 != 0;
        Batch batch = batch_of(round % 2 == 0 ? "1-20" : "30-0x2,5,25-28");
        batch.names = names;
        expect_as_the_model(batch, random_logs(random, names, 60),
                            "round " + std::to_string(round));
    }
    // Logs long enough that a log's records of a frame are sorted out
    // while it is read: many records of few frames, and of some frames
    // only a few records, early on.
    std::vector<std::pair<std::string, std::string>> logs = random_logs(random, true, 90000, 80000);
    std::string early = header;
    for (int frame = 21; frame <= 30; ++frame) {
        early += line(frame, 1800000000, 1, frame % 3 == 0 ? 2 : 0, 0, cvt(frame));
    }
    for (int i = 0; i < 80000; ++i) {
        early += line(1 + i % 20, 1800000000 + i % 7, 1, i % 5 == 0 ? 1 : 0, 0, cvt(1 + i % 20));
    }
    if (logs.empty() || logs.front().first != "jobs.log") logs.insert(logs.begin(), {"jobs.log", ""});
    logs.front().second = early;
    expect_as_the_model(batch_of("1-30"), logs, "long", 4096);
}

}  // namespace
