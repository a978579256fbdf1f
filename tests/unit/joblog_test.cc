// Tables of cases for the job log: the lines written, and what a log read
// back says, whole, torn, altered or foreign.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "joblog.h"
#include "memory_files.h"

namespace {

using pallix::JobLogState;
using pallix::JobRecord;
using pallix_test::MemoryFiles;

const std::string header = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";

TEST(JobLogFormat, HeaderNamesTheNineFields) {
    EXPECT_EQ(pallix::joblog_header(), header);
}

// A record from its fields, in the order of JobRecord.
JobRecord rec(std::int32_t frame, double start, double runtime, std::uint64_t received, long exitval,
              int signal, const std::string& command) {
    JobRecord r;
    r.frame = frame;
    r.start_epoch = start;
    r.runtime = runtime;
    r.received = received;
    r.exitval = exitval;
    r.signal = signal;
    r.command = command;
    return r;
}

TEST(JobLogFormat, RecordsAreOneTabSeparatedLineEach) {
    const std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
    const std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    const struct {
        JobRecord record;
        std::string line;
    } cases[] = {
        // Failed, killed, with output, not started.
        {rec(1, 1797921202.612, 0.0004, 0, 3, 0, "exit 3"),
         "1\t:\t1797921202.612\t     0.000\t0\t0\t3\t0\texit 3\n"},
        {rec(2, 1797921202.617, 0.005, 0, 0, 9, "kill -9 $$"),
         "2\t:\t1797921202.617\t     0.005\t0\t0\t0\t9\tkill -9 $$\n"},
        {rec(3, 1797921202.6224, 1.2066, 3, 0, 0, "echo hi"),
         "3\t:\t1797921202.622\t     1.207\t0\t3\t0\t0\techo hi\n"},
        {rec(4, 1797921202.5, 0, 0, -1, 0, "./missing in004 out004"),
         "4\t:\t1797921202.500\t     0.000\t0\t0\t-1\t0\t./missing in004 out004\n"},
        {rec(5, 1797921202, 2, 0, 255, 0, "exit 255"),
         "5\t:\t1797921202.000\t     2.000\t0\t0\t255\t0\texit 255\n"},
        // Negative and extreme frames; the start is not padded, the runtime
        // is right-aligned in ten columns and grows past them.
        {rec(-5, 100.137, 123456.789, 0, 0, 0, "r -5"), "-5\t:\t100.137\t123456.789\t0\t0\t0\t0\tr -5\n"},
        {rec(int_min, 0, 1234567.5, huge, 0, 15, "x"),
         "-2147483648\t:\t0.000\t1234567.500\t0\t18446744073709551615\t0\t15\tx\n"},
        {rec(int_max, 1.0006, 0.0996, 0, 1, 0, ""), "2147483647\t:\t1.001\t     0.100\t0\t0\t1\t0\t\n"},
        // A newline inside the command becomes a NUL byte; tabs and carriage
        // returns stay, since Command is the last field.
        {rec(6, 1, 0, 9, 0, 0, "echo a; echo \"\nz\ttab\""),
         std::string("6\t:\t1.000\t     0.000\t0\t9\t0\t0\techo a; echo \"") + '\0' + "z\ttab\"\n"},
        {rec(7, 1, 0, 0, 0, 0, "a\n\nb\r"), std::string("7\t:\t1.000\t     0.000\t0\t0\t0\t0\ta") + '\0' + '\0' + "b\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::format_record(c.record), c.line) << "frame " << c.record.frame;
    }
}

TEST(JobLogFormat, UnusableTimesAreWrittenAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(pallix::format_record({1, nan, inf, 0, 0, 0, "c"}), "1\t:\t0.000\t     0.000\t0\t0\t0\t0\tc\n");
}

TEST(JobLogRead, ReadsBackWhatIsWritten) {
    const JobRecord records[] = {
        {-3, 1797921202.612, 0.5, 0, 0, 0, "ok \t with tab"},
        {0, 1797921202.612, 0.5, 0, 2, 0, "fails\nover two lines"},
        {std::numeric_limits<std::int32_t>::min(), 1, 0, 0, 0, 0, "ok"},
        {std::numeric_limits<std::int32_t>::max(), 1, 0, 0, 0, 11, "segfault"},
        {7, 1, 0, 42, -1, 0, "not started\r"},
        {8, 1, 0, std::numeric_limits<std::uint64_t>::max(), 0, 0, ""},
    };
    std::string text = pallix::joblog_header();
    for (const JobRecord& record : records) {
        text += pallix::format_record(record);
    }
    JobLogState state;
    ASSERT_EQ(pallix::read_joblog(text, state), "");
    const std::map<std::int32_t, bool> expected = {
        {-3, true}, {0, false}, {std::numeric_limits<std::int32_t>::min(), true},
        {std::numeric_limits<std::int32_t>::max(), false}, {7, false}, {8, true},
    };
    EXPECT_EQ(state.succeeded, expected);
}

const std::string foreign = "is not a job log (its first line is not the job log header)";

std::string line(int seq, int exitval, int signal) {
    return std::to_string(seq) + "\t:\t1797921245.337\t     0.005\t0\t6\t" + std::to_string(exitval) + "\t" +
           std::to_string(signal) + "\techo " + std::to_string(seq) + "\n";
}

TEST(JobLogRead, AcceptsLogsWholeOrTornSkipsAlteredLinesAndRefusesOthers) {
    const std::string crlf_header = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\r\n";
    const std::string one = line(1, 0, 0);
    // As another tool writes it: a NUL for the newline of a command, and a tab.
    const std::string other_tool = header + "1\t:\t1797921217.560\t     0.000\t0\t9\t0\t0\techo a; echo \"" +
                                   std::string(1, '\0') + "z\ttab\"\n" +
                                   "2\t:\t1797921213.020\t     0.993\t0\t0\t-1\t15\tsleep 3\n";
    using Lines = std::vector<std::size_t>;
    const struct {
        const char* name;
        std::string text;
        std::string reason;
        std::map<std::int32_t, bool> succeeded;
        Lines skipped;
    } cases[] = {
        {"empty", "", "", {}, {}},
        {"header only", header, "", {}, {}},
        {"header without its newline", header.substr(0, header.size() - 1), "", {}, {}},
        {"records", header + line(1, 0, 0) + line(-2, 3, 0) + line(3, 0, 9), "", {{1, true}, {-2, false}, {3, false}},
         {}},
        {"written by another tool", other_tool, "", {{1, true}, {2, false}}, {}},
        {"CRLF", crlf_header + "1\t:\t1.0\t0\t0\t0\t0\t0\techo 1\r\n2\t:\t1.0\t0\t0\t0\t4\t0\techo 2\r\n", "",
         {{1, true}, {2, false}}, {}},
        {"exit -1", header + line(1, -1, 0), "", {{1, false}}, {}},
        // The last record of a frame counts, whichever way it went.
        {"success then failure", header + line(1, 0, 0) + line(1, 1, 0), "", {{1, false}}, {}},
        {"failure then success", header + line(1, 1, 0) + line(1, 0, 0), "", {{1, true}}, {}},
        {"killed then success then killed", header + line(1, 0, 9) + line(1, 0, 0) + line(1, 0, 15), "", {{1, false}},
         {}},
        // Torn writes: the unterminated tail, whatever it holds, and short
        // lines that are the start of a record, which a later append moves
        // into the middle.
        {"torn tail", header + one + "4\t:\t1", "", {{1, true}}, {}},
        {"torn tail with all fields", header + one + line(4, 0, 0).substr(0, 40), "", {{1, true}}, {}},
        {"torn tail of garbage", header + one + "no newline here", "", {{1, true}}, {}},
        {"torn line then more", header + one + "4\t:\t1\n" + line(5, 0, 0), "", {{1, true}, {5, true}}, {}},
        {"torn inside a number", header + "4\t:\t1797921245.3\n-\n7\t:\t1.5\t \n" + one, "", {{1, true}}, {}},
        {"cut after the signal", header + "4\t:\t1.0\t0\t0\t0\t0\t0\t\n", "", {{4, true}}, {}},
        {"eight fields and a CR", header + "1\t:\t1.0\t0\t0\t0\t0\t0\r\n", "", {}, {}},
        // Empty lines, as a write that failed before its first byte leaves
        // them, are nothing.
        {"blank line", header + one + "\n" + line(2, 0, 0), "", {{1, true}, {2, true}}, {}},
        {"blank lines everywhere", header + "\n\r\n" + one + "\n\n" + line(2, 1, 0) + "\r\n", "",
         {{1, true}, {2, false}}, {}},
        // Not a job log at all.
        {"foreign header", "foo\tbar\n" + one, foreign, {}, {}},
        {"no header", one, foreign, {}, {}},
        {"torn header", "Seq\tHost\tStart", foreign, {}, {}},
        {"header with other fields", "Seq\tHost\tStarttime\n", foreign, {}, {}},
        {"header indented", " " + header, foreign, {}, {}},
        {"blank line before the header", "\n" + header + one, foreign, {}, {}},
        // Altered in the middle: the line is skipped, named by its number,
        // and the rest still counts.
        {"garbage line", header + one + "garbage line\n" + line(3, 0, 0), "", {{1, true}, {3, true}}, {3}},
        {"word for an exit value", header + "1\t:\t1.0\t0\t0\t0\tx\t0\techo 1\n", "", {}, {2}},
        {"empty exit value", header + "1\t:\t1.0\t0\t0\t0\t\t0\techo 1\n", "", {}, {2}},
        {"plus sign", header + "+1\t:\t1.0\t0\t0\t0\t0\t0\techo 1\n", "", {}, {2}},
        {"frame out of range", header + "2147483648\t:\t1\t0\t0\t0\t0\t0\tc\n", "", {}, {2}},
        {"exit value out of range", header + "1\t:\t1\t0\t0\t0\t99999999999999999999\t0\tc\n", "", {}, {2}},
        // A torn record glued to the next one hides that one: both frames
        // are not done.
        {"torn line glued to the next", header + one + "4\t:\t1" + line(2, 0, 0) + line(3, 1, 0), "",
         {{1, true}, {3, false}}, {3}},
        {"a bad line does not undo a record", header + line(1, 0, 0) + "1\t:\tgone\n", "", {{1, true}}, {3}},
        {"several, between blank and torn lines",
         header + "x\n" + one + "\n4\t:\t1\ny\r\n" + line(2, 0, 0) + "header\tagain\n" + header, "",
         {{1, true}, {2, true}}, {2, 6, 8, 9}},
    };
    for (const auto& c : cases) {
        JobLogState state;
        state.succeeded[99] = true;  // stale: always replaced
        state.skipped = {42};
        EXPECT_EQ(pallix::read_joblog(c.text, state), c.reason) << c.name;
        EXPECT_EQ(state.succeeded, c.succeeded) << c.name;
        EXPECT_EQ(state.skipped, c.skipped) << c.name;
    }
}

TEST(JobLogAppend, StartsNewRecordsOnTheirOwnLine) {
    const struct {
        std::string existing;
        std::string prefix;
    } cases[] = {
        {"", header},
        {header, ""},
        {header.substr(0, header.size() - 1), "\n"},
        {header + line(1, 0, 0), ""},
        {header + "4\t:\t1", "\n"},
        {header + line(1, 0, 0).substr(0, 20) + "\r", "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::joblog_append_prefix(c.existing), c.prefix) << c.existing;
    }
    // A torn record, once the prefix and a new record follow it, no longer
    // hides that record and does not stop the log from being read.
    const std::string torn = header + line(1, 1, 0) + "1\t:\t1797921245.337\t     0.005\t0\t6\t0";
    const std::string appended = torn + pallix::joblog_append_prefix(torn) + line(1, 0, 0);
    JobLogState state;
    ASSERT_EQ(pallix::read_joblog(appended, state), "");
    EXPECT_EQ(state.succeeded, (std::map<std::int32_t, bool>{{1, true}}));
}

JobRecord done_frame(std::int32_t frame) {
    return {frame, 1797921245.337, 0.005, 0, 0, 0, "cvt in" + std::to_string(frame)};
}

TEST(JobLogAppend, AfterAFailedWriteTheNextRecordStartsOnAFreshLine) {
    std::string r[5];
    for (std::int32_t f = 1; f <= 4; ++f) r[f] = pallix::format_record(done_frame(f));
    const std::string torn3 = ("\n" + r[3]).substr(0, 7);
    const struct {
        const char* name;
        std::map<std::size_t, std::size_t> landed;  // append -> bytes kept
        std::string text;
        std::map<std::int32_t, bool> succeeded;
    } cases[] = {
        {"all written", {}, header + r[1] + r[2] + r[3] + r[4], {{1, true}, {2, true}, {3, true}, {4, true}}},
        {"cut inside a record", {{2, 20}}, header + r[1] + r[2].substr(0, 20) + "\n" + r[3] + r[4],
         {{1, true}, {3, true}, {4, true}}},
        {"nothing of it written", {{2, 0}}, header + r[1] + "\n" + r[3] + r[4], {{1, true}, {3, true}, {4, true}}},
        {"the first record cut", {{1, 3}}, header + r[1].substr(0, 3) + "\n" + r[2] + r[3] + r[4],
         {{2, true}, {3, true}, {4, true}}},
        {"two in a row cut", {{2, 20}, {3, 7}}, header + r[1] + r[2].substr(0, 20) + torn3 + "\n" + r[4],
         {{1, true}, {4, true}}},
        {"cut twice apart", {{1, 9}, {3, 0}}, header + r[1].substr(0, 9) + "\n" + r[2] + "\n" + r[4],
         {{2, true}, {4, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The header is append 0.
        MemoryFiles files;
        files.landed = c.landed;
        std::string why;
        auto log = pallix::JobLog::open(files, "jobs.log", pallix::Resume::failed, true, why);
        ASSERT_TRUE(log) << why;
        for (std::int32_t f = 1; f <= 4; ++f) {
            why.clear();
            const bool failed = c.landed.count(static_cast<std::size_t>(f)) != 0;
            EXPECT_EQ(log->append(done_frame(f), why), !failed) << f;
            EXPECT_EQ(why, failed ? "cannot write jobs.log: No space left on device" : "") << f;
        }
        EXPECT_EQ(files.texts["jobs.log"], c.text);
        // Read back, as the next --resume-failed reads it: nothing refused,
        // nothing to warn about, and the frames whose records are whole done.
        JobLogState state;
        EXPECT_EQ(pallix::read_joblog(files.texts["jobs.log"], state), "");
        EXPECT_EQ(state.succeeded, c.succeeded);
        EXPECT_TRUE(state.skipped.empty());
    }
}

TEST(JobLogOpen, WarnsOfTheLinesItSkips) {
    const std::string bad = "not a record\n";
    const struct {
        std::string text;
        std::vector<std::string> warnings;
    } cases[] = {
        {header + line(1, 0, 0) + "\n4\t:\t1\n" + line(2, 0, 0), {}},
        {header + line(1, 0, 0) + bad + line(2, 0, 0),
         {"jobs.log: line 3 is not a job log record; skipped"}},
        {header + bad + bad + line(2, 0, 0) + bad + bad + bad,
         {"jobs.log: line 2 is not a job log record; skipped", "jobs.log: line 3 is not a job log record; skipped",
          "jobs.log: line 5 is not a job log record; skipped", "jobs.log: line 6 is not a job log record; skipped",
          "jobs.log: line 7 is not a job log record; skipped"}},
        // A log of many such lines names the first few and counts the rest.
        {header + bad + bad + bad + bad + bad + line(2, 0, 0) + bad,
         {"jobs.log: line 2 is not a job log record; skipped", "jobs.log: line 3 is not a job log record; skipped",
          "jobs.log: line 4 is not a job log record; skipped", "jobs.log: line 5 is not a job log record; skipped",
          "jobs.log: line 6 is not a job log record; skipped", "jobs.log: 1 more line is not a job log record; skipped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const bool write : {false, true}) {
            MemoryFiles files;
            files.texts["jobs.log"] = c.text;
            std::string why;
            auto log = pallix::JobLog::open(files, "jobs.log", pallix::Resume::failed, write, why);
            ASSERT_TRUE(log) << why;
            EXPECT_EQ(log->warnings(), c.warnings);
            EXPECT_TRUE(log->done(2, "echo 2"));  // the records among them still count
        }
    }
    MemoryFiles many;
    std::string& text = many.texts["jobs.log"];
    text = header;
    for (int i = 0; i < 1000; ++i) text += bad;
    std::string why;
    auto log = pallix::JobLog::open(many, "jobs.log", pallix::Resume::all, false, why);
    ASSERT_TRUE(log) << why;
    ASSERT_EQ(log->warnings().size(), 6U);
    EXPECT_EQ(log->warnings().back(), "jobs.log: 995 more lines are not job log records; skipped");
}

TEST(JobLogOpen, ALogThatCannotBeReadOrWrittenIsRefusedWithTheReason) {
    const struct {
        const char* name;
        bool exists;
        std::map<std::string, std::string> unreadable, refuse;
        std::map<std::size_t, std::size_t> landed;
        bool write;
        std::string why;  // empty: opened
    } cases[] = {
        {"unreadable", true, {{"jobs.log", "Permission denied"}}, {}, {}, false,
         "cannot read jobs.log: Permission denied"},
        {"unreadable, to write", true, {{"jobs.log", "Permission denied"}}, {}, {}, true,
         "cannot read jobs.log: Permission denied"},
        {"read-only, only read", true, {}, {{"jobs.log", "Read-only file system"}}, {}, false, ""},
        {"read-only", true, {}, {{"jobs.log", "Read-only file system"}}, {}, true,
         "cannot write jobs.log: Read-only file system"},
        {"a new log's header cut short", false, {}, {}, {{0, 10}}, true,
         "cannot write jobs.log: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFiles files;
        if (c.exists) files.texts["jobs.log"] = header + line(1, 0, 0);
        files.unreadable = c.unreadable;
        files.refuse = c.refuse;
        files.landed = c.landed;
        std::string why;
        const auto log = pallix::JobLog::open(files, "jobs.log", pallix::Resume::all, c.write, why);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(log == nullptr, !c.why.empty());
        if (log) {
            EXPECT_TRUE(log->done(1, "echo 1"));
        }
    }
}

TEST(JobLogResume, WhichFramesAreDone) {
    // Frame 1's last record succeeded, frame 2's failed, frame 3 has none;
    // frame 4 succeeded and frame 5 failed, as another command line.
    const std::string text = header + "1\t:\t1.000\t     0.001\t0\t0\t0\t0\tcvt a1 b1\n" +
                             "2\t:\t1.000\t     0.001\t0\t0\t3\t0\tcvt a2 b2\n" +
                             "4\t:\t1.000\t     0.001\t0\t0\t0\t0\told a4 b4\n" +
                             "5\t:\t1.000\t     0.001\t0\t0\t0\t9\told a5 b5\n";
    JobLogState state;
    ASSERT_EQ(pallix::read_joblog(text, state), "");
    using pallix::Done;
    using pallix::Resume;
    const Done other = Done::by_another_command;
    const struct {
        Resume resume;
        Done frames[5];
    } cases[] = {
        {Resume::none, {Done::no, Done::no, Done::no, Done::no, Done::no}},
        {Resume::all, {Done::yes, Done::yes, Done::no, other, other}},
        {Resume::failed, {Done::yes, Done::no, Done::no, other, Done::no}},
    };
    for (const auto& c : cases) {
        for (std::int32_t f = 1; f <= 5; ++f) {
            const std::string n = std::to_string(f);
            EXPECT_EQ(pallix::done_in_log(state, f, c.resume, "cvt a" + n + " b" + n),
                      c.frames[f - 1])
                << "resume " << static_cast<int>(c.resume) << ", frame " << f;
        }
    }
    // A newline in a command is kept as a NUL byte in the log.
    const JobRecord record = pallix::record_of(6, 1, 1, 0, pallix::RunResult(), "x\ny a b");
    ASSERT_EQ(pallix::read_joblog(header + pallix::format_record(record), state), "");
    EXPECT_EQ(pallix::done_in_log(state, 6, Resume::all, "x\ny a b"), Done::yes);
}

TEST(JobLogRecord, FromHowTheCommandEnded) {
    using Kind = pallix::RunResult::Kind;
    const struct {
        Kind kind;
        unsigned long code;
        long exitval;
        int signal;
    } cases[] = {
        {Kind::exited, 0, 0, 0},
        {Kind::exited, 3, 3, 0},
        {Kind::exited, 0xC0000005UL, static_cast<long>(0xC0000005UL), 0},
        {Kind::signaled, 9, 0, 9},
        {Kind::not_started, 0, -1, 0},
        {Kind::not_placed, 0, -1, 0},  // the command succeeded; its output was not put in place
    };
    for (const auto& c : cases) {
        pallix::RunResult result;
        result.kind = c.kind;
        result.code = c.code;
        const JobRecord r = pallix::record_of(7, 1.5, 0.25, 12, result, "cvt a b");
        EXPECT_EQ(r.exitval, c.exitval) << c.code;
        EXPECT_EQ(r.signal, c.signal) << c.code;
        EXPECT_EQ(r.frame, 7);
        EXPECT_EQ(r.received, 12U);
        EXPECT_EQ(r.command, "cvt a b");
    }
}

}  // namespace

namespace {

// A model of what a log says of its frames: each frame's last record.
struct LastRecords {
    std::map<std::int32_t, std::pair<bool, std::uint64_t>> last;
    void add(std::int32_t frame, bool succeeded, std::uint64_t key) {
        last[frame] = {succeeded, key};
    }
};

}  // namespace

TEST(LoggedFrames, KeepTheLastRecordOfEachFrameWhateverTheOrderAndRepeats) {
    // Logs of one run in frame order, of frames run again and again (far
    // more records than frames, sorted out as they come), down, shuffled,
    // and long enough to be sorted out on the way: the table says what the
    // last record of each frame says, and visits the records of a stretch
    // of frames in its order.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const struct {
        const char* name;
        std::size_t records;
        std::int32_t frames;  // drawn from 1..frames; 0: 1, 2, 3... in order
    } cases[] = {
        {"empty", 0, 0},       {"in order", 200000, 0}, {"again and again", 300000, 10},
        {"shuffled", 200000, 150000}, {"few", 7, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pallix::LoggedFrames table;
        LastRecords model;
        for (std::size_t k = 0; k < c.records; ++k) {
            const std::int32_t frame =
                c.frames == 0 ? static_cast<std::int32_t>(k + 1)
                              : std::uniform_int_distribution<std::int32_t>(1, c.frames)(random);
            const bool succeeded = random() % 3 != 0;
            const std::uint64_t key = random() % 4;
            table.add(frame, succeeded, key);
            model.add(frame, succeeded, key);
        }
        table.settle();
        ASSERT_EQ(table.size(), model.last.size());
        for (const auto& [frame, last] : model.last) {
            const pallix::LoggedFrames::Entry* found = table.find(frame);
            ASSERT_NE(found, nullptr) << frame;
            EXPECT_EQ(found->succeeded != 0, last.first) << frame;
            EXPECT_EQ(found->key, last.second) << frame;
        }
        EXPECT_EQ(table.find(0), nullptr);
        EXPECT_EQ(table.find(std::numeric_limits<std::int32_t>::max()), nullptr);
        for (const pallix::FrameItem run : {pallix::FrameItem{2, 9, 3}, pallix::FrameItem{9, 1, 2},
                                            pallix::FrameItem{1, 500000, 1}}) {
            std::vector<std::int32_t> visited;
            table.each_of(run, [&visited](const pallix::LoggedFrames::Entry& entry) {
                visited.push_back(entry.frame);
                return true;
            });
            std::vector<std::int32_t> expected;
            for (std::int64_t k = 0; k < run.count(); ++k) {
                if (model.last.count(run.at(k)) != 0) expected.push_back(run.at(k));
            }
            EXPECT_EQ(visited, expected) << run.from << "-" << run.to << "x" << run.step;
        }
    }
}
