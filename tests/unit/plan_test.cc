// What the frame loop runs next: this part's frames in set order with
// their places and names, gathered up to --chunk with skips, and the
// frames a batch cut short left alone, but those the job log has done.
#include "plan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using pallix::Frame;
using pallix::FrameItem;
using pallix::Plan;

pallix::Batch batch_of(const std::string& frames, std::int64_t index, std::int64_t count,
                       std::int32_t chunk) {
    pallix::Batch b;
    b.in_key = "i";
    b.out_key = "o";
    std::string error;
    EXPECT_TRUE(pallix::FrameSet::parse(frames, b.frames, error)) << error;
    b.shard = pallix::Shard{index, count};
    b.chunk = chunk;
    return b;
}

// "[1@0 2@1]": the frames of a run, each with its place.
std::string text_of(const std::vector<Frame>& run) {
    std::string text = "[";
    for (const Frame& f : run) {
        if (text.size() > 1) text += ' ';
        text += std::to_string(f.number) + "@" + std::to_string(f.place);
    }
    return text + "]";
}

constexpr std::int32_t none = -1000;

TEST(Plan, RunsTakeTheShardsFramesInSetOrderUpToTheChunkLeavingOutThoseSkipped) {
    const struct {
        const char* frames;
        std::int64_t index, count;
        std::int32_t chunk;
        std::set<std::int32_t> skipped;
        std::int32_t ends_at;  // the frame skipped with skip_and_end, or none
        std::int64_t total;
        const char* runs;
    } cases[] = {
        {"1-5", 0, 1, 1, {}, none, 5, "[1@0][2@1][3@2][4@3][5@4]"},
        // Places count from the part's first frame.
        {"1-10", 1, 3, 1, {}, none, 3, "[4@0][5@1][6@2]"},
        {"1-10", 2, 3, 2, {}, none, 4, "[7@0 8@1][9@2 10@3]"},
        {"1-10", 0, 1, 4, {}, none, 10, "[1@0 2@1 3@2 4@3][5@4 6@5 7@6 8@7][9@8 10@9]"},
        // A skipped frame keeps its place, and the run fills up after it.
        {"1-10", 0, 1, 3, {2, 3, 7}, none, 10, "[1@0 4@3 5@4][6@5 8@7 9@8][10@9]"},
        {"1-6", 0, 1, 2, {3}, none, 6, "[1@0 2@1][4@3 5@4][6@5]"},
        // Every frame left skipped: a run of none.
        {"1-3", 0, 1, 2, {1, 2, 3}, none, 3, "[]"},
        {"1-5", 0, 1, 2, {4, 5}, none, 5, "[1@0 2@1][3@2]"},
        // skip_and_end ends the run at that frame; the next run goes on after it.
        {"1-10", 0, 1, 4, {}, 3, 10, "[1@0 2@1][4@3 5@4 6@5 7@6][8@7 9@8 10@9]"},
        {"1-10", 0, 1, 4, {}, 5, 10, "[1@0 2@1 3@2 4@3][][6@5 7@6 8@7 9@8][10@9]"},
        {"1-3", 0, 1, 2, {}, 1, 3, "[][2@1 3@2]"},
        // Down, with steps, frames named twice, several items.
        {"10-1x3", 0, 1, 3, {}, none, 4, "[10@0 7@1 4@2][1@3]"},
        {"1-4,3-6", 0, 1, 1, {}, none, 6, "[1@0][2@1][3@2][4@3][5@4][6@5]"},
        {"1-4,3-6", 1, 2, 2, {}, none, 3, "[4@0 5@1][6@2]"},
        {"1-9x4,2,-3--1", 0, 1, 2, {5}, none, 7, "[1@0 9@2][2@3 -3@4][-2@5 -1@6]"},
        // More parts than frames: a part may hold none.
        {"1-2", 0, 3, 1, {}, none, 0, ""},
        {"1-2", 2, 3, 1, {}, none, 1, "[2@0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.frames) + " part " + std::to_string(c.index) + "/" +
                     std::to_string(c.count) + " chunk " + std::to_string(c.chunk));
        const pallix::Batch batch = batch_of(c.frames, c.index, c.count, c.chunk);
        Plan plan(batch);
        EXPECT_EQ(plan.total(), c.total);
        std::vector<std::int32_t> asked;
        const Plan::Picker pick = [&](const Frame& f) {
            asked.push_back(f.number);
            if (f.number == c.ends_at) return Plan::Pick::skip_and_end;
            return c.skipped.count(f.number) != 0 ? Plan::Pick::skip : Plan::Pick::take;
        };
        std::string runs;
        for (int n = 0; plan.more() && n < 100; ++n) runs += text_of(plan.next_run(pick));
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(static_cast<std::int64_t>(asked.size()), c.total);  // each frame asked once
        EXPECT_TRUE(plan.next_run(pick).empty());
    }
}

TEST(Plan, FramesCarryTheBatchsNames) {
    pallix::Batch batch = batch_of("-5,12", 0, 1, 2);
    batch.in_key = "img";
    batch.out_key = "out/o";
    batch.out_suffix = ".png";
    batch.width = 4;
    Plan plan(batch);
    const std::vector<Frame> run =
        plan.next_run([](const Frame&) { return Plan::Pick::take; });
    ASSERT_EQ(run.size(), 2U);
    EXPECT_EQ(run[0].in_name, "img-005");
    EXPECT_EQ(run[0].out_name, "out/o-005.png");
    EXPECT_EQ(run[1].in_name, "img0012");
    EXPECT_EQ(run[1].out_name, "out/o0012.png");
}

