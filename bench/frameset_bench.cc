// frameset_bench KIND SIZE: times one list of frames through the frame set
// alone: reading it (with all that is worked out from it), counting its
// frames, walking them one by one, walking them by stretches, and skipping
// to the middle. Prints one line per step as it ends, "step seconds", so
// that a step cut short by a time limit leaves the others.
// frameset_bench --list KIND SIZE prints the list instead.
//
// KIND is one of
//   range    1-SIZE: the reference, one item
//   odd      SIZE single frames, ascending odd numbers: 1,3,5,...
//   shuffled SIZE single frames, 1 to SIZE in a random order (fixed seed)
//   overlap  SIZE ranges 10i-(10i+200000), each overlapping the ones before
//   x3       the same with x3: 10i-(10i+200000)x3
//   mixed    the same with steps 1, 2 and 3 in turn, every other one
//            written downwards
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
    } else if (kind == "shuffled") {
        std::vector<long> frames(static_cast<std::size_t>(size));
        for (long i = 0; i < size; ++i) frames[static_cast<std::size_t>(i)] = i + 1;
        std::mt19937 rng(20240611u);
        std::shuffle(frames.begin(), frames.end(), rng);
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
    }
    return text;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void say(const char* step, double seconds) {
    std::printf("%s %.4f\n", step, seconds);
    std::fflush(stdout);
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

    auto start = std::chrono::steady_clock::now();
    pallix::FrameSet set;
    std::string error;
    if (!pallix::FrameSet::parse(text, set, error)) {
        std::fprintf(stderr, "frameset_bench: %s\n", error.c_str());
        return 1;
    }
    say("read", since(start));

    start = std::chrono::steady_clock::now();
    const std::int64_t count = set.count();
    say("count", since(start));

    start = std::chrono::steady_clock::now();
    std::int64_t frames = 0;
    {
        pallix::FrameCursor cursor(set);
        std::int32_t frame = 0;
        while (cursor.next(frame)) ++frames;
    }
    say("walk", since(start));

    start = std::chrono::steady_clock::now();
    std::int64_t stretches = 0;
    {
        pallix::FrameCursor cursor(set);
        pallix::FrameItem stretch;
        while (cursor.next_stretch(stretch)) ++stretches;
    }
    say("stretches", since(start));

    start = std::chrono::steady_clock::now();
    std::int32_t middle = 0;
    {
        pallix::FrameCursor cursor(set);
        cursor.skip(count / 2);
        cursor.next(middle);
    }
    say("skip", since(start));

    std::printf("items %zu frames %lld counted %lld stretches %lld middle %d\n", set.items().size(),
                static_cast<long long>(frames), static_cast<long long>(count),
                static_cast<long long>(stretches), static_cast<int>(middle));
    return frames == count ? 0 : 1;
}
