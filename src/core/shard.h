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
// (for the engines that give none).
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

// The variable of that name in the environment, or null.
using Environment = std::function<const char*(const char*)>;

// The part of an automatic --shard, read from the first array engine whose
// variables `environment` holds: Slurm, Grid Engine, AWS Batch, Google
// Cloud Batch, Kubernetes, PBS, LSF (the last three give no count, which
// auto/N writes). False, with `error` saying what was looked for or what
// is wrong, when none is found or what it gives is no part.
bool shard_from_environment(const ShardOption& option, const Environment& environment,
                            Shard& shard, std::string& error);

}  // namespace pallix

#endif
