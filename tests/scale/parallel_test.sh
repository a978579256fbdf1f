#!/usr/bin/env bash
# The GNU parallel recipe over real frame files: sub-ranges side by side,
# a job log, a failed sub-range that fails the run, and a rerun of only
# what failed.
#   tests/scale/parallel_test.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH=$build:$PATH
fail() { echo "parallel test: $*" >&2; exit 1; }

for f in $(seq -f '%03g' 1 40); do echo "frame $f of the sequence" > "in$f"; done
upcase='sh -c '\''tr a-z A-Z < "$1" > "$2"'\'' sh'
check_outputs() {
  for f in $(seq -f '%03g' 1 40); do
    [ "$(cat "out$f" 2>/dev/null)" = "FRAME $f OF THE SEQUENCE" ] || fail "out$f is missing or wrong"
  done
}

echo "== 4 sub-ranges of 10 frames, 4 at a time"
# The recipe of the README.
seq 1 10 40 | parallel -q --jobs 4 --halt never --joblog jobs.log pallix "$upcase" in out {} '{= $_ += 9 =}' \
  > run.out
check_outputs
[ "$(grep -c 'Input file  = in' run.out)" = 40 ] || fail "not 40 frames announced"
[ "$(awk 'NR > 1 && $7 != 0' jobs.log | wc -l)" = 0 ] || fail "a job failed"

echo "== a failed frame fails its sub-range and the run"
rm -f out* jobs.log
mv in017 in017.away
status=0
seq 1 10 40 | parallel -q --jobs 4 --halt never --joblog jobs.log pallix "$upcase" in out {} '{= $_ += 9 =}' \
  > run.out 2> run.err || status=$?
[ "$status" = 1 ] || fail "parallel exited $status, not 1 (one failed job)"
failed=$(awk 'NR > 1 && $7 != 0 {print $NF}' jobs.log)
[ "$failed" = 20 ] || fail "failed jobs: $failed"
grep -q 'pallix: frame 17: command exited with status' run.err || fail "frame 17 not reported"

echo "== rerun of what failed"
mv in017.away in017
parallel --retry-failed --joblog jobs.log > /dev/null
check_outputs
# The log keeps the failed row and adds the rerun's: the last word per job counts.
[ "$(awk 'NR > 1 {exit_of[$1] = $7} END {n = 0; for (j in exit_of) n += exit_of[j] != 0; print n}' jobs.log)" = 0 ] ||
  fail "a rerun job failed"
[ "$(awk 'NR > 1' jobs.log | wc -l)" = 5 ] || fail "the rerun ran more than the failed job"

echo "== one pallix per frame, with --halt"
rm -f out*
seq 1 40 | parallel -q --jobs 8 --halt now,fail=1 pallix "$upcase" in out {} {} > /dev/null
check_outputs
echo "parallel test: passed"
