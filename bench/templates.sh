#!/usr/bin/env bash
# Names by templates against names by prefixes, side by side in one run:
# the seconds and the peak RSS of a dry run over 10^4, 10^5 and 10^6
# frames (and of one that looks at each frame's output, --skip-existing),
# the same frames named three ways:
#
#   prefixes   -w 4 --in-suffix .png --out-suffix .jpg cvt frames/img small/img
#   templates  --in frames/img####.png --out small/img%04d.jpg cvt
#   output     --out render/shot_####.exr render   (the output name alone)
#
#   bench/templates.sh            (BUILD_DIR: the build, build/ by default)
#
# Both forms must print the same lines but for the output alone, which has
# one name fewer; a difference is named on stderr. The memory must stay
# flat: it may not grow with the frames.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
pallix=$build/pallix
maxrss=$build/bench/maxrss
for f in "$pallix" "$maxrss"; do
  [ -x "$f" ] || { echo "bench: $f is missing; build first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir frames small render

# run LABEL ARGS...: "seconds KiB" of `pallix ARGS...`, its output kept.
run() {
  local label=$1 start end kib
  shift
  start=$(date +%s.%N)
  kib=$("$maxrss" sh -c '"$0" "$@" > "'"$work/$label"'.out"' "$pallix" "$@")
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v k="$kib" 'BEGIN { printf "%8.3f %8d", b - a, k }'
}

printf '%-18s %9s | %17s | %17s | %17s\n' "" frames "prefixes s  KiB" "templates s  KiB" \
  "output s  KiB"
for n in 10000 100000 1000000; do
  for mode in dry skip; do
    extra=(-n)
    [ "$mode" = skip ] && extra=(-n --skip-existing)
    # Once each before the times are taken, so that every form finds the
    # names it looks at as the system has them cached.
    run prefixes "${extra[@]}" -w 4 --in-suffix .png --out-suffix .jpg cvt frames/img small/img 1 "$n" > /dev/null
    run output "${extra[@]}" --out 'render/shot_####.exr' render 1 "$n" > /dev/null
    p=$(run prefixes "${extra[@]}" -w 4 --in-suffix .png --out-suffix .jpg cvt frames/img small/img 1 "$n")
    t=$(run templates "${extra[@]}" --in 'frames/img####.png' --out 'small/img%04d.jpg' cvt 1 "$n")
    o=$(run output "${extra[@]}" --out 'render/shot_####.exr' render 1 "$n")
    cmp -s prefixes.out templates.out || echo "bench: the prefixes and the templates differ ($mode, $n)" >&2
    [ "$(wc -l < output.out)" -eq "$n" ] || echo "bench: the output alone is not $n lines" >&2
    printf '%-18s %9d | %17s | %17s | %17s\n' "${extra[*]}" "$n" "$p" "$t" "$o"
  done
done
