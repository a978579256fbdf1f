// The running median of --timeout N% and the words its times are told in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timing.h"

namespace {

TEST(RunningMedian, IsTheMiddleOfWhatWasAddedWhateverTheOrder) {
    const struct {
        std::vector<double> added;
        std::vector<double> medians;  // after each one
    } cases[] = {
        {{}, {}},
        {{5}, {5}},
        {{1, 3}, {1, 2}},
        {{3, 1, 2}, {3, 2, 2}},
        {{1, 2, 3, 4, 5}, {1, 1.5, 2, 2.5, 3}},
        {{5, 4, 3, 2, 1}, {5, 4.5, 4, 3.5, 3}},
        {{2, 2, 2, 9, 9}, {2, 2, 2, 2, 2}},
        {{10, 0.1, 0.2, 0.3, 50, 0.25}, {10, 5.05, 0.2, 0.25, 0.3, 0.275}},
        {{4, 4, 1, 1}, {4, 4, 4, 2.5}},
        {{0, 0, 7}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        pallix::RunningMedian median;
        EXPECT_EQ(median.count(), 0U);
        EXPECT_EQ(median.median(), 0);
        for (std::size_t i = 0; i < c.added.size(); ++i) {
            SCOPED_TRACE(testing::PrintToString(c.added) + " after " + std::to_string(i + 1));
            median.add(c.added[i]);
            EXPECT_EQ(median.count(), i + 1);
            EXPECT_DOUBLE_EQ(median.median(), c.medians[i]);
        }
    }
}

TEST(RunningMedian, ManyNumbersInAnyOrder) {
    // 0 to 1000, odd ones going up, even ones coming down: 500.
    pallix::RunningMedian median;
    for (int k = 1; k <= 999; k += 2) median.add(k);
    for (int k = 1000; k >= 0; k -= 2) median.add(k);
    EXPECT_EQ(median.count(), 1001U);
    EXPECT_EQ(median.median(), 500);
}

TEST(TimingWords, SecondsToAboutThreeFiguresAndFactorsOfAPercentage) {
    const struct {
        double seconds;
        const char* text;
    } times[] = {
        {0, "0 s"},          {0.004, "0.004 s"}, {0.0042, "0.0042 s"}, {0.05, "0.05 s"},
        {0.25, "0.25 s"},    {0.3, "0.3 s"},     {0.996, "1 s"},       {1, "1 s"},
        {4.2, "4.2 s"},      {4.25, "4.2 s"},    {12.63, "12.6 s"},    {99.94, "99.9 s"},
        {126.4, "126 s"},    {7200, "7200 s"},   {1e-9, "0 s"},
    };
    for (const auto& t : times) {
        EXPECT_EQ(pallix::seconds_text(t.seconds), t.text) << t.seconds;
    }
    const struct {
        double percent;
        const char* text;
    } factors[] = {
        {300, "3"}, {250, "2.5"}, {100, "1"}, {33.3, "0.333"}, {150.5, "1.505"}, {1000, "10"},
        {0.5, "0.005"},
    };
    for (const auto& f : factors) {
        EXPECT_EQ(pallix::factor_text(f.percent), f.text) << f.percent;
    }
}

}  // namespace
