#!/usr/bin/env bash
# Per-frame overhead of pallix, against the floor and the usual peers.
#
#   bench/run.sh [FRAMES] [ROUNDS]      (defaults: 2000 frames, 5 rounds)
#
# Every driver runs FRAMES frames of the trivial command `true` through
# /bin/sh, writing the two announcements per frame to /dev/null; the drivers
# take turns within each round, each round starting with the next driver. Prints the median microseconds per frame and
# the ratio to the floor, then pallix's maximum RSS for 10^3 and 10^5 frames
# (RSS_FRAMES overrides). Build first: cmake -S . -B build && cmake --build build
set -euo pipefail
frames=${1:-2000}
rounds=${2:-5}
rss_frames=${RSS_FRAMES:-1000 100000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
pallix=$build/pallix
floor=$build/bench/floor
maxrss=$build/bench/maxrss
for f in "$pallix" "$floor" "$maxrss"; do
  [ -x "$f" ] || { echo "bench: $f is missing; build first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seq -f '%03g' 1 "$frames" > "$work/frames"

announce='printf "\n  Input file  = %s\n\n File to be written = %s \n" "img$1" "out$1"'
run_pallix() { "$pallix" true img out 1 "$frames"; }
run_floor() { "$floor" true img out 1 "$frames"; }
run_bash() {
  bash -c 'for ((f = 1; f <= $1; f++)); do
      printf -v i "img%03d" "$f"; printf -v o "out%03d" "$f"
      printf "\n  Input file  = %s\n\n File to be written = %s \n" "$i" "$o"
      sh -c "true \"\$1\" \"\$2\"" sh "$i" "$o"
    done' bash "$frames"
}
run_xargs() { xargs -I{} sh -c "$announce"'; true "img$1" "out$1"' sh {} < "$work/frames"; }
run_parallel() {
  parallel -j1 'printf "\n  Input file  = %s\n\n File to be written = %s \n" img{} out{}; true img{} out{}' \
    :::: "$work/frames"
}

drivers=(pallix floor bash xargs)
labels=([0]="pallix" [1]="floor (posix_spawn of sh -c)" [2]="bash loop (printf -v, sh -c)"
        [3]="xargs -I{} sh -c")
if command -v parallel >/dev/null 2>&1; then
  drivers+=(parallel)
  labels+=([4]="GNU parallel -j1")
fi

now_ns() { date +%s%N; }
for ((r = 0; r < rounds; r++)); do
  # Each round starts with another driver, so none always follows the same one.
  for ((k = 0; k < ${#drivers[@]}; k++)); do
    d=${drivers[$(( (r + k) % ${#drivers[@]} ))]}
    t0=$(now_ns)
    "run_$d" > /dev/null
    t1=$(now_ns)
    echo "$d $(( (t1 - t0) / frames ))" >> "$work/times"   # nanoseconds per frame
  done
done

median() { grep "^$1 " "$work/times" | awk '{print $2}' | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
floor_ns=$(median floor)

echo "pallix overhead benchmark: $frames frames of 'true', median of $rounds rounds"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo
printf '| %-30s | %12s | %14s |\n' "driver" "us per frame" "ratio to floor"
printf '|%s|%s|%s|\n' "--------------------------------" "--------------" "----------------"
for i in "${!drivers[@]}"; do
  ns=$(median "${drivers[$i]}")
  awk -v label="${labels[$i]}" -v ns="$ns" -v floor="$floor_ns" \
    'BEGIN { printf "| %-30s | %12.1f | %14.3f |\n", label, ns / 1000, ns / floor }'
done
echo
for n in $rss_frames; do
  printf 'pallix maximum RSS for %s frames: %s KiB\n' "$n" "$("$maxrss" "$pallix" true img out 1 "$n")"
done
