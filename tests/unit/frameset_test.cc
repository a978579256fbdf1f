// Frame sets: lists read or refused, their frames walked in order and each
// once, frame by frame or in stretches, counted, bounded and looked up;
// checked against tables, against what the frame operands and --step have
// always run, and against a model that expands the items frame by frame on
// random small lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "frameset.h"

namespace {

using pallix::FrameCursor;
using pallix::FrameItem;
using pallix::FrameSet;

// The literal 2147483648 does not fit a 32-bit int, so the lowest frame number is reached by a
// subtraction that stays within int.
constexpr std::int32_t min32 = -2147483647 - 1;
constexpr std::int32_t max32 = 2147483647;

// EXPECT_TRUE and not ASSERT_TRUE, because gtest's ASSERT macros return without a value and so
// cannot stand in a function that returns one. After a refusal the caller goes on with the set as
// parse() left it, and the message names the list.
FrameSet read(const std::string& text) {
    FrameSet set;
    std::string error;
    EXPECT_TRUE(FrameSet::parse(text, set, error)) << "list: '" << text << "': " << error;
    return set;
}

// Every frame the cursor gives, up to `most`.
std::vector<std::int32_t> walk(const FrameSet& set, std::size_t most = 100000) {
    // The size is tested before next() is called, so the cursor is not moved once `most` frames
    // are held. Reaching the cap is not reported: a test whose list holds more than 100000 frames
    // has to pass a larger cap, or it compares only the start of the walk.
    std::vector<std::int32_t> frames;
    FrameCursor cursor(set);
    std::int32_t frame = 0;
    while (frames.size() < most && cursor.next(frame)) frames.push_back(frame);
    return frames;
}

// Every stretch the cursor gives, up to `most`.
std::vector<FrameItem> runs(const FrameSet& set, std::size_t most = 100000) {
    // As walk(), with the cap counting stretches and not frames: one stretch may stand for
    // thousands of millions of frames, so lists far too long to walk can still be compared this
    // way.
    std::vector<FrameItem> found;
    FrameCursor cursor(set);
    FrameItem run;
    while (found.size() < most && cursor.next_stretch(run)) found.push_back(run);
    return found;
}

// Writes a stretch out through count() and at(), in the order it runs, so that frames got by
// next_stretch() can be compared in one flat vector with those got by next().
void append_frames(const FrameItem& item, std::vector<std::int32_t>& frames) {
    for (std::int64_t k = 0; k < item.count(); ++k) frames.push_back(item.at(k));
}

// The model: each item expanded frame by frame as written, a frame kept at
// its first place only.
std::vector<std::int32_t> expanded(const FrameSet& set) {
    // Works on the items as parse() stored them, so it checks the cursor and the counts but not
    // how a mark such as ':' was turned into items; written_frames() checks that from the text.
    std::vector<std::int32_t> frames;
    std::set<std::int64_t> seen;
    for (const FrameItem& item : set.items()) {
        const std::int64_t direction = item.to >= item.from ? 1 : -1;
        // The frame is kept in 64 bits so that the step past the end of the range goes beyond `to`
        // and does not overflow. For -2147483648 to 2147483647 by 2147483647 it takes -2147483648,
        // -1 and 2147483646, then reaches 4294967293 and stops.
        for (std::int64_t frame = item.from;
             direction > 0 ? frame <= item.to : frame >= item.to;
             frame += direction * item.step) {
            if (seen.insert(frame).second) frames.push_back(static_cast<std::int32_t>(frame));
        }
    }
    return frames;
}

// The model from the text alone: each item as written expanded frame by
// frame, brute force (A-B:S as A-BxS, A-Bx(S-1), ... A-B; A-ByS as the
// frames A+j, A+j+S, ... of A-B for j = 1 to S-1), a frame kept at its
// first place only.
std::vector<std::int32_t> written_frames(const std::string& text) {
    // Groups 1 and 2 are the ends, 3 the mark and 4 the step. Each end may bring its own '-', so
    // "-3-3" reads as -3 to 3 and "-10--1" as -10 to -1. The mark is nested in the group of the
    // second number, so a single frame cannot have one. Being static, the expression is built once
    // for all the lists.
    static const std::regex item(R"(^(-?[0-9]+)(?:-(-?[0-9]+)(?:([x:y])([0-9]+))?)?$)");
    std::vector<std::int32_t> frames;
    std::set<std::int64_t> seen;
    // `seen` is shared by all the passes and all the items of the list, which is what keeps a
    // frame at its first place only, whether it comes again in a later pass of one item or in
    // another item.
    const auto run = [&frames, &seen](std::int64_t from, std::int64_t to, std::int64_t step) {
        const std::int64_t direction = to >= from ? 1 : -1;
        for (std::int64_t frame = from; direction > 0 ? frame <= to : frame >= to;
             frame += direction * step) {
            if (seen.insert(frame).second) frames.push_back(static_cast<std::int32_t>(frame));
        }
    };
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string written =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::smatch m;
        EXPECT_TRUE(std::regex_match(written, m, item)) << written;
        const std::int64_t from = std::stoll(m[1]);
        // Without a second number the item is a range from the frame to itself, which `run` takes
        // as upward and as one frame whatever the step.
        const std::int64_t to = m[2].matched ? std::stoll(m[2]) : from;
        const std::int64_t step = m[4].matched ? std::stoll(m[4]) : 1;
        const char mark = m[3].matched ? m[3].str()[0] : 'x';
        const std::int64_t direction = to >= from ? 1 : -1;
        if (mark == 'x') run(from, to, step);
        // One pass for each step from S down to 1, over the same ends. For 1-10:3 the step 3 gives
        // 1, 4, 7, 10; the step 2 adds 3, 5, 9, as 1 and 7 are seen; the step 1 adds 2, 6, 8.
        for (std::int64_t s = step; mark == ':' && s >= 1; --s) run(from, to, s);
        // Starts at A+1 up to A+S-1, leaving out the frames that A-BxS would run. For 1-10y3, j =
        // 1 gives 2, 5, 8 and j = 2 gives 3, 6, 9; 1, 4, 7 and 10 are left.
        for (std::int64_t j = 1; mark == 'y' && j < step; ++j) {
            // A start beyond the end has to be passed over here, since `run` takes its direction
            // from the two ends it is given. For 1-3y1000, j = 3 would start at 4 and count down
            // to 3, adding a frame the range does not have. Multiplying by the direction makes the
            // one test serve both ways.
            if (direction * (to - (from + direction * j)) >= 0) run(from + direction * j, to, step);
        }
        // Tested after the item is taken, so that the text behind the last comma, or a list with
        // no comma, counts as an item too.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return frames;
}

// The model's stretches: each item's frames as written, cut at every frame
// an earlier item holds.
std::vector<FrameItem> expanded_runs(const FrameSet& set) {
    std::vector<FrameItem> found;
    std::set<std::int64_t> seen;
    for (const FrameItem& item : set.items()) {
        // Reset for each item, so a stretch never runs on from one item into the next, even where
        // their frames would follow on: "1-4,6-9" stays two stretches.
        bool open = false;  // the last stretch takes the item's next frame if new
        for (std::int64_t k = 0; k < item.count(); ++k) {
            const std::int32_t frame = item.at(k);
            if (!seen.insert(frame).second) {
                // A frame already held ends the stretch, and the item's next new frame starts
                // another. In the second pass of 1-10:3, by step 2, 1 is held, 3 opens a stretch,
                // 5 extends it, 7 is held and 9 opens a new one: {3,5,2} and {9,9,1}.
                open = false;
            } else if (open) {
                found.back().to = frame;
                // The item's step is written only when a second frame joins. A stretch of one
                // frame keeps the step 1 it was opened with, whatever the item's step, and the
                // cursor is expected to report it the same way.
                found.back().step = item.step;
            } else {
                found.push_back({frame, frame, 1});
                open = true;
            }
        }
    }
    return found;
}

// Items are compared as text throughout, so that a failed expectation prints the ends and steps of
// both sides.
std::string shown(const std::vector<FrameItem>& items) {
    std::string text;
    for (const FrameItem& item : items) {
        text += "{" + std::to_string(item.from) + "," + std::to_string(item.to) + "," +
                std::to_string(item.step) + "}";
    }
    return text;
}

// ---------------------------------------------------------------------------
// Reading

TEST(FrameSetParse, ReadsEachItemAsWritten) {
    // ':' becomes one item for each step, going down to 1, and 'y' one for each start after the
    // first frame. The ends stay as written, even where the last frame falls short: 1-10y3 keeps
    // 10 as the end of both items. In 1-10y6 the starts 2, 3 and 4 have two frames each, while 5
    // and 6 have one each and are joined as {5,6,1}. 1-4:32 starts at step 3, because a wider step
    // would give only 1 again.
    const struct {
        const char* text;
        std::vector<FrameItem> items;
    } cases[] = {
        {"7", {{7, 7, 1}}},
        {"007", {{7, 7, 1}}},
        {"-0", {{0, 0, 1}}},
        {"1-10", {{1, 10, 1}}},
        {"10-1", {{10, 1, 1}}},
        {"1-10x3", {{1, 10, 3}}},
        {"1-10:3", {{1, 10, 3}, {1, 10, 2}, {1, 10, 1}}},
        {"1-10:1", {{1, 10, 1}}},
        {"1-4:32", {{1, 4, 3}, {1, 4, 2}, {1, 4, 1}}},  // steps past the span add nothing
        {"5-5:7", {{5, 5, 1}}},
        {"1-10y3", {{2, 10, 3}, {3, 10, 3}}},
        {"10-1y3", {{9, 1, 3}, {8, 1, 3}}},
        {"1-10y6", {{2, 10, 6}, {3, 10, 6}, {4, 10, 6}, {5, 6, 1}}},  // 5 and 6 alone
        {"1-3y1000", {{2, 3, 1}}},
        {"-1--3y2", {{-2, -2, 1}}},
        {"-10--1", {{-10, -1, 1}}},
        {"-3-3", {{-3, 3, 1}}},
        {"-5--10", {{-5, -10, 1}}},
        {"-5--10:2", {{-5, -10, 2}, {-5, -10, 1}}},
        {"1--3", {{1, -3, 1}}},
        {"5-5x9", {{5, 5, 9}}},
        {"1-2000000000", {{1, 2000000000, 1}}},
        {"-2147483648-2147483647x2147483647", {{min32, max32, max32}}},
        {"3,1-5,9-7x2,-1", {{3, 3, 1}, {1, 5, 1}, {9, 7, 2}, {-1, -1, 1}}},
        {"1,1", {{1, 1, 1}, {1, 1, 1}}},
    };
    for (const auto& c : cases) {
        FrameSet set;
        std::string error;
        // ASSERT here, since comparing the items of a list that was refused would only add a
        // second, misleading failure.
        ASSERT_TRUE(FrameSet::parse(c.text, set, error)) << "list: '" << c.text << "': " << error;
        EXPECT_EQ(shown(set.items()), shown(c.items)) << "list: '" << c.text << "'";
        EXPECT_EQ(error, "") << "list: '" << c.text << "'";
    }
}

// The items are taken from left to right and the first bad one is named: in "5,1-2:0,1-" the step
// 0 is reported and not the range without an end, and in "1:2," the bad form comes before the
// empty second item. Numbers out of range are quoted as written, also when they have more digits
// than a 64-bit integer can hold. White space is refused here, where FrameListReader passes over
// it around an item.
TEST(FrameSetParse, RefusesBadListsNamingTheItem) {
    // The ending shared by the refusals of items that fit none of the forms. An item of the right
    // form with a number out of range gets a message about that number instead.
    const std::string what = " is not N, A-B, A-BxS, A-B:S or A-ByS";
    const struct {
        const char* text;
        std::string error;
    } cases[] = {
        {"", "the list is empty"},
        {",", "item 1 is empty"},
        {",1", "item 1 is empty"},
        {"1,,2", "item 2 is empty"},
        {"1,2,", "item 3 is empty"},
        {"1-", "'1-': the range has no end"},
        {"-5-", "'-5-': the range has no end"},
        {"1-3x", "'1-3x': no step after 'x'"},
        {"1-3:", "'1-3:': no step after ':'"},
        {"1-3y", "'1-3y': no step after 'y'"},
        {"1-10:0", "'1-10:0': the step 0 is not a number from 1 to 32"},
        {"1-10:33", "'1-10:33': the step 33 is not a number from 1 to 32"},
        {"1-10y1", "'1-10y1': the step 1 is not a number from 2 to 1000"},
        {"1-10y1001", "'1-10y1001': the step 1001 is not a number from 2 to 1000"},
        {"1,5-5y3", "'5-5y3': leaves no frame"},
        {"1y3", "'1y3'" + what},
        {"1:3", "'1:3'" + what},
        {"1-10y3x2", "'1-10y3x2'" + what},
        {"1-10Y3", "'1-10Y3'" + what},
        {"1-10x0", "'1-10x0': the step 0 is not a number from 1 to 2147483647"},
        {"1-10:-2", "'1-10:-2': the step -2 is not a number from 1 to 32"},
        {"1-10x2147483648", "'1-10x2147483648': the step 2147483648 is not a number from 1 to 2147483647"},
        {"2147483648", "'2147483648': 2147483648 is not a frame number from -2147483648 to 2147483647"},
        {"-2147483649-0",
         "'-2147483649-0': -2147483649 is not a frame number from -2147483648 to 2147483647"},
        {"0-99999999999999999999",
         "'0-99999999999999999999': 99999999999999999999 is not a frame number from -2147483648 to 2147483647"},
        {"-", "'-'" + what},
        {"x", "'x'" + what},
        {"1-3a", "'1-3a'" + what},
        {"1-3x2x2", "'1-3x2x2'" + what},
        {"1-3X2", "'1-3X2'" + what},
        {"1-3x+2", "'1-3x+2'" + what},
        {"1x2", "'1x2'" + what},
        {"+1", "'+1'" + what},
        {"--1", "'--1'" + what},
        {"1--", "'1--'" + what},
        {"1-x", "'1-x'" + what},
        {" 1", "' 1'" + what},
        {"1, 2", "' 2'" + what},
        {"1-3 ", "'1-3 '" + what},
        {"1-3x2,y", "'y'" + what},
        {"5,1-2:0,1-", "'1-2:0': the step 0 is not a number from 1 to 32"},
        {"1:2,", "'1:2'" + what},
        {"1-2:2,,", "item 2 is empty"},  // the items as written are counted
    };
    for (const auto& c : cases) {
        // The set starts with known frames so that the last check can show that a refusal leaves
        // it as it was, also when good items came before the bad one, as in "1-3x2,y".
        FrameSet set = read("4-6");
        std::string error;
        EXPECT_FALSE(FrameSet::parse(c.text, set, error)) << "list: '" << c.text << "'";
        EXPECT_EQ(error, c.error) << "list: '" << c.text << "'";
        EXPECT_EQ(shown(set.items()), "{4,6,1}") << "list: '" << c.text << "'";
    }
}

// A file's text read as the reader takes it: whole, and in pieces cut at
// every place; each way must give the same set, or the same refusal.
bool read_file_text(const std::string& text, FrameSet& set, std::string& error) {
    // Cuts at 0 and at the full length are included, so the reader is also given an empty piece
    // first and an empty piece last. The cuts between fall inside numbers, comments and the two
    // characters of "\r\n", and none of them may change the result.
    bool read = false;
    std::string first_error;
    std::string first_items;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        pallix::FrameListReader reader;
        FrameSet got;
        std::string why;
        // The calls go in the order take(), take(), finish(), and && stops at the first refusal,
        // so `why` keeps the message of the call that refused and nothing more is given to that
        // reader.
        const bool ok = reader.take(text.data(), cut, why) &&
                        reader.take(text.data() + cut, text.size() - cut, why) &&
                        reader.finish(got, why);
        // The first round, with the whole text in the second piece, sets what the later rounds
        // have to match. The caller's set is filled only if that round was read.
        if (cut == 0) {
            read = ok;
            first_error = why;
            if (ok) {
                first_items = shown(got.items());
                set = got;
            }
            continue;
        }
        EXPECT_EQ(ok, read) << "cut at " << cut;
        EXPECT_EQ(why, first_error) << "cut at " << cut;
        if (ok) {
            EXPECT_EQ(shown(got.items()), first_items) << "cut at " << cut;
        }
    }
    error = first_error;
    return read;
}

