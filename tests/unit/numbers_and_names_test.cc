// Tables of cases for frame operands, frame names and counts, and what a
// batch's dry run shows of the commands' variables.
#include <gtest/gtest.h>

#include <string>

#include "batch.h"
#include "names.h"
#include "numbers.h"

namespace {

struct ParseCase {
    std::string text;
    bool ok;
    std::int32_t value;
};

TEST(ParseFrame, ReadsLeadingDecimalTextAndRefusesWhatDoesNotFit) {
    const ParseCase cases[] = {
        {"12", true, 12},
        {"12abc", true, 12},
        {"+12", true, 12},
        {"  12", true, 12},
        {"\t\n\v\f\r 12", true, 12},
        {"12 34", true, 12},
        {"-7", true, -7},
        {"007", true, 7},
        {"-0", true, 0},
        {"abc", true, 0},
        {"", true, 0},
        {"+", true, 0},
        {"-", true, 0},
        {"- 5", true, 0},
        {"+-5", true, 0},
        {"\xa0" "5", true, 0},  // only the C locale's white space is skipped
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"000000000000000000002147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"4294967297", false, 0},
        {"99999999999999999999999999abc", false, 0},
        {" +2147483648", false, 0},
    };
    for (const ParseCase& c : cases) {
        std::int32_t value = 99;
        EXPECT_EQ(pallix::parse_frame(c.text, value), c.ok) << "text: '" << c.text << "'";
        EXPECT_EQ(value, c.ok ? c.value : 99) << "text: '" << c.text << "'";
    }
}

TEST(FrameName, PadsToThreeCharactersAndNeverCuts) {
    const struct {
        const char* prefix;
        std::int32_t frame;
        const char* name;
    } cases[] = {
        {"img", 7, "img007"},
        {"img", 42, "img042"},
        {"img", 999, "img999"},
        {"img", 1234, "img1234"},
        {"img", 0, "img000"},
        {"img", -1, "img-01"},
        {"img", -5, "img-05"},
        {"img", -42, "img-42"},
        {"img", -100, "img-100"},
        {"", 7, "007"},
        {"my dir/a b", 3, "my dir/a b003"},
        {"img", 2147483647, "img2147483647"},
        {"img", -2147483647 - 1, "img-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::frame_name(c.prefix, c.frame), c.name);
    }
    const std::string long_prefix(100000, 'p');
    EXPECT_EQ(pallix::frame_name(long_prefix, 5), long_prefix + "005");
}

TEST(TemporaryName, HiddenBesideTheOutputWithItsSuffixKept) {
    const std::string posix = "/";
    const std::string windows = "\\/:";
    const struct {
        std::string output;
        const std::string& separators;
        std::string temporary;
    } cases[] = {
        {"small/img0152.jpg", posix, "small/.img0152.pallix-tmp.jpg"},
        {"img007", posix, ".img007.pallix-tmp"},
        {"img007.jpg", posix, ".img007.pallix-tmp.jpg"},
        {"/abs/dir/out-05.tar.gz", posix, "/abs/dir/.out-05.tar.pallix-tmp.gz"},
        {"my.dir/img007", posix, "my.dir/.img007.pallix-tmp"},  // a dot in the directory
        {"dir/.img007", posix, "dir/..img007.pallix-tmp"},       // a leading dot begins no suffix
        {"..007", posix, "...007.pallix-tmp"},
        {"dir/.a.b007.png", posix, "dir/..a.b007.pallix-tmp.png"},
        {"img007.", posix, ".img007.pallix-tmp."},
        {"my dir/a b007.j p", posix, "my dir/.a b007.pallix-tmp.j p"},
        {"a\\b007.jpg", posix, ".a\\b007.pallix-tmp.jpg"},  // no separator on POSIX
        {"a\\b007.jpg", windows, "a\\.b007.pallix-tmp.jpg"},
        {"C:\\R\xd0\xb5\\img007.png", windows, "C:\\R\xd0\xb5\\.img007.pallix-tmp.png"},
        {"d.x/img007", windows, "d.x/.img007.pallix-tmp"},
        {"C:img007.png", windows, "C:.img007.pallix-tmp.png"},  // the drive's own directory
        {"small\\img007", windows, "small\\.img007.pallix-tmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::temporary_name(c.output, c.separators), c.temporary) << c.output;
    }
    const std::string long_dir(100000, 'd');
    EXPECT_EQ(pallix::temporary_name(long_dir + "/o001.jpg", posix),
              long_dir + "/.o001.pallix-tmp.jpg");
}

TEST(DryRunEnvironment, SetForACommandRunAsWrittenOrOneThatNamesAVariable) {
    const struct {
        std::string command;
        bool names;
        bool sets;
    } cases[] = {
        {"cvt -q", true, false},
        {"cvt -q", false, true},
        {"render --first $PALLIX_FIRST", true, true},
        {"render --first %pallix_first%", true, true},  // cmd.exe's names are any case
        {"render --first ${Pallix_First}", true, true},
        {"PALLIX cvt", true, false},
        {"", false, true},
    };
    for (const auto& c : cases) {
        pallix::Batch batch;
        batch.command = c.command;
        batch.names = c.names;
        EXPECT_EQ(pallix::dry_run_sets_environment(batch), c.sets) << c.command;
    }
}

}  // namespace
