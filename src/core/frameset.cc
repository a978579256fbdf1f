// Frame sets: reading a list, and the index worked out from its items
// (see frameindex.h) that counts, bounds and walks it without expanding it.
//
// Every item is an arithmetic progression, and two progressions meet in a
// progression (the Chinese remainder theorem gives its start and its step,
// the least common multiple of theirs). Where items of different steps
// meet, the frames that earlier ones hold are counted stretch by stretch:
// the ends of the pieces cut the frame numbers into stretches on which the
// same pieces are present, and on a stretch each present piece is one
// residue class. The classes of a stretch are counted by inclusion and
// exclusion over their intersections; should that take too many
// intersections (many classes, all meeting), the stretch is counted frame
// by frame instead: over the classes' own frames, or over one period of
// their steps, or over the whole stretch, whichever is fewest.
//
// Longer than most units: reading, the index and the counting are one
// piece of arithmetic over the same progressions.
#include "frameset.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <cstddef>
#include <iterator>
#include <limits>
#include <numeric>
#include <queue>
#include <utility>

#include "frameindex.h"

namespace pallix {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;
using u32 = std::uint32_t;

constexpr i64 frame_min = std::numeric_limits<std::int32_t>::min();
constexpr i64 frame_max = std::numeric_limits<std::int32_t>::max();


// Frames held by earlier items of other steps that a search walks over,
// one by one, before it counts its way to the next new frame (or to the
// end of a stretch of new ones); and the fewest frames it counts at once
// rather than one by one, as counting them costs more than looking each up.
constexpr i64 held_run = 256;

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


// Sorts `v` by a 32-bit signed key: for a few elements by comparing them,
// for many in two passes of 16 bits, in a time that grows with their number
// alone, as the lists of many single frames in any order need.
template <typename T, typename Key>
void sort_by_start(std::vector<T>& v, Key key) {
    constexpr std::size_t few = 1024;
    if (v.size() < few) {
        std::sort(v.begin(), v.end(), [&key](const T& a, const T& b) { return key(a) < key(b); });
        return;
    }
    // The key with its sign bit turned over sorts as an unsigned number.
    const auto digit = [&key](const T& x, int shift) {
        return static_cast<std::size_t>(((static_cast<u32>(key(x)) ^ 0x80000000u) >> shift) & 0xffffu);
    };
    std::vector<T> other(v.size());
    std::vector<std::size_t> at(std::size_t{1} << 16);
    for (const int shift : {0, 16}) {
        std::fill(at.begin(), at.end(), 0);
        for (const T& x : v) ++at[digit(x, shift)];
        std::size_t sum = 0;
        for (std::size_t& a : at) sum += std::exchange(a, sum);
        for (const T& x : v) other[at[digit(x, shift)]++] = x;
        v.swap(other);
    }
}

// The number of item's k-th frame, as a wide number.
i64 frame_at(const FrameItem& item, i64 k) { return item.at(k); }

bool goes_down(const FrameItem& item) { return item.to < item.from; }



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

// The largest step of an interleave (A-B:S): it is S items of as many
// steps (see expand_item), all crossing one another, and what they hold of
// each other is counted over their common multiples, whose number grows
// quickly with S: at 32 a set of any size is read in a fraction of a second.
constexpr i64 most_interleaved = 32;
// The largest step of what a step leaves (A-ByS): S-1 items of one step,
// which do not cross, but take memory each.
constexpr i64 most_left = 1000;

// An item as written: its two ends, its step, and what the mark before the
// step said ('x' for a plain step, also when there is none).
struct Written {
    i64 from = 0;
    i64 to = 0;
    i64 step = 1;
    char mark = 'x';
};

// One item, or the message that refuses it.
bool parse_item(const std::string& item, Written& read, std::string& error) {
    // The messages are made only for an item refused.
    const auto quoted = [&item] { return "'" + item + "'"; };
    const auto unknown = [&quoted] { return quoted() + " is not N, A-B, A-BxS, A-B:S or A-ByS"; };
    std::size_t pos = 0;
    std::size_t number_at[3] = {0, 0, 0};
    std::size_t number_end[3] = {0, 0, 0};
    i64 value[3] = {0, 0, 1};
    int numbers = 0;
    char mark = 'x';

    number_at[0] = pos;
    if (!read_number(item, pos, value[0])) {
        error = unknown();
        return false;
    }
    number_end[0] = pos;
    numbers = 1;
    if (pos < item.size()) {
        if (item[pos] != '-') {
            error = unknown();
            return false;
        }
        ++pos;
        if (pos == item.size()) {
            error = quoted() + ": the range has no end";
            return false;
        }
        number_at[1] = pos;
        if (!read_number(item, pos, value[1])) {
            error = unknown();
            return false;
        }
        number_end[1] = pos;
        numbers = 2;
        if (pos < item.size()) {
            mark = item[pos];
            if (mark != 'x' && mark != ':' && mark != 'y') {
                error = unknown();
                return false;
            }
            ++pos;
            if (pos == item.size()) {
                error = quoted() + ": no step after '" + mark + "'";
                return false;
            }
            number_at[2] = pos;
            if (!read_number(item, pos, value[2]) || pos != item.size()) {
                error = unknown();
                return false;
            }
            number_end[2] = pos;
            numbers = 3;
        }
    }
    for (int n = 0; n < numbers && n < 2; ++n) {
        if (value[n] < frame_min || value[n] > frame_max) {
            error = quoted() + ": " + item.substr(number_at[n], number_end[n] - number_at[n]) +
                    " is not a frame number from -2147483648 to 2147483647";
            return false;
        }
    }
    const i64 least = mark == 'y' ? 2 : 1;
    const i64 most = mark == 'x' ? frame_max : mark == ':' ? most_interleaved : most_left;
    if (value[2] < least || value[2] > most) {
        error = quoted() + ": the step " + item.substr(number_at[2], number_end[2] - number_at[2]) +
                " is not a number from " + std::to_string(least) + " to " + std::to_string(most);
        return false;
    }
    read.from = value[0];
    read.to = numbers >= 2 ? value[1] : value[0];
    read.step = value[2];
    read.mark = mark;
    if (mark == 'y' && read.from == read.to) {
        error = quoted() + ": leaves no frame";
        return false;
    }
    return true;
}

// The items an item written stands for, appended to `items`, run in their
// order:
// - A-B and A-BxS: one item;
// - A-B:S (an interleave): A-BxS, then A-Bx(S-1), ... then A-B, each frame
//   at its first place; steps past the distance from A to B add no frame
//   that the distance itself does not, so they are left out;
// - A-ByS (the frames of A-B that A-BxS leaves out): the S-1 items of step
//   S that start at the S-1 frames after A (A+1, A+2, ... towards B), the
//   first item's frames first; those that hold one frame only, which come
//   last and one after another, are one item of step 1.
void expand_item(const Written& w, std::vector<FrameItem>& items) {
    const auto from = static_cast<std::int32_t>(w.from);
    const auto to = static_cast<std::int32_t>(w.to);
    const i64 span = w.to >= w.from ? w.to - w.from : w.from - w.to;
    if (w.mark == 'x') {
        items.push_back({from, to, static_cast<std::int32_t>(w.step)});
        return;
    }
    if (w.mark == ':') {
        if (span == 0) {
            items.push_back({from, to, 1});
            return;
        }
        for (i64 step = std::min(w.step, span); step >= 1; --step) {
            items.push_back({from, to, static_cast<std::int32_t>(step)});
        }
        return;
    }
    const i64 direction = w.to >= w.from ? 1 : -1;
    const i64 starts = std::min(w.step - 1, span);  // the items' first frames: A+1 ... A+starts
    // From this start on each item is its first frame alone.
    const i64 alone = std::max<i64>(1, span - w.step + 1);
    for (i64 j = 1; j < std::min(alone, starts + 1); ++j) {
        items.push_back({static_cast<std::int32_t>(w.from + direction * j), to,
                         static_cast<std::int32_t>(w.step)});
    }
    if (alone <= starts) {
        items.push_back({static_cast<std::int32_t>(w.from + direction * alone),
                         static_cast<std::int32_t>(w.from + direction * starts), 1});
    }
}

}  // namespace

