// Tables of cases for the pure pieces: frame operands, frame names, counts.
#include <gtest/gtest.h>

#include <string>

#include "cmdline.h"
#include "pallix.h"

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

TEST(FrameCount, AlwaysAtLeastTheFirstFrame) {
    const struct {
        std::int32_t first, last;
        std::int64_t count;
    } cases[] = {
        {1, 3, 3},
        {5, 5, 1},
        {5, 3, 1},
        {-2, 2, 5},
        {-2147483647 - 1, 2147483647, 4294967296LL},
    };
    for (const auto& c : cases) {
        pallix::Batch batch;
        batch.f_frame = c.first;
        batch.l_frame = c.last;
        EXPECT_EQ(pallix::frame_count(batch), c.count) << c.first << ".." << c.last;
    }
}

TEST(CmdQuote, PlainNamesAsTheyAreOthersQuotedWithPercentKept) {
    const struct {
        std::string name, quoted;
    } cases[] = {
        {"img001", "img001"},
        {"C:\\frames\\img001", "C:\\frames\\img001"},
        {"a_b-c.d+e:f@g,h=i/j001", "a_b-c.d+e:f@g,h=i/j001"},
        {"my img001", "\"my img001\""},
        {"a&b001", "\"a&b001\""},
        {"a^b|c>d<e(f)001", "\"a^b|c>d<e(f)001\""},
        {"%PATH%x001", "\"%%cd:~,%PATH%%cd:~,%x001\""},
        {"100%done", "\"100%%cd:~,%done\""},
        {"!x!001", "\"!x!001\""},
        {"a b\\", "\"a b\\\\\""},
        {"a b\\\\", "\"a b\\\\\\\\\""},
        {"a\\b c", "\"a\\b c\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(pallix::cmd_quote(c.name), c.quoted) << c.name;
    EXPECT_EQ(pallix::cmd_line("cvt -q", "img001", "out001"), "\"cvt -q img001 out001\"");
    EXPECT_EQ(pallix::cmd_line("\"C:\\My Tools\\cvt.exe\"", "my img001", "out001"),
              "\"\"C:\\My Tools\\cvt.exe\" \"my img001\" out001\"");
}

TEST(CmdRefusal, RefusesWhatCmdCannotCarry) {
    const struct {
        std::string command, in_key, out_key;
        bool refused;
    } cases[] = {
        {"cvt", "img", "out", false},
        {"\"C:\\My Tools\\cvt.exe\" -q", "C:\\My Frames\\img", "a&b", false},
        {"cvt ^\"", "img", "out", false},   // an escaped quote opens nothing
        {"cvt \"^\"", "img", "out", false},  // inside quotes ^ is a plain character
        {"cvt \"a^\"b\"", "img", "out", true},
        {"\"C:\\My Tools\\cvt.exe -q", "img", "out", true},
        {"cvt", "a\"b", "out", true},
        {"cvt", "img", "a\x01" "b", true},
        {"cvt", "img", "a\x7f", true},
        {"cvt", "a\nb", "out", true},
        {"cvt", std::string(8180, 'p'), "out", true},
        {"cvt", std::string(4000, 'p'), std::string(4000, 'q'), false},
    };
    for (const auto& c : cases) {
        pallix::Batch batch;
        batch.command = c.command;
        batch.in_key = c.in_key;
        batch.out_key = c.out_key;
        batch.f_frame = 1;
        batch.l_frame = 2;
        EXPECT_EQ(!pallix::cmd_refusal(batch).empty(), c.refused) << c.command << " " << c.in_key;
    }
}

TEST(CmdRefusal, MeasuresTheWidestFrameOfTheRange) {
    pallix::Batch batch;
    batch.command = "c";
    batch.in_key = std::string(4088, 'p');  // 4088 + 3 digits, twice, fits; 4088 + 10 does not
    batch.out_key = batch.in_key;
    batch.f_frame = 1;
    batch.l_frame = 2;
    EXPECT_EQ(pallix::cmd_refusal(batch), "");
    batch.l_frame = 1000000000;
    EXPECT_EQ(pallix::cmd_refusal(batch),
              "the command line for frame 1000000000 is 8201 characters long; cmd.exe takes at "
              "most 8191");
    batch.f_frame = -1000000000;
    batch.l_frame = 5;
    EXPECT_NE(pallix::cmd_refusal(batch).find("frame -1000000000 "), std::string::npos);
    // Only the first frame runs when the last comes before it.
    batch.f_frame = 1;
    batch.l_frame = -1000000000;
    EXPECT_EQ(pallix::cmd_refusal(batch), "");
}

}  // namespace
