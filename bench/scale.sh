#!/usr/bin/env bash
# How pallix's costs grow with the size of the work, each figure beside its
# reference, in one run:
#
#   bench/scale.sh [ROUNDS]        (default 3; the least time of the rounds)
#
# - the dry run: `pallix -n true img out 1 DRY_FRAMES` (default 10^7) into
#   /dev/null, against bench/dryfloor, a C stdio loop printing the same
#   lines; the two take turns, and both outputs must be the same bytes;
# - the job log: the peak RSS of `pallix -n --resume`, `pallix --report` and
#   `pallix --report --html` over generated logs of 10^3 and LOG_RECORDS
#   (default 10^6) records, and the bytes per record above the 10^3-record
#   baseline; their seconds against those of a log a tenth as long;
# - ordered output: OUT_FRAMES (200) commands each writing 1 MiB (`cat` of a
#   1 MiB file, run as written with --no-names) at -j 8 into a pipe, against
#   `cat` of the same files into the same pipe; both must give the same
#   bytes.
# Build first: cmake -S . -B build -DPALLIX_BENCH=ON && cmake --build build
# (BUILD_DIR picks the build).
set -euo pipefail
rounds=${1:-3}
dry_frames=${DRY_FRAMES:-10000000}
log_records=${LOG_RECORDS:-1000000}
out_frames=${OUT_FRAMES:-200}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
pallix=$build/pallix
dryfloor=$build/bench/dryfloor
maxrss=$build/bench/maxrss
for f in "$pallix" "$dryfloor" "$maxrss"; do
  [ -x "$f" ] || { echo "bench: $f is missing; build first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# seconds CMD...: the wall-clock seconds of CMD, its stdout to /dev/null.
seconds() {
  /usr/bin/time -f '%e' -o "$work/t" "$@" > /dev/null 2>> "$work/stderr" || true
  tail -n 1 "$work/t"
}
# least A B...: the least of the figures.
least() { printf '%s\n' "$@" | sort -g | head -n 1; }
row() { printf '| %-52s | %10s | %-24s | %10s | %7s | %7s |\n' "$@"; }
rule() { printf '|%s|%s|%s|%s|%s|%s|\n' "------------------------------------------------------" \
  "------------" "--------------------------" "------------" "---------" "---------"; }

echo "pallix at scale, least of $rounds rounds"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo
row "figure" "pallix" "reference" "reference" "ratio" "bound"
rule

# The dry run against the stdio floor.
"$pallix" -n true img out 1 100000 > "$work/a"
"$dryfloor" true img out 1 100000 > "$work/b"
cmp -s "$work/a" "$work/b" || echo "bench: the dry run's lines differ from the floor's" >&2
p=()
f=()
for ((r = 0; r < rounds; r++)); do
  p+=("$(seconds "$pallix" -n true img out 1 "$dry_frames")")
  f+=("$(seconds "$dryfloor" true img out 1 "$dry_frames")")
done
pd=$(least "${p[@]}")
fd=$(least "${f[@]}")
row "-n, $dry_frames frames, s" "$pd" "stdio loop" "$fd" "$(awk -v a="$pd" -v b="$fd" 'BEGIN{printf "%.2f", a / b}')" "2"

# The job log: generated logs of one record per frame, in frame order,
# eight at once, one frame in 997 failed, lines of about 130 bytes.
opts="--scene shots/sq010/sh0420/layout.usd --quality 90 --threads 4"
gen() {
  awk -v n="$1" -v opts="$opts" 'BEGIN {
    printf "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"
    for (f = 1; f <= n; f++)
      printf "%d\t:\t%.3f\t%10.3f\t0\t0\t%d\t0\trender %s img%03d out%03d\n", f,
        1800000000 + int((f - 1) / 8) * 1.4, 0.5 + (f % 10) * 0.1, f % 997 == 0 ? 3 : 0, opts, f, f
  }'
}
small=1000
tenth=$((log_records / 10))
for n in "$small" "$tenth" "$log_records"; do
  mkdir -p "$work/log$n"
  gen "$n" > "$work/log$n/jobs.log"
done
# peak N ARGS...: the least peak RSS (KiB) and seconds of pallix ARGS over
# the log of N records.
peak() {
  local n=$1 best_k="" best_s=""
  shift
  for ((r = 0; r < rounds; r++)); do
    (cd "$work/log$n" && /usr/bin/time -f '%e' -o "$work/t" "$maxrss" "$pallix" "$@" \
      --joblog jobs.log "render $opts" img out 1 "$n" > "$work/k" 2>> "$work/stderr" || true)
    best_k=$(least $best_k "$(tail -n 1 "$work/k")")
    best_s=$(least $best_s "$(tail -n 1 "$work/t")")
  done
  echo "$best_k $best_s"
}
for what in "-n --resume:40" "--report:60" "--report --html page.html:60"; do
  args=${what%:*}
  bound=${what##*:}
  # shellcheck disable=SC2086  # the words of the options
  read -r small_k small_s < <(peak "$small" $args)
  # shellcheck disable=SC2086
  read -r big_k big_s < <(peak "$log_records" $args)
  # shellcheck disable=SC2086
  read -r _ tenth_s < <(peak "$tenth" $args)
  per=$(awk -v a="$big_k" -v b="$small_k" -v n="$log_records" -v m="$small" \
    'BEGIN{printf "%.1f", (a - b) * 1024 / (n - m)}')
  row "$args, $log_records records, peak KiB" "$big_k" "$small records" "$small_k" "-" "-"
  row "  bytes per record above it" "$per" "" "" "-" "$bound"
  row "  seconds (linear: 10 times those of a tenth)" "$big_s" "$tenth records, s" "$tenth_s" \
    "$(awk -v a="$big_s" -v b="$tenth_s" 'BEGIN{printf "%.1f", (b > 0 ? a / b : 0)}')" "10"
done

# Ordered output at -j 8 against cat of the same bytes, each into a pipe.
mkdir -p "$work/out"
head -c 1048576 /dev/urandom > "$work/out/data"
files=()
for ((k = 1; k <= out_frames; k++)); do files+=("$work/out/data"); done
run_pallix_out() { "$pallix" -q -j 8 --no-names "cat $work/out/data" img out 1 "$out_frames" | cat > /dev/null; }
run_cat_out() { cat "${files[@]}" | cat > /dev/null; }
"$pallix" -q -j 8 --no-names "cat $work/out/data" img out 1 "$out_frames" | cksum > "$work/a"
cat "${files[@]}" | cksum > "$work/b"
cmp -s "$work/a" "$work/b" || echo "bench: pallix -j 8's output differs from cat's" >&2
p=()
f=()
for ((r = 0; r < rounds; r++)); do
  p+=("$(seconds bash -c "$(declare -f run_pallix_out); pallix=$pallix work=$work out_frames=$out_frames run_pallix_out")")
  f+=("$(seconds bash -c "files=(${files[*]}); $(declare -f run_cat_out); run_cat_out")")
done
po=$(least "${p[@]}")
fo=$(least "${f[@]}")
row "-j 8, $out_frames x 1 MiB into a pipe, s" "$po" "cat, same bytes" "$fo" \
  "$(awk -v a="$po" -v b="$fo" 'BEGIN{printf "%.2f", (b > 0 ? a / b : 0)}')" "1.3"
if [ -s "$work/stderr" ]; then
  echo
  echo "stderr of the runs:"
  sort "$work/stderr" | uniq -c | head -n 5
fi
