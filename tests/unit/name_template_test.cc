// Tables of cases for name templates (--in, --out): each way of writing a
// frame field, what is literal, the widths, negative and wider numbers,
// what is refused, names read back, and the names a batch appends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "batch.h"
#include "names.h"

namespace {

using pallix::NameTemplate;

constexpr std::int32_t lowest = -2147483647 - 1;
constexpr std::int32_t highest = 2147483647;

NameTemplate read(const std::string& text) {
    NameTemplate t;
    std::string why;
    EXPECT_TRUE(NameTemplate::read(text, t, why)) << text << ": " << why;
    return t;
}

TEST(NameTemplate, EachFieldIsTheFrameNumberPaddedAsItsWidthSays) {
    const struct {
        std::string text;
        int width;
        std::int32_t frame;
        std::string name;
    } cases[] = {
        {"render/shot_####.exr", 4, 7, "render/shot_0007.exr"},
        {"render/shot_####.exr", 4, 0, "render/shot_0000.exr"},
        {"shot_@@@@.exr", 4, 42, "shot_0042.exr"},
        {"f_%04d.png", 4, 7, "f_0007.png"},
        {"f_%004d.png", 4, 7, "f_0007.png"},  // more zero flags, as printf takes them
        {"f.$F4.exr", 4, 7, "f.0007.exr"},
        {"f.<F4>.exr", 4, 7, "f.0007.exr"},
        {"f.<F10>.exr", 10, 7, "f.0000000007.exr"},
        {"a#", 1, 7, "a7"},
        {"##########", 10, 7, "0000000007"},
        // Unpadded.
        {"f_%d.png", 1, 7, "f_7.png"},
        {"f_$F.png", 1, 7, "f_7.png"},
        {"f_<F>.png", 1, 7, "f_7.png"},
        {"$F", 1, 7, "7"},
        // A wider number is written whole; a minus sign counts towards the
        // width, as in the prefixes' names (img-05).
        {"shot_####.exr", 4, 123456, "shot_123456.exr"},
        {"shot_###.exr", 3, -5, "shot_-05.exr"},
        {"shot_####.exr", 4, -5, "shot_-005.exr"},
        {"shot_####.exr", 4, -1234, "shot_-1234.exr"},
        {"f_%d.png", 1, -5, "f_-5.png"},
        {"<F4>", 4, highest, "2147483647"},
        {"<F4>", 4, lowest, "-2147483648"},
        // Every field is replaced; fields of one width may be written in
        // different forms.
        {"shot_####/f_####.exr", 4, 7, "shot_0007/f_0007.exr"},
        {"a_####_%04d_$F4.<F4>_@@@@", 4, 12, "a_0012_0012_0012.0012_0012"},
        {"%d-$F-<F>-#", 1, -3, "-3--3--3--3"},
        {"##@@", 2, 5, "0505"},  // two fields side by side
        // Anything else is literal.
        {"100%_%04d", 4, 7, "100%_0007"},
        {"%4d_####", 4, 7, "%4d_0007"},        // printf's blank padding is no field
        {"%0d_####", 4, 7, "%0d_0007"},
        {"$FPS_$FF_$F_x_$F4_####", 4, 7, "$FPS_$FF_$F_x_$F4_0007"},  // other variables' names
        {"$F42_####", 4, 7, "$F42_0007"},
        {"<F0>_<F_<F4_<f4>_####", 4, 7, "<F0>_<F_<F4_<f4>_0007"},
        {"$F4%", 4, 7, "0007%"},
        {"my dir/a'b \"c\"/####", 4, 7, "my dir/a'b \"c\"/0007"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const NameTemplate t = read(c.text);
        EXPECT_TRUE(t.given());
        EXPECT_EQ(t.text(), c.text);
        EXPECT_EQ(t.width(), c.width);
        EXPECT_EQ(t.name(c.frame), c.name);
        // Read back.
        std::int32_t frame = 0;
        EXPECT_TRUE(t.frame_of(c.name, frame));
        EXPECT_EQ(frame, c.frame);
    }
}

// Templates made at random of literal text and fields of one width, each
// written in any of its forms: the name of a frame is the text with every
// field replaced by the number printf pads to that width, and reads back.
TEST(NameTemplate, RandomTemplatesGiveTheNamesOfAPlainExpansion) {
    std::mt19937 random(20261226);
    const char literal[] = "abc_/.-x 09%$<F>@#";  // field characters among them, alone
    for (int round = 0; round < 2000; ++round) {
        const int width = std::uniform_int_distribution<int>(1, 10)(random);
        const int fields = std::uniform_int_distribution<int>(1, 4)(random);
        const std::string w = std::to_string(width);
        // The forms of this width; for width 1, the unpadded ones too.
        std::vector<std::string> forms = {std::string(static_cast<std::size_t>(width), '#'),
                                          std::string(static_cast<std::size_t>(width), '@'),
                                          "%0" + w + "d", "<F" + w + ">"};
        if (width <= 9) forms.push_back("$F" + w);
        if (width == 1) forms.insert(forms.end(), {"%d", "$F", "<F>"});
        std::string text;
        std::vector<std::string> pieces;  // the literal text around the fields
        for (int i = 0; i <= fields; ++i) {
            // One literal character between two fields at least, none that
            // would join a field: letters, digits or _ after $F, or a #
            // or @ beside a run of them.
            std::string piece;
            const int length =
                std::uniform_int_distribution<int>(i == 0 || i == fields ? 0 : 1, 3)(random);
            while (static_cast<int>(piece.size()) < length) {
                const char c = literal[std::uniform_int_distribution<std::size_t>(
                    0, sizeof literal - 2)(random)];
                if (std::string("%$<@#").find(c) != std::string::npos) continue;
                piece += c;
            }
            if (i > 0) {
                piece.insert(0, ".");  // ends the field before
            }
            pieces.push_back(piece);
            text += piece;
            if (i < fields) {
                text += forms[std::uniform_int_distribution<std::size_t>(0, forms.size() - 1)(
                    random)];
            }
        }
        SCOPED_TRACE(text);
        const NameTemplate t = read(text);
        ASSERT_EQ(t.width(), width);
        for (const std::int32_t frame :
             {std::uniform_int_distribution<std::int32_t>(lowest, highest)(random),
              std::uniform_int_distribution<std::int32_t>(-999, 999)(random), lowest, highest}) {
            char digits[32];
            std::snprintf(digits, sizeof digits, "%0*d", width, static_cast<int>(frame));
            std::string expected = pieces.front();
            for (std::size_t i = 1; i < pieces.size(); ++i) expected += digits + pieces[i];
            EXPECT_EQ(t.name(frame), expected) << frame;
            std::int32_t back = 0;
            EXPECT_TRUE(t.frame_of(expected, back));
            EXPECT_EQ(back, frame);
        }
    }
}

TEST(NameTemplate, NoFieldOrFieldsOfDifferentWidthsAreRefused) {
    const std::string none =
        " holds no frame field; write the frame number as #### (one # per digit), @@@@, %04d, "
        "$F4 or <F4>, or unpadded as %d, $F or <F>";
    const std::string same = "; every field of a name is written the same";
    const struct {
        std::string text;
        std::string why;
    } cases[] = {
        {"render/shot.exr", "'render/shot.exr'" + none},
        {"", "''" + none},
        {"%4d.png", "'%4d.png'" + none},
        {"$F42.exr", "'$F42.exr'" + none},
        {"$FF.exr", "'$FF.exr'" + none},
        {"<F0>.exr", "'<F0>.exr'" + none},
        {"a_##_####", "'a_##_####' holds frame fields of different widths, ## and ####" + same},
        {"%d_%04d", "'%d_%04d' holds frame fields of different widths, %d and %04d" + same},
        {"<F>_####_<F>", "'<F>_####_<F>' holds frame fields of different widths, <F> and ####" +
                             same},
        {"$F4.$F3", "'$F4.$F3' holds frame fields of different widths, $F4 and $F3" + same},
        {"###########", "'###########' holds the frame field ###########, wider than 10 digits"},
        {"f_%011d", "'f_%011d' holds the frame field %011d, wider than 10 digits"},
        {"<F11>", "'<F11>' holds the frame field <F11>, wider than 10 digits"},
        {"<F99999999999>", "'<F99999999999>' holds the frame field <F99999999999>, wider than "
                           "10 digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        NameTemplate t = read("kept_#");
        std::string why;
        EXPECT_FALSE(NameTemplate::read(c.text, t, why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(t.text(), "kept_#");  // left as it was
    }
}

TEST(NameTemplate, OnlyTheNamesOfFramesAreReadBack) {
    const struct {
        NameTemplate t;
        std::string name;
        bool of_frame;
        std::int32_t frame;
    } cases[] = {
        {read("shot_####.exr"), "shot_0007.exr", true, 7},
        {read("shot_####.exr"), "shot_007.exr", false, 0},    // not padded so
        {read("shot_####.exr"), "shot_0007.png", false, 0},
        {read("shot_####.exr"), "shot_+007.exr", false, 0},
        {read("shot_####.exr"), "shot_00007.exr", false, 0},
        {read("shot_####.exr"), "shot_2147483648.exr", false, 0},
        {read("shot_####.exr"), "shot_.exr", false, 0},
        {read("shot_####/f_####.exr"), "shot_0007/f_0007.exr", true, 7},
        {read("shot_####/f_####.exr"), "shot_0007/f_0008.exr", false, 0},
        // Digits after the field: the number is the one whose name it is.
        {read("a#1"), "a11", true, 1},
        {read("a#1"), "a111", true, 11},
        {read("a%d0"), "a-50", true, -5},
        // A prefix, the number and a suffix, as the operands name frames.
        {NameTemplate::around("img", 3, ".png"), "img-05.png", true, -5},
        {NameTemplate::around("img", 3, ".png"), "img1234.png", true, 1234},
        {NameTemplate::around("img", 3, ".png"), "img12.png", false, 0},
        {NameTemplate::around("", 3, ""), "007", true, 7},
        {NameTemplate(), "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t frame = 0;
        EXPECT_EQ(c.t.frame_of(c.name, frame), c.of_frame);
        EXPECT_EQ(frame, c.frame);
    }
}

TEST(NameTemplate, APrefixThatHoldsAFieldIsToldFromOneThatDoesNot) {
    const struct {
        std::string text;
        bool holds;
    } cases[] = {
        {"frame_####.png", true}, {"frame_##", true},  {"@@.exr", true},
        {"f_%04d.png", true},     {"f_%4d.png", false}, {"f_%d.png", false},
        {"$F4", false},           {"<F4>", false},      {"take#1/img", false},
        {"a@b", false},           {"50%", false},       {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pallix::holds_frame_field(c.text), c.holds) << c.text;
}

TEST(BatchNames, TemplatesInPlaceOfThePrefixesAndTheOutputAloneWithoutAnInput) {
    pallix::Batch prefixed;
    prefixed.in_key = "img";
    prefixed.out_key = "out";
    prefixed.in_suffix = ".png";
    pallix::Batch both = prefixed;  // the prefixes no longer count
    both.in_template = read("in/f_%04d.png");
    both.out_template = read("out/f_####.jpg");
    pallix::Batch output_only = prefixed;
    output_only.out_template = read("render/shot_####.exr");
    pallix::Batch as_written = output_only;
    as_written.names = false;
    const struct {
        const pallix::Batch& batch;
        std::string in, out;
        std::vector<std::string> appended;
    } cases[] = {
        {prefixed, "img-05.png", "out-05", {"img-05.png", "out-05"}},
        {both, "in/f_-005.png", "out/f_-005.jpg", {"in/f_-005.png", "out/f_-005.jpg"}},
        {output_only, "", "render/shot_-005.exr", {"render/shot_-005.exr"}},
        {as_written, "", "render/shot_-005.exr", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const std::string in = pallix::input_name(c.batch, -5);
        const std::string out = pallix::output_name(c.batch, -5);
        EXPECT_EQ(in, c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(pallix::appended_names(c.batch, in, out), c.appended);
        EXPECT_EQ(pallix::appended_names_count(c.batch), static_cast<int>(c.appended.size()));
        std::int32_t frame = 0;
        EXPECT_TRUE(pallix::output_frame(c.batch, out, frame));
        EXPECT_EQ(frame, -5);
    }
}

}  // namespace