TEST(FrameListReader, ReadsItemsByCommaOrLineWithCommentsAndWhiteSpace) {
    // Unlike in FrameSet::parse(), empty items are passed over: blank lines, a comma at the start
    // of a line or at its end. A '#' ends the item and hides the rest of its line, commas
    // included, so "coarse first" after the comma is not read as an item, and "#20" runs nothing.
    // "\r\n" ends a line as "\n" does.
    const struct {
        const char* text;
        std::vector<std::int32_t> frames;
    } cases[] = {
        {"7", {7}},
        {"3\n1\n2\n", {3, 1, 2}},
        {"1-3,9\r\n5\r\n", {1, 2, 3, 9, 5}},
        {"  1-3 ,\t9 \n\n\n, 5,\n", {1, 2, 3, 9, 5}},
        {"# shots\n1-10:3 # the whole shot, coarse first\n#20\n21\n", {1, 4, 7, 10, 3, 5, 9, 2, 6, 8, 21}},
        {"1-10y3\n1-10x3", {2, 5, 8, 3, 6, 9, 1, 4, 7, 10}},
        {"-3--1,#\n-5", {-3, -2, -1, -5}},
        {"5#x\r\n#\r\n6", {5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FrameSet set;
        std::string error;
        ASSERT_TRUE(read_file_text(c.text, set, error)) << error;
        EXPECT_EQ(walk(set), c.frames);
    }
}

TEST(FrameListReader, RefusesNamingTheLine) {
    const std::string what = " is not N, A-B, A-BxS, A-B:S or A-ByS";
    const struct {
        const char* text;
        std::string error;
    } cases[] = {
        {"", "it holds no item"},
        {"\n# nothing\n , \r\n", "it holds no item"},
        {"1\n2\n1-", "line 3: '1-': the range has no end"},
        {"1\r\n\r\n1-10:2000\r\n", "line 3: '1-10:2000': the step 2000 is not a number from 1 to 32"},
        {"1,2 3", "line 1: '2 3'" + what},
        {"# a\n1-3x\n", "line 2: '1-3x': no step after 'x'"},
        {"@more.txt", "line 1: '@more.txt'" + what},
        {"5\n12345678901234567890123456789012345678901234567890123456789012345",
         "line 2: '1234567890123456789012345678901234567890123456789012345678901234...'" + what},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FrameSet set;
        std::string error;
        EXPECT_FALSE(read_file_text(c.text, set, error));
        EXPECT_EQ(error, c.error);
    }
}

// ---------------------------------------------------------------------------
// Walking, counting, bounds, membership

TEST(FrameSetCursor, RunsTheFramesInTheOrderWrittenEachOnce) {
    // The expected frames are written out by hand. In "5,1-10:2,1-20y10" the 5 comes first and is
    // left out of the odd frames, the even ones follow, and of the pairs 2 and 12 to 10 and 20
    // only the second frame is new, which leaves 12 to 20.
    const struct {
        const char* text;
        std::vector<std::int32_t> frames;
    } cases[] = {
        {"3,1,2", {3, 1, 2}},
        {"5-1", {5, 4, 3, 2, 1}},
        {"1-10x3", {1, 4, 7, 10}},
        {"1-11x3", {1, 4, 7, 10}},
        {"10-1x4", {10, 6, 2}},
        {"1-10:3", {1, 4, 7, 10, 3, 5, 9, 2, 6, 8}},
        {"10-1:3", {10, 7, 4, 1, 8, 6, 2, 9, 5, 3}},
        {"1-11:3", {1, 4, 7, 10, 3, 5, 9, 11, 2, 6, 8}},
        {"-1--10:4", {-1, -5, -9, -4, -7, -10, -3, -2, -6, -8}},
        {"1-10y3", {2, 5, 8, 3, 6, 9}},
        {"10-1y3", {9, 6, 3, 8, 5, 2}},
        {"1-10y2", {2, 4, 6, 8, 10}},
        {"1-10y3,1-10", {2, 5, 8, 3, 6, 9, 1, 4, 7, 10}},
        {"1-10x3,1-10y3", {1, 4, 7, 10, 2, 5, 8, 3, 6, 9}},
        {"5,1-10:2,1-20y10", {5, 1, 3, 7, 9, 2, 4, 6, 8, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"-5--10", {-5, -6, -7, -8, -9, -10}},
        {"-3-3x2", {-3, -1, 1, 3}},
        {"1,1,1", {1}},
        {"1-5,3,9", {1, 2, 3, 4, 5, 9}},
        {"2-8x2,1-9", {2, 4, 6, 8, 1, 3, 5, 7, 9}},
        {"1-9,2-8x2", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"9-1x2,1-10", {9, 7, 5, 3, 1, 2, 4, 6, 8, 10}},
        {"1-20x6,20-1x4,2-20x2", {1, 7, 13, 19, 20, 16, 12, 8, 4, 2, 6, 10, 14, 18}},
        {"5-7,1-10,3-12", {5, 6, 7, 1, 2, 3, 4, 8, 9, 10, 11, 12}},
        {"2147483646-2147483647,2147483647--2147483648x2147483647",
         {2147483646, 2147483647, 0, -2147483647}},
    };
    for (const auto& c : cases) {
        const FrameSet set = read(c.text);
        EXPECT_EQ(walk(set), c.frames) << "list: '" << c.text << "'";
        // Both models are held to the same table, because the random tests further down have
        // nothing but the models to compare with.
        EXPECT_EQ(expanded(set), c.frames) << "the model, list: '" << c.text << "'";
        EXPECT_EQ(written_frames(c.text), c.frames) << "the model, list: '" << c.text << "'";
    }
}

TEST(FrameSetCursor, StaysAtTheEnd) {
    // The last item adds nothing, so the cursor has to look through it before it can say that no
    // frame is left. Asked again it must give the same answer, and a failed next() leaves the
    // caller's frame at 2.
    const FrameSet set = read("1-2,1");
    FrameCursor cursor(set);
    std::int32_t frame = 0;
    ASSERT_TRUE(cursor.next(frame));
    ASSERT_TRUE(cursor.next(frame));
    EXPECT_EQ(frame, 2);
    EXPECT_FALSE(cursor.next(frame));
    EXPECT_FALSE(cursor.next(frame));
    EXPECT_EQ(frame, 2);
}

TEST(FrameSetCursor, PassesOverItemsThatEarlierOnesHold) {
    // Whole repeats, and an item held frame by frame in turn by two others;
    // the walk gives exactly the model's frames.
    for (const char* text : {"1-300000,300000-1,1-300000x7,0", "3-300001x2,2-300000x2,300000-1,0-1",
                             "1-300000x3,2-300000x3,3-300000x3,300000-1x5,-4"}) {
        // The cap is raised because these lists pass walk()'s default: the first one alone has
        // 300001 frames.
        const FrameSet set = read(text);
        const std::vector<std::int32_t> frames = walk(set, 1000000);
        EXPECT_EQ(frames, expanded(set)) << "list: '" << text << "'";
        EXPECT_EQ(static_cast<std::int64_t>(frames.size()), set.count()) << "list: '" << text << "'";
    }
}

TEST(FrameSetCursor, NextRunGivesEachStretchOfNewFramesWhole) {
    // A stretch ends at its last real frame and not at the end written: 1-11x3 gives {1,10,3}. A
    // held part in the middle cuts an item in two, as in "10-20,30-1x2", where 30 to 22 is new, 20
    // to 10 is held and 8 to 2 is new again. Neighbouring items are not joined: "1-3,3-1,4" gives
    // 4 as a stretch of its own.
    const struct {
        const char* text;
        std::vector<FrameItem> runs;
    } cases[] = {
        {"7", {{7, 7, 1}}},
        {"5-5x9", {{5, 5, 1}}},
        {"1-10", {{1, 10, 1}}},
        {"1-11x3", {{1, 10, 3}}},
        {"10-1x4", {{10, 2, 4}}},
        {"1-10:3", {{1, 10, 3}, {3, 5, 2}, {9, 9, 1}, {2, 2, 1}, {6, 6, 1}, {8, 8, 1}}},
        {"1-10y3", {{2, 8, 3}, {3, 9, 3}}},
        {"1-5,3-8", {{1, 5, 1}, {6, 8, 1}}},
        {"1-3,3-1,4", {{1, 3, 1}, {4, 4, 1}}},
        {"1-10,5-15x2", {{1, 10, 1}, {11, 15, 2}}},
        {"5-1,1-10,20-11x2", {{5, 1, 1}, {6, 10, 1}, {20, 12, 2}}},
        {"10-20,30-1x2", {{10, 20, 1}, {30, 22, 2}, {8, 2, 2}}},
        {"10-1x3,1-20x3", {{10, 1, 3}, {13, 19, 3}}},
        {"2-10x2,1-10", {{2, 10, 2}, {1, 1, 1}, {3, 3, 1}, {5, 5, 1}, {7, 7, 1}, {9, 9, 1}}},
        {"1-20x3,20-1",
         {{1, 19, 3}, {20, 20, 1}, {18, 17, 1}, {15, 14, 1}, {12, 11, 1}, {9, 8, 1}, {6, 5, 1},
          {3, 2, 1}}},
        // Stepped, held now and then by another stepped item.
        {"1-30x3,30-1x2",
         {{1, 28, 3}, {30, 30, 1}, {26, 24, 2}, {20, 18, 2}, {14, 12, 2}, {8, 6, 2}, {2, 2, 1}}},
        // Held by two items in turn, then new to the end.
        {"1-4,6-9,12-1", {{1, 4, 1}, {6, 9, 1}, {12, 10, 1}, {5, 5, 1}}},
        {"1-1000000000,2000000000-1", {{1, 1000000000, 1}, {2000000000, 1000000001, 1}}},
        {"-2147483648-2147483647", {{min32, max32, 1}}},
        {"2147483647--2147483648x2147483647,0-1", {{max32, -2147483647, max32}, {1, 1, 1}}},
    };
    for (const auto& c : cases) {
        const FrameSet set = read(c.text);
        EXPECT_EQ(shown(runs(set)), shown(c.runs)) << "list: '" << c.text << "'";
        // The model stores each frame it meets, so the lists of thousands of millions of frames
        // are checked against the table alone.
        if (set.count() > 1000) continue;
        EXPECT_EQ(shown(expanded_runs(set)), shown(c.runs))
            << "the model, list: '" << c.text << "'";
    }
}

TEST(FrameSetCursor, NextRunTakesALongStretchAtOnceAfterNext) {
    // 2 to 2000000000 is new, after next() gave 1.
    const FrameSet whole = read("1-2000000000");
    // next_stretch() has to go on from the middle of an item, giving what is left after the frame
    // that next() took and not the item from its start.
    FrameCursor cursor(whole);
    std::int32_t frame = 0;
    FrameItem run;
    ASSERT_TRUE(cursor.next(frame));
    ASSERT_TRUE(cursor.next_stretch(run));
    EXPECT_EQ(shown({run}), shown({{2, 2000000000, 1}}));
    EXPECT_FALSE(cursor.next_stretch(run));
    EXPECT_FALSE(cursor.next(frame));

    // A long stretch, then frames new only one in two, in either call.
    const FrameSet set = read("1-1000000000x2,2000000000-1x3");
    // Down to 1000000001 the second item is clear of the first. 999999998 is even and still new,
    // but from there on every second frame of the item is odd and held: 999999995, 999999989 and
    // so on. The new ones are 6 apart, so each is a stretch of one frame, whichever of the two
    // calls gives it.
    FrameCursor mixed(set);
    ASSERT_TRUE(mixed.next_stretch(run));
    EXPECT_EQ(shown({run}), shown({{1, 999999999, 2}}));
    ASSERT_TRUE(mixed.next(frame));
    EXPECT_EQ(frame, 2000000000);
    ASSERT_TRUE(mixed.next_stretch(run));
    EXPECT_EQ(shown({run}), shown({{1999999997, 999999998, 3}}));  // 999999995 is held
    ASSERT_TRUE(mixed.next_stretch(run));
    EXPECT_EQ(shown({run}), shown({{999999992, 999999992, 1}}));
    ASSERT_TRUE(mixed.next(frame));
    EXPECT_EQ(frame, 999999986);
    ASSERT_TRUE(mixed.next_stretch(run));
    EXPECT_EQ(shown({run}), shown({{999999980, 999999980, 1}}));
}

TEST(FrameSetCount, CountsDistinctFramesWithoutWalkingThem) {
    // Items that overlap are counted once. For steps 2 and 3 from 1 up to 2000000000 there are
    // 1000000000 and 666666667 frames, and 333333334 in both (step 6), which makes 1333333333. The
    // whole range has 4294967296 frames, one more than 32 bits can count, so counts are 64-bit.
    const struct {
        const char* text;
        std::int64_t count;
    } cases[] = {
        {"7", 1},
        {"1-10x3,10-1", 10},
        {"1-2000000000", 2000000000},
        {"1-2000000000,1-2000000000,2000000000-1x3", 2000000000},
        {"-2147483648-2147483647", 4294967296LL},
        {"-2147483648-2147483647,0,2147483647--2147483648x2", 4294967296LL},
        {"2147483647--2147483648x2147483647", 3},
        {"1-2000000000x2,2-2000000000x2", 2000000000},
        {"1-2000000000x2,1-2000000000x3", 1333333333},
        {"1-2000000000x4,3-2000000000x6", 666666667},  // meet at 9 mod 12
        {"1-2000000000x4,2-2000000000x6", 833333334},  // never meet
        {"2000000000-1x6,1-1500000000x10,7-1999999999x15", 616666667},
        {"1-2000000000:4", 2000000000},
        {"1-2000000000y4", 1500000000},
        {"1-2000000000y4,1-2000000000x2", 2000000000},
        {"1-2000000000y4,1-2000000000x4,2000000001", 2000000001},
        {"-2147483648-2147483647:3,-2147483648-2147483647y3", 4294967296LL},
        {"-2147483648-2147483647x3,2147483647--2147483648x5,0-0", 2004318073},
        {"-2147483648-2147483647x2147483647,-2147483648-2147483647x65536,-1", 65538},
        {"1-2000000000x7,1-2000000000x11,1-2000000000x13,5-1000000000", 1280719278},
    };
    for (const auto& c : cases) {
        const FrameSet set = read(c.text);
        EXPECT_EQ(set.count(), c.count) << "list: '" << c.text << "'";
        // Without intersections: frame by frame over one period of the steps,
        // or over the few frames of large steps.
        EXPECT_EQ(set.count(0), c.count) << "list: '" << c.text << "'";
    }
}

TEST(FrameSetCount, OverlappingSteppedItemsAgreeWithTheModel) {
    for (const char* text :
         {"1-100x3,1-100x5,1-100x15", "1-100x4,3-100x6,100-1x10", "1-1000x6,4-1000x10,7-1000x15,1-30",
          "-50-50x7,50--50x7,-49-50x7", "1-60x2,1-60x3,1-60x5,1-60x7,60-1", "0-99x33,99-0x11,5-5,6-6x4",
          // Sparse classes, and a stretch longer than one block of marks.
          "1-1000000x1000,1-1000000x1500,1-1000000x2500,500001-1x5000",
          "1-300000x7,1-300000x11,1-300000x13,1-300000x17,300000-1x19"}) {
        const FrameSet set = read(text);
        // The expected number comes from the model, which is affordable as these ranges end at a
        // million at most. The argument of count() may change how the answer is found, so the
        // three calls have to agree with one another and with the model.
        const std::int64_t model = static_cast<std::int64_t>(expanded(set).size());
        EXPECT_EQ(set.count(), model) << "list: '" << text << "'";
        EXPECT_EQ(set.count(0), model) << "list: '" << text << "'";
        EXPECT_EQ(set.count(2), model) << "list: '" << text << "'";
    }
}

TEST(FrameSetBounds, FirstAndLastInRunOrder) {
    // First and last go by the order of running and not by value, so 10-1 has 10 first and 1 last.
    // An item that adds no new frame does not move the last one: "1-10,5" still ends at 10. In
    // "1-2000000000x2,2000000000-1x2" the second item is all even frames going down, so the last
    // is 2.
    const struct {
        const char* text;
        std::int32_t first, last;
    } cases[] = {
        {"7", 7, 7},
        {"1-10x3", 1, 10},
        {"1-11x3", 1, 10},
        {"10-1", 10, 1},
        {"5,1-10", 5, 10},
        {"1-10,5", 1, 10},
        {"1-10,10-1", 1, 10},
        {"1-10,3,20-30x5,25", 1, 30},
        {"-5--10", -5, -10},
        {"1-2000000000x2,2000000000-1x2", 1, 2},
        {"1-2000000000x2,1-2000000000", 1, 2000000000},
        {"1-2000000000,2000000000-1x3", 1, 2000000000},
        // The last item's only new frame is its last but one.
        {"3-2000000001x2,4-2000000000x2,1,2000000001-1", 3, 2},
        // Its only new frame is far from either end.
        {"1-999999999,1000000001-2000000000,2000000000-1", 1, 1000000000},
        {"2147483647--2147483648x2147483647,-2147483647", 2147483647, -2147483647},
    };
    for (const auto& c : cases) {
        const FrameSet set = read(c.text);
        EXPECT_EQ(set.first(), c.first) << "list: '" << c.text << "'";
        EXPECT_EQ(set.last(), c.last) << "list: '" << c.text << "'";
    }
}

TEST(FrameSetBounds, LowestAndHighestOfAllItems) {
    // These go by value, over the frames really held. 10-1x4 runs 10, 6, 2, so its lowest is 2 and
    // not the 1 written, and 1-10y3 leaves out both its ends, 1 and 10. Over the whole range with
    // step 2147483647 the highest is 2147483646.
    const struct {
        const char* text;
        std::int32_t lowest, highest;
    } cases[] = {
        {"7", 7, 7},
        {"1-10x3", 1, 10},
        {"1-11x3", 1, 10},  // 11 is not a frame
        {"10-1x4", 2, 10},
        {"10-1:4", 1, 10},
        {"1-10y3", 2, 9},
        {"1-10y3,1-3", 1, 9},
        {"100-1x7,50", 2, 100},
        {"5,1-10", 1, 10},
        {"3,-7,12,4", -7, 12},
        {"-5--10,3", -10, 3},
        {"1-10,10-1,5", 1, 10},
        {"-2147483648-2147483647", min32, max32},
        {"-2147483648-2147483647x2147483647", min32, 2147483646},
        {"2147483647--2147483648x2147483647", -2147483647, max32},
    };
    for (const auto& c : cases) {
        const FrameSet set = read(c.text);
        EXPECT_EQ(set.lowest(), c.lowest) << "list: '" << c.text << "'";
        EXPECT_EQ(set.highest(), c.highest) << "list: '" << c.text << "'";
    }
}

TEST(FrameSetContains, HoldsExactlyTheFramesOfItsItems) {
    // The frames outside are chosen for different reasons. For 1-2000000000x7, -6 and 2000000003
    // lie on the step but beyond an end, while 2 and 1999999997 lie between the ends but off the
    // step. For the 'y' items, the frames left out are the very ones an 'x' item with that step
    // would hold.
    const struct {
        const char* text;
        std::vector<std::int32_t> in, out;
    } cases[] = {
        {"1-2000000000x7", {1, 8, 1999999996}, {0, 2, -6, 1999999997, 2000000000, 2000000003}},
        {"10-1x4", {10, 6, 2}, {1, 3, 11, 14, -2}},
        {"10-1:4", {10, 6, 2, 1, 3, 7}, {0, 11, -2}},
        {"1-10y3", {2, 3, 5, 6, 8, 9}, {1, 4, 7, 10, 11, 0}},
        {"1-2000000000y7", {2, 7, 1999999999, 2000000000}, {1, 8, 1999999996, 2000000001}},
        {"-5--10,3", {-5, -10, 3}, {-4, -11, 0, 2}},
        {"-2147483648-2147483647x2147483647", {min32, -1, 2147483646}, {max32, 0, -2}},
        {"2147483647--2147483648x2147483647", {max32, 0, -2147483647}, {min32, -1}},
    };
    for (const auto& c : cases) {
        const FrameSet set = read(c.text);
        for (const std::int32_t frame : c.in) EXPECT_TRUE(set.contains(frame)) << c.text << " " << frame;
        for (const std::int32_t frame : c.out) EXPECT_FALSE(set.contains(frame)) << c.text << " " << frame;
    }
}

// ---------------------------------------------------------------------------
// The operands' range

TEST(FrameSetRange, YieldsWhatTheOperandsRun) {
    // When l_frame is not above f_frame one frame runs, f_frame itself: 5 to 1 gives 5 and does
    // not count down as the item 5-1 would. Rows at the ends of the 32-bit range, with steps up to
    // 2147483647, check that the arithmetic does not wrap.
    const struct {
        std::int32_t f_frame, l_frame, step;
    } cases[] = {
        {1, 10, 1},
        {1, 3, 1},
        {-2, 2, 1},
        {1, 10, 3},
        {1, 11, 3},
        {5, 5, 1},
        {5, 1, 1},
        {5, 1, 7},
        {-10, -1, 4},
        {-3, 3, 2},
        {0, 0, max32},
        {max32, max32, 1},
        {min32, min32, 5},
        {max32, min32, 1},
        {max32 - 1, max32, max32},
        {max32 - 1, max32, 1},
        {0, max32, max32},
        {min32, max32, max32},
        {min32, max32, max32 - 1},
        {min32, max32, 1},
        {min32, max32, 2},
        {min32, -1, 1},
        {1, 2000000000, 1000},
    };
    const std::size_t most = 50000;  // frames compared, from the start
    for (const auto& c : cases) {
        // What the operands have always run: f_frame, then every step-th
        // frame after it that is not past l_frame.
        const std::int64_t count =
            c.l_frame <= c.f_frame
                ? 1
                : (static_cast<std::int64_t>(c.l_frame) - c.f_frame) / c.step + 1;
        // `count` is 64-bit, so the product is too. For the whole range by 2147483647 the count is
        // 4294967295 / 2147483647 + 1 = 3, and the last frame is -2147483648 + 2 * 2147483647 =
        // 2147483646, which fits again.
        const auto last = static_cast<std::int32_t>(c.f_frame + (count - 1) * c.step);
        const FrameSet set = FrameSet::range(c.f_frame, c.l_frame, c.step);
        const std::string which = std::to_string(c.f_frame) + ".." + std::to_string(c.l_frame) +
                                  " step " + std::to_string(c.step);
        EXPECT_EQ(set.count(), count) << which;
        EXPECT_EQ(set.first(), c.f_frame) << which;
        EXPECT_EQ(set.last(), last) << which;
        EXPECT_TRUE(set.contains(last)) << which;

        std::vector<std::int32_t> frames;
        for (std::int64_t k = 0; k < count && frames.size() < most; ++k) {
            frames.push_back(static_cast<std::int32_t>(c.f_frame + k * c.step));
        }
        EXPECT_EQ(walk(set, most), frames) << which;
        // Only when the table holds all the frames can the next call be expected to find none.
        // With a longer range, cut at `most`, the cursor would rightly give another frame.
        if (count <= static_cast<std::int64_t>(most)) {
            FrameCursor cursor(set);
            std::int32_t frame = 0;
            for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(cursor.next(frame));
            EXPECT_FALSE(cursor.next(frame)) << which;
        }
    }
}

// ---------------------------------------------------------------------------
// Random small lists against the model

// A random list whose frames are few enough to expand: mostly a few items
// near one another, near 0 or near either end of the frame numbers; now and
// then many items, or a few spread over the whole range with large steps.
std::string random_list(std::mt19937& rng) {
    auto pick = [&rng](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    // One list in ten has many items, one in ten is spread over the whole range, and the rest have
    // one to five items near one another.
    const std::int64_t kind = pick(0, 9);
    const std::int64_t items = kind == 0 ? pick(10, 30) : pick(1, 5);
    const std::int64_t reach = pick(0, 3) == 0 ? 300 : 30;
    // The centres near the ends lie `reach` inside the range, so that centre + pick(-reach, reach)
    // can touch the lowest and highest frame numbers but never goes past them, where parse() would
    // refuse the list.
    const std::int64_t centres[] = {0, 0, min32 + reach, max32 - reach};
    const std::int64_t centre = centres[pick(0, 3)];
    std::string text;
    for (std::int64_t i = 0; i < items; ++i) {
        if (i > 0) text += ',';
        if (kind == 1) {
            const std::int64_t from = pick(min32, max32);
            const std::int64_t to = pick(min32, max32);
            const std::int64_t span = std::max(from - to, to - from);
            // The step follows the span, so that such an item holds about 100 to 1000 frames
            // however wide it is. A span of 1000000 gives a step from 1001 to 10001, which is 1000
            // down to 100 frames; the model could not expand a wide range with a small step.
            const std::int64_t step = std::min<std::int64_t>(pick(span / 1000 + 1, span / 100 + 1), max32);
            text += std::to_string(from) + '-' + std::to_string(to) + 'x' + std::to_string(step);
            continue;
        }
        const std::int64_t from = centre + pick(-reach, reach);
        text += std::to_string(from);
        if (pick(0, 4) == 0) continue;
        const std::int64_t to = centre + pick(-reach, reach);
        text += '-' + std::to_string(to);
        if (pick(0, 2) == 0) continue;
        // Steps, interleaves and what a step leaves (of two frames or more).
        const char marks[] = {'x', 'x', ':', 'y'};
        // 'x' is written twice among the marks to make it as likely as the other two together. A
        // range of one frame gets 'x' because "5-5y3" leaves no frame and is refused; for the same
        // reason a 'y' step starts at 2.
        const char mark = from == to ? 'x' : marks[pick(0, 3)];
        text += mark + std::to_string(pick(mark == 'y' ? 2 : 1, 12));
    }
    return text;
}

int runs_from_environment(const char* name, int fallback) {
    // Unset or empty, the variable leaves the fallback in force; otherwise its number is taken as
    // it is, so 0 runs no list at all.
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

TEST(FrameSetModel, RandomListsAgreeWithTheExpandedFrames) {
    // PALLIX_FRAMESET_RUNS sets how many lists; the seed is fixed.
    const int runs = runs_from_environment("PALLIX_FRAMESET_RUNS", 3000);
    // The seed fixes the engine's numbers, but the standard leaves it to each library how a
    // distribution uses them. The same run number may therefore be another list elsewhere, so a
    // failure is traced by the text of the list.
    std::mt19937 rng(20240611u);
    for (int run = 0; run < runs; ++run) {
        const std::string text = random_list(rng);
        SCOPED_TRACE("list: '" + text + "'");
        const FrameSet set = read(text);
        // The frames as written, brute force, and as the set's items hold them.
        const std::vector<std::int32_t> model = written_frames(text);
        // First the two models against each other: a difference here lies in how the text was
        // turned into items. Only then is the set itself compared.
        ASSERT_EQ(expanded(set), model);
        const auto frames = static_cast<std::int64_t>(model.size());
        ASSERT_EQ(walk(set), model);
        ASSERT_EQ(set.count(), frames);
        ASSERT_EQ(set.count(0), frames);
        ASSERT_EQ(set.count(std::uniform_int_distribution<std::int64_t>(1, 40)(rng)), frames);
        // front() and back() need a model that is not empty. random_list() ensures it: it writes
        // at least one item, and each item it can write leaves at least one frame.
        ASSERT_EQ(set.first(), model.front());
        ASSERT_EQ(set.last(), model.back());
        ASSERT_EQ(set.lowest(), *std::min_element(model.begin(), model.end()));
        ASSERT_EQ(set.highest(), *std::max_element(model.begin(), model.end()));
        // Each frame and its neighbours, and the items' ends and theirs.
        const std::set<std::int64_t> held(model.begin(), model.end());
        std::vector<std::int64_t> probes;
        for (const std::int32_t frame : model) probes.push_back(frame);
        // An end as written need not be a frame, as the 11 of 1-11x3, so the ends are probed
        // besides the frames themselves.
        for (const FrameItem& item : set.items()) {
            probes.push_back(item.from);
            probes.push_back(item.to);
        }
        for (const std::int64_t probe : probes) {
            // 64-bit, so that one below the lowest and one above the highest frame number can be
            // formed without overflow; the next line passes over them, as contains() takes a
            // 32-bit frame.
            for (std::int64_t frame = probe - 1; frame <= probe + 1; ++frame) {
                if (frame < min32 || frame > max32) continue;
                ASSERT_EQ(set.contains(static_cast<std::int32_t>(frame)), held.count(frame) == 1)
                    << "frame " << frame;
            }
        }
    }
}

TEST(FrameSetModel, RandomListsCountTheModelsFramesInAnyWindow) {
    // PALLIX_FRAMESET_RUNS sets how many lists; the seed is fixed.
    const int runs = runs_from_environment("PALLIX_FRAMESET_RUNS", 3000);
    std::mt19937 rng(20260602u);
    for (int run = 0; run < runs; ++run) {
        const std::string text = random_list(rng);
        SCOPED_TRACE("list: '" + text + "'");
        const FrameSet set = read(text);
        const std::vector<std::int32_t> model = expanded(set);
        const std::int64_t low = *std::min_element(model.begin(), model.end());
        const std::int64_t high = *std::max_element(model.begin(), model.end());
        // The windows may start or end up to 3 frames outside the set, so that some reach past its
        // frames, but stay within the 32-bit range that count_between() takes. The two bounds are
        // drawn separately and swapped if needed; equal bounds make a window of one frame.
        std::uniform_int_distribution<std::int64_t> bound(std::max<std::int64_t>(low - 3, min32),
                                                          std::min<std::int64_t>(high + 3, max32));
        for (int window = 0; window < 5; ++window) {
            auto lo = static_cast<std::int32_t>(bound(rng));
            auto hi = static_cast<std::int32_t>(bound(rng));
            if (lo > hi) std::swap(lo, hi);
            const auto inside = std::count_if(model.begin(), model.end(), [lo, hi](std::int32_t f) {
                return f >= lo && f <= hi;
            });
            ASSERT_EQ(set.count_between(lo, hi), inside) << lo << " to " << hi;
        }
        // The widest text of some of its frames, against the model's frames
        // sorted by their width.
        std::vector<std::int64_t> widths;
        for (const std::int32_t f : model) {
            widths.push_back(static_cast<std::int64_t>(std::to_string(f).size()));
        }
        // Sorted through reverse iterators, which puts the widest first, so that taking the first
        // `some` of them gives the longest text.
        std::sort(widths.rbegin(), widths.rend());
        const std::int64_t some = std::uniform_int_distribution<std::int64_t>(1, 30)(rng);
        // Each frame adds its width and one separator, and there is one separator fewer than
        // frames, hence the start at -1. Three frames two characters wide, such as "-5 -4 -3",
        // give -1 + 3 * 3 = 8.
        std::int64_t length = -1;
        for (std::size_t k = 0; k < widths.size() && static_cast<std::int64_t>(k) < some; ++k) {
            length += widths[k] + 1;
        }
        ASSERT_EQ(pallix::widest_frames_text(set, some), length) << some << " frames";
        const std::int64_t fit = pallix::frames_within_text(set, length);
        ASSERT_GE(fit, std::min<std::int64_t>(some, static_cast<std::int64_t>(model.size())));
        // `fit` has to be the largest number that is sure to fit: one frame more, taken at its
        // widest, must overrun the length. When all the frames fit there is no further one to try.
        if (fit < static_cast<std::int64_t>(model.size())) {
            ASSERT_GT(pallix::widest_frames_text(set, fit + 1), length);
        }
    }
}

TEST(FrameSetText, TheWidestFramesOfARunAndHowManyFit) {
    // A row can be worked out by hand. 1000000-1004499 has 4500 frames of 7 digits, so 4500 * 8 -
    // 1 = 35999 characters, and in 32766 there is room for 4095, as 4095 * 8 - 1 = 32759. With
    // 999999 in place of one of the wide frames, 4096 come to 32766 exactly. "1-100,50-150" counts
    // its 150 frames once: 51 * 4 + 90 * 3 + 9 * 2 - 1 = 491.
    const struct {
        std::string list;
        std::int64_t frames;
        std::int64_t longest;
        std::int64_t limit;
        std::int64_t fit;
    } cases[] = {
        {"1-3", 10, 5, 5, 3},                 // "1 2 3": all of them, however many are asked
        {"1-3", 2, 3, 2, 1},                  // "2 3", and in 2 characters one frame
        {"1000000-1004499", 4500, 35999, 32766, 4095},
        {"999999-1004094", 4096, 32766, 32766, 4096},
        {"1-10000", 6000, 30000, 29999, 5999},  // 10000 and 5999 frames of four digits
        {"-5-5", 3, 8, 8, 3},                 // "-5 -4 -3"
        {"-2147483648,2147483647,0", 2, 22, 21, 1},
        {"1-100,50-150", 200, 491, 3, 1},  // 150 frames, 51 of three digits
        {"7", 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const FrameSet set = read(c.list);
        EXPECT_EQ(pallix::widest_frames_text(set, c.frames), c.longest);
        EXPECT_EQ(pallix::frames_within_text(set, c.limit), c.fit);
    }
    // The index is the width in characters, sign included. 0 to 9 are the ten of width 1; 10, 11,
    // 12 and -9 the four of width 2; -10 is alone at 3. Width 10 has -999999999 and 2147483647,
    // and width 11, the widest a 32-bit number can be, has the other two.
    const std::vector<std::int64_t> widths = pallix::frames_by_width(
        read("-2147483648,-1000000000,-999999999,-10--9,0-12,2147483647"));
    EXPECT_EQ(widths, (std::vector<std::int64_t>{0, 10, 4, 1, 0, 0, 0, 0, 0, 0, 2, 2}));
}

TEST(FrameSetModel, RandomListsRunInTheModelsStretches) {
    // PALLIX_FRAMESET_RUNS sets how many lists; the seed is fixed.
    const int runs_wanted = runs_from_environment("PALLIX_FRAMESET_RUNS", 3000);
    std::mt19937 rng(20260117u);
    for (int run = 0; run < runs_wanted; ++run) {
        const std::string text = random_list(rng);
        SCOPED_TRACE("list: '" + text + "'");
        const FrameSet set = read(text);
        ASSERT_EQ(shown(runs(set)), shown(expanded_runs(set)));
        // next() and next_stretch() in a random mix give the frames of next().
        std::vector<std::int32_t> frames;
        FrameCursor cursor(set);
        // Either call may be the one to find the end, so both must report it at the same place. If
        // one stopped early, frames would be missing in the comparison after the loop.
        for (;;) {
            std::int32_t frame = 0;
            FrameItem stretch;
            if (rng() % 2 == 0) {
                if (!cursor.next(frame)) break;
                frames.push_back(frame);
            } else {
                if (!cursor.next_stretch(stretch)) break;
                append_frames(stretch, frames);
            }
        }
        ASSERT_EQ(frames, expanded(set));
    }
}

}  // namespace

namespace {

TEST(FrameSetCursor, SkipPassesOverFramesAsNextWould) {
    for (const char* list : {"1-10", "3,1-10,5-15x2,20-11", "10-1x3,1-10", "-5--1,0,-3-3:2", "1-20y4,1-20:5",
                             "1-20,5-8,30-21x2,25"}) {
        SCOPED_TRACE(list);
        FrameSet set;
        std::string error;
        ASSERT_TRUE(FrameSet::parse(list, set, error)) << error;
        const std::vector<std::int32_t> all = walk(set, 1000);
        // Goes two past the number of frames: skip() then returns how many it really passed and
        // the cursor is at the end, with nothing left to give.
        for (std::size_t k = 0; k <= all.size() + 2; ++k) {
            FrameCursor cursor(set);
            EXPECT_EQ(cursor.skip(static_cast<std::int64_t>(k)),
                      static_cast<std::int64_t>(std::min(k, all.size())));
            std::vector<std::int32_t> rest;
            std::int32_t frame = 0;
            while (cursor.next(frame)) rest.push_back(frame);
            EXPECT_EQ(rest, std::vector<std::int32_t>(all.begin() + static_cast<std::ptrdiff_t>(
                                                                        std::min(k, all.size())),
                                                      all.end()))
                << k;
        }
    }
    // Two thousand million frames are passed over at once.
    FrameSet huge;
    std::string error;
    ASSERT_TRUE(FrameSet::parse("1-2000000000,-5", huge, error));
    // The skip stops one frame short of the first item's end, so the two calls after it check the
    // item's last frame and then the move to the next item.
    FrameCursor cursor(huge);
    EXPECT_EQ(cursor.skip(1999999999), 1999999999);
    std::int32_t frame = 0;
    ASSERT_TRUE(cursor.next(frame));
    EXPECT_EQ(frame, 2000000000);
    ASSERT_TRUE(cursor.next(frame));
    EXPECT_EQ(frame, -5);
    EXPECT_FALSE(cursor.next(frame));
}

}  // namespace

// ---------------------------------------------------------------------------
// Items that cross: other steps, other directions, repeats

namespace {

TEST(FrameSetCursor, ItemsOfOtherStepsLeaveOutWhatEarlierOnesHold) {
    // In "1-10x2,10-1x3,1-10" the first item gives the odd frames; the second runs 10, 7, 4, 1, of
    // which 7 and 1 are held; 2, 6 and 8 are left for the third. The rows at the ends of the
    // 32-bit range do the same where a step beyond the end would overflow.
    const struct {
        const char* text;
        std::vector<std::int32_t> frames;
    } cases[] = {
        {"1-10x2,10-1x3,1-10", {1, 3, 5, 7, 9, 10, 4, 2, 6, 8}},
        {"5-1,1-9x2,9-1x3,0-10x5,10-0", {5, 4, 3, 2, 1, 7, 9, 6, 0, 10, 8}},
        {"20-1x4,1-20x3,3-18x5,10-12,1-20x2,20-1",
         {20, 16, 12, 8, 4, 1, 7, 10, 13, 19, 3, 18, 11, 5, 9, 15, 17, 14, 6, 2}},
        {"-2147483648--2147483640x4,-2147483640--2147483648x2,-2147483648--2147483639",
         {min32, -2147483644, -2147483640, -2147483642, -2147483646, -2147483647, -2147483645,
          -2147483643, -2147483641, -2147483639}},
        {"2147483647-2147483630x7,2147483630-2147483647x3,2147483640-2147483647",
         {max32, 2147483640, 2147483633, 2147483630, 2147483636, 2147483639, 2147483642,
          2147483645, 2147483641, 2147483643, 2147483644, 2147483646}},
        // Held whole by two families of another step, then one frame past them.
        {"1-19x2,2-18x2,1-22x3", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 2, 4, 6, 8, 10, 12, 14, 16, 18, 22}},
    };
    for (const auto& c : cases) {
        const FrameSet set = read(c.text);
        EXPECT_EQ(walk(set), c.frames) << "list: '" << c.text << "'";
        EXPECT_EQ(expanded(set), c.frames) << "the model, list: '" << c.text << "'";
        EXPECT_EQ(set.count(), static_cast<std::int64_t>(c.frames.size())) << "list: '" << c.text << "'";
        // The last frame is the last new one in the order of running, which may come from the
        // middle of an item: in the first row it is 8 and not 10.
        EXPECT_EQ(set.last(), c.frames.back()) << "list: '" << c.text << "'";
    }
}

TEST(FrameSetCursor, LongHeldRunsOfOtherStepsArePassedByCounting) {
    // Two thousand million frames of another step hold the x3 item up to
    // its last frame, which is new; the item before it is held whole.
    const FrameSet set = read("1-1999999999x2,2-1999999998x2,1-2000000002x3,1-1999999999x5");
    // The first two items hold 1 to 1999999999 between them. The x3 item adds 2000000002, as
    // 2000000001 is a multiple of 3, and the x5 item adds nothing, so it must not move the last
    // frame.
    EXPECT_EQ(set.count(), 1999999999 + 1);
    EXPECT_EQ(set.last(), 2000000002);
    FrameCursor cursor(set);
    EXPECT_EQ(cursor.skip(1999999998), 1999999998);
    std::vector<std::int32_t> rest;
    std::int32_t frame = 0;
    while (cursor.next(frame)) rest.push_back(frame);
    // 1999999998 frames are the 1000000000 odd ones and all the even ones but the last. What
    // remains is that last even frame and the one new frame of the x3 item, with some 666 million
    // held frames before it that cannot be walked one by one in a test.
    EXPECT_EQ(rest, (std::vector<std::int32_t>{1999999998, 2000000002}));

    // A frame of each family in turn, from two items of other steps.
    const FrameSet alternate = read("1-2000000000x2,1-2000000000x3");
    FrameCursor stretches(alternate);
    FrameItem stretch;
    ASSERT_TRUE(stretches.next_stretch(stretch));
    EXPECT_EQ(shown({stretch}), shown({{1, 1999999999, 2}}));
    std::vector<FrameItem> next_ones;
    // Of 1, 4, 7, 10 and so on, the odd ones are held, so what is new lies 6 apart. There are
    // 333333333 such stretches, hence the stop after four.
    for (int n = 0; n < 4 && stretches.next_stretch(stretch); ++n) next_ones.push_back(stretch);
    EXPECT_EQ(shown(next_ones), shown({{4, 4, 1}, {10, 10, 1}, {16, 16, 1}, {22, 22, 1}}));
    EXPECT_EQ(alternate.count(), 1000000000 + 333333333);
}

// Every property of the set and of its cursor against the model: the
// frames one by one, by stretches, in a random mix of calls, skipped over
// from random places; the counts, the bounds and the look-ups.
void expect_the_models(const FrameSet& set, std::mt19937& rng) {
    // The function returns void so that ASSERT can be used in it. A failed ASSERT leaves only this
    // function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well. The model
    // must not be empty, as its first and last frames are read.
    const std::vector<std::int32_t> model = expanded(set);
    const auto frames = static_cast<std::int64_t>(model.size());
    // One more than the model holds is allowed, so that a frame or stretch too many shows up in
    // the comparison and is not hidden by the cap.
    ASSERT_EQ(walk(set, model.size() + 1), model);
    ASSERT_EQ(shown(runs(set, model.size() + 1)), shown(expanded_runs(set)));
    ASSERT_EQ(set.count(), frames);
    ASSERT_EQ(set.count(0), frames);
    ASSERT_EQ(set.count(std::uniform_int_distribution<std::int64_t>(1, 40)(rng)), frames);
    ASSERT_EQ(set.first(), model.front());
    ASSERT_EQ(set.last(), model.back());
    ASSERT_EQ(set.lowest(), *std::min_element(model.begin(), model.end()));
    ASSERT_EQ(set.highest(), *std::max_element(model.begin(), model.end()));

    // next(), next_stretch() and skip() in a random mix.
    std::vector<std::int32_t> got;
    FrameCursor cursor(set);
    // Ends only by next() or next_stretch(). At the end skip() passes over nothing and the loop
    // goes round again until one of the others is drawn.
    for (;;) {
        const unsigned which = rng() % 3;
        if (which == 0) {
            std::int32_t frame = 0;
            if (!cursor.next(frame)) break;
            got.push_back(frame);
        } else if (which == 1) {
            FrameItem stretch;
            if (!cursor.next_stretch(stretch)) break;
            append_frames(stretch, got);
        } else {
            const auto wanted = std::uniform_int_distribution<std::int64_t>(0, 30)(rng);
            // The number of frames got so far is the cursor's place in the model, so it gives how
            // many are left for skip() to pass.
            const std::size_t place = got.size();
            const std::int64_t passed = cursor.skip(wanted);
            ASSERT_EQ(passed, std::min<std::int64_t>(wanted, frames - static_cast<std::int64_t>(place)));
            // The frames passed over are not given by the cursor, so they are filled in from the
            // model. That keeps `got` in step, and a skip that landed on the wrong place shows in
            // the frames that follow.
            got.insert(got.end(), model.begin() + static_cast<std::ptrdiff_t>(place),
                       model.begin() + static_cast<std::ptrdiff_t>(place) + passed);
        }
    }
    ASSERT_EQ(got, model);

    // Skipped to a random place, the rest is the model's rest.
    const auto place = std::uniform_int_distribution<std::int64_t>(0, frames)(rng);
    FrameCursor skipped(set);
    ASSERT_EQ(skipped.skip(place), place);
    std::vector<std::int32_t> rest;
    std::int32_t frame = 0;
    while (skipped.next(frame)) rest.push_back(frame);
    ASSERT_EQ(rest, std::vector<std::int32_t>(model.begin() + static_cast<std::ptrdiff_t>(place), model.end()));

    const std::set<std::int64_t> held(model.begin(), model.end());
    for (const std::int32_t f : model) {
        for (std::int64_t probe = std::int64_t{f} - 1; probe <= std::int64_t{f} + 1; ++probe) {
            if (probe < min32 || probe > max32) continue;
            ASSERT_EQ(set.contains(static_cast<std::int32_t>(probe)), held.count(probe) == 1)
                << "frame " << probe;
        }
    }
}

// A random list of items that cross one another: ranges of a few steps
// (often sharing one, so that items of a step and a remainder meet), up or
// down, over one short stretch of frames near 0 or at either end of the
// frame numbers; with single frames, and repeats of earlier items as
// written or turned round. Now and then many items, or a few over the
// whole range with large steps that are multiples of one another.
std::string crossing_list(std::mt19937& rng) {
    auto pick = [&rng](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    struct Written {
        std::int64_t from, to, step;
    };
    // Only the ranges made fresh are kept here. Repeats and turned ranges are not added, so a
    // later repeat is always drawn from the fresh ones.
    std::vector<Written> written;
    const auto text_of = [](const Written& w) {
        return std::to_string(w.from) + '-' + std::to_string(w.to) + 'x' + std::to_string(w.step);
    };
    std::string text;
    const auto add = [&text](const std::string& item) {
        if (!text.empty()) text += ',';
        text += item;
    };
    const std::int64_t kind = pick(0, 9);
    const std::int64_t items = kind == 0 ? pick(20, 80) : pick(2, 8);
    if (kind == 1) {
        // Steps that are multiples of a large one, over the whole range.
        const std::int64_t unit = pick(1000000, 20000000);
        for (std::int64_t i = 0; i < items; ++i) {
            // The smallest step is 1000000, so even the whole range gives at most 4295 frames for
            // an item, few enough for the model.
            const std::int64_t step = std::min<std::int64_t>(unit * pick(1, 6), max32);
            const std::int64_t a = pick(min32, max32);
            const std::int64_t b = pick(min32, max32);
            add(text_of({a, b, step}));
        }
        return text;
    }
    const std::int64_t reach = pick(0, 2) == 0 ? 200 : 40;
    const std::int64_t centres[] = {0, 0, min32 + reach, max32 - reach};
    const std::int64_t centre = centres[pick(0, 3)];
    const std::int64_t pool[] = {1, 2, 3, 4, 5, 6, 7, 12, reach / 2};
    // A few steps for the whole list, so that families meet.
    const std::int64_t steps[] = {pool[pick(0, 8)], pool[pick(0, 8)], pool[pick(0, 8)]};
    // std::clamp returns a reference to one of its arguments, which here are temporaries. The
    // lambda returns by value, so the number is copied while they still exist; it must not be made
    // to return a reference.
    const auto frame = [&] { return std::clamp(centre + pick(-reach, reach), std::int64_t{min32}, std::int64_t{max32}); };
    for (std::int64_t i = 0; i < items; ++i) {
        // Until a range has been written there is nothing to repeat, and draws of 0 and 1 fall
        // through to the last branch and write a new one.
        const std::int64_t what = pick(0, 9);
        if (what == 0 && !written.empty()) {
            add(text_of(written[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(written.size()) - 1))]));
        } else if (what == 1 && !written.empty()) {
            const Written& w = written[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(written.size()) - 1))];
            // Turned round, a range starts from its other end and may hold other frames: 1-10x4 is
            // 1, 5, 9 while 10-1x4 is 10, 6, 2.
            add(text_of({w.to, w.from, w.step}));
        } else if (what == 2) {
            add(std::to_string(frame()));
        } else {
            // Braces evaluate their parts from left to right, so the order of the random draws is
            // fixed. As arguments of a function call they could be drawn in another order, and the
            // same seed would give other lists.
            const Written w{frame(), frame(), steps[pick(0, 2)]};
            written.push_back(w);
            add(text_of(w));
        }
    }
    return text;
}

TEST(FrameSetModel, RandomCrossingListsAgreeWithTheModel) {
    // PALLIX_FRAMESET_RUNS sets how many lists; the seed is fixed.
    const int runs_wanted = runs_from_environment("PALLIX_FRAMESET_RUNS", 3000);
    std::mt19937 rng(20260302u);
    for (int run = 0; run < runs_wanted; ++run) {
        const std::string text = crossing_list(rng);
        SCOPED_TRACE("list: '" + text + "'");
        // The set is a temporary that lives until the call has returned, which is long enough for
        // the cursors made inside it.
        ASSERT_NO_FATAL_FAILURE(expect_the_models(read(text), rng));
    }
}

TEST(FrameSetModel, RandomSmallListsAgreeWithTheModelInEveryMixOfCalls) {
    const int runs_wanted = runs_from_environment("PALLIX_FRAMESET_RUNS", 3000);
    // The same kind of lists as in RandomListsAgreeWithTheExpandedFrames, under another seed, here
    // put through the mix of next(), next_stretch() and skip().
    std::mt19937 rng(20260303u);
    for (int run = 0; run < runs_wanted; ++run) {
        const std::string text = random_list(rng);
        SCOPED_TRACE("list: '" + text + "'");
        ASSERT_NO_FATAL_FAILURE(expect_the_models(read(text), rng));
    }
}

// Lists of many items, as a list of frames to run again is written.
std::string long_list(const std::string& kind, int size) {
    std::string text;
    const auto add = [&text](const std::string& item) {
        if (!text.empty()) text += ',';
        text += item;
    };
    if (kind == "shuffled") {
        std::vector<int> frames(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) frames[static_cast<std::size_t>(i)] = i + 1;
        std::mt19937 rng(7u);
        // Leaves the frames 1 to `size` in a mixed order, each as an item of its own, so that
        // hardly any item follows on from the one before it.
        std::shuffle(frames.begin(), frames.end(), rng);
        for (const int f : frames) add(std::to_string(f));
    } else if (kind == "odd down, then all") {
        // The loop counts down to 0: for a size of 3 it writes 5, 3, 1, and then 1-6 finds 2, 4
        // and 6 new, each between two held frames.
        for (int i = size; i-- > 0;) add(std::to_string(2 * i + 1));
        add("1-" + std::to_string(2 * size));
    } else if (kind == "twice, then every other") {
        // The second round repeats every frame of the first and adds none. For a size of 4 the
        // rounds write -4, -1, 2, 5, and of -4-8x2 the frames -4 and 2 are held.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < size; ++i) add(std::to_string(i * 3 - size));
        }
        add(std::to_string(-size) + "-" + std::to_string(2 * size) + "x2");
    } else if (kind == "every other, then ranges") {
        // The first item holds every other frame of each range after it,
        // which it leaves a hundred stretches of one frame: more than are
        // worked out as the set is made, so that the later ranges are
        // looked up as they are walked.
        add("0-" + std::to_string(300 * size) + "x2");
        for (int i = 0; i < size; ++i) {
            add(std::to_string(300 * i) + "-" + std::to_string(300 * i + 200));
        }
    } else {
        // Overlapping ranges 10i-(10i+2000): of one step, of three steps in
        // turn, or of three steps with every other one written downwards.
        for (int i = 0; i < size; ++i) {
            // Any kind not named above comes here. For "overlap, steps" the range i = 4 is
            // 40-2040x2; for "overlap, down" the ranges with an odd i are turned, so that i = 5 is
            // 2050-50x3.
            const std::string lo = std::to_string(10 * i);
            const std::string hi = std::to_string(10 * i + 2000);
            const std::string step = kind == "overlap" ? "" : "x" + std::to_string(i % 3 + 1);
            add(kind == "overlap, down" && i % 2 == 1 ? hi + "-" + lo + step : lo + "-" + hi + step);
        }
    }
    return text;
}

TEST(FrameSetModel, LongListsAgreeWithTheModel) {
    std::mt19937 rng(20260304u);
    // The sizes keep the model quick while giving the set many items to deal with: 500 overlapping
    // ranges cover only 0 to 6990, so a frame in the middle may lie within the ends of some 200
    // items.
    for (const auto& [kind, size] : std::vector<std::pair<std::string, int>>{
             {"shuffled", 30000},
             {"odd down, then all", 20000},
             {"twice, then every other", 10000},
             {"overlap", 500},
             {"overlap, steps", 500},
             {"overlap, down", 500},
             {"every other, then ranges", 300}}) {
        SCOPED_TRACE(kind);
        ASSERT_NO_FATAL_FAILURE(expect_the_models(read(long_list(kind, size)), rng));
    }
}

TEST(FrameSetCopy, ACopyOfTheSetOutlivesItAndWalksTheSame) {
    const std::string text = "1-10x2,10-1x3,1-10,-5";
    // Declared outside the inner block so that it outlives the set it is assigned from. If the
    // copy still pointed into that set, the walk after the block would read what is gone.
    FrameSet copy;
    {
        const FrameSet original = read(text);
        copy = original;
    }
    EXPECT_EQ(walk(copy), expanded(read(text)));
    // 1 to 10 once each, although three items cross there, and -5.
    EXPECT_EQ(copy.count(), 11);
    EXPECT_EQ(shown(copy.items()), "{1,10,2}{10,1,3}{1,10,1}{-5,-5,1}");
}

TEST(FrameSetCopy, ACopiedCursorGoesOnFromTheSamePlace) {
    const FrameSet set = read("1-20x3,20-1x2,1-20,5-25x5");
    const std::vector<std::int32_t> all = walk(set);
    // Includes the place after the last frame, where both the cursor and its copy must give
    // nothing.
    for (std::size_t place = 0; place <= all.size(); ++place) {
        FrameCursor cursor(set);
        EXPECT_EQ(cursor.skip(static_cast<std::int64_t>(place)), static_cast<std::int64_t>(place));
        // The cursor is run to its end before the copy is moved, so anything the two shared would
        // leave the copy short. The copy then goes on by stretches, which also checks that a place
        // in the middle of a stretch is carried over.
        FrameCursor copy = cursor;
        std::vector<std::int32_t> from_cursor;
        std::vector<std::int32_t> from_copy;
        std::int32_t frame = 0;
        while (cursor.next(frame)) from_cursor.push_back(frame);
        FrameItem stretch;
        while (copy.next_stretch(stretch)) append_frames(stretch, from_copy);
        const std::vector<std::int32_t> rest(all.begin() + static_cast<std::ptrdiff_t>(place), all.end());
        EXPECT_EQ(from_cursor, rest) << place;
        EXPECT_EQ(from_copy, rest) << place;
    }
}

}  // namespace
