#!/usr/bin/env bash
# What --memfree costs: FRAMES frames of `true` with and without it, side by
# side, at -j 1 and -j JOBS, the runs taking turns within each round.
#
#   bench/memfree.sh [FRAMES] [ROUNDS] [JOBS]   (defaults: 10000 frames, 5 rounds, -j 8)
#
# --memfree 1k never holds a frame back here, so what differs is the
# reading of the memory available (at most ten times a second) and the
# decision before each start, and the process group each command gets so
# that --memfree could end it whole; a third run, with a --timeout that
# never comes, has those groups alone, to tell the two apart. Prints the
# median seconds of each and microseconds per frame, and the ratio to the
# plain run. BUILD_DIR picks the build (default build).
set -euo pipefail
frames=${1:-10000}
rounds=${2:-5}
jobs=${3:-8}
root=$(cd "$(dirname "$0")/.." && pwd)
pallix=${BUILD_DIR:-$root/build}/pallix
[ -x "$pallix" ] || { echo "bench: $pallix is missing; build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# seconds RUN...: the wall time of one run, in seconds.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf 'pallix --memfree: %s frames of true, median of %s rounds\n' "$frames" "$rounds"
printf '%-28s %10s %12s %8s\n' "run" "seconds" "us/frame" "ratio"
# The runs, by name, and their options.
names=(plain groups memfree)
declare -A options=([plain]="" [groups]="--timeout 100h" [memfree]="--memfree 1k")
for j in 1 "$jobs"; do
  for run in "${names[@]}"; do : > "$run"; done
  for ((r = 0; r < rounds; r++)); do
    # Each round starts with the next run.
    for ((k = 0; k < ${#names[@]}; k++)); do
      run=${names[(r + k) % ${#names[@]}]}
      # shellcheck disable=SC2086  # the options are words
      seconds "$pallix" -q -j "$j" ${options[$run]} true img out 1 "$frames" >> "$run"
    done
  done
  base=$(median < plain)
  for run in "${names[@]}"; do
    m=$(median < "$run")
    label="-j $j ${options[$run]}"
    printf '%-28s %10.3f %12.1f %8.3f\n' "$label" "$m" "$(echo "$m * 1000000 / $frames" | bc -l)" \
      "$(echo "$m / $base" | bc -l)"
  done
done
