#!/usr/bin/env bash
# The memory and time --report takes, before and after: the peak RSS and
# the seconds of `pallix --report`, of `pallix --report --html` and of
# `pallix --report --json` over generated job logs, for a pallix built from
# an earlier revision and for this tree's build, in one run, side by side
# (a revision without --json shows "-" for it).
#
#   bench/report_memory.sh [BEFORE] [AFTER]
#
# BEFORE is a revision (default: main), built in a temporary worktree that
# is removed afterwards; AFTER is a build directory (default: build, or
# BUILD_DIR). RECORDS (default "100000 1000000") gives the sizes; LOGS the
# kinds of log (default: all of them):
#   one       every frame of the set once, in one log, lines of ~130 bytes
#   parts     the same records in the logs of three parts, a third each
#   twice     every frame recorded twice (failed, then done by a resume)
#   outside   the same records, but a set of 1000 frames: nearly all of
#             them of frames outside the set (they count for the timeline)
#   outside4x the same with command lines four times as long: the memory
#             must not follow the log's bytes
#   names     one log reached under two names (a part's log that is a
#             link to it): read twice before, once after
# Bytes per record: the peak RSS less that of a report of an empty log,
# over the records. Both builds must print the same report and page (but
# for `names`), and the document must be one that Python's json reads,
# with a record per frame that has one; a difference is named on stderr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before_rev=${1:-main}
after_build=$(cd "${2:-${BUILD_DIR:-$root/build}}" && pwd)
records_list=${RECORDS:-100000 1000000}
logs_list=${LOGS:-one parts twice outside outside4x names}
after=$after_build/pallix
[ -x "$after" ] || { echo "bench: $after is missing; build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
tree=$work/before
cleanup() {
  git -C "$root" worktree remove --force "$tree" > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "building $before_rev ($(git -C "$root" rev-parse --short "$before_rev")) in a temporary worktree" >&2
git -C "$root" worktree add --detach -q "$tree" "$before_rev"
cmake -S "$tree" -B "$tree/build" -DBUILD_TESTING=OFF -DPALLIX_BENCH=OFF > "$work/cmake.log"
cmake --build "$tree/build" -j "$(nproc)" --target pallix > "$work/build.log"
before=$tree/build/pallix

opts="--scene shots/sq010/sh0420/layout.usd --quality 90 --threads 4"

# gen FIRST LAST REPEAT WIDE > LOG: the records of frames FIRST..LAST, each
# REPEAT times (all but the last time failed), eight at once, of the
# command `render OPTS imgNNN outNNN` (with WIDE, OPTS four times over).
gen() {
  awk -v first="$1" -v last="$2" -v repeat="$3" -v wide="$4" -v opts="$opts" 'BEGIN {
    printf "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"
    if (wide) opts = opts " " opts " " opts " " opts
    for (r = 1; r <= repeat; r++) {
      for (f = first; f <= last; f++) {
        exitval = r < repeat ? 1 : (f % 997 == 0 ? 3 : 0)
        printf "%d\t:\t%.3f\t%10.3f\t0\t0\t%d\t0\trender %s img%03d out%03d\n", f,
          1800000000 + int((f - first) / 8) * 1.4 + (r - 1) * 1e6, 0.5 + (f % 10) * 0.1,
          exitval, opts, f, f
      }
    }
  }'
}

# peak DIR OUT ARGS...: runs ARGS in DIR, its stdout to OUT; prints its
# peak RSS in KiB and its seconds.
peak() {
  local dir=$1 out=$2
  shift 2
  (cd "$dir" && /usr/bin/time -f '%M %e' -o "$work/time" "$@" > "$out" 2>> "$work/stderr" || true)
  tail -n 1 "$work/time"
}

row() {
  local kind=$1 n=$2 dir=$3
  shift 3
  local b a bh ah
  read -r b bs < <(peak "$dir" "$work/out.before" "$before" --report "$@")
  read -r a as < <(peak "$dir" "$work/out.after" "$after" --report "$@")
  read -r bh bhs < <(peak "$dir" /dev/null "$before" --report --html "$work/page.before" "$@")
  read -r ah ahs < <(peak "$dir" /dev/null "$after" --report --html "$work/page.after" "$@")
  local bj bjs aj ajs
  read -r bj bjs < <(peak "$dir" "$work/json.before" "$before" --report --json "$@")
  read -r aj ajs < <(peak "$dir" "$work/json.after" "$after" --report --json "$@")
  [ -s "$work/json.before" ] || { bj=-; bjs=-; }
  python3 -c 'import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
assert len(d["records"]) == d["done"] + d["failed"] + d["by_another_command"]' \
    "$work/json.after" || echo "bench: the document for $kind, $n records, is not as it should be" >&2
  if [ "$kind" != names ] &&
     ! { cmp -s "$work/out.before" "$work/out.after" && cmp -s "$work/page.before" "$work/page.after"; }; then
    echo "bench: the reports differ for $kind, $n records" >&2
  fi
  local bytes
  bytes=$(du -cb "$dir"/jobs.log* | tail -1 | cut -f1)
  awk -v kind="$kind" -v n="$n" -v bytes="$bytes" -v base="$base" \
      -v b="$b" -v a="$a" -v bh="$bh" -v ah="$ah" -v bs="$bs" -v as="$as" -v bhs="$bhs" -v ahs="$ahs" \
      -v bj="$bj" -v aj="$aj" -v bjs="$bjs" -v ajs="$ajs" '
    function per(k) { return (k - base) * 1024 / n }
    function mib(k) { return k == "-" ? "      -" : sprintf("%7.1f", k / 1024) }
    function rec(k) { return k == "-" ? "    -" : sprintf("%5.0f", per(k)) }
    function sec(k) { return k == "-" ? "    -" : sprintf("%5.2f", k) }
    BEGIN {
      printf "| %-9s | %9d | %6.0f | %7.1f | %7.1f | %5.0f | %5.0f | %7.1f | %7.1f | %5.0f | %5.0f | %5.2f | %5.2f | %5.2f | %5.2f | %s | %s | %s | %s | %s | %s |\n",
        kind, n, bytes / 1e6, b / 1024, a / 1024, per(b), per(a), bh / 1024, ah / 1024,
        per(bh), per(ah), bs, as, bhs, ahs, mib(bj), mib(aj), rec(bj), rec(aj), sec(bjs), sec(ajs)
    }'
}

empty=$work/empty
mkdir -p "$empty"
printf 'Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n' > "$empty/jobs.log"
read -r base _ < <(peak "$empty" /dev/null "$after" --report --joblog jobs.log render img out 1 1)

echo "--report, before ($before_rev) and after ($after_build), on $(nproc) cores"
echo "peak RSS in MiB, bytes per record above the RSS of an empty log's report ($base KiB), seconds"
echo
printf '| %-9s | %9s | %6s | %7s | %7s | %5s | %5s | %7s | %7s | %5s | %5s | %5s | %5s | %5s | %5s | %7s | %7s | %5s | %5s | %5s | %5s |\n' \
  "log" "records" "MB" "text" "text" "B/rec" "B/rec" "html" "html" "B/rec" "B/rec" "s" "s" "html" "html" \
  "json" "json" "B/rec" "B/rec" "json" "json"
printf '| %-9s | %9s | %6s | %7s | %7s | %5s | %5s | %7s | %7s | %5s | %5s | %5s | %5s | %5s | %5s | %7s | %7s | %5s | %5s | %5s | %5s |\n' \
  "" "" "" "before" "after" "bef." "aft." "before" "after" "bef." "aft." "bef." "aft." "s bef" "s aft" \
  "before" "after" "bef." "aft." "s bef" "s aft"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "-----------" "-----------" "--------" \
  "---------" "---------" "-------" "-------" "---------" "---------" "-------" "-------" \
  "-------" "-------" "-------" "-------" "---------" "---------" "-------" "-------" "-------" "-------"
for n in $records_list; do
  for kind in $logs_list; do
    d=$work/$kind-$n
    mkdir -p "$d"
    command="render $opts"
    frames=$n
    case $kind in
      one) gen 1 "$n" 1 0 > "$d/jobs.log" ;;
      parts)
        third=$((n / 3))
        gen 1 "$third" 1 0 > "$d/jobs.log.0-of-3"
        gen $((third + 1)) $((2 * third)) 1 0 > "$d/jobs.log.1-of-3"
        gen $((2 * third + 1)) "$n" 1 0 > "$d/jobs.log.2-of-3" ;;
      twice) gen 1 $((n / 2)) 2 0 > "$d/jobs.log"; frames=$((n / 2)) ;;
      outside) gen 1 "$n" 1 0 > "$d/jobs.log"; frames=1000 ;;
      outside4x) gen 1 "$n" 1 1 > "$d/jobs.log"; frames=1000; command="render $opts $opts $opts $opts" ;;
      names) gen 1 "$n" 1 0 > "$d/jobs.log"; ln -s jobs.log "$d/jobs.log.0-of-1" ;;
      *) echo "bench: no log kind $kind" >&2; exit 2 ;;
    esac
    row "$kind" "$n" "$d" --joblog jobs.log "$command" img out 1 "$frames"
    rm -rf "$d"
  done
done
