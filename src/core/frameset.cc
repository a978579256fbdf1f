// Frame sets: reading a list, and the arithmetic that counts, bounds and
// walks it without expanding it.
//
// Every item is an arithmetic progression, and two progressions meet in a
// progression (the Chinese remainder theorem gives its start and its step,
// the least common multiple of theirs). The number of distinct frames is
// found stretch by stretch: the ends of the items cut the frame numbers
// into stretches on which the same items are present, and on a stretch
// each present item is one residue class. The classes of a stretch are
// counted by inclusion and exclusion over their intersections; should
// that take too many intersections (many classes, all meeting), the
// stretch is counted frame by frame instead: over the classes' own frames,
// or over one period of their steps, or over the whole stretch, whichever
// is fewest.
#include "frameset.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <iterator>
#include <limits>
#include <numeric>
#include <utility>

namespace pallix {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

constexpr i64 frame_min = std::numeric_limits<std::int32_t>::min();
constexpr i64 frame_max = std::numeric_limits<std::int32_t>::max();

// Intersections tried on one stretch before it is counted frame by frame.
constexpr i64 default_work = i64{1} << 20;

// Frames held by earlier items that the cursor walks over, one by one, in
// a row, before it counts its way to the next new frame.
constexpr int held_run = 16;

// {lo, lo + step, ..., hi}, with lo <= hi and hi - lo a multiple of step;
// a single frame has step 1. Any span is below 2^32, and so is any step.
struct Prog {
    i64 lo;
    i64 hi;
    i64 step;
};

i64 size(const Prog& p) { return (p.hi - p.lo) / p.step + 1; }

bool holds(const Prog& p, i64 frame) {
    return frame >= p.lo && frame <= p.hi && (frame - p.lo) % p.step == 0;
}

Prog make_prog(i64 one_end, i64 other_end, i64 step) {
    const i64 lo = std::min(one_end, other_end);
    const i64 hi = std::max(one_end, other_end);
    return {lo, hi, lo == hi ? 1 : step};
}

Prog item_prog(const FrameItem& item) { return make_prog(item.from, item.last(), item.step); }

// The frames of `item` from its k0-th to its k1-th, k0 <= k1.
Prog part_prog(const FrameItem& item, i64 k0, i64 k1) {
    return make_prog(item.at(k0), item.at(k1), item.step);
}

i64 floor_mod(i64 a, i64 m) {
    const i64 r = a % m;
    return r < 0 ? r + m : r;
}

// x with a * x = 1 (mod m), for a and m coprime, 0 <= a < m, m >= 2.
i64 inverse(i64 a, i64 m) {
    i64 r0 = m, r1 = a;
    i64 t0 = 0, t1 = 1;
    while (r1 != 0) {
        const i64 q = r0 / r1;
        r0 = std::exchange(r1, r0 - q * r1);
        t0 = std::exchange(t1, t0 - q * t1);
    }
    return floor_mod(t0, m);
}

// The frames both progressions hold, if any. The steps are below 2^32, so
// their least common multiple fits in 64 unsigned bits; it is used as a
// step only when it is shorter than the span, hence below 2^32 again.
bool intersect(const Prog& a, const Prog& b, Prog& both) {
    const i64 lo = std::max(a.lo, b.lo);
    const i64 hi = std::min(a.hi, b.hi);
    if (lo > hi) return false;
    const i64 g = std::gcd(a.step, b.step);
    const i64 diff = b.lo - a.lo;
    if (diff % g != 0) return false;
    // a.lo + a.step * t is in b's class when (a.step / g) * t = diff / g
    // (mod b.step / g); the least such t >= 0 gives the first common frame
    // at or above a.lo.
    const i64 m = b.step / g;
    u64 t = 0;
    if (m > 1) {
        const u64 r = static_cast<u64>(floor_mod(diff / g, m));
        const u64 inv = static_cast<u64>(inverse(floor_mod(a.step / g, m), m));
        t = r * inv % static_cast<u64>(m);  // both below 2^32
    }
    if (t > static_cast<u64>(hi - a.lo) / static_cast<u64>(a.step)) return false;
    const i64 x0 = a.lo + a.step * static_cast<i64>(t);
    const u64 period = static_cast<u64>(a.step / g) * static_cast<u64>(b.step);
    i64 first = x0;
    if (x0 < lo) {
        // lo - x0 is below 2^32: a whole number of periods past x0 reaches
        // lo, and more than one only when the period is below 2^32 too.
        const u64 gap = static_cast<u64>(lo - x0);
        const u64 offset = (gap + period - 1) / period * period;
        if (offset > static_cast<u64>(hi - x0)) return false;
        first = x0 + static_cast<i64>(offset);
    }
    const u64 span = static_cast<u64>(hi - first);
    if (span == 0 || period > span) {  // the next common frame would pass hi
        both = {first, first, 1};
    } else {
        const i64 step = static_cast<i64>(period);
        both = {first, first + static_cast<i64>(span / period) * step, step};
    }
    return true;
}

// The frames of a stretch that one present progression holds: those
// congruent to `rest` modulo `step`.
struct Class {
    i64 rest;  // 0 <= rest < step
    i64 step;
};

bool class_holds(const Class& c, i64 frame) { return floor_mod(frame - c.rest, c.step) == 0; }

// A subset of the progressions being met, in the depth-first walk below.
struct Subset {
    std::size_t next;  // the next progression to meet
    Prog both;         // the intersection so far
    i64 sign;          // +1 for an odd number of progressions
};

// How many frames of [x, y] the classes hold, by inclusion and exclusion;
// false when that takes more than `work` intersections.
bool count_by_intersections(const std::vector<Class>& classes, i64 x, i64 y, i64 work,
                            i64& total) {
    std::vector<Prog> progs;
    for (const Class& c : classes) {
        const i64 first = x + floor_mod(c.rest - x, c.step);
        if (first > y) continue;
        progs.push_back(make_prog(first, first + (y - first) / c.step * c.step, c.step));
    }
    // Depth first over the subsets whose intersection is not empty: an empty
    // one has no non-empty superset. Once the intersection is one frame, the
    // subset and those of its supersets still to come add up to that frame's
    // sign when no later progression holds the frame, else to nothing; they
    // are not walked.
    std::vector<Subset> stack;
    i64 sum = 0;
    i64 tried = 0;
    // The subset whose last progression is `last`, meeting in `both`.
    auto enter = [&progs, &stack, &sum, &tried](std::size_t last, const Prog& both, i64 sign) {
        if (size(both) > 1) {
            sum += sign * size(both);
            stack.push_back({last + 1, both, sign});
            return;
        }
        const auto later = std::find_if(progs.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                                        progs.end(), [&both](const Prog& p) { return holds(p, both.lo); });
        tried += later - progs.begin() - static_cast<std::ptrdiff_t>(last);
        if (later == progs.end()) sum += sign;
    };
    for (std::size_t i = 0; i < progs.size(); ++i) {
        enter(i, progs[i], 1);
        while (!stack.empty() && tried <= work) {
            Subset& top = stack.back();
            if (top.next == progs.size()) {
                stack.pop_back();
                continue;
            }
            const std::size_t j = top.next++;
            ++tried;
            Prog both{};
            if (!intersect(top.both, progs[j], both)) continue;
            enter(j, both, -top.sign);
        }
        if (tried > work) return false;
    }
    total = sum;
    return true;
}

// How many frames of [x, y] the classes hold, looked at one by one: when
// the classes have few frames there, each of them that no class before it
// holds; else the stretch a block at a time, each class marking its frames.
i64 held_among(const std::vector<Class>& classes, i64 x, i64 y) {
    if (y < x) return 0;
    const i64 length = y - x + 1;
    const i64 theirs =
        std::accumulate(classes.begin(), classes.end(), i64{0},
                        [length](i64 sum, const Class& c) { return sum + length / c.step + 1; });
    i64 n = 0;
    if (theirs < length / 16) {
        for (auto c = classes.begin(); c != classes.end(); ++c) {
            for (i64 frame = x + floor_mod(c->rest - x, c->step); frame <= y; frame += c->step) {
                n += std::none_of(classes.begin(), c,
                                  [frame](const Class& k) { return class_holds(k, frame); })
                         ? 1
                         : 0;
            }
        }
        return n;
    }
    constexpr i64 block = i64{1} << 16;
    std::bitset<block> marks;
    for (i64 start = x; start <= y; start += block) {
        const i64 end = std::min(y, start + block - 1);
        marks.reset();
        for (const Class& c : classes) {
            for (i64 frame = start + floor_mod(c.rest - start, c.step); frame <= end; frame += c.step) {
                marks.set(static_cast<std::size_t>(frame - start));
            }
        }
        n += static_cast<i64>(marks.count());
    }
    return n;
}

// How many frames of [x, y] the classes hold, frame by frame: over one
// period of their steps, times the periods in the stretch, plus the rest.
i64 count_frame_by_frame(const std::vector<Class>& classes, i64 x, i64 y) {
    const i64 length = y - x + 1;
    i64 period = 1;
    for (const Class& c : classes) {
        const i64 g = std::gcd(period, c.step);
        if (period / g > length / c.step) {  // the period would pass the stretch
            period = length;
            break;
        }
        period = period / g * c.step;
    }
    if (period >= length) return held_among(classes, x, y);
    const i64 periods = length / period;
    const i64 rest = length % period;
    return periods * held_among(classes, x, x + period - 1) +
           held_among(classes, x, x + rest - 1);
}

// How many frames of [x, y] the classes hold together.
i64 count_stretch(std::vector<Class> classes, i64 x, i64 y, i64 work) {
    // A class inside another (same frames, or a multiple of its step on
    // its frames) adds nothing: keep the wider ones.
    std::sort(classes.begin(), classes.end(), [](const Class& a, const Class& b) {
        return a.step != b.step ? a.step < b.step : a.rest < b.rest;
    });
    std::vector<Class> kept;
    for (const Class& c : classes) {
        const bool inside = std::any_of(kept.begin(), kept.end(), [&c](const Class& k) {
            return c.step % k.step == 0 && c.rest % k.step == k.rest;
        });
        if (!inside) kept.push_back(c);
    }
    if (kept.empty()) return 0;
    if (kept.front().step == 1) return y - x + 1;
    i64 total = 0;
    if (count_by_intersections(kept, x, y, work, total)) return total;
    return count_frame_by_frame(kept, x, y);
}

// How many distinct frames the progressions hold together.
i64 count_union(const std::vector<Prog>& progs, i64 work) {
    // The stretches start at every lo and after every hi.
    std::vector<i64> cuts;
    cuts.reserve(progs.size() * 2);
    for (const Prog& p : progs) {
        cuts.push_back(p.lo);
        cuts.push_back(p.hi + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::vector<std::size_t> by_lo(progs.size());
    std::iota(by_lo.begin(), by_lo.end(), std::size_t{0});
    std::sort(by_lo.begin(), by_lo.end(),
              [&progs](std::size_t a, std::size_t b) { return progs[a].lo < progs[b].lo; });

    i64 total = 0;
    std::size_t added = 0;
    std::vector<std::size_t> present;
    std::vector<Class> classes;
    for (std::size_t s = 0; s + 1 < cuts.size(); ++s) {
        const i64 x = cuts[s];
        const i64 y = cuts[s + 1] - 1;
        while (added < by_lo.size() && progs[by_lo[added]].lo <= x) present.push_back(by_lo[added++]);
        present.erase(std::remove_if(present.begin(), present.end(),
                                     [&progs, x](std::size_t i) { return progs[i].hi < x; }),
                      present.end());
        if (present.empty()) continue;
        // On [x, y] every present progression spans the whole stretch, so its
        // frames there are exactly one residue class.
        classes.clear();
        std::transform(present.begin(), present.end(), std::back_inserter(classes),
                       [&progs](std::size_t i) {
                           return Class{floor_mod(progs[i].lo, progs[i].step), progs[i].step};
                       });
        total += count_stretch(classes, x, y, work);
    }
    return total;
}

// How many of the k0-th to k1-th frames of item i no earlier item holds.
i64 new_frames(const std::vector<FrameItem>& items, std::size_t i, i64 k0, i64 k1) {
    const Prog part = part_prog(items[i], k0, k1);
    std::vector<Prog> held;
    for (std::size_t j = 0; j < i; ++j) {
        Prog both{};
        if (intersect(part, item_prog(items[j]), both)) held.push_back(both);
    }
    if (held.empty()) return size(part);
    return size(part) - count_union(held, default_work);
}

// The first earlier item that holds `frame`, or `i` when none does.
std::size_t holder(const std::vector<FrameItem>& items, std::size_t i, std::int32_t frame) {
    for (std::size_t j = 0; j < i; ++j) {
        if (items[j].contains(frame)) return j;
    }
    return i;
}

// Reading a list.

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number at `pos`: an optional minus sign and digits. Moves `pos` past it
// and returns false when there are no digits. `value` is capped just past
// the 32-bit range, so that what does not fit stays out of it.
bool read_number(const std::string& text, std::size_t& pos, i64& value) {
    std::size_t i = pos;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    const std::size_t digits = i;
    i64 magnitude = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), frame_max + 2);
    }
    if (i == digits) return false;
    value = negative ? -magnitude : magnitude;
    pos = i;
    return true;
}

