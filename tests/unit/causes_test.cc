// Tables of cases for the causes of a failure as --retry-on names them,
// and for the failure budget of --max-failures.
#include <gtest/gtest.h>

#include <string>

#include "batch.h"
#include "causes.h"

namespace {

using pallix::Cause;
using pallix::RunResult;

// The other fields keep their defaults, so a result made here is neither timed out nor rejected
// until the test sets those texts itself.
RunResult ended(RunResult::Kind kind, unsigned long code) {
    RunResult r;
    r.kind = kind;
    r.code = code;
    return r;
}

TEST(Causes, AFailureIsItsTimeOutItsRejectionOrHowItEnded) {
    // The time-out and the rejection must win over how the process ended: this result was signaled
    // with 15 and the next exited with 2, yet they become timeout and check, both with code 0.
    RunResult timed = ended(RunResult::Kind::signaled, 15);
    timed.timed_out = "90 s";
    RunResult rejected = ended(RunResult::Kind::exited, 2);
    rejected.rejected = "check failed: exited with status 2";
    const struct {
        RunResult result;
        Cause::Kind kind;
        unsigned long code;
    } cases[] = {
        {ended(RunResult::Kind::exited, 3), Cause::Kind::exit, 3},
        {ended(RunResult::Kind::signaled, 9), Cause::Kind::signal, 9},
        {timed, Cause::Kind::timeout, 0},
        {rejected, Cause::Kind::check, 0},
        {ended(RunResult::Kind::not_started, 0), Cause::Kind::other, 0},
    };
    for (const auto& c : cases) {
        const Cause cause = pallix::cause_of(c.result);
        // Compared as integers so that a mismatch prints as numbers.
        EXPECT_EQ(static_cast<int>(cause.kind), static_cast<int>(c.kind));
        EXPECT_EQ(cause.code, c.code);
    }
}

TEST(Causes, ListsNameStatusesRangesSignalsTimeoutsAndChecks) {
    // The status and the signal below share the number 9 on purpose: "9" must hold only the exit
    // and "sig9" only the signal, so a list that compared numbers alone would fail.
    const Cause exit3{Cause::Kind::exit, 3};
    const Cause exit9{Cause::Kind::exit, 9};
    const Cause kill{Cause::Kind::signal, 9};
    const Cause timeout{Cause::Kind::timeout, 0};
    const Cause check{Cause::Kind::check, 0};
    const struct {
        const char* list;
        bool read;
        bool exit3, exit9, kill, timeout, check;
    } cases[] = {
        {"3", true, true, false, false, false, false},
        {"1,3-5", true, true, false, false, false, false},
        {"9", true, false, true, false, false, false},  // a number is a status
        {"sig9", true, false, false, true, false, false},
        {"SIGKILL", true, false, false, true, false, false},
        {"KILL", true, false, false, true, false, false},
        {"kill,Timeout", true, false, false, true, true, false},
        {"check", true, false, false, false, false, true},
        {"0-255,sig1-sig64", false, false, false, false, false, false},
        {"5-3", false, false, false, false, false, false},
        {"", false, false, false, false, false, false},
        {"3,", false, false, false, false, false, false},
        {"SIGNOPE", false, false, false, false, false, false},
        {"sig0", false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        pallix::CauseList list;
        std::string why;
        EXPECT_EQ(list.read(c.list, why), c.read) << why;
        // A refused list is not asked what it holds; only the message is checked. One bad item
        // refuses the whole list, as in "3," with its empty last item.
        if (!c.read) {
            EXPECT_NE(why.find("is not an exit status"), std::string::npos);
            continue;
        }
        EXPECT_EQ(list.holds(exit3), c.exit3);
        EXPECT_EQ(list.holds(exit9), c.exit9);
        EXPECT_EQ(list.holds(kill), c.kill);
        EXPECT_EQ(list.holds(timeout), c.timeout);
        EXPECT_EQ(list.holds(check), c.check);
    }
}

// With a percentage the base changes as frames end: 10% of a set of 30 is 3 after 5 or 19 have
// ended, but in a set of 1000 it is 2 after 20 and 9 after 99, taken from those ended. Fractions
// are dropped, so 9.9 gives 9 and 50% of 3 gives 1. A most of -1 comes back as -1, and fail_fast
// brings the budget down to 0 even where 5 failures were allowed.
TEST(FailureBudget, AFixedNumberOrAShareOfTheSetThenOfThoseEnded) {
    const struct {
        std::int64_t most;
        bool percent;
        bool fail_fast;
        std::int64_t total, ended, budget;
    } cases[] = {
        {-1, false, false, 100, 50, -1}, {2, false, false, 100, 50, 2},
        {0, false, false, 10, 1, 0},     {5, false, true, 10, 1, 0},
        {10, true, false, 30, 5, 3},     {10, true, false, 30, 19, 3},
        {10, true, false, 1000, 20, 2},  {10, true, false, 1000, 99, 9},
        {50, true, false, 3, 1, 1},
    };
    for (const auto& c : cases) {
        pallix::Batch batch;
        batch.max_failures = c.most;
        batch.max_failures_percent = c.percent;
        batch.fail_fast = c.fail_fast;
        EXPECT_EQ(pallix::failure_budget(batch, c.total, c.ended), c.budget)
            << c.most << (c.percent ? "%" : "") << " of " << c.total << " after " << c.ended;
    }
}

}  // namespace
