// Tables of cases for frame operands, frame names and counts, and what a
// batch's dry run shows of the commands' variables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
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

struct MomentCase {
    const char* text;
    bool ok;
    double at;  // with the local zone UTC, `now` 1000000000
};

TEST(Moment, FromNowALocalTimeOrEpochSeconds) {
    // Local times are read in the zone of the environment: UTC here.
    const char* zone = std::getenv("TZ");
    const std::string saved = zone != nullptr ? zone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const double now = 1000000000;  // 2001-09-09T01:46:40 UTC
    const MomentCase cases[] = {
        {"+5", true, now + 5},
        {"+5s", true, now + 5},
        {"+1.5m", true, now + 90},
        {"+2h", true, now + 7200},
        {"+0", false, 0},
        {"+", false, 0},
        {"+m", false, 0},
        {"+5d", false, 0},
        {"+-5", false, 0},
        {"+1.2.3", false, 0},
        {"2001-09-09T01:50", true, 1000000200},
        {"2001-09-09T01:50:07", true, 1000000207},
        {"2001-09-09T01:46:39", true, now - 1},  // past: read, refused by the caller
        {"2001-02-30T00:00", false, 0},
        {"2001-09-09T24:00", false, 0},
        {"2001-09-09 01:50", false, 0},
        {"2001-9-09T01:50", false, 0},
        {"2001-09-09T01:50:7", false, 0},
        {"1000000300", true, 1000000300},
        {"-5", false, 0},
        {"", false, 0},
        {"soon", false, 0},
    };
    for (const MomentCase& c : cases) {
        double at = -1;
        EXPECT_EQ(pallix::read_moment(c.text, now, at), c.ok) << c.text;
        EXPECT_EQ(at, c.ok ? c.at : -1) << c.text;
    }
    if (zone != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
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

TEST(FrameName, EveryWidthAsPrintfPadsWithTheSignCounted) {
    const std::int32_t frames[] = {0,      1,     -1,         9,          10,    -10,
                                   99999,  -9999, 123456789,  -123456789, 2147483647,
                                   -2147483647 - 1};
    for (int width = 1; width <= 10; ++width) {
        for (const std::int32_t frame : frames) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "in/%0*d.exr", width, frame);
            EXPECT_EQ(pallix::frame_name("in/", frame, width, ".exr"), expected)
                << "width " << width << ", frame " << frame;
        }
    }
}

TEST(TemporaryName, BesideTheOutputWithItsSuffixKeptAndTheMarksBeforeIt) {
    const std::string posix = "/";
    const std::string windows = "\\/:";
    const struct {
        std::string output;
        const std::string& separators;
        std::string temporary;
    } cases[] = {
        {"small/img0152.jpg", posix, "small/.img0152.pallix-k3v9q0ad-7m2c1f.jpg"},
        {"img007", posix, ".img007.pallix-k3v9q0ad-7m2c1f"},
        {"img007.jpg", posix, ".img007.pallix-k3v9q0ad-7m2c1f.jpg"},
        {"/abs/dir/out-05.tar.gz", posix, "/abs/dir/.out-05.tar.pallix-k3v9q0ad-7m2c1f.gz"},
        // A dot in the directory; a leading dot begins no suffix.
        {"my.dir/img007", posix, "my.dir/.img007.pallix-k3v9q0ad-7m2c1f"},
        {"dir/.img007", posix, "dir/..img007.pallix-k3v9q0ad-7m2c1f"},
        {"..007", posix, "...007.pallix-k3v9q0ad-7m2c1f"},
        {"dir/.a.b007.png", posix, "dir/..a.b007.pallix-k3v9q0ad-7m2c1f.png"},
        {"img007.", posix, ".img007.pallix-k3v9q0ad-7m2c1f."},
        {"my dir/a b007.j p", posix, "my dir/.a b007.pallix-k3v9q0ad-7m2c1f.j p"},
        {"a\\b007.jpg", posix, ".a\\b007.pallix-k3v9q0ad-7m2c1f.jpg"},  // no separator on POSIX
        // Not hidden on Windows: no leading dot.
        {"a\\b007.jpg", windows, "a\\b007.pallix-k3v9q0ad-7m2c1f.jpg"},
        {"C:\\R\xd0\xb5\\img007.png", windows, "C:\\R\xd0\xb5\\img007.pallix-k3v9q0ad-7m2c1f.png"},
        {"d.x/img007", windows, "d.x/img007.pallix-k3v9q0ad-7m2c1f"},
        // The drive's own directory.
        {"C:img007.png", windows, "C:img007.pallix-k3v9q0ad-7m2c1f.png"},
        {"small\\img007", windows, "small\\img007.pallix-k3v9q0ad-7m2c1f"},
    };
    for (const auto& c : cases) {
        const std::string lead = &c.separators == &posix ? "." : "";
        const std::string name =
            pallix::temporary_name(c.output, c.separators, lead, "k3v9q0ad", "7m2c1f");
        EXPECT_EQ(name, c.temporary) << c.output;
        // Read back from the name alone, without its directory.
        const std::string directory = pallix::directory_of(c.output, c.separators);
        EXPECT_EQ(pallix::directory_of(name, c.separators), directory) << c.output;
        const pallix::MarkedName read =
            pallix::read_marked_name(name.substr(directory.size()), lead);
        EXPECT_EQ(read.kind, pallix::MarkedName::Kind::temporary) << c.output;
        EXPECT_EQ(directory + read.output, c.output);
        EXPECT_EQ(read.batch_mark, "k3v9q0ad") << c.output;
    }
    const std::string long_dir(100000, 'd');
    EXPECT_EQ(pallix::temporary_name(long_dir + "/o001.jpg", posix, ".", "k3v9q0ad", "7m2c1f"),
              long_dir + "/.o001.pallix-k3v9q0ad-7m2c1f.jpg");
}

