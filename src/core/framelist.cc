// Frame lists, shortest first: a dynamic program over the frames in the
// order they come, which keeps only the lists its next step can extend.
//
// An item of a shortest list holds frames that came one after another,
// all the same distance apart, up or down (its text shows the distance
// without its sign). The shortest list up to frame i ends either with i
// alone, after the shortest list up to the frame before, or with an item
// from some earlier frame j to i, after the shortest list up to the frame
// before j; j must be no earlier than where the frames up to i began to
// be all one distance apart. Of those j only the cheapest start is kept
// (open_), with the list before it, and it is compared with the one new
// start each frame brings.
#include "framelist.h"

#include <charconv>
#include <utility>

namespace pallix {

namespace {

// Frames and the distances between them (below 2^32 either way) are far
// inside the 64-bit range.
std::int64_t magnitude(std::int64_t n) { return n < 0 ? -n : n; }

// The characters of `n` in decimal, with its minus sign.
std::int64_t digits(std::int64_t n) {
    std::int64_t count = n < 0 ? 2 : 1;
    for (std::int64_t rest = magnitude(n); rest >= 10; rest /= 10) ++count;
    return count;
}

// The characters an item's step takes: none for 1, else 'x' and the number.
std::int64_t stride_length(std::int64_t stride) {
    return magnitude(stride) == 1 ? 0 : 1 + digits(magnitude(stride));
}

void append_number(std::string& text, std::int64_t n) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    text.append(buffer, end);
}

// The characters of the item from `first` to `last`, `stride` apart.
std::int64_t item_length(std::int64_t first, std::int64_t last, std::int64_t stride) {
    if (first == last) return digits(first);
    return digits(first) + 1 + digits(last) + stride_length(stride);
}

// Whether a list of `length` characters and `items` items is shorter than
// one of `other_length` and `other_items`.
bool shorter(std::int64_t length, std::int64_t items, std::int64_t other_length,
             std::int64_t other_items) {
    return length < other_length || (length == other_length && items < other_items);
}

}  // namespace

void FrameList::append(Path& path, std::int64_t first, std::int64_t last,
                       std::int64_t stride) const {
    settle(path);
    path.length += (path.items > 0 ? 1 : 0) + item_length(first, last, stride);
    ++path.items;
    path.pending = true;
    path.first = first;
    path.last = last;
    path.stride = stride;
}

void FrameList::settle(Path& path) const {
    if (!path.pending) return;
    path.pending = false;
    const std::int64_t comma = path.shown.empty() ? 0 : 1;
    if (!path.full && (path.items == 1 || static_cast<std::int64_t>(path.shown.size()) + comma +
                                                  item_length(path.first, path.last, path.stride) <=
                                              static_cast<std::int64_t>(limit_))) {
        if (comma != 0) path.shown += ',';
        append_number(path.shown, path.first);
        if (path.first != path.last) {
            path.shown += '-';
            append_number(path.shown, path.last);
            if (magnitude(path.stride) != 1) {
                path.shown += 'x';
                append_number(path.shown, magnitude(path.stride));
            }
        }
        return;
    }
    path.full = true;
    path.hidden += (path.last - path.first) / path.stride + 1;
}

void FrameList::add(std::int32_t frame) {
    const std::int64_t f = frame;
    if (count_ > 0 && f == last_) return;
    ++count_;
    if (count_ == 1) {
        append(best_, f, f, 1);
        last_ = f;
        return;
    }
    const std::int64_t stride = f - last_;
    // The new start: an item from the last frame, after the list before it.
    const std::int64_t start_length =
        before_.length + (before_.items > 0 ? 1 : 0) + digits(last_);
    // A new start when the frames one distance apart begin at the last
    // frame, or when it is no longer, with no more items, than the open
    // one: ties go to the later start.
    if (stride != stride_ || !shorter(open_length_, open_.items, start_length, before_.items)) {
        open_start_ = last_;
        open_length_ = start_length;
        open_ = before_;
        settle(open_);
        settled_ = 0;
    }
    stride_ = stride;
    const std::int64_t alone_length = best_.length + 1 + digits(f);
    const std::int64_t item_length_total = open_length_ + 1 + digits(f) + stride_length(stride);
    // The list so far becomes the list before the new frame; the new one
    // is the shorter way to end with it, and on a tie the frame alone.
    std::swap(before_, best_);
    if (shorter(item_length_total, open_.items + 1, alone_length, before_.items + 1)) {
        best_ = open_;
        append(best_, open_start_, f, stride);
        ++settled_;
    } else {
        best_ = before_;
        append(best_, f, f, 1);
        settled_ = 0;
    }
    last_ = f;
}

