// Tables of cases for the engine's own attempt: each engine's counter read
// into the restarts before this run, and the job log's side file of
// attempts, its lines written, read back (torn and foreign lines too) and
// appended.
#include "attempts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "memory_files.h"

namespace {

using pallix::AttemptRecord;
using pallix::EngineAttempt;

using Variables = std::map<std::string, std::string>;

// The closure holds the map by reference and hands out pointers into its strings, so the map must
// outlive the returned Environment and stay unchanged while a pointer is in use. The maps passed
// here sit in the table of cases, which lasts the whole test. An absent name gives nullptr and a
// name set to nothing gives an empty string; engine_attempt must tell the two apart, since an
// unset SLURM_RESTART_COUNT is simply not found while an empty one is an error.
pallix::Environment environment_of(const Variables& variables) {
    return [&variables](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

TEST(EngineAttempt, EachEnginesCounterIsReadAsTheRestartsBeforeThisRun) {
    const struct {
        Variables variables;
        bool ok;
        // Separate from ok: with no counter set the call succeeds and finds nothing, while a
        // counter that cannot be read makes it fail, and found must be false then too.
        bool found;
        const char* engine;
        const char* variable;
        // The runs before this one, not the variable's own number: attempt 3 on AWS Batch, counted
        // from 1, gives 2, while retry 4 on Google Cloud Batch, counted from 0, stays 4.
        std::int64_t restarts;
        // False where the engine tells only that there was a restart, which makes restarts a lower
        // bound: RESTARTED=1 gives 1, not counted. RESTARTED=0 is exact, so it stays true.
        bool counted;
        const char* error;
    } cases[] = {
        // Slurm: the requeues so far (unset on the first run).
        {{{"SLURM_RESTART_COUNT", "0"}}, true, true, "Slurm", "SLURM_RESTART_COUNT", 0, true, ""},
        {{{"SLURM_RESTART_COUNT", "2"}, {"SLURM_ARRAY_TASK_ID", "3"}}, true, true, "Slurm",
         "SLURM_RESTART_COUNT", 2, true, ""},
        {{{"SLURM_ARRAY_TASK_ID", "3"}}, true, false, "", "", 0, true, ""},
        // Grid Engine: whether, not how often; only in a Grid Engine job.
        {{{"RESTARTED", "1"}, {"SGE_TASK_ID", "undefined"}}, true, true, "Grid Engine",
         "RESTARTED", 1, false, ""},
        {{{"RESTARTED", "0"}, {"SGE_TASK_ID", "4"}}, true, true, "Grid Engine", "RESTARTED", 0,
         true, ""},
        {{{"RESTARTED", "1"}}, true, false, "", "", 0, true, ""},
        {{{"RESTARTED", "2"}, {"SGE_TASK_ID", "4"}}, false, false, "", "", 0, true,
         "RESTARTED is '2', not 0 or 1"},
        // AWS Batch: the attempts, from 1.
        {{{"AWS_BATCH_JOB_ATTEMPT", "1"}}, true, true, "AWS Batch", "AWS_BATCH_JOB_ATTEMPT", 0,
         true, ""},
        {{{"AWS_BATCH_JOB_ATTEMPT", "3"}}, true, true, "AWS Batch", "AWS_BATCH_JOB_ATTEMPT", 2,
         true, ""},
        {{{"AWS_BATCH_JOB_ATTEMPT", "0"}}, false, false, "", "", 0, true,
         "AWS_BATCH_JOB_ATTEMPT is '0', not an attempt counted from 1"},
        // Google Cloud Batch: the retries, from 0.
        {{{"BATCH_TASK_RETRY_ATTEMPT", "0"}}, true, true, "Google Cloud Batch",
         "BATCH_TASK_RETRY_ATTEMPT", 0, true, ""},
        {{{"BATCH_TASK_RETRY_ATTEMPT", "4"}}, true, true, "Google Cloud Batch",
         "BATCH_TASK_RETRY_ATTEMPT", 4, true, ""},
        // Kubernetes tells none; nor does an empty environment.
        {{{"JOB_COMPLETION_INDEX", "2"}}, true, false, "", "", 0, true, ""},
        {{}, true, false, "", "", 0, true, ""},
        // The first engine set decides, in the order the shards read them.
        {{{"AWS_BATCH_JOB_ATTEMPT", "5"}, {"SLURM_RESTART_COUNT", "1"}}, true, true, "Slurm",
         "SLURM_RESTART_COUNT", 1, true, ""},
        // Not a count.
        {{{"SLURM_RESTART_COUNT", "-1"}}, false, false, "", "", 0, true,
         "SLURM_RESTART_COUNT is '-1', not a count of restarts"},
        {{{"SLURM_RESTART_COUNT", "two"}}, false, false, "", "", 0, true,
         "SLURM_RESTART_COUNT is 'two', not a count of restarts"},
        {{{"SLURM_RESTART_COUNT", ""}}, false, false, "", "", 0, true,
         "SLURM_RESTART_COUNT is '', not a count of restarts"},
        {{{"BATCH_TASK_RETRY_ATTEMPT", "1x"}}, false, false, "", "", 0, true,
         "BATCH_TASK_RETRY_ATTEMPT is '1x', not a count of retries"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.variables) trace += name + "=" + value + " ";
        SCOPED_TRACE(trace);
        EngineAttempt attempt;
        attempt.found = true;  // left over from before: cleared
        std::string error;
        ASSERT_EQ(pallix::engine_attempt(environment_of(c.variables), attempt, error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(attempt.found, c.found);
        // Rows that find nothing name no variable, so they must stop here: the at() below throws
        // on a name the map does not hold.
        if (!c.found) continue;
        EXPECT_EQ(attempt.engine, c.engine);
        EXPECT_EQ(attempt.variable, c.variable);
        EXPECT_EQ(attempt.value, c.variables.at(c.variable));
        EXPECT_EQ(attempt.restarts, c.restarts);
        EXPECT_EQ(attempt.counted, c.counted);
    }
}

// Sets value and restarts independently and does not check that they agree, so a caller must pass
// a matching pair where it matters: AWS Batch's attempt "2" goes with 1 restart. The attempt is
// marked as found in each record made here.
AttemptRecord record(double start, const char* engine, const char* variable, const char* value,
                     std::int64_t restarts, bool counted = true) {
    AttemptRecord r;
    r.start = start;
    r.attempt.found = true;
    r.attempt.engine = engine;
    r.attempt.variable = variable;
    r.attempt.value = value;
    r.attempt.restarts = restarts;
    r.attempt.counted = counted;
    return r;
}

// Flattens a record into one string so that a single comparison covers it and a mismatch prints in
// full. The start is rounded to three decimals, as the side file writes it, so a record read back
// compares equal to the one written. The trailing + marks a count that is only a lower bound: the
// Grid Engine record below becomes "1797921300.500|Grid Engine|RESTARTED|1|1+". The found flag is
// not part of the string.
std::string fields(const AttemptRecord& r) {
    char start[32];
    std::snprintf(start, sizeof start, "%.3f", r.start);
    return std::string(start) + "|" + r.attempt.engine + "|" + r.attempt.variable + "|" +
           r.attempt.value + "|" + std::to_string(r.attempt.restarts) +
           (r.attempt.counted ? "" : "+");
}

TEST(AttemptsFormat, LinesAreWrittenAsTheHeaderSaysAndReadBack) {
    const AttemptRecord slurm = record(1797921202.612, "Slurm", "SLURM_RESTART_COUNT", "2", 2);
    const AttemptRecord grid = record(1797921300.5, "Grid Engine", "RESTARTED", "1", 1, false);
    EXPECT_EQ(pallix::attempts_header(), "Start\tEngine\tVariable\tValue\tRestarts\n");
    EXPECT_EQ(pallix::format_attempt_record(slurm),
              "1797921202.612\tSlurm\tSLURM_RESTART_COUNT\t2\t2\n");
    EXPECT_EQ(pallix::format_attempt_record(grid),
              "1797921300.500\tGrid Engine\tRESTARTED\t1\t1+\n");
    // A field keeps to its field and line, whatever it holds.
    EXPECT_EQ(pallix::format_attempt_record(record(1, "A\tB", "V\nW", "1\r", 0)),
              "1.000\tA B\tV W\t1 \t0\n");
    std::vector<AttemptRecord> records;
    std::vector<std::size_t> skipped;
    // Both kinds of count go through one text, so the reader has to turn "2" back into a counted 2
    // and "1+" into an uncounted 1, and keep the records in file order.
    const std::string text = pallix::attempts_header() + pallix::format_attempt_record(slurm) +
                             pallix::format_attempt_record(grid);
    ASSERT_EQ(pallix::read_attempts(text, records, skipped), "");
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(fields(records[0]), fields(slurm));
    EXPECT_EQ(fields(records[1]), fields(grid));
    EXPECT_TRUE(skipped.empty());
}

TEST(AttemptsFormat, TornLinesArePassedOverAndForeignOnesSkipped) {
    const std::string header = pallix::attempts_header();
    // The first 20 characters of this line are the start, a tab and "Slurm", which is two fields
    // out of five. The cases below use that cut as a torn line: having too few fields is what sets
    // it apart from a foreign line.
    const std::string good = "1797921202.612\tSlurm\tSLURM_RESTART_COUNT\t2\t2\n";
    const std::string crlf = "Start\tEngine\tVariable\tValue\tRestarts\r\n";
    const struct {
        std::string text;
        std::size_t records;
        std::vector<std::size_t> skipped;
        // Whether the file as a whole is turned down. A first line cut short without its newline,
        // such as "Start\tEng", may still be a header being written and is accepted;
        // "Start\tEngine" ended by a newline is a different header and is refused.
        bool refused;
    } cases[] = {
        {"", 0, {}, false},
        {header, 0, {}, false},
        {header.substr(0, 9), 0, {}, false},  // a header cut short
        {header + good, 1, {}, false},
        {crlf + "1.5\tSlurm\tSLURM_RESTART_COUNT\t1\t1\r\n", 1, {}, false},
        // Torn: the unterminated last line whatever it holds, and a line
        // cut short that later lines follow.
        {header + good + good.substr(0, 20), 1, {}, false},
        {header + good + "garbage", 1, {}, false},
        {header + good.substr(0, 20) + "\n" + good, 1, {}, false},
        {header + "\n\n" + good, 1, {}, false},
        // Foreign: too many fields, no start, a start that is no time, no
        // engine, a count that is not one.
        {header + good + "1.5\tSlurm\tV\t1\t1\textra\n", 1, {3}, false},
        {header + "\tSlurm\tV\t1\t1\n" + good, 1, {2}, false},
        {header + "yesterday\tSlurm\tV\t1\t1\n" + good, 1, {2}, false},
        {header + "15\tSlurm\tV\t1\t1\n" + good, 1, {2}, false},
        {header + "1.5\t\tV\t1\t1\n" + good, 1, {2}, false},
        {header + "1.5\tSlurm\tV\t1\t-1\n1.5\tSlurm\tV\t1\tx\n1.5\tSlurm\tV\t1\t0+\n" + good, 1,
         {2, 3, 4}, false},
        // Not a side file of attempts.
        {"Seq\tHost\tStarttime\n" + good, 0, {}, true},
        {"Start\tEngine\n" + good, 0, {}, true},
        {"x", 0, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<AttemptRecord> records;
        std::vector<std::size_t> skipped;
        const std::string refused = pallix::read_attempts(c.text, records, skipped);
        EXPECT_EQ(refused.empty(), !c.refused) << refused;
        if (c.refused) {
            // The message starts at "is" because the caller puts the file's name in front, as the
            // text expected of append_attempt below shows.
            EXPECT_EQ(refused,
                      "is not a job log's attempts file (its first line is not its header)");
            continue;
        }
        EXPECT_EQ(records.size(), c.records);
        EXPECT_EQ(skipped, c.skipped);
    }
}

TEST(AttemptsFormat, TheMostRestartsAnyStartRecordedAreTheTasks) {
    // Gives the result as the side file writes a count, with + for a lower bound, so that each
    // check covers both the number and whether it is exact.
    const auto most = [](const std::vector<AttemptRecord>& records) {
        const pallix::Restarts r = pallix::most_restarts(records);
        return std::to_string(r.count) + (r.counted ? "" : "+");
    };
    EXPECT_EQ(most({}), "0");
    EXPECT_EQ(most({record(1, "Slurm", "V", "0", 0)}), "0");
    // Requeued twice, then submitted again: its first count stays.
    EXPECT_EQ(most({record(1, "Slurm", "V", "0", 0), record(2, "Slurm", "V", "1", 1),
                    record(3, "Slurm", "V", "2", 2), record(4, "Slurm", "V", "0", 0)}),
              "2");
    EXPECT_EQ(most({record(1, "Grid Engine", "RESTARTED", "1", 1, false)}), "1+");
    // On equal numbers an exact count wins over a lower bound, so 1+ and 1 give 1. The next check
    // swaps the two records to show that their order does not decide it.
    EXPECT_EQ(most({record(1, "Grid Engine", "RESTARTED", "1", 1, false),
                    record(2, "AWS Batch", "AWS_BATCH_JOB_ATTEMPT", "2", 1)}),
              "1");
    EXPECT_EQ(most({record(1, "AWS Batch", "AWS_BATCH_JOB_ATTEMPT", "2", 1),
                    record(2, "Grid Engine", "RESTARTED", "1", 1, false)}),
              "1");
}

// Each batch's start appended with one write: after the header on a new
// file, after the rest of a header cut short, after a torn line closed off.
TEST(AttemptsFile, EachStartIsAppendedWithOneWrite) {
    const AttemptRecord first = record(1.5, "Slurm", "SLURM_RESTART_COUNT", "0", 0);
    const AttemptRecord again = record(2.25, "Slurm", "SLURM_RESTART_COUNT", "1", 1);
    const std::string line1 = pallix::format_attempt_record(first);
    const std::string line2 = pallix::format_attempt_record(again);
    const std::string header = pallix::attempts_header();
    const struct {
        const char* what;
        // False leaves the path out of the file map altogether, which is not the same as a file
        // that is there but empty; both must end up with a whole header.
        bool exists;
        std::string before;
        // The exact text of the one append. A header cut after 7 characters gets its remaining
        // characters rather than a newline, because closing it there would leave a first line that
        // read_attempts refuses. A torn record is closed with a newline instead, which leaves it
        // with too few fields, so it is passed over and the new line stands on its own.
        std::string written;
    } cases[] = {
        {"new", false, "", header + line2},
        {"empty", true, "", header + line2},
        {"header cut short", true, header.substr(0, 7), header.substr(7) + line2},
        {"whole header unterminated", true, header.substr(0, header.size() - 1), "\n" + line2},
        {"one line", true, header + line1, line2},
        {"torn line", true, header + line1 + "3.0\tSl", "\n" + line2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pallix_test::MemoryFiles files;
        if (c.exists) files.texts["j.attempts"] = c.before;
        std::vector<std::string> warnings;
        std::string why;
        ASSERT_TRUE(pallix::append_attempt(files, "j.attempts", again, warnings, why)) << why;
        // Comparing with a list of one element checks the text and also that it was not split over
        // several appends.
        EXPECT_EQ(files.appended, std::vector<std::string>{c.written});
        EXPECT_TRUE(warnings.empty());
        std::vector<AttemptRecord> records;
        std::vector<std::size_t> skipped;
        ASSERT_EQ(pallix::read_attempts(files.texts["j.attempts"], records, skipped), "");
        // Must be an ASSERT, since calling back() on an empty vector is undefined.
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(fields(records.back()), fields(again));
        EXPECT_TRUE(skipped.empty());
    }
}

// The three steps share files, warnings and why, so their order matters. The warnings are compared
// only after the second step, which shows that the refused file before it added none, and each
// failing step has to replace why.
TEST(AttemptsFile, AForeignFileIsRefusedAndForeignLinesWarnedAbout) {
    const AttemptRecord again = record(2.25, "Slurm", "SLURM_RESTART_COUNT", "1", 1);
    pallix_test::MemoryFiles files;
    std::vector<std::string> warnings;
    std::string why;
    files.texts["j.attempts"] = "my notes\n";
    EXPECT_FALSE(pallix::append_attempt(files, "j.attempts", again, warnings, why));
    EXPECT_EQ(why,
              "j.attempts is not a job log's attempts file (its first line is not its header)");
    // A refusal must leave the file as it was, since it may be somebody's own text.
    EXPECT_EQ(files.texts["j.attempts"], "my notes\n");
    // This line has five fields, so it cannot pass for a torn one; it is foreign because its first
    // field is no time. It costs a warning, but the append still goes through.
    files.texts["j.attempts"] = pallix::attempts_header() + "a line of mine\tx\ty\tz\tw\n";
    EXPECT_TRUE(pallix::append_attempt(files, "j.attempts", again, warnings, why)) << why;
    EXPECT_EQ(warnings,
              std::vector<std::string>{"j.attempts: line 2 is not a job log record; skipped"});
    files.refuse["k.attempts"] = "Permission denied";
    EXPECT_FALSE(pallix::append_attempt(files, "k.attempts", again, warnings, why));
    EXPECT_EQ(why, "cannot write k.attempts: Permission denied");
}

}  // namespace
