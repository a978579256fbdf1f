// Shards: one part of a batch's frames, for one task of an array job. Part
// I of N holds the frames at positions floor(I*n/N) to floor((I+1)*n/N)-1
// of the n frames, in set order: contiguous, sizes apart by one at most,
// every frame in exactly one part. Which part a task is, an array engine
// tells it in its environment, each engine in its own words.
#ifndef PALLIX_SHARD_H
#define PALLIX_SHARD_H

#include <cstdint>
#include <functional>
#include <string>

namespace pallix {

// Part `index` of `count` (0 <= index < count).
struct Shard {
    std::int64_t index = 0;
    std::int64_t count = 1;
};

// What --shard was given: "I/N", or "auto" (the engine's count) or "auto/N"
// (the part is the task id itself, counted from the engine's lowest).
struct ShardOption {
    bool given = false;
    bool automatic = false;
    Shard shard;  // I/N, or N alone with auto/N (0 when not written)
};

// The most parts a batch is cut into.
constexpr std::int64_t max_shards = 2147483647;

// Reads the value of --shard; false with `error` saying what it should
// have been.
bool parse_shard(const std::string& text, ShardOption& option, std::string& error);

// The positions, in set order, of the frames of `shard` among `frames`:
// from `begin` up to, not including, `end`.
void shard_bounds(std::int64_t frames, const Shard& shard, std::int64_t& begin, std::int64_t& end);

// The part of `count` that holds the frame at `position` of `frames` (0 <=
// position < frames).
std::int64_t shard_of_position(std::int64_t frames, std::int64_t count, std::int64_t position);

// The variable of that name in the environment, or null.
using Environment = std::function<const char*(const char*)>;

// The variable a rerun of some tasks sets to tell them where the array
// placed its parts: "A-B:S" (or "A-B"), the tasks A, A+S, ... up to B run
// parts 0, 1, ... of (B-A)/S+1. It stands in for the engine's own.
constexpr const char* array_variable = "PALLIX_ARRAY";

// How an automatic --shard found its part: the engine, its task id, and
// the tasks of the parts (part I is task first + I * step).
struct EngineTask {
    std::string engine;    // "Slurm", "Grid Engine", ...
    std::string variable;  // its task id's variable
    std::int64_t task = 0;
    std::int64_t first = 0;
    std::int64_t step = 1;
    // The parts were placed by the array's own range (--shard auto, or
    // PALLIX_ARRAY): a rerun of some of its tasks passes that range on.
    // Otherwise (auto/N) each task id is its part, and a rerun needs nothing.
    bool by_range = false;
};

// The part of an automatic --shard, read from the first array engine whose
// variables `environment` holds: Slurm, Grid Engine, AWS Batch, Google
// Cloud Batch, Kubernetes, PBS, LSF, Flux, HyperQueue, Nomad. With auto/N
// the part is the task id counted from the engine's lowest (0, or 1 for
// Grid Engine and LSF), whatever the array's form; with auto the engine's
// array places it (a range's start and step, and its count), and the
// engines that give no count need auto/N. PALLIX_ARRAY, where set, places
// the parts for either. False, with `error` saying what was looked for or
// what is wrong, when none is found or what it gives is no part; else
// `task` tells how it was found.
bool shard_from_environment(const ShardOption& option, const Environment& environment,
                            Shard& shard, EngineTask& task, std::string& error);

}  // namespace pallix

#endif