// Building.

FrameIndex::FrameIndex(std::vector<FrameItem> items) : items_(std::move(items)) {
    const std::size_t n = items_.size();
    {
        // Each item's family: its step (1 for a single frame) and remainder;
        // the items by family, each family's by number.
        struct Key {
            std::int32_t step;
            std::int32_t rest;
            u32 item;
        };
        std::vector<Key> keys(n);
        for (std::size_t i = 0; i < n; ++i) {
            const FrameItem& item = items_[i];
            const std::int32_t step = item.count() == 1 ? 1 : item.step;
            const i64 rest = floor_mod(std::min(item.from, item.last()), step);
            keys[i] = {step, static_cast<std::int32_t>(rest), static_cast<u32>(i)};
        }
        const auto by_family = [](const Key& a, const Key& b) {
            return a.step != b.step ? a.step < b.step : a.rest < b.rest;
        };
        if (!std::is_sorted(keys.begin(), keys.end(), by_family)) {
            std::stable_sort(keys.begin(), keys.end(), by_family);
        }
        family_of_.resize(n);
        std::vector<u32> members;
        for (std::size_t g = 0; g < n;) {
            members.clear();
            std::size_t end = g;
            for (; end < n && keys[end].step == keys[g].step && keys[end].rest == keys[g].rest; ++end) {
                members.push_back(keys[end].item);
                family_of_[keys[end].item] = static_cast<u32>(families_.size());
            }
            families_.push_back({keys[g].step, keys[g].rest, 0, 0, keys[g].item});
            paint(members);
            g = end;
        }
    }

    // Each item's own segments: by owner, lowest first, then in the item's
    // order.
    own_start_.assign(n + 1, 0);
    for (const Segment& s : segments_) ++own_start_[s.owner + 1];
    std::partial_sum(own_start_.begin(), own_start_.end(), own_start_.begin());
    own_.resize(segments_.size());
    {
        std::vector<u32> fill(own_start_.begin(), own_start_.end() - 1);
        for (const Segment& s : segments_) own_[fill[s.owner]++] = {s.lo, s.hi};
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (goes_down(items_[i])) {
            std::reverse(own_.begin() + own_start_[i], own_.begin() + own_start_[i + 1]);
        }
    }

    // The steps, each with its families (they are in a row, by step).
    for (std::size_t f = 0; f < families_.size();) {
        Step s{families_[f].step, families_[f].first_item, segments_[families_[f].first_segment].lo,
               segments_[families_[f].end_segment - 1].hi, static_cast<u32>(f), 0};
        for (; f < families_.size() && families_[f].step == s.step; ++f) {
            const Family& fam = families_[f];
            s.first_item = std::min(s.first_item, fam.first_item);
            s.lo = std::min(s.lo, segments_[fam.first_segment].lo);
            s.hi = std::max(s.hi, segments_[fam.end_segment - 1].hi);
        }
        s.end_family = static_cast<u32>(f);
        steps_.push_back(s);
    }
    std::sort(steps_.begin(), steps_.end(),
              [](const Step& a, const Step& b) { return a.first_item < b.first_item; });

    // Which items earlier items of other steps reach: those of a step that
    // comes before the item, whose frames span some of the item's.
    crossed_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const i64 lo = std::min(items_[i].from, items_[i].last());
        const i64 hi = std::max(items_[i].from, items_[i].last());
        for (const Step& s : steps_) {
            if (s.first_item >= i) break;
            if (s.step != step_of(i) && s.lo <= hi && s.hi >= lo) {
                crossed_[i] = 1;
                break;
            }
        }
    }

    if (std::any_of(crossed_.begin(), crossed_.end(), [](char c) { return c != 0; })) {
        settle_crossed();
    }

    // A plain item's own frames are those of its own segments.
    fresh_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        fresh_[i] = crossed_[i] != 0 ? count_new(i, 0, items_[i].count() - 1, default_work)
                                     : own_frames(i);
        total_ += fresh_[i];
    }
}