// One item, or the message that refuses it.
bool parse_item(const std::string& item, FrameItem& read, std::string& error) {
    const std::string quoted = "'" + item + "'";
    const std::string unknown = quoted + " is not N, A-B, A-BxS or A-B:S";
    std::size_t pos = 0;
    std::size_t number_at[3] = {0, 0, 0};
    std::size_t number_end[3] = {0, 0, 0};
    i64 value[3] = {0, 0, 1};
    int numbers = 0;

    number_at[0] = pos;
    if (!read_number(item, pos, value[0])) {
        error = unknown;
        return false;
    }
    number_end[0] = pos;
    numbers = 1;
    if (pos < item.size()) {
        if (item[pos] != '-') {
            error = unknown;
            return false;
        }
        ++pos;
        if (pos == item.size()) {
            error = quoted + ": the range has no end";
            return false;
        }
        number_at[1] = pos;
        if (!read_number(item, pos, value[1])) {
            error = unknown;
            return false;
        }
        number_end[1] = pos;
        numbers = 2;
        if (pos < item.size()) {
            const char mark = item[pos];
            if (mark != 'x' && mark != ':') {
                error = unknown;
                return false;
            }
            ++pos;
            if (pos == item.size()) {
                error = quoted + ": no step after '" + mark + "'";
                return false;
            }
            number_at[2] = pos;
            if (!read_number(item, pos, value[2]) || pos != item.size()) {
                error = unknown;
                return false;
            }
            number_end[2] = pos;
            numbers = 3;
        }
    }
    for (int n = 0; n < numbers && n < 2; ++n) {
        if (value[n] < frame_min || value[n] > frame_max) {
            error = quoted + ": " + item.substr(number_at[n], number_end[n] - number_at[n]) +
                    " is not a frame number from -2147483648 to 2147483647";
            return false;
        }
    }
    if (value[2] < 1 || value[2] > frame_max) {
        error = quoted + ": the step " + item.substr(number_at[2], number_end[2] - number_at[2]) +
                " is not a number from 1 to 2147483647";
        return false;
    }
    read.from = static_cast<std::int32_t>(value[0]);
    read.to = static_cast<std::int32_t>(numbers >= 2 ? value[1] : value[0]);
    read.step = static_cast<std::int32_t>(value[2]);
    return true;
}

}  // namespace