// The first frame of `stretch`, in its order, that is in `done`, as the job
// log finds it.
bool first_in(const std::set<std::int32_t>& done, const FrameItem& stretch,
              std::int32_t& frame) {
    for (std::int64_t k = 0; k < stretch.count(); ++k) {
        if (done.count(stretch.at(k)) != 0) {
            frame = stretch.at(k);
            return true;
        }
    }
    return false;
}

TEST(Plan, UnreachedAreTheDroppedThenThoseAfterTheFurthestReachedButThoseDone) {
    const struct {
        const char* frames;
        std::int64_t index, count;
        int taken;                          // runs taken, a frame each
        std::vector<std::int64_t> reached;  // places, in this order
        std::vector<int> dropped;           // of the runs taken, after the reached
        bool log;                           // a job log says which frames are done
        std::set<std::int32_t> done;
        const char* unreached;
    } cases[] = {
        {"1-10", 0, 1, 0, {}, {}, false, {}, "1-10"},
        {"1-10", 1, 3, 0, {}, {}, false, {}, "4-6"},
        {"1-10", 2, 3, 0, {}, {}, false, {}, "7-10"},
        {"1-10", 0, 1, 3, {0, 1, 2}, {}, false, {}, "4-10"},
        // Frames before the furthest reached are reached, or dropped.
        {"1-10", 0, 1, 6, {5}, {}, false, {}, "7-10"},
        {"1-10", 0, 1, 6, {5, 2}, {}, false, {}, "7-10"},
        {"1-10", 0, 1, 10, {9}, {}, false, {}, ""},
        {"1-10", 0, 1, 5, {0, 1, 2}, {3, 4}, false, {}, "4-10"},
        {"1-10", 0, 1, 3, {2}, {1}, false, {}, "2,4-10"},
        {"1-10", 0, 1, 4, {0}, {3, 2}, false, {}, "4-3,5-10"},
        // Done frames are left out, wherever they fall in a stretch.
        {"1-10", 0, 1, 0, {}, {}, true, {}, "1-10"},
        {"1-10", 0, 1, 0, {}, {}, false, {3, 7}, "1-10"},
        {"1-10", 0, 1, 0, {}, {}, true, {3, 7}, "1-2,4-6,8-10"},
        {"1-10", 0, 1, 0, {}, {}, true, {1, 10}, "2-9"},
        {"1-10", 0, 1, 0, {}, {}, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, ""},
        {"1-10", 0, 1, 4, {3}, {}, true, {2, 6}, "5,7-10"},
        {"1-10", 1, 3, 0, {}, {}, true, {1, 5, 9}, "4,6"},
        // Dropped frames are listed whatever the log says.
        {"1-10", 0, 1, 3, {0}, {1, 2}, true, {2, 3, 5}, "2-4,6-10"},
        // Down, with steps, frames named twice, a part ending inside a stretch.
        {"10-1", 0, 1, 0, {}, {}, true, {5}, "10-6,4-1"},
        {"1-19x2", 0, 1, 0, {}, {}, true, {7}, "1-5x2,9-19x2"},
        {"20-1x2", 0, 2, 0, {}, {}, false, {}, "20-12x2"},
        {"20-1x2", 0, 2, 0, {}, {}, true, {16, 2}, "20,18,14,12"},
        {"20-1x2", 1, 2, 0, {}, {}, true, {16, 2}, "10-4x2"},
        {"1-5,3-8", 0, 1, 0, {}, {}, false, {}, "1-8"},
        {"1-5,3-8", 0, 1, 0, {}, {}, true, {4, 6}, "1-3,5,7-8"},
        {"1-10x3", 0, 2, 0, {}, {}, false, {}, "1,4"},
        {"1-10x3", 1, 2, 0, {}, {}, true, {7}, "10"},
        {"1-10x3", 0, 1, 2, {1}, {}, true, {}, "7,10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.frames) + " part " + std::to_string(c.index) + "/" +
                     std::to_string(c.count) + ", " + std::to_string(c.taken) + " taken");
        const pallix::Batch batch = batch_of(c.frames, c.index, c.count, 1);
        Plan plan(batch);
        std::vector<std::vector<Frame>> runs;
        for (int n = 0; n < c.taken; ++n) {
            runs.push_back(plan.next_run([](const Frame&) { return Plan::Pick::take; }));
        }
        for (const std::int64_t place : c.reached) plan.reached(place);
        for (const int run : c.dropped) plan.drop(runs[static_cast<std::size_t>(run)]);
        pallix::FrameList unreached;
        if (c.log) {
            plan.add_unreached(unreached, [&c](const FrameItem& stretch, std::int32_t& frame) {
                return first_in(c.done, stretch, frame);
            });
        } else {
            plan.add_unreached(unreached, nullptr);
        }
        EXPECT_EQ(unreached.text(), c.unreached);
    }
}

TEST(Plan, FramesSkippedAreReachedAsTheyAreSkipped) {
    // 1 and 2 run and have not ended; 3 to 5 are skipped; 6 and 7 are
    // taken: the frames after 5 are left.
    const pallix::Batch batch = batch_of("1-8", 0, 1, 2);
    Plan plan(batch);
    EXPECT_EQ(text_of(plan.next_run([](const Frame&) { return Plan::Pick::take; })),
              "[1@0 2@1]");
    EXPECT_EQ(text_of(plan.next_run([](const Frame& f) {
                  return f.number < 6 ? Plan::Pick::skip : Plan::Pick::take;
              })),
              "[6@5 7@6]");
    pallix::FrameList unreached;
    plan.add_unreached(unreached, nullptr);
    EXPECT_EQ(unreached.text(), "6-8");
}

}  // namespace
