// Frame lists: the frames of a summary named in the shortest text that
// reads back as exactly those frames, in the order they came, built as the
// frames come, in memory that does not grow with their number.
//
// The syntax is a frame set's (see frameset.h), whose items run in the
// order written: items separated by commas. An item is N (frame N),
// A-B (every frame from A to B: up when A < B, down when A > B) or A-BxS
// (every S-th frame from A toward B, S >= 2, |B - A| a multiple of S). A
// number may carry a minus sign, and a '-' after the first number of an
// item separates it from the second, so every list reads one way only:
// "-5-3" is -5 up to 3, "3--5" is 3 down to -5, "-1--10x3" is -1, -4, -7
// and -10. A step is worth writing only for three frames or more (two are
// shorter written apart), and three frames one distance apart in the
// 32-bit range are at most 2147483647 apart, the largest step a set takes.
//
// The shortest list is the one of fewest characters among those whose
// items hold the frames in the order they came, each item a stretch of
// frames that came one after another, all one distance apart, up or down;
// of equally short ones, the one of fewest items; of those, the one whose
// last item starts latest in that order, then the one whose item before
// it does, and so on back ("7-8", not "7,8"; "8-7", not "8,7"; "1-5x2",
// not "1,3,5").
#ifndef PALLIX_FRAMELIST_H
#define PALLIX_FRAMELIST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pallix {

class FrameList {
public:
    // Lists longer than `limit` characters show only their start (see text()).
    static constexpr std::size_t default_limit = 200;

    explicit FrameList(std::size_t limit = default_limit) : limit_(limit) {}

    // Adds `frame`, in any order: above or below the frames before it. The
    // frames added are distinct, as a set's are; a frame equal to the last
    // one added is ignored.
    void add(std::int32_t frame);

    // Adds first and every step-th frame from it toward last, up when
    // last > first and down when last < first, to the last of them that
    // does not pass `last`, in a time that does not grow with their number.
    // `step` is at least 1 (below 1 adds nothing).
    void add_stretch(std::int32_t first, std::int32_t last, std::int32_t step);

    // How many frames it holds.
    std::int64_t count() const { return count_; }

    // The characters and the items of the whole shortest list.
    std::int64_t length() const { return best_.length; }
    std::int64_t items() const { return best_.items; }

    // True when the whole list is longer than the limit (and has more than
    // one item).
    bool cut() const {
        return best_.items > 1 && best_.length > static_cast<std::int64_t>(limit_);
    }

    // The whole list when it is at most `limit` characters long ("7,12",
    // "152-157,160-300"); otherwise as many of its leading items as fit in
    // `limit` characters (always the first), then " and K more", K being
    // how many frames the items left out hold ("3,9,14,...,911 and 4873
    // more"). Empty when it holds no frame.
    std::string text() const;

private:
    // A shortest list of the frames up to some frame: its size, as much of
    // its text as is shown, and its last item, which becomes text only once
    // an item follows it (most frames only move the end of the last item).
    struct Path {
        std::int64_t length = 0;  // characters of the whole list
        std::int64_t items = 0;
        std::string shown;        // the leading items that fit in the limit, but the last
        std::int64_t hidden = 0;  // the frames of the items after them, but the last
        bool full = false;        // an item did not fit: none after it is shown
        bool pending = false;     // the last item is not yet in `shown` or `hidden`
        std::int64_t first = 0;   // the last item: first, first + stride, ... last
        std::int64_t last = 0;
        std::int64_t stride = 1;  // below 0 when the item counts down
    };

    // Appends the item of first, first + stride, ... last.
    void append(Path& path, std::int64_t first, std::int64_t last, std::int64_t stride) const;

    // Puts the path's last item in `shown` if it fits, else in `hidden`.
    void settle(Path& path) const;

    std::size_t limit_;
    std::int64_t count_ = 0;
    std::int64_t last_ = 0;    // the last frame added
    std::int64_t stride_ = 0;  // the last frame less the one before (signed), 0 with one frame
    Path best_;                // the frames so far
    Path before_;              // all of them but the last
    // The cheapest start of an item that takes the last frames, all
    // `stride_` apart: the frame it starts at, the list of the frames
    // before that one (its last item settled), and the characters of both
    // with the item's first number (and a comma between).
    std::int64_t open_start_ = 0;
    std::int64_t open_length_ = 0;
    Path open_;
    // How many of the last frames in a row ended the open item's list with
    // the open item unchanged: from two on, every further frame `stride_`
    // on does too (see add_stretch).
    int settled_ = 0;
};

// Frames (distinct, in any order) as a frame list that reads back as
// exactly those frames in that order, never cut short and never longer
// than the frames written one by one, a comma between each two: from the
// first frame on, each stretch of frames one distance apart, up or down,
// as long as it goes, is one item (A-B, or A-BxS) where the item is no
// longer than its frames written apart, else its first frame is written
// alone and the next stretch starts at the frame after it. Built as the
// frames come, in a time that grows with them (a stretch added at once
// takes a time that does not) and memory that grows only with the text;
// not always the shortest list, which FrameList finds at the cost of a
// copy of the text it shows for every frame.
class CompactFrameList {
public:
    // Adds `frame`, in any order.
    void add(std::int32_t frame);

    // Adds first and every step-th frame from it toward last, as
    // FrameList::add_stretch does.
    void add_stretch(std::int32_t first, std::int32_t last, std::int32_t step);

    // How many frames it holds.
    std::int64_t count() const { return count_; }

    // The whole list; empty when it holds no frame.
    std::string text() const;

private:
    // Takes `frame` into the open stretch, or ends it before the frame.
    void take(std::int64_t frame);
    // Writes the open stretch, as an item or, when that is longer, its
    // first frame alone, its other frames taken again.
    void close();

    std::string text_;         // the items written
    std::int64_t count_ = 0;
    // The open stretch: its first and last frame, the distance between
    // each two (0 with one frame), its frames, and their characters written
    // apart with the commas between them.
    std::int64_t first_ = 0;
    std::int64_t last_ = 0;
    std::int64_t stride_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t apart_ = 0;
};

// `frames` (distinct, in any order) as CompactFrameList writes them.
std::string compact_frames(const std::vector<std::int32_t>& frames);

}  // namespace pallix

#endif