std::int64_t FrameItem::count() const {
    const i64 span = to >= from ? (i64{to} - from) : (i64{from} - to);
    return span / step + 1;
}

std::int32_t FrameItem::at(std::int64_t k) const {
    const i64 offset = k * step;
    return static_cast<std::int32_t>(to >= from ? from + offset : from - offset);
}

std::int32_t FrameItem::last() const { return at(count() - 1); }

bool FrameItem::contains(std::int32_t frame) const {
    const i64 lo = std::min(from, to);
    const i64 hi = std::max(from, to);
    return frame >= lo && frame <= hi && (i64{frame} - from) % step == 0;
}

FrameSet::FrameSet() : items_{FrameItem{}} {}

FrameSet::FrameSet(std::vector<FrameItem> items) : items_(std::move(items)) {}

bool FrameSet::parse(const std::string& text, FrameSet& set, std::string& error) {
    if (text.empty()) {
        error = "the list is empty";
        return false;
    }
    std::vector<FrameItem> read_items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        if (end == start) {
            error = "item " + std::to_string(read_items.size() + 1) + " is empty";
            return false;
        }
        FrameItem item;
        if (!parse_item(text.substr(start, end - start), item, error)) return false;
        read_items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    set = FrameSet(std::move(read_items));
    return true;
}

