#!/usr/bin/env bash
# contrib/gridengine/pallix.sge on a real single-node Grid Engine, brought
# up by gridengine-up.sh under a temporary directory and taken down by
# gridengine-down.sh (the daemons by their pid files). An array of 4 tasks
# over 40 frames, a failed frame that holds its task in the error state
# until qmod -cj reruns it, two failed parts rerun by the qsub lines
# --report prints, a task deleted mid-run and the array submitted again,
# and --report over the tasks' logs at each step.
#   tests/scale/gridengine_test.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-build}")
sge_script=$root/contrib/gridengine/pallix.sge
work=$(mktemp -d /tmp/pallix-sge.XXXXXX)
chmod 755 "$work"
mkdir -p "$work/frames"

stop() {
  bash "$here/gridengine-down.sh" "$work/sge" > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "grid engine test: $*" >&2
  qstat -g d 2>/dev/null | sed 's/^/qstat: /' >&2 || true
  for log in "$work"/frames/pallix.o* "$work/sge/qmaster/messages"; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done >&2
  exit 1
}
export PATH=$build:$PATH
. "$root/tests/scale/cluster_lib.sh"

bash "$here/gridengine-up.sh" "$work/sge" > "$work/up.log" 2>&1 || { cat "$work/up.log" >&2; fail "Grid Engine did not come up"; }
. "$work/sge/env.sh"

cd "$work/frames"
make_frames
task_states() {  # JOB: "task=state" for every task qstat still lists, one line
  qstat -g d 2>/dev/null | awk -v job="$1" '$1 == job {print $NF "=" $5}' | sort -n | paste -s -d ' '
}
states_are() { [ "$(task_states "$1")" = "$2" ]; }
gone() { ! qstat -j "$1" > /dev/null 2>&1; }
submit() {  # QSUB_OPTIONS... -- PALLIX_OPTIONS_AND_OPERANDS...: the job id
  local options=() id
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  # Jobs get the execution daemon's PATH: the script takes pallix from PALLIX.
  id=$(qsub -terse -v PALLIX="$build/pallix" "${options[@]}" "$sge_script" "$@") || return 1
  echo "${id%%.*}"
}

echo "== 4 tasks over a set of 40 frames: every output once"
clean_batch pallix.o*
report_line=(--frames 1-40 "$frame_command" in out)
job=$(submit -sync y -t 1-4 -- "${report_line[@]}" | head -n 1) || fail "the array job failed"
check_outputs
[ "$(frames_run)" = "$(numbers 1 40)" ] || fail "the tasks ran frames $(frames_run)"
for task in 1 2 3 4; do
  grep -c 'Input file  = in' "pallix.o$job.$task" | grep -qx 10 || fail "task $task did not announce 10 frames"
done
report_check 0 "40 frames: 40 done, 0 failed, 0 not run" "done: 1-40"
echo "40 outputs, each frame run once, 10 by each task"

echo "== two parts fail and are held; the job deleted, their tasks rerun as --report prints them"
clean_batch pallix.o*
mv in015 in015.away
mv in035 in035.away
job=$(submit -t 1-4 -- "${report_line[@]}") || fail "the array job was not taken"
wait_for 60 states_are "$job" "2=Eqw 4=Eqw"
report_check 1 "40 frames: 38 done, 2 failed, 0 not run" "done: 1-14,16-34,36-40" "failed: 15,35 (exit 2)"
qdel "$job" > /dev/null || fail "qdel $job was refused"
wait_for 60 gone "$job"
# A qsub line for each task, told where the array placed its parts, with
# the variable the submission gave.
rerun_check "qsub -t 2-2 -v PALLIX_ARRAY=1-4 -v PALLIX=$build/pallix $sge_script" \
  "qsub -t 4-4 -v PALLIX_ARRAY=1-4 -v PALLIX=$build/pallix $sge_script"
mv in015.away in015
mv in035.away in035
: > runs
run_rerun
for again in $(sed -n 's/^Your job-array \([0-9]*\)\..*has been submitted$/\1/p' rerun.out); do
  wait_for 60 gone "$again"
done
check_outputs
[ "$(frames_run)" = "15 35" ] || fail "the rerun ran frames $(frames_run)"
report_check 0 "40 frames: 40 done, 0 failed, 0 not run" "done: 1-40"
echo "tasks 2 and 4, rerun as printed, ran frames 15 and 35 alone"

