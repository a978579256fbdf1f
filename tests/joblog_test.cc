// Tables of cases for the job log: the lines written, and what a log read
// back says, whole, torn, altered or foreign.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "joblog.h"

namespace {

using pallix::JobLogState;
using pallix::JobRecord;

const std::string header = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";

TEST(JobLogFormat, HeaderNamesTheNineFields) {
    EXPECT_EQ(pallix::joblog_header(), header);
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
        {{1, 1797921202.612, 0.0004, 0, 3, 0, "exit 3"},
         "1\t:\t1797921202.612\t     0.000\t0\t0\t3\t0\texit 3\n"},
        {{2, 1797921202.617, 0.005, 0, 0, 9, "kill -9 $$"},
         "2\t:\t1797921202.617\t     0.005\t0\t0\t0\t9\tkill -9 $$\n"},
        {{3, 1797921202.6224, 1.2066, 3, 0, 0, "echo hi"},
         "3\t:\t1797921202.622\t     1.207\t0\t3\t0\t0\techo hi\n"},
        {{4, 1797921202.5, 0, 0, -1, 0, "./missing in004 out004"},
         "4\t:\t1797921202.500\t     0.000\t0\t0\t-1\t0\t./missing in004 out004\n"},
        {{5, 1797921202, 2, 0, 255, 0, "exit 255"},
         "5\t:\t1797921202.000\t     2.000\t0\t0\t255\t0\texit 255\n"},
        // Negative and extreme frames; the start is not padded, the runtime
        // is right-aligned in ten columns and grows past them.
        {{-5, 100.137, 123456.789, 0, 0, 0, "r -5"}, "-5\t:\t100.137\t123456.789\t0\t0\t0\t0\tr -5\n"},
        {{int_min, 0, 1234567.5, huge, 0, 15, "x"},
         "-2147483648\t:\t0.000\t1234567.500\t0\t18446744073709551615\t0\t15\tx\n"},
        {{int_max, 1.0006, 0.0996, 0, 1, 0, ""}, "2147483647\t:\t1.001\t     0.100\t0\t0\t1\t0\t\n"},
        // A newline inside the command becomes a NUL byte; tabs and carriage
        // returns stay, since Command is the last field.
        {{6, 1, 0, 9, 0, 0, "echo a; echo \"\nz\ttab\""},
         std::string("6\t:\t1.000\t     0.000\t0\t9\t0\t0\techo a; echo \"") + '\0' + "z\ttab\"\n"},
        {{7, 1, 0, 0, 0, 0, "a\n\nb\r"}, std::string("7\t:\t1.000\t     0.000\t0\t0\t0\t0\ta") + '\0' + '\0' + "b\r\n"},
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

TEST(JobLogRead, AcceptsLogsWholeOrTornAndRefusesOthers) {
    const std::string crlf_header = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\r\n";
    const std::string one = line(1, 0, 0);
    // As another tool writes it: a NUL for the newline of a command, and a tab.
    const std::string other_tool = header + "1\t:\t1797921217.560\t     0.000\t0\t9\t0\t0\techo a; echo \"" +
                                   std::string(1, '\0') + "z\ttab\"\n" +
                                   "2\t:\t1797921213.020\t     0.993\t0\t0\t-1\t15\tsleep 3\n";
    const struct {
        const char* name;
        std::string text;
        std::string reason;
        std::map<std::int32_t, bool> succeeded;
    } cases[] = {
        {"empty", "", "", {}},
        {"header only", header, "", {}},
        {"header without its newline", header.substr(0, header.size() - 1), "", {}},
        {"records", header + line(1, 0, 0) + line(-2, 3, 0) + line(3, 0, 9), "", {{1, true}, {-2, false}, {3, false}}},
        {"written by another tool", other_tool, "", {{1, true}, {2, false}}},
        {"CRLF", crlf_header + "1\t:\t1.0\t0\t0\t0\t0\t0\techo 1\r\n2\t:\t1.0\t0\t0\t0\t4\t0\techo 2\r\n", "",
         {{1, true}, {2, false}}},
        {"exit -1", header + line(1, -1, 0), "", {{1, false}}},
        // The last record of a frame counts, whichever way it went.
        {"success then failure", header + line(1, 0, 0) + line(1, 1, 0), "", {{1, false}}},
        {"failure then success", header + line(1, 1, 0) + line(1, 0, 0), "", {{1, true}}},
        {"killed then success then killed", header + line(1, 0, 9) + line(1, 0, 0) + line(1, 0, 15), "", {{1, false}}},
        // Torn writes: the unterminated tail, whatever it holds, and short
        // lines that are the start of a record, which a later append moves
        // into the middle.
        {"torn tail", header + one + "4\t:\t1", "", {{1, true}}},
        {"torn tail with all fields", header + one + line(4, 0, 0).substr(0, 40), "", {{1, true}}},
        {"torn tail of garbage", header + one + "no newline here", "", {{1, true}}},
        {"torn line then more", header + one + "4\t:\t1\n" + line(5, 0, 0), "", {{1, true}, {5, true}}},
        {"torn inside a number", header + "4\t:\t1797921245.3\n-\n7\t:\t1.5\t \n" + one, "", {{1, true}}},
        {"cut after the signal", header + "4\t:\t1.0\t0\t0\t0\t0\t0\t\n", "", {{4, true}}},
        {"blank line", header + one + "\n" + line(2, 0, 0), "", {{1, true}, {2, true}}},
        // Not a job log at all.
        {"foreign header", "foo\tbar\n" + one, foreign, {}},
        {"no header", one, foreign, {}},
        {"torn header", "Seq\tHost\tStart", foreign, {}},
        {"header with other fields", "Seq\tHost\tStarttime\n", foreign, {}},
        {"header indented", " " + header, foreign, {}},
        // Altered in the middle: refused, naming the line.
        {"garbage line", header + one + "garbage line\n" + line(3, 0, 0), "has a malformed record on line 3", {}},
        {"word for an exit value", header + "1\t:\t1.0\t0\t0\t0\tx\t0\techo 1\n", "has a malformed record on line 2", {}},
        {"empty exit value", header + "1\t:\t1.0\t0\t0\t0\t\t0\techo 1\n", "has a malformed record on line 2", {}},
        {"plus sign", header + "+1\t:\t1.0\t0\t0\t0\t0\t0\techo 1\n", "has a malformed record on line 2", {}},
        {"frame out of range", header + "2147483648\t:\t1\t0\t0\t0\t0\t0\tc\n", "has a malformed record on line 2", {}},
        {"exit value out of range", header + "1\t:\t1\t0\t0\t0\t99999999999999999999\t0\tc\n",
         "has a malformed record on line 2", {}},
        {"torn line glued to the next", header + one + "4\t:\t1" + line(2, 0, 0),
         "has a malformed record on line 3", {}},
        {"eight fields and a CR", header + "1\t:\t1.0\t0\t0\t0\t0\t0\r\n", "", {}},
    };
    for (const auto& c : cases) {
        JobLogState state;
        state.succeeded[99] = true;  // stale: always replaced
        EXPECT_EQ(pallix::read_joblog(c.text, state), c.reason) << c.name;
        EXPECT_EQ(state.succeeded, c.succeeded) << c.name;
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

TEST(JobLogResume, WhichFramesAreDone) {
    // Frame 1's last record succeeded, frame 2's failed, frame 3 has none.
    JobLogState state;
    state.succeeded = {{1, true}, {2, false}};
    using pallix::Resume;
    const struct {
        Resume resume;
        bool one, two, three;
    } cases[] = {
        {Resume::none, false, false, false},
        {Resume::all, true, true, false},
        {Resume::failed, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.resume));
        EXPECT_EQ(pallix::done_in_log(state, 1, c.resume), c.one);
        EXPECT_EQ(pallix::done_in_log(state, 2, c.resume), c.two);
        EXPECT_EQ(pallix::done_in_log(state, 3, c.resume), c.three);
    }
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