// A crossed item with few frames of its own has them looked up once, here,
// and its own segments cut down to the stretches that are new: it is then
// walked as a plain item. The stretches kept so are bounded by a few per
// item in all, so that memory still grows with the items alone; the items
// past that bound stay crossed, and are looked up as they are walked.
void FrameIndex::settle_crossed() {
    const std::size_t n = items_.size();
    const std::size_t most = 4 * n + 64;  // more segments than painting gave
    std::vector<Own> own;
    std::vector<u32> own_start(n + 1, 0);
    own.reserve(own_.size());
    std::size_t added = 0;
    for (std::size_t i = 0; i < n; ++i) {
        own_start[i] = static_cast<u32>(own.size());
        if (crossed_[i] == 0 || added > most || own_frames(i) > held_run) {
            own.insert(own.end(), own_begin(i), own_end(i));
            continue;
        }
        const std::size_t first = own.size();
        const FrameItem& item = items_[i];
        for (const Own* o = own_begin(i); o != own_end(i); ++o) {
            i64 k0 = 0;
            i64 k1 = 0;
            own_range(i, *o, k0, k1);
            i64 start = -1;  // the first k of the stretch of new frames being made
            for (i64 k = k0; k <= k1 + 1; ++k) {
                const bool is_new = k <= k1 && !held_across(i, frame_at(item, k));
                if (is_new && start < 0) start = k;
                if (is_new || start < 0) continue;
                const auto a = static_cast<std::int32_t>(frame_at(item, start));
                const auto b = static_cast<std::int32_t>(frame_at(item, k - 1));
                own.push_back({std::min(a, b), std::max(a, b)});
                start = -1;
            }
        }
        const auto before = static_cast<std::size_t>(own_end(i) - own_begin(i));
        if (own.size() - first > before) added += own.size() - first - before;
        crossed_[i] = 0;
    }
    own_start[n] = static_cast<u32>(own.size());
    own_ = std::move(own);
    own_start_ = std::move(own_start);
}

