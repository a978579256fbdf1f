// Frame sets: the frames a batch runs, as a list of items that is never
// expanded. A list such as "1-100x2,7,-5--10" is read into a few items;
// its frames are walked in the order written, each once (at its first
// place), a frame or a stretch of them at a time, and counted, bounded and
// looked up without visiting them.
#ifndef PALLIX_FRAMESET_H
#define PALLIX_FRAMESET_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pallix {

class FrameIndex;

// One item of a list: every step-th frame from `from` towards `to`, up when
// to >= from, down when to < from, ending at the last such frame that does
// not pass `to`. A single frame N is {N, N, 1}.
struct FrameItem {
    std::int32_t from = 0;
    std::int32_t to = 0;
    std::int32_t step = 1;  // 1 or more

    // How many frames the item names (at least 1).
    std::int64_t count() const;
    // The k-th of them, 0 <= k < count().
    std::int32_t at(std::int64_t k) const;
    // The last of them: at(count() - 1).
    std::int32_t last() const;
    // True when `frame` is one of them.
    bool contains(std::int32_t frame) const;
};

// A non-empty list of items. Frames run item by item in the order written;
// a frame that an earlier item already named is left out.
//
// What each item's own frames are is worked out once, when the set is
// made, and kept in a memory that grows with the items, never with their
// frames; copies of the set share it. Items of one step and one remainder
// are painted together: each stretch of their frames goes to the first
// item that names it, in a time that grows as n log n in the items (n).
// An item whose frames no earlier item of another step can reach needs no
// more; one that items of other steps cross is counted against their
// stretches too, in a time that grows with the stretches it meets (see
// FrameCursor), once as the set is made for one of few frames of its own.
class FrameSet {
public:
    // Frame 0 alone, as the operands' defaults give.
    FrameSet();

    // Reads a list: items separated by commas, each N, A-B, A-BxS, A-B:S or
    // A-ByS (numbers may be negative: "-10--1", "-3-3"). A-BxS is every S-th
    // frame from A towards B; A-B:S interleaves A-BxS, A-Bx(S-1), ... A-B,
    // each frame at its first place ("1-10:3": 1 4 7 10 3 5 9 2 6 8); A-ByS
    // is the frames of A-B that A-BxS leaves out, as the S-1 stretches of
    // step S after A, one after another ("1-10y3": 2 5 8 3 6 9). S is 1 to
    // 2147483647 after 'x', 1 to 32 after ':' and 2 to 1000 after 'y'.
    // Returns false, leaving `set` alone, with `error` set to a message
    // that names the bad item (meant to follow "pallix: --frames: "), when
    // the text is not one.
    static bool parse(const std::string& text, FrameSet& set, std::string& error);

    // The frames of the f_frame and l_frame operands with --step: f_frame,
    // f_frame + step, ... up to l_frame, and f_frame alone when l_frame is
    // not above it. `step` is 1 or more (below 1 is read as 1).
    static FrameSet range(std::int32_t f_frame, std::int32_t l_frame, std::int32_t step);

    const std::vector<FrameItem>& items() const;

    // How many distinct frames the set holds: worked out with the set, so
    // this takes no time.
    std::int64_t count() const;
    // The same, worked out again with at most `work` intersections tried on
    // each stretch where items of different steps meet before that stretch
    // is counted frame by frame (its items' own frames, or one period of
    // their steps). count() allows enough for any list of a few steps; a
    // small figure is for tests.
    std::int64_t count(std::int64_t work) const;

    // The first and the last frame run, in run order.
    std::int32_t first() const;
    std::int32_t last() const;

    // The smallest and the largest frame, whatever their order: of all the
    // frames, those whose numbers are written widest are among these two.
    // The time depends on the items alone.
    std::int32_t lowest() const;
    std::int32_t highest() const;

    // True when the set holds `frame`: a search per step of the items.
    bool contains(std::int32_t frame) const;

    // How many distinct frames of the set are from `lo` to `hi`, lo <= hi;
    // in a time that depends on the items, as count()'s does.
    std::int64_t count_between(std::int32_t lo, std::int32_t hi) const;

private:
    friend class FrameCursor;
    friend class FrameListReader;