void FrameList::add_stretch(std::int32_t first, std::int32_t last, std::int32_t step) {
    if (step < 1) return;
    // The distance from each frame to the next, down when last < first,
    // and the last frame: `first` moved on by whole steps, not past `last`.
    const std::int64_t stride = last < first ? -std::int64_t{step} : std::int64_t{step};
    const std::int64_t end = first + (std::int64_t{last} - first) / stride * stride;
    for (std::int64_t f = first;; f += stride) {
        add(static_cast<std::int32_t>(f));
        if (f == end) return;
        if (stride_ == stride && settled_ >= 2) break;
    }
    // Settled: the last two lists both end with the open item, so each
    // further frame `stride` on does too, whichever way the frames go and
    // however many digits they take. A start at the last frame comes after
    // the list before it, which is the open item's list up to the frame
    // before: as long as the open start at least, and the start adds a
    // comma and the last frame to it. The frame alone comes after the list
    // so far, which is the open item's list up to the last frame: longer,
    // by a comma and the last frame, than the open item moved on to the
    // new frame. So the frames up to `end` are taken at once.
    count_ += (end - last_) / stride;
    before_ = open_;
    append(before_, open_start_, end - stride, stride);
    best_ = open_;
    append(best_, open_start_, end, stride);
    last_ = end;
}

namespace {

// A stretch of this many frames or more is always one item: an item takes
// at most 11 + 1 + 11 + 11 characters, its frames apart at least two each
// but the first.
constexpr std::int64_t always_an_item = 18;

void append_item(std::string& text, std::int64_t first, std::int64_t last, std::int64_t stride) {
    if (!text.empty()) text += ',';
    append_number(text, first);
    if (first == last) return;
    text += '-';
    append_number(text, last);
    if (magnitude(stride) != 1) {
        text += 'x';
        append_number(text, magnitude(stride));
    }
}

}  // namespace

void CompactFrameList::add(std::int32_t frame) {
    ++count_;
    take(frame);
}

void CompactFrameList::take(std::int64_t frame) {
    if (frames_ == 0) {
        first_ = last_ = frame;
        stride_ = 0;
        frames_ = 1;
        apart_ = digits(frame);
        return;
    }
    if (frames_ == 1) {
        stride_ = frame - last_;
    } else if (frame - last_ != stride_) {
        close();
        take(frame);
        return;
    }
    last_ = frame;
    ++frames_;
    apart_ += 1 + digits(frame);
}

void CompactFrameList::close() {
    if (frames_ > 1 && item_length(first_, last_, stride_) <= apart_) {
        append_item(text_, first_, last_, stride_);
        frames_ = 0;
        return;
    }
    // Fewer than always_an_item frames: the others are taken again, the
    // next stretch starting at the second.
    append_item(text_, first_, first_, 1);
    const std::int64_t rest = frames_ - 1;
    const std::int64_t second = first_ + stride_;
    const std::int64_t stride = stride_;
    frames_ = 0;
    for (std::int64_t k = 0; k < rest; ++k) take(second + k * stride);
}

void CompactFrameList::add_stretch(std::int32_t first, std::int32_t last, std::int32_t step) {
    if (step < 1) return;
    const std::int64_t stride = last < first ? -std::int64_t{step} : std::int64_t{step};
    const std::int64_t end = first + (std::int64_t{last} - first) / stride * stride;
    for (std::int64_t f = first;; f += stride) {
        add(static_cast<std::int32_t>(f));
        if (f == end) return;
        if (frames_ >= always_an_item && stride_ == stride) break;
    }
    // The open stretch goes on to `end` and stays one item whatever its
    // frames' characters: they are counted at two each, the least.
    const std::int64_t more = (end - last_) / stride;
    count_ += more;
    frames_ += more;
    apart_ += 2 * more;
    last_ = end;
}

std::string CompactFrameList::text() const {
    CompactFrameList ended = *this;
    while (ended.frames_ > 0) ended.close();
    return ended.text_;
}

std::string compact_frames(const std::vector<std::int32_t>& frames) {
    CompactFrameList list;
    for (const std::int32_t frame : frames) list.add(frame);
    return list.text();
}

std::string FrameList::text() const {
    Path path = best_;
    settle(path);
    if (!path.full) return path.shown;
    return path.shown + " and " + std::to_string(path.hidden) + " more";
}

}  // namespace pallix