echo "== a frame whose input is missing: its task exits 100, in the error state; qmod -cj reruns only it"
clean_batch pallix.o*
mv in017 in017.away
job=$(submit -t 1-4 -- "${report_line[@]}") || fail "the array job was not taken"
wait_for 60 states_are "$job" "2=Eqw"
grep -q 'pallix: frame 17: command exited with status' "pallix.o$job.2" || fail "frame 17's failure not reported"
report_check 1 "40 frames: 39 done, 1 failed, 0 not run" "done: 1-16,18-40" "failed: 17 (exit 2)"
mv in017.away in017
: > runs
# qmod exits 1 even when it clears the state; what it says tells.
said=$(qmod -cj "$job.2" 2>&1) || true
grep -q -F "cleared error state of job-array task $job.2" <<< "$said" || fail "qmod -cj $job.2 said: $said"
wait_for 60 gone "$job"
check_outputs
[ "$(frames_run)" = 17 ] || fail "the rerun task ran frames $(frames_run)"
grep -q 'pallix: 1 of 10 frames failed: 17' "pallix.o$job.2" &&
  grep -q -F 'pallix: 9 of 10 frames skipped (done in pallix.joblog.1-of-4): 11-16,18-20' "pallix.o$job.2" ||
  fail "task 2's output does not hold both runs: $(cat "pallix.o$job.2")"
report_check 0 "40 frames: 40 done, 0 failed, 0 not run" "done: 1-40"
echo "task 2 held in Eqw, cleared, ran frame 17 alone; its output holds both runs"

echo "== a task deleted mid-run, the array submitted again: only the frames that were running run again"
clean_batch pallix.o*
report_line=(-j 2 --frames 1-40 "$frame_command" in out)
touch hold.in015 hold.in016
job=$(submit -t 1-4 -- "${report_line[@]}") || fail "the array job was not taken"
wait_for 60 all_exist started.in015 started.in016
qdel "$job" -t 2 > /dev/null || fail "qdel $job -t 2 was refused"
wait_for 60 gone "$job"
# -notify: SIGUSR2 came before the kill, and pallix stopped in order.
grep -q -F 'pallix: stopped; 6 frames not done: 15-20' "pallix.o$job.2" ||
  fail "task 2 did not stop on the notice: $(cat "pallix.o$job.2")"
before=$(frames_run)
[ "$before" = "$(numbers 1 16) $(numbers 21 40)" ] || fail "before the resubmission the tasks ran frames $before"
report_check 1 "40 frames: 34 done, 0 failed, 6 not run" "done: 1-14,21-40" "not run: 15-20"
rm hold.in015 hold.in016
: > runs
again=$(submit -sync y -t 1-4 -- "${report_line[@]}" | head -n 1) || fail "the array submitted again failed"
check_outputs
[ "$(frames_run)" = "$(numbers 15 20)" ] || fail "the array submitted again ran frames $(frames_run)"
grep -q -F 'pallix: 10 of 10 frames skipped (done in pallix.joblog.2-of-4): 21-30' "pallix.o$again.3" ||
  fail "task 3 run again did not skip its frames: $(cat "pallix.o$again.3")"
report_check 0 "40 frames: 40 done, 0 failed, 0 not run" "done: 1-40"
echo "frames 15 and 16, running when deleted, ran again with 17 to 20; the done tasks ran nothing"

echo "== --grace 5 and -notify: the frame that finishes in the grace is kept, the other is not"
clean_batch pallix.o*
report_line=(-j 2 --grace 5 --frames 1-40 "$frame_command" in out)
touch hold.in015 hold.in016
job=$(submit -t 1-4 -- "${report_line[@]}") || fail "the array job was not taken"
wait_for 60 all_exist started.in015 started.in016
qdel "$job" -t 2 > /dev/null || fail "qdel $job -t 2 was refused"
sleep 1
rm hold.in015
wait_for 60 gone "$job"
grep -q -F 'pallix: the grace saved 1 frame, done after the stop' "pallix.o$job.2" ||
  fail "task 2 did not say what the grace saved: $(cat "pallix.o$job.2")"
report_check 1 "40 frames: 35 done, 0 failed, 5 not run" "done: 1-15,21-40" "not run: 16-20"
rm hold.in016
: > runs
again=$(submit -sync y -t 1-4 -- "${report_line[@]}" | head -n 1) || fail "the array submitted again failed"
check_outputs
[ "$(frames_run)" = "$(numbers 16 20)" ] || fail "the array submitted again ran frames $(frames_run)"
report_check 0 "40 frames: 40 done, 0 failed, 0 not run" "done: 1-40"
echo "frame 15, finished in the grace, was recorded; the array submitted again ran 16 to 20"
echo "grid engine test: passed"