FrameSet FrameSet::range(std::int32_t f_frame, std::int32_t l_frame, std::int32_t step) {
    if (l_frame <= f_frame) return FrameSet({FrameItem{f_frame, f_frame, 1}});
    return FrameSet({FrameItem{f_frame, l_frame, std::max<std::int32_t>(step, 1)}});
}

std::int64_t FrameSet::count() const { return count(default_work); }

std::int64_t FrameSet::count(std::int64_t work) const {
    if (items_.size() == 1) return items_.front().count();
    std::vector<Prog> progs(items_.size());
    std::transform(items_.begin(), items_.end(), progs.begin(), item_prog);
    return count_union(progs, work);
}

std::int32_t FrameSet::first() const { return items_.front().from; }

std::int32_t FrameSet::last() const {
    // The last item with a frame of its own, and its last such frame. The
    // first item's frames are all its own, so the search ends there at the
    // latest.
    for (std::size_t i = items_.size(); i-- > 0;) {
        const FrameItem& item = items_[i];
        const i64 n = item.count();
        if (holder(items_, i, item.last()) == i) return item.last();
        if (new_frames(items_, i, 0, n - 1) == 0) continue;
        // The largest k whose frames k..n-1 include a new one.
        i64 lo = 0;
        i64 hi = n - 1;
        while (lo < hi) {
            const i64 mid = lo + (hi - lo + 1) / 2;
            if (new_frames(items_, i, mid, n - 1) > 0) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        return item.at(lo);
    }
    return items_.front().last();
}

std::int32_t FrameSet::lowest() const {
    return std::accumulate(items_.begin(), items_.end(), items_.front().from,
                           [](std::int32_t low, const FrameItem& item) {
                               return std::min({low, item.from, item.last()});
                           });
}

std::int32_t FrameSet::highest() const {
    return std::accumulate(items_.begin(), items_.end(), items_.front().from,
                           [](std::int32_t high, const FrameItem& item) {
                               return std::max({high, item.from, item.last()});
                           });
}

bool FrameSet::contains(std::int32_t frame) const {
    return std::any_of(items_.begin(), items_.end(),
                       [frame](const FrameItem& item) { return item.contains(frame); });
}

std::int64_t FrameSet::count_between(std::int32_t lo, std::int32_t hi) const {
    const Prog window{lo, hi, 1};
    std::vector<Prog> progs;
    for (const FrameItem& item : items_) {
        Prog both{};
        if (intersect(item_prog(item), window, both)) progs.push_back(both);
    }
    if (progs.empty()) return 0;
    if (progs.size() == 1) return size(progs.front());
    return count_union(progs, default_work);
}

std::vector<std::int64_t> frames_by_width(const FrameSet& set) {
    std::vector<std::int64_t> widths(12, 0);
    // From 0 up and from -1 down, a power of ten at a time.
    i64 bound = 1;
    for (int digits = 1; digits <= 10; ++digits) {
        const i64 low = digits == 1 ? 0 : bound;
        const i64 high = std::min(bound * 10 - 1, frame_max);
        const i64 negative_high = -std::max<i64>(low, 1);
        const i64 negative_low = std::max(-(bound * 10 - 1), frame_min + 1);
        widths[static_cast<std::size_t>(digits)] +=
            set.count_between(static_cast<std::int32_t>(low), static_cast<std::int32_t>(high));
        if (negative_low <= negative_high) {
            widths[static_cast<std::size_t>(digits) + 1] +=
                set.count_between(static_cast<std::int32_t>(negative_low),
                                  static_cast<std::int32_t>(negative_high));
        }
        bound *= 10;
    }
    // -2147483648, which the last step leaves out so that its bounds stay
    // in the 32-bit range.
    widths[11] += set.count_between(static_cast<std::int32_t>(frame_min),
                                    static_cast<std::int32_t>(frame_min));
    return widths;
}

std::int64_t widest_frames_text(const FrameSet& set, std::int64_t frames) {
    const std::vector<std::int64_t> widths = frames_by_width(set);
    i64 left = frames;
    i64 taken = 0;
    i64 length = 0;
    for (std::size_t width = widths.size(); width-- > 1 && left > 0;) {
        const i64 take = std::min(left, widths[width]);
        length += take * static_cast<i64>(width);
        taken += take;
        left -= take;
    }
    return taken == 0 ? 0 : length + taken - 1;
}

std::int64_t frames_within_text(const FrameSet& set, std::int64_t limit) {
    const std::vector<std::int64_t> widths = frames_by_width(set);
    // The first frame takes its width, each further one a space more.
    i64 room = limit + 1;
    i64 frames = 0;
    for (std::size_t width = widths.size(); width-- > 1;) {
        const i64 each = static_cast<i64>(width) + 1;
        if (widths[width] * each <= room) {
            room -= widths[width] * each;
            frames += widths[width];
            continue;
        }
        return frames + room / each;
    }
    return frames;
}

bool FrameCursor::next(std::int32_t& frame) {
    const std::vector<FrameItem>& items = set_->items();
    while (item_ < items.size()) {
        const FrameItem& item = items[item_];
        const i64 n = item.count();
        if (index_ >= n) {
            ++item_;
            index_ = 0;
            held_ = 0;
            continue;
        }
        const std::int32_t candidate = item.at(index_);
        const std::size_t j = holder(items, item_, candidate);
        if (j == item_) {
            ++index_;
            held_ = 0;
            frame = candidate;
            return true;
        }
        // Item j holds this frame. When its step divides this item's, it
        // holds every frame of this item up to its own end as well.
        const FrameItem& earlier = items[j];
        if (earlier.count() > 1 && item.step % earlier.step == 0) {
            const i64 bound = item.to >= item.from ? std::max(earlier.from, earlier.last())
                                                   : std::min(earlier.from, earlier.last());
            const i64 past = (bound >= item.from ? bound - item.from : item.from - bound) / item.step;
            index_ = std::min(past + 1, n);
        } else {
            ++index_;
        }
        if (++held_ >= held_run && index_ < n) {
            // Earlier items hold a long run in a pattern of their own: find
            // the next new frame by counting instead.
            held_ = 0;
            if (new_frames(items, item_, index_, n - 1) == 0) {
                index_ = n;
                continue;
            }
            i64 lo = index_;
            i64 hi = n - 1;
            while (lo < hi) {
                const i64 mid = lo + (hi - lo) / 2;
                if (new_frames(items, item_, index_, mid) > 0) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            index_ = lo;
        }
    }
    return false;
}

bool FrameCursor::next_stretch(FrameItem& stretch) {
    std::int32_t frame = 0;
    if (!next(frame)) return false;
    // next() stays on the item of `frame`, at the frame after it.
    const std::vector<FrameItem>& items = set_->items();
    const FrameItem& item = items[item_];
    const i64 n = item.count();
    const i64 start = index_ - 1;
    // Whether no earlier item holds any of the item's k0-th to k1-th frames.
    const auto all_new = [&items, this](i64 k0, i64 k1) {
        return new_frames(items, item_, k0, k1) == k1 - k0 + 1;
    };
    // The stretch is the frames from `start` to `good`. When the frame
    // after `frame` is held, or there is none, a check finds it alone;
    // else the rest of the item is counted whole, and when an earlier item
    // holds one of its frames, the end is found by counting stretches past
    // `good` twice as long each time, then by halving.
    i64 good = start;
    if (index_ < n && holder(items, item_, item.at(index_)) == item_) {
        good = index_;
        if (good < n - 1 && all_new(good + 1, n - 1)) good = n - 1;
        if (good < n - 1) {
            i64 bad = n - 1;  // the frames from good + 1 to bad hold a held one
            for (i64 grow = 1; good + grow < bad; grow *= 2) {
                if (!all_new(good + 1, good + grow)) {
                    bad = good + grow;
                    break;
                }
                good += grow;
            }
            while (bad - good > 1) {
                const i64 mid = good + (bad - good) / 2;
                if (all_new(good + 1, mid)) {
                    good = mid;
                } else {
                    bad = mid;
                }
            }
        }
    }
    index_ = good + 1;
    held_ = 0;
    stretch = {frame, item.at(good), good == start ? 1 : item.step};
    return true;
}

std::int64_t FrameCursor::skip(std::int64_t count) {
    std::int64_t skipped = 0;
    while (skipped < count) {
        const FrameCursor before = *this;
        FrameItem run;
        if (!next_stretch(run)) break;
        const i64 distance = run.to >= run.from ? i64{run.to} - run.from : i64{run.from} - run.to;
        const i64 frames = distance / run.step + 1;
        if (frames <= count - skipped) {
            skipped += frames;
            continue;
        }
        // Into the run: its frames are the item's, one after another, from
        // the one next() takes.
        *this = before;
        std::int32_t first = 0;
        next(first);
        index_ += count - skipped - 1;
        skipped = count;
    }
    return skipped;
}

}  // namespace pallix
