#!/usr/bin/env bash
# What fingerprinting outputs and checking frames cost, side by side in one
# run:
#
#   bench/checks.sh [FRAMES] [CHECK_FRAMES] [ROUNDS]     (defaults: 30, 400, 5)
#
# First FRAMES frames whose command copies a 20 MB file of random bytes
# (made once from /dev/urandom; SIZE_MB changes it) to the frame's output,
# `cp in/imgNNN out/imgNNN`, one at a time and 4 at once: pallix, pallix
# --joblog (each output hashed into FILE.outputs), pallix --joblog
# --min-size 1M, and as floors bash loops doing the same cp's (at 4 at
# once, four loops, each taking every fourth frame), alone, with
# `xxhsum -H2` (XXH3-128, the hash pallix writes; Debian package xxhash,
# its rows left out with a note when it is missing) and with `sha256sum`
# of each output after its cp. Prints the median milliseconds per frame,
# the ratio to plain pallix at the same N, and the hashing throughput the
# difference implies: the output's megabytes over the milliseconds a frame
# took more than plain pallix (for the floors: than the bare loop).
#
# Then CHECK_FRAMES frames of `true` whose outputs exist: pallix, pallix
# --check true and pallix --check 'f() { test -s "$2"; }; f' (a check is
# given the two names, as the command is), at -j 1 and -j 4; the median
# microseconds per frame, the ratio to plain pallix and the microseconds
# the check adds. Last, `pallix --report` and `pallix --report --verify`
# over the job log of one --joblog run of the first batch, whose outputs
# are still as recorded (and in the page cache): the median seconds, and
# the megabytes hashed over the seconds --verify adds.
#
# The drivers take turns within each round, each round starting with the
# next driver. The hash recorded for the first output must be xxhsum -H2's,
# and a report must exit 0; otherwise it says so on stderr. Every file is made under a temporary directory (TMPDIR),
# removed at the end. BUILD_DIR picks the build. Build first:
# cmake -S . -B build -DPALLIX_BENCH=ON && cmake --build build
# shellcheck disable=SC2016  # the $2 in single quotes is for the check's sh
set -euo pipefail
frames=${1:-30}
check_frames=${2:-400}
rounds=${3:-5}
size_mb=${SIZE_MB:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
pallix=$build/pallix
[ -x "$pallix" ] || { echo "bench: $pallix is missing; build first" >&2; exit 1; }
help=$("$pallix" --help)   # whole, before grep -q: a pipe it left early would fail under pipefail
for option in --joblog --check --min-size --verify; do
  grep -q -- "$option" <<< "$help" || { echo "bench: this pallix has no $option" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'cd / && rm -rf "$work"' EXIT
cd "$work"
jobs_list=(1 4)
bytes=$((size_mb * 1000000))

now_ns() { date +%s%N; }
prepare() { rm -f out/* jobs.log jobs.log.outputs; }
# median NAME FILE: the median of NAME's figures in FILE.
median() { grep "^$1 " "$2" | awk '{print $2}' | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# turns TIMES DRIVER...: ROUNDS rounds of every DRIVER at every N of
# jobs_list, each round starting with the next driver; appends "DRIVER@N
# NANOSECONDS" to TIMES. Before each, the outputs and job log of the
# last are removed, untimed.
turns() {
  local times=$1 r k d t0 t1
  shift
  local drivers=("$@")
  for ((r = 0; r < rounds; r++)); do
    for n in "${jobs_list[@]}"; do
      for ((k = 0; k < ${#drivers[@]}; k++)); do
        d=${drivers[$(( (r + k) % ${#drivers[@]} ))]}
        prepare
        t0=$(now_ns)
        "run_$d" > /dev/null
        t1=$(now_ns)
        echo "$d@$n $((t1 - t0))" >> "$times"
      done
    done
  done
}

# Part 1: fingerprints of 20 MB outputs.
head -c "$bytes" /dev/urandom > source.bin
mkdir in out
for ((f = 1; f <= frames; f++)); do ln -s ../source.bin "$(printf 'in/img%03d' "$f")"; done
has_xxhsum=0
command -v xxhsum > /dev/null 2>&1 && xxhsum -H2 source.bin > /dev/null 2>&1 && has_xxhsum=1

n=1   # the N the run_* drivers use
run_plain() { "$pallix" -j "$n" cp in/img out/img 1 "$frames"; }
run_joblog() { "$pallix" -j "$n" --joblog jobs.log cp in/img out/img 1 "$frames"; }
run_minsize() { "$pallix" -j "$n" --joblog jobs.log --min-size 1M cp in/img out/img 1 "$frames"; }
# loops [HASHER...]: N bash loops, loop w taking frames w, w + N, ...: cp,
# then HASHER on the output, when given.
loops() {
  local w f o pids=()
  for ((w = 1; w <= n; w++)); do
    (
      for ((f = w; f <= frames; f += n)); do
        printf -v o 'out/img%03d' "$f"
        cp "in/${o#out/}" "$o"
        if (($# > 0)); then "$@" "$o" > /dev/null; fi
      done
    ) &
    pids+=($!)
  done
  for w in "${pids[@]}"; do wait "$w"; done
}
run_loop() { loops; }
run_loop_xxh() { loops xxhsum -q -H2; }   # -q: no progress line on a terminal
run_loop_sha() { loops sha256sum; }

drivers=(plain joblog minsize loop)
declare -A labels=([plain]="pallix" [joblog]="pallix --joblog" [minsize]="pallix --joblog --min-size 1M"
                   [loop]="bash loop: cp" [loop_xxh]="bash loop: cp, xxhsum -H2" [loop_sha]="bash loop: cp, sha256sum")
((has_xxhsum)) && drivers+=(loop_xxh)
drivers+=(loop_sha)
turns "$work/times" "${drivers[@]}"

echo "output fingerprints: $frames frames of 'cp' of a $size_mb MB file, median of $rounds rounds"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); files on $(df --output=fstype . | tail -1)"
((has_xxhsum)) || echo "(xxhsum is not installed, Debian package xxhash: its rows are left out)"
echo
printf '| %-32s | %2s | %12s | %15s | %14s |\n' "driver" "N" "ms per frame" "ratio to pallix" "implied MB/s"
printf '|%s|%s|%s|%s|%s|\n' "----------------------------------" "----" "--------------" "-----------------" "----------------"
for n in "${jobs_list[@]}"; do
  plain=$(median "plain@$n" "$work/times")
  loop=$(median "loop@$n" "$work/times")
  for d in "${drivers[@]}"; do
    ns=$(median "$d@$n" "$work/times")
    case $d in
      plain | loop) base=- ;;
      loop_*) base=$loop ;;
      *) base=$plain ;;
    esac
    awk -v label="${labels[$d]}" -v n="$n" -v ns="$ns" -v plain="$plain" -v base="$base" \
        -v frames="$frames" -v mb="$size_mb" 'BEGIN {
      extra = (ns - base) / frames / 1e6   # milliseconds a frame more than its base
      rate = (base == "-" || extra <= 0) ? "-" : sprintf("%.0f", mb * 1000 / extra)
      printf "| %-32s | %2d | %12.2f | %15.3f | %14s |\n", label, n, ns / frames / 1e6, ns / plain, rate
    }'
  done
done

# Part 3's batch: one --joblog run, its outputs left as recorded.
prepare
"$pallix" -j 4 --joblog jobs.log cp in/img out/img 1 "$frames" > /dev/null
if ((has_xxhsum)); then
  recorded=$(awk -F '\t' '$1 == 1 { print $5 }' jobs.log.outputs)
  [ "$recorded" = "$(xxhsum -q -H2 out/img001 | cut -d ' ' -f 1)" ] ||
    echo "bench: the hash recorded for out/img001 ($recorded) is not xxhsum -H2's" >&2
fi
for ((r = 0; r < rounds; r++)); do
  for mode in report verify; do
    set -- --report
    [ "$mode" = verify ] && set -- --report --verify
    t0=$(now_ns)
    status=0
    "$pallix" "$@" --joblog jobs.log cp in/img out/img 1 "$frames" > "$work/report.txt" 2>&1 || status=$?
    t1=$(now_ns)
    ((status == 0)) || { echo "bench: pallix $* exited $status:" >&2; cat "$work/report.txt" >&2; }
    echo "$mode $((t1 - t0))" >> "$work/rtimes"
  done
done

# Part 2: checks of `true`, whose outputs exist and are not empty.
mkdir checked
for ((f = 1; f <= check_frames; f++)); do echo x > "$(printf 'checked/img%03d' "$f")"; done
run_c_plain() { "$pallix" -j "$n" true img checked/img 1 "$check_frames"; }
run_c_true() { "$pallix" -j "$n" --check true true img checked/img 1 "$check_frames"; }
run_c_test() { "$pallix" -j "$n" --check 'f() { test -s "$2"; }; f' true img checked/img 1 "$check_frames"; }
cdrivers=(c_plain c_true c_test)
labels+=([c_plain]="pallix" [c_true]="pallix --check true" [c_test]="pallix --check 'f() { test -s \"\$2\"; }; f'")
turns "$work/ctimes" "${cdrivers[@]}"

echo
echo "checks: $check_frames frames of 'true', median of $rounds rounds"
echo
printf '| %-42s | %2s | %12s | %15s | %18s |\n' "driver" "N" "us per frame" "ratio to pallix" "check us per frame"
printf '|%s|%s|%s|%s|%s|\n' "--------------------------------------------" "----" "--------------" "-----------------" "--------------------"
for n in "${jobs_list[@]}"; do
  plain=$(median "c_plain@$n" "$work/ctimes")
  for d in "${cdrivers[@]}"; do
    ns=$(median "$d@$n" "$work/ctimes")
    awk -v label="${labels[$d]}" -v n="$n" -v ns="$ns" -v plain="$plain" -v frames="$check_frames" \
        -v base="$([ "$d" = c_plain ] && echo - || echo "$plain")" 'BEGIN {
      extra = base == "-" ? "-" : sprintf("%.1f", (ns - base) / frames / 1000)
      printf "| %-42s | %2d | %12.1f | %15.3f | %18s |\n", label, n, ns / frames / 1000, ns / plain, extra
    }'
  done
done

echo
echo "--report over the job log of one 'pallix -j 4 --joblog' run of the first batch ($frames outputs, $((frames * size_mb)) MB), median of $rounds rounds"
echo
printf '| %-32s | %9s | %12s |\n' "command" "seconds" "implied MB/s"
printf '|%s|%s|%s|\n' "----------------------------------" "-----------" "--------------"
report=$(median report "$work/rtimes")
verify=$(median verify "$work/rtimes")
awk -v report="$report" -v verify="$verify" -v mb="$((frames * size_mb))" 'BEGIN {
  printf "| %-32s | %9.3f | %12s |\n", "pallix --report", report / 1e9, "-"
  rate = verify > report ? sprintf("%.0f", mb / ((verify - report) / 1e9)) : "-"
  printf "| %-32s | %9.3f | %12s |\n", "pallix --report --verify", verify / 1e9, rate
}'