TEST(TemporaryName, MarksAreLettersOfOneCaseFromTheBytesGiven) {
    const unsigned char bytes[] = {0, 9, 10, 31, 32, 255};
    EXPECT_EQ(pallix::mark_text(bytes, sizeof bytes), "09av0v");
    EXPECT_EQ(pallix::claim_name("small/", ".", "k3v9q0ad"), "small/.pallix-k3v9q0ad.lock");
    EXPECT_EQ(pallix::claim_name("", "", "k3v9q0ad"), "pallix-k3v9q0ad.lock");
}

TEST(TemporaryName, OnlyNamesOfTheExactFormAreReadAsMarked) {
    using Kind = pallix::MarkedName::Kind;
    const struct {
        std::string name;
        std::string lead;
        Kind kind;
        std::string output;
        std::string mark;
    } cases[] = {
        {".pallix-k3v9q0ad.lock", ".", Kind::claim, "", "k3v9q0ad"},
        {"pallix-k3v9q0ad.lock", "", Kind::claim, "", "k3v9q0ad"},
        {"pallix-k3v9q0ad.lock", ".", Kind::none, "", ""},      // not led as this platform leads
        {".pallix-k3v9q0aD.lock", ".", Kind::none, "", ""},     // a letter not of a mark
        {".pallix-k3v9q0a.lock", ".", Kind::none, "", ""},      // a mark too short
        {".pallix-k3v9q0ad.lock~", ".", Kind::none, "", ""},
        {".img007.pallix-k3v9q0ad-7m2c1f.jpg", ".", Kind::temporary, "img007.jpg", "k3v9q0ad"},
        {"img007.pallix-k3v9q0ad-7m2c1f.jpg", "", Kind::temporary, "img007.jpg", "k3v9q0ad"},
        {".img007.pallix-k3v9q0ad-7m2c1f.jpg.bak", ".", Kind::none, "", ""},  // a second suffix
        {".img007.pallix-k3v9q0ad-7m2c1.jpg", ".", Kind::none, "", ""},
        {".img007.pallix-k3v9q0ad_7m2c1f.jpg", ".", Kind::none, "", ""},
        {".pallix-k3v9q0ad-7m2c1f.jpg", ".", Kind::none, "", ""},  // no output's name
        {"img007.pallix-k3v9q0ad-7m2c1f.jpg", ".", Kind::none, "", ""},
        // An output whose own suffix looks like a temporary's marks.
        {"..x.pallix-k3v9q0ad-7m2c1f.pallix-aaaaaaaa-bbbbbb", ".", Kind::temporary,
         ".x.pallix-aaaaaaaa-bbbbbb", "k3v9q0ad"},
        // The fixed form of earlier versions, dot-led on every platform:
        // no batch's.
        {".img007.pallix-tmp.jpg", ".", Kind::temporary, "img007.jpg", ""},
        {".img007.pallix-tmp.jpg", "", Kind::temporary, "img007.jpg", ""},
        {".img007.pallix-tmp", ".", Kind::temporary, "img007", ""},
        {"..img007.pallix-tmp", ".", Kind::temporary, ".img007", ""},
        {".img007.pallix-tmp.tar.gz", ".", Kind::none, "", ""},
        {".pallix-tmp.jpg", ".", Kind::none, "", ""},
        {"img007.jpg", ".", Kind::none, "", ""},
        {"img007.jpg", "", Kind::none, "", ""},
    };
    for (const auto& c : cases) {
        const pallix::MarkedName read = pallix::read_marked_name(c.name, c.lead);
        EXPECT_EQ(read.kind, c.kind) << c.name;
        EXPECT_EQ(read.output, c.output) << c.name;
        EXPECT_EQ(read.batch_mark, c.mark) << c.name;
    }
}

// Any output name, however odd, is read back from its temporary's name
// as it was, with the batch's mark.
TEST(TemporaryName, EveryTemporarysNameIsReadBackAsItsOutputsName) {
    std::mt19937 random(20240);
    const std::string letters = "a.-_/\\x:7 ";
    for (int i = 0; i < 20000; ++i) {
        std::string output(1 + random() % 12, 'a');
        for (char& c : output) c = letters[random() % letters.size()];
        output += "001";
        if (random() % 2 == 0) output += ".pallix-0123456789abcd"[random() % 12];
        for (const std::string separators : {"/", "\\/:"}) {
            const std::string lead = separators == "/" ? "." : "";
            const std::string name =
                pallix::temporary_name(output, separators, lead, "k3v9q0ad", "7m2c1f");
            const std::string directory = pallix::directory_of(output, separators);
            const pallix::MarkedName read =
                pallix::read_marked_name(name.substr(directory.size()), lead);
            ASSERT_EQ(read.kind, pallix::MarkedName::Kind::temporary) << output;
            ASSERT_EQ(directory + read.output, output) << name;
            ASSERT_EQ(read.batch_mark, "k3v9q0ad") << output;
        }
    }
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