// One family's items (by number) painted: a sweep over their ends, lowest
// first, keeping the items that span the sweep's place in a heap by number;
// the first of them owns the frames up to its end, or up to the next item's
// start, whichever comes first. Neighbouring pieces of one owner are joined.
void FrameIndex::paint(const std::vector<u32>& members) {
    Family& fam = families_.back();
    fam.first_segment = static_cast<u32>(segments_.size());
    // In the family's own numbers, frame = rest + q * step; q is within 32
    // bits, as the frame numbers are.
    struct Span {
        std::int32_t lo;
        std::int32_t hi;
        u32 item;
    };
    std::vector<Span> spans;
    spans.reserve(members.size());
    for (const u32 i : members) {
        const i64 lo = std::min(items_[i].from, items_[i].last());
        const i64 hi = std::max(items_[i].from, items_[i].last());
        spans.push_back({static_cast<std::int32_t>((lo - fam.rest) / fam.step),
                         static_cast<std::int32_t>((hi - fam.rest) / fam.step), i});
    }
    // By start; items that start together are put in order by the heap.
    const auto by_start = [](const Span& a, const Span& b) { return a.lo < b.lo; };
    if (!std::is_sorted(spans.begin(), spans.end(), by_start)) {
        sort_by_start(spans, [](const Span& x) { return x.lo; });
    }
    // Neighbouring pieces of one owner are joined.
    const auto give = [this, &fam](i64 place, i64 end, u32 owner) {
        const auto lo = static_cast<std::int32_t>(fam.rest + place * fam.step);
        const auto hi = static_cast<std::int32_t>(fam.rest + end * fam.step);
        if (segments_.size() > fam.first_segment && segments_.back().owner == owner &&
            i64{segments_.back().hi} + fam.step == lo) {
            segments_.back().hi = hi;
        } else {
            segments_.push_back({lo, hi, owner});
        }
    };
    // Items that do not overlap, but for single frames named more than
    // once (as long lists of frames have them), each own what they name,
    // the first of them where several do: no sweep is needed.
    bool apart = true;
    for (std::size_t k = 1; k < spans.size() && apart; ++k) {
        const Span& a = spans[k - 1];
        const Span& b = spans[k];
        apart = b.lo > a.hi || (b.lo == a.lo && a.lo == a.hi && b.lo == b.hi);
    }
    if (apart) {
        segments_.reserve(segments_.size() + spans.size());
        for (std::size_t k = 0; k < spans.size();) {
            u32 owner = spans[k].item;
            std::size_t end = k + 1;
            for (; end < spans.size() && spans[end].lo == spans[k].lo; ++end) {
                owner = std::min(owner, spans[end].item);
            }
            give(spans[k].lo, spans[k].hi, owner);
            k = end;
        }
        fam.end_segment = static_cast<u32>(segments_.size());
        return;
    }
    using Open = std::pair<u32, i64>;  // an item spanning the place, and its end
    std::priority_queue<Open, std::vector<Open>, std::greater<Open>> open;
    std::size_t next = 0;
    i64 place = 0;
    while (next < spans.size() || !open.empty()) {
        if (open.empty()) place = spans[next].lo;
        for (; next < spans.size() && spans[next].lo <= place; ++next) {
            open.push({spans[next].item, spans[next].hi});
        }
        while (!open.empty() && open.top().second < place) open.pop();
        if (open.empty()) continue;
        i64 end = open.top().second;
        if (next < spans.size()) end = std::min(end, i64{spans[next].lo} - 1);
        give(place, end, open.top().first);
        place = end + 1;
    }
    fam.end_segment = static_cast<u32>(segments_.size());
}