    explicit FrameSet(std::vector<FrameItem> items);

    std::shared_ptr<const FrameIndex> index_;  // the items, and what is known of them
};

// Reads a list from a text that comes a piece at a time, as a file is
// read: items as FrameSet::parse reads them, separated by commas or line
// ends (LF or CR LF). White space around an item is ignored, and so is an
// empty item (a blank line, a comma at the end of a line); '#' starts a
// comment that runs to the end of its line. Its memory grows with the
// items, never with the text.
class FrameListReader {
public:
    // Takes the next piece of the text. Returns false, with `error` set to
    // a message that names the line and the item ("line 3: '1-': the range
    // has no end"), when an item ended in it is not one; then nothing more
    // is to be given.
    bool take(const char* text, std::size_t size, std::string& error);

    // The text has ended: sets `set` to its frames and returns true, or
    // returns false with `error` set when its last item is not one or it
    // holds no item ("it holds no item").
    bool finish(FrameSet& set, std::string& error);

private:
    // Reads the item taken so far, if any, and starts the next.
    bool end_item(std::string& error);

    // The longest item read: one longer is refused as soon as it is seen.
    static constexpr std::size_t longest_item = 64;

    std::vector<FrameItem> items_;
    std::string item_;        // the item being taken, without white space before it
    std::int64_t line_ = 1;   // the line it is on
    bool comment_ = false;    // in a comment, up to the line's end
};

// How many of the set's frames take each number of characters written in
// decimal with their minus sign: [1] for 0 to 9, [2] for 10 to 99 and -9
// to -1, and so on to [11] for -2147483648 to -1000000000; [0] is 0.
std::vector<std::int64_t> frames_by_width(const FrameSet& set);

// The most characters that `frames` frames of the set (or all of them, if
// it has fewer) take written out one after another, a space between each
// two, as PALLIX_FRAMES holds a run's frames: those of the widest frames.
std::int64_t widest_frames_text(const FrameSet& set, std::int64_t frames);

// The most frames of the set whose text, as above, takes at most `limit`
// characters, whichever frames they are; at least 0.
std::int64_t frames_within_text(const FrameSet& set, std::int64_t limit);

// Walks a set's frames in run order, each once. Its memory does not grow
// with the frames: it holds its place in the set, in a few numbers, and is
// cheap to copy. An item's frames that earlier items of its own step hold
// are passed over in one step, and so is an item, or the rest of one, that
// has no frame of its own left. Where items of other steps cross an item,
// each frame costs a search per such step (a logarithm of the items), and
// after a few frames in a row that they hold the cursor counts its way to
// the next new frame instead, over windows twice as long each time: the
// work grows with the stretches passed, not with their frames.
// The set must outlive the cursor.
class FrameCursor {
public:
    explicit FrameCursor(const FrameSet& set);

    // Sets `frame` to the next frame and returns true, or returns false at
    // the end (and from then on).
    bool next(std::int32_t& frame);

    // Like next(), but takes the next frame and all those after it in its
    // item up to the first that an earlier item holds: sets `stretch` to that
    // stretch, as {its first frame, its last frame, the item's step (1 for
    // a single frame)}, moves past it and returns true; or returns false at
    // the end. Calls of next() and next_stretch() may come in any mix: their
    // frames are those of next() alone, in its order. A stretch that no
    // item of another step crosses is known whole; else its end is found
    // by counting, not frame by frame: the counts grow with the digits of
    // its length, not with its frames.
    bool next_stretch(FrameItem& stretch);

    // Passes over the next `count` frames (or all that are left), in a time
    // that grows with the stretches passed, not their frames; returns how
    // many it passed.
    std::int64_t skip(std::int64_t count);

private:
    // Moves to the start of the item `item` (past the end when there is none).
    void enter(std::size_t item);

    const FrameSet* set_;
    std::size_t item_ = 0;    // the item being walked
    std::int64_t index_ = 0;  // the next of its frames to look at
    std::int64_t left_ = 0;   // its new frames from index_ on
};

}  // namespace pallix

#endif
