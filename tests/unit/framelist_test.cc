// Frame lists: a table of frames and the shortest text for them, in any
// order, read back as a frame set; the start shown of a long list; and
// random frames, up, down and jumping back, checked against a plain search
// of every way to write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framelist.h"
#include "frameset.h"

namespace {

using pallix::FrameList;
using Frames = std::vector<std::int32_t>;

constexpr std::int32_t min32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t max32 = std::numeric_limits<std::int32_t>::max();

std::string list_of(const Frames& frames, std::size_t limit = FrameList::default_limit) {
    FrameList list(limit);
    for (const std::int32_t f : frames) list.add(f);
    return list.text();
}

// Reads a frame list as a batch reads a frame set, its frames in the order
// they run (none for the empty list); false when it is not one.
bool read_back(const std::string& text, std::vector<std::int64_t>& frames) {
    frames.clear();
    if (text.empty()) return true;
    pallix::FrameSet set;
    std::string error;
    if (!pallix::FrameSet::parse(text, set, error)) return false;
    pallix::FrameCursor cursor(set);
    for (std::int32_t frame = 0; cursor.next(frame);) frames.push_back(frame);
    return true;
}

TEST(FrameList, ShortestTextForTheFrames) {
    const struct {
        Frames frames;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{7}, "7"},
        {{7, 12}, "7,12"},
        {{7, 8}, "7-8"},  // as short as "7,8", in one item
        {{1, 2, 3}, "1-3"},
        {{1, 3}, "1,3"},
        {{1, 3, 5}, "1-5x2"},  // as short as "1,3,5", in one item
        {{10, 12, 14}, "10-14x2"},
        {{1, 4, 7, 10}, "1-10x3"},
        {{2, 3, 5, 7, 11, 13}, "2,3-7x2,11,13"},  // 3 goes with 5 and 7
        {{8, 9, 10, 12, 14}, "8-10,12,14"},
        // 100 goes to the second item: "98-99" is shorter than "98-100".
        {{98, 99, 100, 102, 104, 106}, "98-99,100-106x2"},
        // As short either way; the last item starts latest.
        {{1, 2, 3, 4, 6, 8, 10}, "1-4,6-10x2"},
        {{1, 2, 3, 5, 7, 9, 20}, "1-3,5-9x2,20"},
        {{1, 2, 3, 4, 5, 10, 15, 20}, "1-4,5-20x5"},
        {{7, 12, 152, 153, 154, 155, 156, 157, 160, 161, 162}, "7,12,152-157,160-162"},
        {{100, 200, 300, 400, 1000}, "100-400x100,1000"},
        // Negative frames: a '-' after a number starts its second number.
        {{-5, -4, -3, -2, -1, 0, 1, 2, 3}, "-5-3"},
        {{-10, -9, -8, -7, -6, -5, -4, -3, -2, -1}, "-10--1"},
        {{-9, -5, -1}, "-9--1x4"},
        {{-1, 1, 3}, "-1-3x2"},
        {{-50, 0, 50}, "-50,0,50"},  // shorter than "-50-50x50"
        {{-3, -2, 5, 6}, "-3--2,5-6"},
        {{min32, max32}, "-2147483648,2147483647"},
        {{min32, min32 + 1, min32 + 2}, "-2147483648--2147483646"},
        {{max32 - 4, max32 - 2, max32}, "2147483643-2147483647x2"},
        // 2^32 - 2 apart: a stride wider than any frame number.
        {{min32, 0, max32 - 1}, "-2147483648,0,2147483646"},
        // Down, and back: an item counts down from its first number.
        {{8, 7}, "8-7"},  // as short as "8,7", in one item
        {{3, 2, 1}, "3-1"},
        {{5, 3, 1}, "5-1x2"},
        {{10, 7, 4, 1}, "10-1x3"},
        {{2, 1, 3}, "2-1,3"},
        {{5, 6, 7, 1, 2, 3}, "5-7,1-3"},
        {{1, 2, 3, 4, 10, 9, 8, 7}, "1-4,10-7"},
        {{1, 3, 5, 6, 4, 2}, "1-5x2,6-2x2"},
        {{10, 8, 6, 4, 3, 2, 1}, "10-4x2,3-1"},  // the last item starts latest
        {{20, 10, 30, 40, 50, 0}, "20,10,30-50x10,0"},
        // Fewer digits as they go: 1000 down to 998, -1000 up to -998.
        {{1000, 999, 998, 997}, "1000-997"},
        {{-1000, -999, -998}, "-1000--998"},
        {{100, 0, -100}, "100,0,-100"},  // shorter than "100--100x100"
        {{3, 2, 1, 0, -1, -2, -3, -4, -5}, "3--5"},
        {{-1, -4, -7, -10}, "-1--10x3"},
        {{5, -5, -15}, "5--15x10"},
        {{max32, min32}, "2147483647,-2147483648"},
        {{max32, max32 - 1, max32 - 2}, "2147483647-2147483645"},
        {{min32 + 4, min32 + 2, min32}, "-2147483644--2147483648x2"},
        {{max32, 0, -max32}, "2147483647,0,-2147483647"},
        {{-1, -1000000001, -2000000001}, "-1--2000000001x1000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FrameList list;
        for (const std::int32_t f : c.frames) list.add(f);
        EXPECT_EQ(list.text(), c.text);
        EXPECT_EQ(list.count(), static_cast<std::int64_t>(c.frames.size()));
        EXPECT_EQ(list.length(), static_cast<std::int64_t>(c.text.size()));
        EXPECT_EQ(list.items(),
                  c.text.empty() ? 0 : 1 + std::count(c.text.begin(), c.text.end(), ','));
        EXPECT_FALSE(list.cut());
        std::vector<std::int64_t> read;
        ASSERT_TRUE(read_back(c.text, read));
        EXPECT_EQ(read, std::vector<std::int64_t>(c.frames.begin(), c.frames.end()));
    }
}

TEST(FrameList, AFrameAddedAgainAtOnceIsIgnored) {
    FrameList list;
    for (const std::int32_t f : {3, 5, 5, 4, 1, 7, 7}) list.add(f);
    EXPECT_EQ(list.text(), "3,5-4,1,7");
    EXPECT_EQ(list.count(), 5);
    // A run that starts at the last frame goes on from it.
    FrameList run;
    run.add(9);
    run.add(5);
    run.add_stretch(5, 1, 2);
    EXPECT_EQ(run.text(), "9,5-1x2");
    EXPECT_EQ(run.count(), 4);
}

TEST(FrameList, RunsAreTakenWholeAtOnce) {
    const struct {
        Frames before;
        std::int32_t first, last, step;
        std::string text;
        std::int64_t count;
    } cases[] = {
        {{}, 5, 10, 1, "5-10", 6},
        {{}, 5, 100, 2, "5-99x2", 48},  // 100 is not one of them
        {{}, 5, 5, 3, "5", 1},
        {{}, 5, 4, 1, "5-4", 2},
        {{}, 1, 7, 3, "1-7x3", 3},
        {{}, 1, 4, 3, "1,4", 2},
        {{7, 12}, 20, 300, 1, "7,12,20-300", 283},
        {{152, 153, 154, 155, 156, 157}, 160, 300, 1, "152-157,160-300", 147},
        // The run goes on from the frames before it.
        {{1, 2, 3}, 4, 1000, 1, "1-1000", 1000},
        {{2, 4}, 6, 1000, 2, "2-1000x2", 500},
        {{98, 99}, 100, 10000, 2, "98-99,100-10000x2", 4953},
        {{}, min32, max32, 1, "-2147483648-2147483647", std::int64_t{1} << 32},
        {{}, min32, max32, max32, "-2147483648,-1,2147483646", 3},
        {{}, 1, max32, 1000000000, "1-2000000001x1000000000", 3},
        {{-7}, -5, max32, 2, "-7-2147483647x2", (std::int64_t{1} << 30) + 4},
        // Down when the last frame is below the first.
        {{}, 10, 5, 1, "10-5", 6},
        {{}, 100, 5, 2, "100-6x2", 48},  // 5 is not one of them
        {{}, 1000, 1, 1, "1000-1", 1000},
        {{}, 1000, 999, 1, "1000-999", 2},
        {{}, -1000, 1000, 1, "-1000-1000", 2001},
        {{1002, 1001}, 1000, 1, 1, "1002-1", 1002},
        {{5, 4}, 3, -1000000, 1, "5--1000000", 1000006},
        {{10, 20}, 5, 1, 1, "10,20,5-1", 7},
        {{1, 2, 3}, 100, 4, 2, "1-3,100-4x2", 52},
        {{}, max32, min32, 1, "2147483647--2147483648", std::int64_t{1} << 32},
        {{}, max32, min32, max32, "2147483647,0,-2147483647", 3},
        {{}, -1, min32, 1000000000, "-1--2000000001x1000000000", 3},
        {{7}, 5, min32, 2, "7--2147483647x2", (std::int64_t{1} << 30) + 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FrameList list;
        for (const std::int32_t f : c.before) list.add(f);
        list.add_stretch(c.first, c.last, c.step);
        EXPECT_EQ(list.text(), c.text);
        EXPECT_EQ(list.count(), c.count);
    }
    // Frames may follow a run taken at once.
    FrameList list;
    list.add_stretch(1, 1000000, 3);
    list.add(1000003);
    list.add(1000005);
    EXPECT_EQ(list.text(), "1-1000003x3,1000005");
    EXPECT_EQ(list.count(), 333336);
    FrameList down;
    down.add_stretch(1000000, 1, 3);
    down.add(-2);
    down.add(5);
    EXPECT_EQ(down.text(), "1000000--2x3,5");
    EXPECT_EQ(down.count(), 333336);
}

TEST(FrameList, ALongListShowsItsStartAndHowManyFramesMore) {
    // 17 characters in all.
    const Frames frames = {1, 100, 200, 301, 400};
    EXPECT_EQ(list_of(frames, 17), "1,100,200,301,400");
    EXPECT_EQ(list_of(frames, 16), "1,100,200,301 and 1 more");
    EXPECT_EQ(list_of(frames, 13), "1,100,200,301 and 1 more");
    EXPECT_EQ(list_of(frames, 12), "1,100,200 and 2 more");
    EXPECT_EQ(list_of(frames, 9), "1,100,200 and 2 more");
    EXPECT_EQ(list_of(frames, 1), "1 and 4 more");  // the first item always shows
    EXPECT_EQ(list_of(frames, 0), "1 and 4 more");
    // An item left out counts all its frames; none after it is shown, even
    // one that would fit.
    FrameList list(8);
    list.add(1);
    list.add_stretch(1000, 2000, 1);
    list.add(3000);
    EXPECT_EQ(list.text(), "1 and 1002 more");
    EXPECT_TRUE(list.cut());
    EXPECT_EQ(list.length(), 16);
    FrameList down(8);
    down.add(1);
    down.add_stretch(2000, 1000, 4);
    down.add(3000);
    EXPECT_EQ(down.text(), "1 and 252 more");
    EXPECT_EQ(down.length(), 18);

    // The start shown is the start of the whole list, and what it leaves
    // out is counted exactly.
    std::mt19937 random(7);
    FrameList cut;
    FrameList whole(1000000);
    std::int32_t f = 0;
    for (int i = 0; i < 5000; ++i) {
        f += 1 + static_cast<std::int32_t>(random() % 9);
        cut.add(f);
        whole.add(f);
    }
    ASSERT_FALSE(whole.cut());
    ASSERT_TRUE(cut.cut());
    EXPECT_EQ(cut.length(), whole.length());
    const std::string text = cut.text();
    const std::size_t and_at = text.find(" and ");
    ASSERT_NE(and_at, std::string::npos) << text;
    const std::string shown = text.substr(0, and_at);
    EXPECT_LE(shown.size(), FrameList::default_limit);
    EXPECT_GT(shown.size(), FrameList::default_limit - 40);
    EXPECT_EQ(whole.text().compare(0, shown.size() + 1, shown + ","), 0);
    std::vector<std::int64_t> read;
    ASSERT_TRUE(read_back(shown, read));
    EXPECT_EQ(text.substr(and_at),
              " and " + std::to_string(5000 - static_cast<std::int64_t>(read.size())) + " more");
}

// The shortest list by trying every way to write the frames: each frame
// ends an item that starts at some frame before it, all the frames between
// one distance apart, up or down; ties go to the latest start, as
// FrameList's do.
struct Shortest {
    std::int64_t length = 0;
    std::int64_t items = 0;
    std::string text;
};

// An item's text; `stride` (negative when it counts down) shows without
// its sign.
std::string item_text(std::int64_t first, std::int64_t last, std::int64_t stride) {
    if (first == last) return std::to_string(first);
    const std::int64_t size = stride < 0 ? -stride : stride;
    return std::to_string(first) + "-" + std::to_string(last) +
           (size == 1 ? "" : "x" + std::to_string(size));
}

Shortest search(const std::vector<std::int64_t>& frames) {
    struct Best {
        std::int64_t length = 0;
        std::int64_t items = 0;
        std::size_t start = 0;  // where its last item starts (counted from 1)
    };
    std::vector<Best> best(frames.size() + 1);
    for (std::size_t i = 1; i <= frames.size(); ++i) {
        // Items of the frames j..i (counted from 1), j going back from i.
        const std::int64_t last = frames[i - 1];
        const std::int64_t stride = i >= 2 ? last - frames[i - 2] : 1;
        for (std::size_t j = i; j >= 1; --j) {
            const std::int64_t first = frames[j - 1];
            if (j + 1 < i && frames[j] - first != stride) break;  // not all one distance apart
            const Best& before = best[j - 1];
            const std::int64_t length =
                before.length + (before.items > 0 ? 1 : 0) +
                static_cast<std::int64_t>(item_text(first, last, j < i ? stride : 1).size());
            if (j == i || length < best[i].length ||
                (length == best[i].length && before.items + 1 < best[i].items)) {
                best[i] = {length, before.items + 1, j};
            }
        }
    }
    Shortest found{best.back().length, best.back().items, ""};
    for (std::size_t i = frames.size(); i > 0;) {
        const std::size_t j = best[i].start;
        const std::int64_t stride = j < i ? frames[i - 1] - frames[i - 2] : 1;
        const std::string item = item_text(frames[j - 1], frames[i - 1], stride);
        found.text = found.text.empty() ? item : item + "," + found.text;
        i = j - 1;
    }
    return found;
}

TEST(FrameList, RandomFramesGetTheShortestList) {
    std::mt19937 random(20261224);
    // Runs of one stride, gaps and single frames, near 0, near the ends of
    // the 32-bit range or across digit counts (up and down).
    const std::int64_t starts[] = {0,    -60,   95,         1003,         -1003,
                                   9990, -1010, min32 + 40, max32 - 4000, max32 - 40};
    const std::int64_t strides[] = {1, 1, 1, 2, 2, 3, 4, 9, 10, 11, 99, 100, 1000};
    for (int run = 0; run < 4000; ++run) {
        SCOPED_TRACE(run);
        // A quarter of the lists go up only, as the frames of a range do;
        // the others go either way, and jump back or across the range. A
        // frame met again is left out: a list's frames are distinct.
        const bool up = run % 4 == 0;
        std::int64_t f = starts[random() % 10];
        std::vector<std::int64_t> frames;
        std::set<std::int64_t> seen;
        const int pieces = 1 + static_cast<int>(random() % 8);
        for (int p = 0; p < pieces; ++p) {
            const std::int64_t size = strides[random() % 13];
            const std::int64_t stride = !up && random() % 2 == 0 ? -size : size;
            const int n = 1 + static_cast<int>(random() % (random() % 4 == 0 ? 30 : 6));
            for (int k = 0; k < n && f >= min32 && f <= max32; ++k, f += stride) {
                if (seen.insert(f).second) frames.push_back(f);
            }
            if (up) {
                f += random() % 3 == 0 ? 1 + random() % 50 : 0;
                continue;
            }
            switch (random() % 6) {
            case 0:  // on from where the piece ended
                break;
            case 1:
                f += 1 + random() % 50;
                break;
            case 2:
                f -= 1 + random() % 50;
                break;
            case 3:  // back to one of the frames so far
                if (!frames.empty()) f = frames[random() % frames.size()];
                break;
            default:  // elsewhere
                f = starts[random() % 10] + static_cast<std::int64_t>(random() % 21) - 10;
                break;
            }
            f = std::clamp<std::int64_t>(f, min32, max32);
        }
        // Frame by frame, now and then a frame added again at once.
        FrameList list(1000000);
        for (const std::int64_t frame : frames) {
            list.add(static_cast<std::int32_t>(frame));
            if (random() % 8 == 0) list.add(static_cast<std::int32_t>(frame));
        }
        // The same frames, each stretch of one stride given as a run (down
        // when it goes down), now and then as two runs that share a frame.
        FrameList by_runs(1000000);
        for (std::size_t i = 0; i < frames.size();) {
            std::size_t j = i + 1;
            if (j < frames.size()) {
                const std::int64_t stride = frames[j] - frames[i];
                while (j + 1 < frames.size() && frames[j + 1] - frames[j] == stride) ++j;
                const std::int64_t step = stride < 0 ? -stride : stride;
                if (step <= max32) {
                    const auto run_of = [&](std::size_t from, std::size_t to) {
                        by_runs.add_stretch(static_cast<std::int32_t>(frames[from]),
                                        static_cast<std::int32_t>(frames[to]),
                                        static_cast<std::int32_t>(step));
                    };
                    if (j - i >= 2 && random() % 3 == 0) {
                        const std::size_t middle = i + 1 + random() % (j - i - 1);
                        run_of(i, middle);
                        run_of(middle, j);
                    } else {
                        run_of(i, j);
                    }
                    i = j + 1;
                    continue;
                }
            }
            by_runs.add(static_cast<std::int32_t>(frames[i]));
            ++i;
        }
        const Shortest expected = search(frames);
        EXPECT_EQ(list.text(), expected.text);
        EXPECT_EQ(list.length(), expected.length);
        EXPECT_EQ(list.items(), expected.items);
        EXPECT_EQ(list.count(), static_cast<std::int64_t>(frames.size()));
        EXPECT_EQ(by_runs.text(), expected.text);
        EXPECT_EQ(by_runs.length(), expected.length);
        EXPECT_EQ(by_runs.items(), expected.items);
        EXPECT_EQ(by_runs.count(), static_cast<std::int64_t>(frames.size()));
        std::vector<std::int64_t> read;
        ASSERT_TRUE(read_back(list.text(), read)) << list.text();
        EXPECT_EQ(read, frames) << list.text();
    }
}

TEST(CompactFrames, EachStretchOneItemWhereThatIsNoLonger) {
    const struct {
        Frames frames;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{7}, "7"},
        {{7, 8}, "7-8"},
        {{8, 7}, "8-7"},
        {{1, 3}, "1,3"},
        {{1, 3, 5}, "1-5x2"},
        {{1, 2, 3, 5, 7, 9}, "1-3,5-9x2"},
        {{1000000, 1000001, 1000002, 1004499}, "1000000-1000002,1004499"},
        {{-5, -4, -3, 10, 9, 8}, "-5--3,10-8"},
        {{-1000000, 0, 1000000}, "-1000000,0,1000000"},  // apart is shorter
        {{min32, max32}, "-2147483648,2147483647"},
        {{max32, max32 - 2, max32 - 4, max32 - 6}, "2147483647-2147483641x2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pallix::compact_frames(c.frames), c.text);
    }
}

TEST(CompactFrames, RandomFramesReadBackAndAreNeverLongerThanWrittenApart) {
    std::mt19937 random(20260602);
    const std::int64_t starts[] = {0, -60, 95, 9990, -1010, min32 + 40, max32 - 40};
    const std::int64_t strides[] = {1, 1, 2, 3, 10, 99, 1000, 1000000};
    for (int run = 0; run < 2000; ++run) {
        SCOPED_TRACE(run);
        std::int64_t f = starts[random() % 7];
        Frames frames;
        std::set<std::int64_t> seen;
        for (int piece = 0, pieces = 1 + static_cast<int>(random() % 8); piece < pieces; ++piece) {
            const std::int64_t size = strides[random() % 8];
            const std::int64_t stride = random() % 2 == 0 ? -size : size;
            for (int k = 0, n = 1 + static_cast<int>(random() % 12); k < n; ++k, f += stride) {
                if (f < min32 || f > max32) break;
                if (seen.insert(f).second) frames.push_back(static_cast<std::int32_t>(f));
            }
            f += static_cast<std::int64_t>(random() % 41) - 20;
            f = std::clamp<std::int64_t>(f, min32, max32);
        }
        const std::string text = pallix::compact_frames(frames);
        std::vector<std::int64_t> read;
        ASSERT_TRUE(read_back(text, read)) << text;
        EXPECT_EQ(read, std::vector<std::int64_t>(frames.begin(), frames.end())) << text;
        std::string apart;
        for (const std::int32_t frame : frames) {
            apart += (apart.empty() ? "" : ",") + std::to_string(frame);
        }
        EXPECT_LE(text.size(), apart.size()) << text;
    }
}

TEST(CompactFrames, AStretchAddedAtOnceIsItsFramesAddedOneByOne) {
    std::mt19937 random(20260603);
    const std::int32_t steps[] = {1, 2, 7, 1000, 2147483647};
    for (int run = 0; run < 3000; ++run) {
        SCOPED_TRACE(run);
        pallix::CompactFrameList at_once;
        pallix::CompactFrameList one_by_one;
        // Stretches and single frames one after another, each above the
        // frames before it, so that they stay distinct.
        std::int64_t f = static_cast<std::int64_t>(random() % 200) - 100;
        for (int piece = 0, pieces = 1 + static_cast<int>(random() % 6); piece < pieces; ++piece) {
            const std::int32_t step = steps[random() % (run % 10 == 0 ? 5 : 3)];
            const std::int64_t n = random() % 3 == 0 ? 1 : 1 + static_cast<std::int64_t>(random() % 60);
            const std::int64_t last = f + (n - 1) * step;
            if (last > max32) break;
            at_once.add_stretch(static_cast<std::int32_t>(f), static_cast<std::int32_t>(last), step);
            for (std::int64_t g = f; g <= last; g += step) one_by_one.add(static_cast<std::int32_t>(g));
            f = last + 1 + static_cast<std::int64_t>(random() % 3);
        }
        EXPECT_EQ(at_once.text(), one_by_one.text());
        EXPECT_EQ(at_once.count(), one_by_one.count());
    }
    // The whole 32-bit range, down, at once.
    pallix::CompactFrameList all;
    all.add_stretch(max32, min32, 1);
    EXPECT_EQ(all.text(), "2147483647--2147483648");
    EXPECT_EQ(all.count(), std::int64_t{1} << 32);
}

TEST(FrameList, TheSyntaxReadsOneWayOnly) {
    // The lists written for these frames, and the frames a frame set reads
    // from them.
    const struct {
        const char* text;
        std::vector<std::int64_t> frames;
    } cases[] = {
        {"-5-3", {-5, -4, -3, -2, -1, 0, 1, 2, 3}},
        {"3--5", {3, 2, 1, 0, -1, -2, -3, -4, -5}},
        {"-1--10x3", {-1, -4, -7, -10}},
        {"-10--8,-2,4-10x3", {-10, -9, -8, -2, 4, 7, 10}},
        {"10-4x3,20-22", {10, 7, 4, 20, 21, 22}},
        {"-3-1x2,0--4x2", {-3, -1, 1, 0, -2, -4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::int64_t> read;
        ASSERT_TRUE(read_back(c.text, read));
        EXPECT_EQ(read, c.frames);
        EXPECT_EQ(list_of(Frames(c.frames.begin(), c.frames.end())), c.text);
    }
}

}  // namespace