// Looking up.

std::int64_t FrameIndex::own_frames(std::size_t i) const {
    const i64 step = step_of(i);
    return std::accumulate(own_begin(i), own_end(i), i64{0}, [step](i64 sum, const Own& o) {
        return sum + (i64{o.hi} - o.lo) / step + 1;
    });
}

void FrameIndex::own_range(std::size_t i, const Own& s, i64& k0, i64& k1) const {
    const FrameItem& item = items_[i];
    const i64 step = step_of(i);
    if (goes_down(item)) {
        k0 = (i64{item.from} - s.hi) / step;
        k1 = (i64{item.from} - s.lo) / step;
    } else {
        k0 = (i64{s.lo} - item.from) / step;
        k1 = (i64{s.hi} - item.from) / step;
    }
}

const FrameIndex::Own* FrameIndex::own_at(std::size_t i, i64 k) const {
    return std::partition_point(own_begin(i), own_end(i), [this, i, k](const Own& segment) {
        i64 k0 = 0;
        i64 k1 = 0;
        own_range(i, segment, k0, k1);
        return k1 < k;
    });
}

const FrameIndex::Family* FrameIndex::family(const Step& step, i64 rest) const {
    const Family* begin = families_.data() + step.first_family;
    const Family* end = families_.data() + step.end_family;
    const Family* f =
        std::partition_point(begin, end, [rest](const Family& fam) { return fam.rest < rest; });
    return f != end && f->rest == rest ? f : nullptr;
}

bool FrameIndex::held_across(std::size_t i, i64 frame) const {
    const i64 own_step = step_of(i);
    for (const Step& s : steps_) {
        if (s.first_item >= i) break;
        if (s.step == own_step || frame < s.lo || frame > s.hi) continue;
        const Family* fam = family(s, floor_mod(frame, s.step));
        if (fam == nullptr || fam->first_item >= i) continue;
        const Segment* begin = segments_.data() + fam->first_segment;
        const Segment* end = segments_.data() + fam->end_segment;
        const Segment* seg = std::partition_point(
            begin, end, [frame](const Segment& x) { return x.hi < frame; });
        if (seg != end && seg->lo <= frame && seg->owner < i) return true;
    }
    return false;
}

bool FrameIndex::contains(std::int32_t frame) const {
    for (const Step& s : steps_) {
        if (frame < s.lo || frame > s.hi) continue;
        const Family* fam = family(s, floor_mod(frame, s.step));
        if (fam == nullptr) continue;
        const Segment* begin = segments_.data() + fam->first_segment;
        const Segment* end = segments_.data() + fam->end_segment;
        const Segment* seg = std::partition_point(
            begin, end, [frame](const Segment& x) { return x.hi < frame; });
        if (seg != end && seg->lo <= frame) return true;
    }
    return false;
}

// Counting and searching an item's own frames.

