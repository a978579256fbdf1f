// frameset_bench KIND SIZE: times one list of frames through the frame set
// alone, side by side with its reference, one range 1-N of as many frames:
// reading it (with all that is worked out from it), counting its frames,
// walking them one by one, walking them by stretches, and skipping to the
// middle; each the best of five. Prints one line per step,
// "step list reference ratio" (seconds, and the list's over the
// reference's), then "longest-next SECONDS", the longest one call of the
// walk took (what a stop may wait for), and a line of totals.
// frameset_bench --list KIND SIZE prints the list instead.
//
// KIND is one of
//   range      1-SIZE: one item
//   odd        SIZE single frames, ascending odd numbers: 1,3,5,...
//   shuffled   SIZE single frames, 1 to SIZE in a random order (fixed seed)
//   random     SIZE single frames drawn from 1 to SIZE, repeats and all
//   overlap    SIZE ranges 10i-(10i+200000), each overlapping the ones before
//   x3         the same with x3: 10i-(10i+200000)x3
//   mixed      the same with steps 1, 2 and 3 in turn, every other one
//              written downwards
//   interleave 1-1000000:SIZE (SIZE up to 32), every SIZE-th frame first, and so on
//   leave      1-1000000ySIZE, the frames that x SIZE leaves
// Only the set's public interface is used, so this builds against any
// version of it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frameset.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string list_of(const std::string& kind, long size) {
    std::string text;
    const auto add = [&text](const std::string& item) {
        if (!text.empty()) text += ',';
        text += item;
    };
    if (kind == "range") {
        add("1-" + std::to_string(size));
    } else if (kind == "odd") {
        for (long i = 0; i < size; ++i) add(std::to_string(2 * i + 1));
    } else if (kind == "shuffled" || kind == "random") {
        std::vector<long> frames(static_cast<std::size_t>(size));
        std::mt19937 rng(20240611u);
        if (kind == "shuffled") {
            for (long i = 0; i < size; ++i) frames[static_cast<std::size_t>(i)] = i + 1;
            std::shuffle(frames.begin(), frames.end(), rng);
        } else {
            std::uniform_int_distribution<long> pick(1, size);
            for (long& f : frames) f = pick(rng);
        }
        for (const long f : frames) add(std::to_string(f));
    } else if (kind == "overlap" || kind == "x3" || kind == "mixed") {
        for (long i = 0; i < size; ++i) {
            const std::string lo = std::to_string(10 * i);
            const std::string hi = std::to_string(10 * i + 200000);
            if (kind == "overlap") {
                add(lo + "-" + hi);
            } else if (kind == "x3") {
                add(lo + "-" + hi + "x3");
            } else {
                const std::string step = "x" + std::to_string(i % 3 + 1);
                add(i % 2 == 0 ? lo + "-" + hi + step : hi + "-" + lo + step);
            }
        }
    } else if (kind == "interleave") {
        add("1-1000000:" + std::to_string(size));
    } else if (kind == "leave") {
        add("1-1000000y" + std::to_string(size));
    }
    return text;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one list took, step by step.
struct Times {
    double read = 0;
    double count = 0;
    double walk = 0;
    double stretches = 0;
    double skip = 0;
    double longest_next = 0;
    std::int64_t frames = 0;
    std::int64_t counted = 0;
    std::int64_t stretch_count = 0;
    std::int32_t middle = 0;
    std::size_t items = 0;
};

bool time_list(const std::string& text, Times& best) {
    for (int round = 0; round < 5; ++round) {
        Times t;
        auto start = Clock::now();
        pallix::FrameSet set;
        std::string error;
        if (!pallix::FrameSet::parse(text, set, error)) {
            std::fprintf(stderr, "frameset_bench: %s\n", error.c_str());
            return false;
        }
        t.read = since(start);
        t.items = set.items().size();

        start = Clock::now();
        t.counted = set.count();
        t.count = since(start);

        start = Clock::now();
        {
            pallix::FrameCursor cursor(set);
            std::int32_t frame = 0;
            while (cursor.next(frame)) ++t.frames;
        }
        t.walk = since(start);

        // The longest single call, timed apart so that the clock does not
        // weigh on the walk above.
        {
            pallix::FrameCursor cursor(set);
            std::int32_t frame = 0;
            for (;;) {
                const auto before = Clock::now();
                const bool more = cursor.next(frame);
                t.longest_next = std::max(t.longest_next, since(before));
                if (!more) break;
            }
        }

        start = Clock::now();
        {
            pallix::FrameCursor cursor(set);
            pallix::FrameItem stretch;
            while (cursor.next_stretch(stretch)) ++t.stretch_count;
        }
        t.stretches = since(start);

        start = Clock::now();
        {
            pallix::FrameCursor cursor(set);
            cursor.skip(t.counted / 2);
            cursor.next(t.middle);
        }
        t.skip = since(start);

        if (round == 0) {
            best = t;
            continue;
        }
        best.read = std::min(best.read, t.read);
        best.count = std::min(best.count, t.count);
        best.walk = std::min(best.walk, t.walk);
        best.stretches = std::min(best.stretches, t.stretches);
        best.skip = std::min(best.skip, t.skip);
        best.longest_next = std::min(best.longest_next, t.longest_next);
    }
    return true;
}

void say(const char* step, double list, double reference) {
    std::printf("%s %.4f %.4f %.2f\n", step, list, reference,
                reference > 0 ? list / reference : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const bool list_only = argc == 4 && std::string(argv[1]) == "--list";
    if (argc != 3 && !list_only) {
        std::fprintf(stderr, "usage: frameset_bench [--list] KIND SIZE\n");
        return 2;
    }
    const std::string kind = argv[list_only ? 2 : 1];
    const long size = std::atol(argv[list_only ? 3 : 2]);
    const std::string text = list_of(kind, size);
    if (text.empty()) {
        std::fprintf(stderr, "frameset_bench: no list of kind %s\n", kind.c_str());
        return 2;
    }
    if (list_only) {
        std::printf("%s\n", text.c_str());
        return 0;
    }

    Times list;
    Times reference;
    if (!time_list(text, list)) return 1;
    if (!time_list("1-" + std::to_string(list.counted), reference)) return 1;
    say("read", list.read, reference.read);
    say("count", list.count, reference.count);
    say("walk", list.walk, reference.walk);
    say("stretches", list.stretches, reference.stretches);
    say("skip", list.skip, reference.skip);
    say("count+walk", list.count + list.walk, reference.count + reference.walk);
    say("all", list.read + list.count + list.walk, reference.read + reference.count + reference.walk);
    std::printf("longest-next %.6f\n", list.longest_next);
    std::printf("items %zu frames %lld counted %lld stretches %lld middle %d\n", list.items,
                static_cast<long long>(list.frames), static_cast<long long>(list.counted),
                static_cast<long long>(list.stretch_count), static_cast<int>(list.middle));
    return list.frames == list.counted ? 0 : 1;
}
