#!/usr/bin/env bash
# Frame sets on long lists, each beside its reference, one range 1-N of as
# many frames, in one run:
#
#   bench/frameset.sh [COMMIT] [LIMIT]     (defaults: none, 120 seconds)
#
# First the frame set alone (bench/frameset_bench, best of five): reading
# the list (with all that is worked out from it), then counting and walking
# its frames, for 10^6 single frames ascending (odd numbers), shuffled and
# drawn at random (repeats and all), 10^6 ranges 10i-(10i+200000) that
# overlap the ones before them, 10^5 of those of step 3 and of steps 1, 2
# and 3 in turn with every other one written downwards, and interleaves and
# what a step leaves of 1-1000000; the longest single call of the walk is
# what a stop may wait for. Then pallix itself: `pallix -n --frames @FILE
# cvt i o > /dev/null` over files of 10^6 items (10^5 of mixed steps)
# against `--frames 1-N`,
# seconds (the least of three runs) and maximum RSS (bench/maxrss), and how long after a SIGTERM the
# dry run of the largest one ends.
#
# COMMIT, when given, is built in a temporary worktree (removed at the end):
# its frameset.cc with this bench/frameset_bench.cc, which uses only the
# set's public interface; its column gives the set's read, count and walk
# of each list in all. A run past LIMIT seconds is stopped and shown as
# "> LIMIT". BUILD_DIR picks this build (build/ by default; configure it
# Release, as users build it, with -DPALLIX_BENCH=ON).
set -euo pipefail
commit=${1:-}
limit=${2:-120}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bench=$build/bench/frameset_bench
pallix=$build/pallix
maxrss=$build/bench/maxrss
for f in "$bench" "$pallix" "$maxrss"; do
  [ -x "$f" ] || { echo "bench: $f is missing; build first (-DPALLIX_BENCH=ON)" >&2; exit 1; }
done
work=$(mktemp -d)
cleanup() {
  if [ -d "$work/before" ]; then git -C "$root" worktree remove --force "$work/before" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

before_bench=
if [ -n "$commit" ]; then
  echo "building $commit in a temporary worktree..." >&2
  git -C "$root" worktree add --quiet --detach "$work/before" "$commit"
  g++ -std=c++17 -O3 -DNDEBUG -I"$work/before/src/core" "$root/bench/frameset_bench.cc" \
    "$work/before/src/core/frameset.cc" -o "$work/frameset_bench_before"
  before_bench=$work/frameset_bench_before
fi

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo
echo "The frame set alone, seconds (best of 5); ratio: the list's over the reference's"
echo "(1-N of as many frames); longest: the longest single call of the walk"
printf '%-18s %8s %9s %7s | %8s %8s %6s | %8s %8s %6s | %9s %8s\n' list items frames read \
  walk "1-N" ratio all "1-N" ratio longest before
cases=(
  "odd 1000000" "shuffled 1000000" "random 1000000"
  "overlap 1000000" "x3 100000" "mixed 100000"
  "interleave 4" "interleave 16" "interleave 32" "leave 4" "leave 100" "leave 1000"
)
# The field of a frameset_bench line: `step` list reference ratio.
field() { awk -v s="$2" -v f="$3" '$1 == s { print $f }' <<< "$1"; }
for c in "${cases[@]}"; do
  read -r kind size <<< "$c"
  out=$(timeout "$limit" "$bench" "$kind" "$size") || { printf '%-18s %s\n' "$c" "> $limit or failed"; continue; }
  before="-"
  if [ -n "$before_bench" ]; then
    before=$(timeout "$limit" "$before_bench" "$kind" "$size" | awk '$1 == "all" { print $2 }') ||
      before="> $limit"
  fi
  printf '%-18s %8s %9s %7s | %8s %8s %6s | %8s %8s %6s | %9s %8s\n' "$c" \
    "$(field "$out" items 2)" "$(field "$out" items 4)" "$(field "$out" read 2)" \
    "$(field "$out" count+walk 2)" "$(field "$out" count+walk 3)" "$(field "$out" count+walk 4)" \
    "$(field "$out" all 2)" "$(field "$out" all 3)" "$(field "$out" all 4)" \
    "$(field "$out" longest-next 2)" "$before"
done

# The seconds a command takes (stdout to /dev/null), or "> LIMIT".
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
# least A B: the smaller figure, either of them when the other is empty
# or not a number ("> LIMIT", "failed").
least() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || a + 0 != a) print b; else if (b == "" || b + 0 != b) print a; else print (a + 0 < b + 0 ? a : b) }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a + 0 == a) printf "%.2f", a / b; else print "-" }'; }

echo
echo "pallix -n --frames @FILE cvt i o > /dev/null, FILE of 10^6 items (mixed: 10^5), one a line,"
echo "against --frames 1-N of as many frames: seconds (least of 3) and maximum RSS (KiB)"
printf '%-18s %9s %9s %9s %6s | %9s %9s\n' list "file MB" seconds "1-N" ratio RSS "1-N RSS"
for c in "odd 1000000" "shuffled 1000000" "random 1000000" "overlap 1000000" "mixed 100000"; do
  read -r kind size <<< "$c"
  file=$work/$kind.txt
  "$bench" --list "$kind" "$size" | tr ',' '\n' > "$file"
  frames=$("$pallix" -n --frames @"$file" true i o | wc -l)
  # The least of three runs each, taking turns.
  listed=
  reference=
  for _ in 1 2 3; do
    listed=$(least "$listed" "$(seconds "$pallix" -n --frames @"$file" cvt i o)")
    reference=$(least "$reference" "$(seconds "$pallix" -n --frames "1-$frames" cvt i o)")
  done
  rss=$("$maxrss" "$pallix" -n --frames @"$file" cvt i o)
  rss_reference=$("$maxrss" "$pallix" -n --frames "1-$frames" cvt i o)
  printf '%-18s %9s %9s %9s %6s | %9s %9s\n' "$c" \
    "$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1e6 }')" \
    "$listed" "$reference" "$(ratio "$listed" "$reference")" "$rss" "$rss_reference"
done

# A stop: SIGTERM one second into the dry run of the overlapping ranges.
"$pallix" -n --frames @"$work/overlap.txt" cvt i o > /dev/null &
pid=$!
sleep 1
sent=$(date +%s.%N)
kill -TERM "$pid" 2> /dev/null || true
wait "$pid" 2> /dev/null || true
ended=$(date +%s.%N)
echo
awk -v a="$sent" -v b="$ended" \
  'BEGIN { printf "SIGTERM 1 s into the dry run of overlap 1000000 from @FILE: ended %.3f s later\n", b - a }'