i64 FrameIndex::count_new(std::size_t i, i64 k0, i64 k1, i64 work) const {
    const FrameItem& item = items_[i];
    k0 = std::max<i64>(k0, 0);
    k1 = std::min(k1, item.count() - 1);
    if (k0 > k1) return 0;
    const bool crossed = crossed_[i] != 0;
    const i64 own_step = step_of(i);
    i64 total = 0;
    std::vector<Prog> parts;  // the own frames from k0 to k1, by segment
    for (const Own* o = own_at(i, k0); o != own_end(i); ++o) {
        i64 a = 0;
        i64 b = 0;
        own_range(i, *o, a, b);
        if (a > k1) break;
        a = std::max(a, k0);
        b = std::min(b, k1);
        total += b - a + 1;
        if (crossed) parts.push_back(make_prog(frame_at(item, a), frame_at(item, b), own_step));
    }
    if (parts.empty()) return total;
    if (total <= held_run) {
        // Few frames: each looked up, as a walk would.
        for (const Prog& part : parts) {
            for (i64 frame = part.lo; frame <= part.hi; frame += part.step) {
                if (held_across(i, frame)) --total;
            }
        }
        return total;
    }
    i64 lo = parts.front().lo;
    i64 hi = parts.front().hi;
    for (const Prog& p : parts) {
        lo = std::min(lo, p.lo);
        hi = std::max(hi, p.hi);
    }
    // What the earlier items of other steps hold of those parts: each of
    // their families that the item's frames can meet, segment by segment.
    std::vector<Prog> held;
    const auto add_family = [this, i, &parts, &held](const Family& fam) {
        if (fam.first_item >= i) return;
        const Segment* begin = segments_.data() + fam.first_segment;
        const Segment* end = segments_.data() + fam.end_segment;
        for (const Prog& part : parts) {
            const Segment* seg = std::partition_point(
                begin, end, [&part](const Segment& x) { return x.hi < part.lo; });
            for (; seg != end && seg->lo <= part.hi; ++seg) {
                if (seg->owner >= i) continue;
                Prog both{};
                if (intersect(part, make_prog(seg->lo, seg->hi, fam.step), both)) held.push_back(both);
            }
        }
    };
    for (const Step& s : steps_) {
        if (s.first_item >= i) break;
        if (s.step == own_step || s.lo > hi || s.hi < lo) continue;
        if (own_step % s.step == 0) {
            // One family of that step holds the item's remainder.
            if (const Family* fam = family(s, floor_mod(item.from, s.step))) add_family(*fam);
            continue;
        }
        const i64 g = std::gcd(own_step, s.step);
        const i64 want = floor_mod(item.from, g);
        for (u32 f = s.first_family; f < s.end_family; ++f) {
            if (families_[f].rest % g == want) add_family(families_[f]);
        }
    }
    if (held.empty()) return total;
    return total - count_union(held, work);
}

FrameIndex::Scan FrameIndex::scan(std::size_t i, i64 k, i64 last, i64 budget, bool held) const {
    const FrameItem& item = items_[i];
    for (const Own* o = own_at(i, k); o != own_end(i); ++o) {
        i64 k0 = 0;
        i64 k1 = 0;
        own_range(i, *o, k0, k1);
        if (k0 > k) {
            if (held) return {k, true};  // a frame of the family before it
            k = k0;
        }
        for (; k <= std::min(k1, last); ++k) {
            if (held_across(i, frame_at(item, k)) == held) return {k, true};
            if (--budget == 0) return {k + 1, false};
        }
        if (k > last) return {last + 1, true};
    }
    return {held ? k : last + 1, true};
}

i64 FrameIndex::first_new(std::size_t i, i64 k) const {
    const i64 n = items_[i].count();
    if (crossed_[i] == 0) {
        const Own* o = own_at(i, k);
        if (o == own_end(i)) return n;
        i64 k0 = 0;
        i64 k1 = 0;
        own_range(i, *o, k0, k1);
        return std::max(k, k0);
    }
    const Scan looked = scan(i, k, n - 1, held_run, false);
    if (looked.found) return looked.k;
    // Windows from there twice as long each time, until one holds a new
    // frame; then halves of that window, down to one looked at frame by
    // frame.
    k = looked.k;
    i64 width = held_run;
    i64 hi = k;
    for (;;) {
        if (k >= n) return n;
        hi = std::min(n - 1, k + width - 1);
        if (count_new(i, k, hi, default_work) > 0) break;
        k = hi + 1;
        width *= 2;
    }
    while (hi - k + 1 > held_run) {
        const i64 mid = k + (hi - k) / 2;
        if (count_new(i, k, mid, default_work) > 0) {
            hi = mid;
        } else {
            k = mid + 1;
        }
    }
    return scan(i, k, hi, -1, false).k;
}

i64 FrameIndex::stretch_end(std::size_t i, i64 k) const {
    const Own* o = own_at(i, k);
    i64 k0 = 0;
    i64 end = k;
    own_range(i, *o, k0, end);
    if (crossed_[i] == 0 || k == end) return end;
    // The frames after k, one by one for a while, then by counting windows
    // twice as long each time, then halves of the first that is not all
    // new, down to one looked at frame by frame.
    const Scan looked = scan(i, k + 1, end, held_run, true);
    if (looked.found) return looked.k - 1;
    i64 good = looked.k - 1;  // the frames from k to good are new
    const auto all_new = [this, i](i64 from, i64 to) {
        return count_new(i, from, to, default_work) == to - from + 1;
    };
    i64 bad = end + 1;  // past `good`, the first frame known not to be new, or past the end
    for (i64 width = held_run; good < end; width *= 2) {
        const i64 to = std::min(end, good + width);
        if (!all_new(good + 1, to)) {
            bad = to;
            break;
        }
        good = to;
    }
    while (bad - good > held_run) {
        const i64 mid = good + (bad - good) / 2;
        if (all_new(good + 1, mid)) {
            good = mid;
        } else {
            bad = mid;
        }
    }
    if (good == end) return end;
    return scan(i, good + 1, bad, -1, true).k - 1;
}

