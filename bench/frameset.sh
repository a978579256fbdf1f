#!/usr/bin/env bash
# Frame sets on long lists, this build against an earlier commit, side by
# side in one run:
#
#   bench/frameset.sh [COMMIT] [LIMIT]     (defaults: none, 120 seconds)
#
# First the frame set alone (bench/frameset_bench: read the list, count
# it, walk it frame by frame and by stretches, skip to its middle), for
# 10^4, 10^5 and 10^6 single frames ascending (odd numbers) and shuffled,
# and for K ranges 10i-(10i+200000), i < K, of step 1, of step 3, and of
# steps 1, 2 and 3 in turn with every other one written downwards; each
# against one item 1-N of as many frames. Then the same lists, as long as
# one argument may be, through `pallix -n --frames LIST cvt i o`.
#
# COMMIT is built in a temporary worktree (removed at the end): its
# frameset.cc with this bench/frameset_bench.cc, which uses only the set's
# public interface, and its pallix. Without COMMIT only this build is
# timed. A run past LIMIT seconds is stopped and shown as "> LIMIT".
# BUILD_DIR picks this build (build/ by default; configure it Release, as
# users build it).
set -euo pipefail
commit=${1:-}
limit=${2:-120}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
after_bench=$build/bench/frameset_bench
after_pallix=$build/pallix
for f in "$after_bench" "$after_pallix"; do
  [ -x "$f" ] || { echo "bench: $f is missing; build first" >&2; exit 1; }
done
work=$(mktemp -d)
cleanup() {
  if [ -d "$work/before" ]; then git -C "$root" worktree remove --force "$work/before" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

before_bench=
before_pallix=
if [ -n "$commit" ]; then
  echo "building $commit in a temporary worktree..." >&2
  git -C "$root" worktree add --quiet --detach "$work/before" "$commit"
  g++ -std=c++17 -O3 -DNDEBUG -I"$work/before/src/core" "$root/bench/frameset_bench.cc" \
    "$work/before/src/core/frameset.cc" -o "$work/frameset_bench_before"
  cmake -S "$work/before" -B "$work/before/build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DPALLIX_BENCH=OFF > /dev/null
  cmake --build "$work/before/build" --target pallix -j "$(nproc)" > /dev/null
  before_bench=$work/frameset_bench_before
  before_pallix=$work/before/build/pallix
fi

# The seconds a command takes, or "> LIMIT" when it is stopped.
seconds() {
  local start end status=0
  start=$(date +%s.%N)
  timeout "$limit" "$@" > /dev/null 2>&1 || status=$?
  end=$(date +%s.%N)
  if [ "$status" -eq 124 ]; then
    echo "> $limit"
  elif [ "$status" -ne 0 ]; then
    echo "failed"
  else
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
  fi
}

# The frames of a list, as this build counts them.
frames_of() { "$after_bench" "$1" "$2" | awk '$1 == "items" { print $4 }'; }

cases=(
  "odd 10000" "odd 100000" "odd 1000000"
  "shuffled 10000" "shuffled 100000" "shuffled 1000000"
  "overlap 200" "overlap 400" "overlap 800" "overlap 1000" "overlap 3000"
  "x3 200" "x3 400" "x3 800" "x3 1000" "x3 3000"
  "mixed 200" "mixed 400" "mixed 800" "mixed 1000" "mixed 3000"
)

echo "The frame set alone: read, count, walk, walk by stretches, skip to the middle (seconds)"
printf '%-17s %8s %10s %12s %12s %12s\n' list items frames before after "1-N after"
for c in "${cases[@]}"; do
  read -r kind size <<< "$c"
  frames=$(frames_of "$kind" "$size")
  before="-"
  [ -n "$before_bench" ] && before=$(seconds "$before_bench" "$kind" "$size")
  after=$(seconds "$after_bench" "$kind" "$size")
  reference=$(seconds "$after_bench" range "$frames")
  printf '%-17s %8s %10s %12s %12s %12s\n' "$kind $size" "$size" "$frames" "$before" "$after" "$reference"
done

echo
echo "pallix -n --frames LIST cvt i o > /dev/null (seconds); 1-N: --frames 1-N of as many frames"
printf '%-17s %8s %10s %12s %12s %12s %12s\n' list items frames before after "1-N before" "1-N after"
cli_cases=(
  "odd 17000" "shuffled 17000"
  "overlap 200" "overlap 400" "overlap 800" "overlap 1000" "overlap 3000"
  "x3 200" "x3 1000" "x3 3000"
  "mixed 200" "mixed 1000" "mixed 3000"
)
for c in "${cli_cases[@]}"; do
  read -r kind size <<< "$c"
  frames=$(frames_of "$kind" "$size")
  list=$("$after_bench" --list "$kind" "$size")
  before="-"
  before_reference="-"
  if [ -n "$before_pallix" ]; then
    before=$(seconds "$before_pallix" -n --frames "$list" cvt i o)
    before_reference=$(seconds "$before_pallix" -n --frames "1-$frames" cvt i o)
  fi
  after=$(seconds "$after_pallix" -n --frames "$list" cvt i o)
  after_reference=$(seconds "$after_pallix" -n --frames "1-$frames" cvt i o)
  printf '%-17s %8s %10s %12s %12s %12s %12s\n' "$kind $size" "$size" "$frames" "$before" "$after" \
    "$before_reference" "$after_reference"
done
