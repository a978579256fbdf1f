// What a frame set works out once from its items, for its cursors and its
// counts: which frames of each item are its own (no earlier item names
// them), kept as stretches, never frame by frame.
//
// The items of one step and one remainder (a family: frames congruent to
// `rest` modulo `step`) are painted together, in one sweep over their ends:
// each stretch of the family's frames goes to the first item that names it.
// The stretches an item gets are its own frames as far as its family goes.
// Items of other steps may still hold some of them; an item that no
// earlier item of another step reaches (a plain item) has exactly these
// frames, and one that such items reach (a crossed item) is checked
// against their families, a search per step. A crossed item with few
// frames of its own has them checked once, as the index is made, and its
// own stretches cut to those that are new: it is then walked as a plain
// one (within a bound of a few stretches an item in all).
#ifndef PALLIX_FRAMEINDEX_H
#define PALLIX_FRAMEINDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frameset.h"

namespace pallix {

class FrameIndex {
public:
    explicit FrameIndex(std::vector<FrameItem> items);

    const std::vector<FrameItem>& items() const { return items_; }

    // How many frames of item i are its own, and of all items together.
    std::int64_t fresh(std::size_t i) const { return fresh_[i]; }
    std::int64_t total() const { return total_; }

    // Item i's frames are numbered 0, 1, ... in its order (FrameItem::at).

    // The first k' >= k whose frame is item i's own, or the item's count of
    // frames when there is none.
    std::int64_t first_new(std::size_t i, std::int64_t k) const;
    // For k whose frame is item i's own: the last k' >= k such that all the
    // frames from k to k' are.
    std::int64_t stretch_end(std::size_t i, std::int64_t k) const;
    // The count-th frame of item i's own from k on, for 1 <= count <= the
    // own frames from k on.
    std::int64_t nth_new(std::size_t i, std::int64_t k, std::int64_t count) const;
    // The last frame of item i's own, for an item with one.
    std::int64_t last_new(std::size_t i) const;
    // How many of item i's frames k0 to k1 are its own; `work` bounds the
    // intersections tried on a stretch where steps meet (see count_union).
    std::int64_t count_new(std::size_t i, std::int64_t k0, std::int64_t k1,
                           std::int64_t work) const;

    // True when an item names `frame`.
    bool contains(std::int32_t frame) const;

    // Intersections tried on a stretch where steps meet before it is
    // counted frame by frame, when nothing else is asked.
    static constexpr std::int64_t default_work = std::int64_t{1} << 20;

private:
    // A stretch of a family's frames, lo to hi (both in the family), that
    // the item `owner` names first.
    struct Segment {
        std::int32_t lo;
        std::int32_t hi;
        std::uint32_t owner;
    };
    // An item's own segment: lo to hi, in its family.
    struct Own {
        std::int32_t lo;
        std::int32_t hi;
    };
    // A family: its segments, lowest first, and the first item in it.
    struct Family {
        std::int64_t step;
        std::int64_t rest;
        std::uint32_t first_segment;
        std::uint32_t end_segment;
        std::uint32_t first_item;
    };
    // The families of one step, by remainder; the lowest and highest frame
    // of all of them, and the first item of that step.
    struct Step {
        std::int64_t step;
        std::uint32_t first_item;
        std::int32_t lo;
        std::int32_t hi;
        std::uint32_t first_family;
        std::uint32_t end_family;
    };

    void paint(const std::vector<std::uint32_t>& members);
    void settle_crossed();

    std::int64_t step_of(std::size_t i) const { return families_[family_of_[i]].step; }
    // Item i's own segment `own` as the numbers of its frames, k0 <= k1.
    void own_range(std::size_t i, const Own& own, std::int64_t& k0, std::int64_t& k1) const;
    // How many frames item i's own segments hold.
    std::int64_t own_frames(std::size_t i) const;
    // Item i's own segments, in its order: [begin, end) of own_.
    const Own* own_begin(std::size_t i) const { return own_.data() + own_start_[i]; }
    const Own* own_end(std::size_t i) const { return own_.data() + own_start_[i + 1]; }
    // The first of item i's own segments that does not end before k.
    const Own* own_at(std::size_t i, std::int64_t k) const;
    // The family of `step` whose frames are congruent to `rest`, or null.
    const Family* family(const Step& step, std::int64_t rest) const;
    // True when an item before item i of another step than its holds `frame`.
    bool held_across(std::size_t i, std::int64_t frame) const;
    // What scan() found: the number of the frame sought (or last + 1 for
    // none), or, when its budget ran out, where to go on from.
    struct Scan {
        std::int64_t k;
        bool found;
    };
    // Looks at item i's own frames from k to `last`, one by one, for the
    // first that an earlier item of another step holds (held) or does not
    // (!held); a frame that is not item i's own counts as held. Gives up
    // after `budget` frames that are not the one sought (never when -1).
    Scan scan(std::size_t i, std::int64_t k, std::int64_t last, std::int64_t budget,
              bool held) const;

    std::vector<FrameItem> items_;
    std::vector<std::uint32_t> family_of_;   // per item
    std::vector<std::uint32_t> own_start_;   // per item, and one past the last
    std::vector<Own> own_;                   // segments by owner, each item's in its order
    std::vector<char> crossed_;              // per item: earlier items of other steps reach it
    std::vector<std::int64_t> fresh_;        // per item
    std::vector<Segment> segments_;          // by family, lowest first
    std::vector<Family> families_;           // by step, then remainder
    std::vector<Step> steps_;                // by first item
    std::int64_t total_ = 0;
};

}  // namespace pallix

#endif