i64 FrameIndex::nth_new(std::size_t i, i64 k, i64 count) const {
    if (crossed_[i] == 0) {
        for (const Own* o = own_at(i, k); o != own_end(i); ++o) {
            i64 k0 = 0;
            i64 k1 = 0;
            own_range(i, *o, k0, k1);
            k0 = std::max(k0, k);
            if (k1 - k0 + 1 >= count) return k0 + count - 1;
            count -= k1 - k0 + 1;
        }
        return items_[i].count() - 1;  // not reached: there are `count` frames
    }
    i64 lo = k;
    i64 hi = items_[i].count() - 1;
    while (lo < hi) {
        const i64 mid = lo + (hi - lo) / 2;
        if (count_new(i, k, mid, default_work) >= count) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

i64 FrameIndex::last_new(std::size_t i) const {
    i64 k0 = 0;
    i64 k1 = 0;
    own_range(i, *(own_end(i) - 1), k0, k1);
    if (crossed_[i] == 0) return k1;
    // The largest k whose frames k..k1 include a new one.
    i64 lo = 0;
    i64 hi = k1;
    while (lo < hi) {
        const i64 mid = lo + (hi - lo + 1) / 2;
        if (count_new(i, mid, k1, default_work) > 0) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

// The list and the set.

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

FrameSet::FrameSet() : FrameSet(std::vector<FrameItem>{FrameItem{}}) {}

FrameSet::FrameSet(std::vector<FrameItem> items)
    : index_(std::make_shared<const FrameIndex>(std::move(items))) {}

const std::vector<FrameItem>& FrameSet::items() const { return index_->items(); }

bool FrameSet::parse(const std::string& text, FrameSet& set, std::string& error) {
    if (text.empty()) {
        error = "the list is empty";
        return false;
    }
    std::vector<FrameItem> read_items;
    std::size_t written = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        ++written;
        if (end == start) {
            error = "item " + std::to_string(written) + " is empty";
            return false;
        }
        Written item;
        if (!parse_item(text.substr(start, end - start), item, error)) return false;
        expand_item(item, read_items);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    set = FrameSet(std::move(read_items));
    return true;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string at_line(std::int64_t line) { return "line " + std::to_string(line) + ": "; }

}  // namespace

bool FrameListReader::end_item(std::string& error) {
    while (!item_.empty() && is_blank(item_.back())) item_.pop_back();
    if (item_.empty()) return true;
    Written item;
    if (!parse_item(item_, item, error)) {
        error = at_line(line_) + error;
        return false;
    }
    expand_item(item, items_);
    item_.clear();
    return true;
}

bool FrameListReader::take(const char* text, std::size_t size, std::string& error) {
    std::size_t i = 0;
    while (i < size) {
        // The text up to the next comma, '#' or line end (in a comment, up
        // to the line end): an item, or part of one that goes on in the
        // next piece, taken at once.
        std::size_t end = i;
        if (comment_) {
            const void* line_end = std::memchr(text + i, '\n', size - i);
            if (line_end == nullptr) return true;
            end = static_cast<std::size_t>(static_cast<const char*>(line_end) - text);
        } else {
            while (end < size && text[end] != ',' && text[end] != '\n' && text[end] != '#') ++end;
            std::size_t from = i;
            if (item_.empty()) {
                while (from < end && is_blank(text[from])) ++from;
            }
            if (item_.size() + (end - from) > longest_item) {
                item_.append(text + from, longest_item - item_.size());
                error = at_line(line_) + "'" + item_ + "...' is not N, A-B, A-BxS, A-B:S or A-ByS";
                return false;
            }
            item_.append(text + from, end - from);
        }
        if (end == size) return true;
        if (!end_item(error)) return false;
        if (text[end] == '\n') {
            comment_ = false;
            ++line_;
        } else if (text[end] == '#') {
            comment_ = true;
        }
        i = end + 1;
    }
    return true;
}

bool FrameListReader::finish(FrameSet& set, std::string& error) {
    if (!end_item(error)) return false;
    if (items_.empty()) {
        error = "it holds no item";
        return false;
    }
    items_.shrink_to_fit();
    set = FrameSet(std::move(items_));
    items_.clear();
    return true;
}

FrameSet FrameSet::range(std::int32_t f_frame, std::int32_t l_frame, std::int32_t step) {
    if (l_frame <= f_frame) return FrameSet({FrameItem{f_frame, f_frame, 1}});
    return FrameSet({FrameItem{f_frame, l_frame, std::max<std::int32_t>(step, 1)}});
}

std::int64_t FrameSet::count() const { return index_->total(); }

std::int64_t FrameSet::count(std::int64_t work) const {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < items().size(); ++i) {
        total += index_->count_new(i, 0, items()[i].count() - 1, work);
    }
    return total;
}

std::int32_t FrameSet::first() const { return items().front().from; }

std::int32_t FrameSet::last() const {
    // The last item with a frame of its own, and its last such frame. The
    // first item's frames are all its own, so the search ends there at the
    // latest.
    for (std::size_t i = items().size(); i-- > 0;) {
        if (index_->fresh(i) > 0) return items()[i].at(index_->last_new(i));
    }
    return items().front().last();
}

std::int32_t FrameSet::lowest() const {
    return std::accumulate(items().begin(), items().end(), items().front().from,
                           [](std::int32_t low, const FrameItem& item) {
                               return std::min({low, item.from, item.last()});
                           });
}

std::int32_t FrameSet::highest() const {
    return std::accumulate(items().begin(), items().end(), items().front().from,
                           [](std::int32_t high, const FrameItem& item) {
                               return std::max({high, item.from, item.last()});
                           });
}

bool FrameSet::contains(std::int32_t frame) const { return index_->contains(frame); }

FrameCursor::FrameCursor(const FrameSet& set) : set_(&set) { enter(0); }

void FrameCursor::enter(std::size_t item) {
    const FrameIndex& index = *set_->index_;
    item_ = std::min(item, index.items().size());
    index_ = 0;
    left_ = item_ < index.items().size() ? index.fresh(item_) : 0;
}

std::int64_t FrameSet::count_between(std::int32_t lo, std::int32_t hi) const {
    const Prog window{lo, hi, 1};
    std::vector<Prog> progs;
    for (const FrameItem& item : items()) {
        Prog both{};
        if (intersect(make_prog(item.from, item.last(), item.step), window, both)) {
            progs.push_back(both);
        }
    }
    if (progs.empty()) return 0;
    if (progs.size() == 1) return size(progs.front());
    return count_union(progs, FrameIndex::default_work);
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
    const FrameIndex& index = *set_->index_;
    while (item_ < index.items().size()) {
        if (left_ == 0) {
            enter(item_ + 1);
            continue;
        }
        const FrameItem& item = index.items()[item_];
        if (item.from == item.to) {
            // A single frame with a frame of its own: that one, as lists of
            // many single frames have it, without a search.
            frame = item.from;
            index_ = 1;
            left_ = 0;
            return true;
        }
        const i64 k = index.first_new(item_, index_);
        if (k >= item.count()) {  // not reached: left_ counts what is there
            enter(item_ + 1);
            continue;
        }
        frame = item.at(k);
        index_ = k + 1;
        --left_;
        return true;
    }
    return false;
}

bool FrameCursor::next_stretch(FrameItem& stretch) {
    const FrameIndex& index = *set_->index_;
    while (item_ < index.items().size()) {
        if (left_ == 0) {
            enter(item_ + 1);
            continue;
        }
        const FrameItem& item = index.items()[item_];
        const i64 k = index.first_new(item_, index_);
        if (k >= item.count()) {  // not reached: left_ counts what is there
            enter(item_ + 1);
            continue;
        }
        const i64 end = index.stretch_end(item_, k);
        stretch = {item.at(k), item.at(end), end == k ? 1 : item.step};
        index_ = end + 1;
        left_ -= end - k + 1;
        return true;
    }
    return false;
}

std::int64_t FrameCursor::skip(std::int64_t count) {
    const FrameIndex& index = *set_->index_;
    std::int64_t skipped = 0;
    while (skipped < count && item_ < index.items().size()) {
        const std::int64_t wanted = count - skipped;
        if (left_ <= wanted) {
            skipped += left_;
            enter(item_ + 1);
            continue;
        }
        index_ = index.nth_new(item_, index_, wanted) + 1;
        left_ -= wanted;
        skipped = count;
    }
    return skipped;
}

}  // namespace pallix
