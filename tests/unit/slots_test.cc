// What each slot is given: --slot-env's values, and --pin's share of the CPUs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slots.h"

namespace {

using pallix::SlotVariable;

TEST(SlotVariables, AreReadAsANameAndItsListOfValues) {
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        std::vector<std::string> values;
        const char* why;
    };
    const Case cases[] = {
        {"CUDA_VISIBLE_DEVICES=0,1,2,3", true, "CUDA_VISIBLE_DEVICES", {"0", "1", "2", "3"}, ""},
        {"GPU=7", true, "GPU", {"7"}, ""},
        {"A=x=y,z", true, "A", {"x=y", "z"}, ""},  // the first '=' ends the name
        {"A=,b,", true, "A", {"", "b", ""}, ""},   // empty values are values
        {"GPU", false, "", {}, "NAME=V1,V2,... (no '=' after the name)"},
        {"=0,1", false, "", {}, "NAME=V1,V2,... (the name is empty)"},
        {"GPU=", false, "", {}, "NAME=V1,V2,... (no value after '=')"},
        {"", false, "", {}, "NAME=V1,V2,... (no '=' after the name)"},
    };
    for (const Case& c : cases) {
        SlotVariable variable;
        std::string why;
        ASSERT_EQ(pallix::read_slot_variable(c.text, variable, why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(variable.name, c.name) << c.text;
            EXPECT_EQ(variable.values, c.values) << c.text;
        } else {
            EXPECT_EQ(why, c.why) << c.text;
        }
    }
}

TEST(SlotVariables, GoRoundTheListWhenThereAreMoreSlotsThanValues) {
    const SlotVariable gpus{"GPU", {"a", "b", "c"}};
    const char* expected[] = {"a", "b", "c", "a", "b", "c", "a"};
    for (std::size_t slot = 1; slot <= 7; ++slot) {
        EXPECT_EQ(pallix::slot_value(gpus, slot), expected[slot - 1]) << slot;
    }
}

TEST(PinnedSlots, ShareTheCpusOfTheMask) {
    struct Case {
        std::vector<unsigned> cpus;
        unsigned jobs;
        std::vector<std::vector<unsigned>> per_slot;  // slot 1 first
    };
    const Case cases[] = {
        // Whole shares, in the mask's order, whatever numbers it holds.
        {{0, 1, 2, 3, 4, 5, 6, 7}, 4, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
        {{2, 5, 9, 11}, 2, {{2, 5}, {9, 11}}},
        // Uneven: floor((k-1)n/j) to floor(kn/j)-1.
        {{0, 1, 2}, 2, {{0}, {1, 2}}},
        {{0, 1, 2, 3, 4, 5, 6}, 3, {{0, 1}, {2, 3}, {4, 5, 6}}},
        {{0, 1, 2, 3, 4}, 5, {{0}, {1}, {2}, {3}, {4}}},
        {{4, 6}, 1, {{4, 6}}},
        // More slots than CPUs: one each, round the mask again.
        {{0, 1, 2}, 5, {{0}, {1}, {2}, {0}, {1}}},
        {{3}, 2, {{3}, {3}}},
        // Nothing known of the mask: nothing pinned.
        {{}, 4, {{}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        for (std::size_t slot = 1; slot <= c.per_slot.size(); ++slot) {
            EXPECT_EQ(pallix::slot_cpus(c.cpus, slot, c.jobs), c.per_slot[slot - 1])
                << "slot " << slot << " of " << c.jobs << " over " << c.cpus.size() << " CPUs";
        }
    }
}

}  // namespace
