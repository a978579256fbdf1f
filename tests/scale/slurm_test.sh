#!/usr/bin/env bash
# contrib/slurm/pallix.sbatch on a real single-node Slurm: munged,
# slurmctld and slurmd on this host, with their configuration and state in
# a temporary directory, stopped by their pids at the end. Arrays of 4
# tasks and a stepped one over 40 frames, a failed frame rerun by
# scontrol requeue, a task cancelled mid-frame and requeued, --report over
# the tasks' logs at each step, and the resubmission lines it prints for
# a failed part of the stepped array and for a list array under --shard
# auto/N, run as printed.
#   tests/scale/slurm_test.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build}")
sbatch_script=$root/contrib/slurm/pallix.sbatch
work=$(mktemp -d /tmp/pallix-slurm.XXXXXX)
chmod 755 "$work"
conf=$work/etc
mkdir -p "$conf" "$work/state" "$work/spool" "$work/munge" "$work/frames"
host=$(hostname -s)

stop() {
  for p in slurmd slurmctld munged; do
    [ -f "$work/$p.pid" ] && kill "$(cat "$work/$p.pid")" 2>/dev/null || true
  done
  sleep 1
  rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "slurm test: $*" >&2
  for log in "$work"/*.log "$work"/frames/pallix-*.out; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done >&2
  exit 1
}
export PATH=$build:$PATH
. "$root/tests/scale/cluster_lib.sh"

# munge, with its own key and socket.
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
chmod 700 "$work/munge"
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munge/seed"

cat > "$conf/slurm.conf" <<CONF
ClusterName=pallixtest
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
SlurmctldPort=16817
SlurmdPort=16818
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
MinJobAge=600
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$conf/slurm.conf
slurmctld -i || fail "slurmctld did not start"
slurmd || fail "slurmd did not start"
node_up() { sinfo -h -o '%t' 2>/dev/null | grep -q -E '^(idle|mix|alloc)'; }
wait_for 60 node_up

cd "$work/frames"
make_frames
task_states() {  # JOBID: "task=state" for every task of the array, one line
  scontrol -o show job "$1" | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\).*/\1=\2/p' |
    sort -n | paste -s -d ' '
}
states_are() { [ "$(task_states "$1")" = "$2" ]; }
submit() {  # SBATCH_OPTIONS... -- PALLIX_OPTIONS_AND_OPERANDS...: job id, waiting for the end
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  sbatch --parsable --chdir="$work/frames" "${options[@]}" "$sbatch_script" "$@" | cut -d';' -f1
}
requeue() {  # JOB_TASK: run it again now (a requeued job waits two minutes otherwise)
  scontrol requeue "$1" || fail "scontrol requeue $1 was refused"
  scontrol update JobId="$1" StartTime=now || fail "$1 could not be started now"
}

echo "== 4 tasks over a set of 40 frames: every output once"
clean_batch pallix-*.out
report_line=(--frames 1-40 "$frame_command" in out)
job=$(submit --wait --array=0-3 -- "${report_line[@]}") || fail "the array job did not complete"
check_outputs
[ "$(frames_run)" = "$(numbers 1 40)" ] || fail "the tasks ran frames $(frames_run)"
for task in 0 1 2 3; do
  grep -c 'Input file  = in' "pallix-${job}_$task.out" | grep -qx 10 ||
    fail "task $task did not announce 10 frames"
done
report_check 0 "40 frames: 40 done, 0 failed, 0 not run" "done: 1-40"
echo "40 outputs, each frame run once, 10 by each task"

echo "== a stepped array, --array=2-10:3, every 3rd frame, 2 at a time; a failed part rerun as --report prints it"
clean_batch pallix-*.out
report_line=(-j 2 --frames 1-40x3 "$frame_command" in out)
mv in019 in019.away
status=0
job=$(submit --wait --array=2-10:3 --cpus-per-task=2 -- "${report_line[@]}") || status=$?
[ "$status" != 0 ] || fail "sbatch --wait succeeded although frame 19 failed"
[ "$(task_states "$job")" = "2=COMPLETED 5=FAILED 8=COMPLETED" ] ||
  fail "the task states were $(task_states "$job")"
# A log for each part, and beside each the records of its outputs and of
# its submission.
for side in "" .outputs .engine; do
  [ "$(ls pallix.joblog.*-of-3$side | paste -s -d ' ')" = \
    "pallix.joblog.0-of-3$side pallix.joblog.1-of-3$side pallix.joblog.2-of-3$side" ] ||
    fail "the logs were $(ls pallix.joblog.*)"
done
grep -q 'Input file  = in019' "pallix-${job}_5.out" || fail "task 5 did not run frame 19"
report_check 1 "14 frames: 13 done, 1 failed, 0 not run" "done: 1-16x3,22-40x3" "failed: 19 (exit 2)"
# Task 5 again, told where the array placed its parts.
rerun_check "sbatch --array=5 --export=ALL,PALLIX_ARRAY=2-8:3 --cpus-per-task=2 $sbatch_script"
mv in019.away in019
: > runs
run_rerun
again=$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' rerun.out)
wait_for 60 states_are "$again" "5=COMPLETED"
check_outputs 3
[ "$(frames_run)" = 19 ] || fail "the rerun ran frames $(frames_run)"
report_check 0 "14 frames: 14 done, 0 failed, 0 not run" "done: 1-40x3"
echo "tasks 2, 5, 8 ran parts 0, 1, 2 of 14 frames; task 5, rerun as printed, ran frame 19 alone"

echo "== a list array, --array=0,2,3, with --shard auto/4: each task its own part; the rest rerun as printed"
clean_batch pallix-*.out
report_line=(--shard auto/4 --frames 1-40 "$frame_command" in out)
mv in030 in030.away
# Waited for by its states: sbatch --wait takes seconds more to see them.
job=$(submit --array=0,2,3 -- "${report_line[@]}") || fail "the list array was not taken"
wait_for 60 states_are "$job" "0=COMPLETED 2=FAILED 3=COMPLETED"
[ "$(frames_run)" = "$(numbers 1 10) $(numbers 21 40)" ] || fail "the tasks ran frames $(frames_run)"
report_check 1 "40 frames: 29 done, 1 failed, 10 not run" "done: 1-10,21-29,31-40" \
  "failed: 30 (exit 2)" "not run: 11-20"
rerun_check "sbatch --array=1-2 $sbatch_script"
mv in030.away in030
: > runs
run_rerun
again=$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' rerun.out)
wait_for 60 states_are "$again" "1=COMPLETED 2=COMPLETED"
check_outputs
[ "$(frames_run)" = "$(numbers 11 20) 30" ] || fail "the rerun ran frames $(frames_run)"
report_check 0 "40 frames: 40 done, 0 failed, 0 not run" "done: 1-40"
! pallix --report --joblog pallix.joblog "${report_line[@]}" | grep -q '^rerun' ||
  fail "--report printed a rerun with every frame done"
echo "tasks 0, 2, 3 ran parts 0, 2, 3; --array=1-2 as printed ran part 1 and frame 30"

echo "== a frame whose input is missing fails its task; requeued once it is there, only it runs"
clean_batch pallix-*.out
report_line=(--frames 1-40 "$frame_command" in out)
mv in017 in017.away
status=0
job=$(submit --wait --array=0-3 -- "${report_line[@]}") || status=$?
[ "$status" != 0 ] || fail "sbatch --wait succeeded although frame 17 failed"
[ "$(task_states "$job")" = "0=COMPLETED 1=FAILED 2=COMPLETED 3=COMPLETED" ] ||
  fail "the task states were $(task_states "$job")"
grep -q 'pallix: frame 17: command exited with status' "pallix-${job}_1.out" || fail "frame 17's failure not reported"
report_check 1 "40 frames: 39 done, 1 failed, 0 not run" "done: 1-16,18-40" "failed: 17 (exit 2)"
mv in017.away in017
: > runs
requeue "${job}_1"
wait_for 60 states_are "$job" "0=COMPLETED 1=COMPLETED 2=COMPLETED 3=COMPLETED"
check_outputs
[ "$(frames_run)" = 17 ] || fail "the requeued task ran frames $(frames_run)"
# Its output was appended to, not replaced.
grep -q 'pallix: 1 of 10 frames failed: 17' "pallix-${job}_1.out" &&
  grep -q -F 'pallix: 9 of 10 frames skipped (done in pallix.joblog.1-of-4): 11-16,18-20' "pallix-${job}_1.out" ||
  fail "task 1's output does not hold both runs: $(cat "pallix-${job}_1.out")"
report_check 0 "40 frames: 40 done, 0 failed, 0 not run" "done: 1-40"
echo "task 1 requeued ran frame 17 alone and COMPLETED; its output holds both runs"

echo "== a task cancelled mid-run, requeued: only the frames that were running run again"
clean_batch pallix-*.out
report_line=(-j 2 --frames 1-40 "$frame_command" in out)
touch hold.in015 hold.in016
job=$(submit --array=0-3 --cpus-per-task=2 -- "${report_line[@]}") || fail "the array job was not taken"
wait_for 60 all_exist started.in015 started.in016
scancel "${job}_1"
wait_for 60 states_are "$job" "0=COMPLETED 1=CANCELLED 2=COMPLETED 3=COMPLETED"
before=$(frames_run)
[ "$before" = "$(numbers 1 16) $(numbers 21 40)" ] || fail "before the requeue the tasks ran frames $before"
report_check 1 "40 frames: 34 done, 0 failed, 6 not run" "done: 1-14,21-40" "not run: 15-20"
rm hold.in015 hold.in016
: > runs
requeue "${job}_1"
wait_for 60 states_are "$job" "0=COMPLETED 1=COMPLETED 2=COMPLETED 3=COMPLETED"
check_outputs
[ "$(frames_run)" = "$(numbers 15 20)" ] || fail "the requeued task ran frames $(frames_run)"
report_check 0 "40 frames: 40 done, 0 failed, 0 not run" "done: 1-40"
echo "frames 15 and 16, running when cancelled, ran again with 17 to 20; 11 to 14 did not"

echo "== --grace 5 and the warning signal: the frame that finishes in the grace is kept, the other is not"
clean_batch pallix-*.out
report_line=(-j 2 --grace 5 --frames 1-40 "$frame_command" in out)
touch hold.in015 hold.in016
job=$(submit --array=0-3 --cpus-per-task=2 -- "${report_line[@]}") || fail "the array job was not taken"
wait_for 60 all_exist started.in015 started.in016
# What --signal=B:TERM@N sends N seconds before the time limit.
scancel --batch --signal=TERM "${job}_1" || fail "scancel --signal=TERM ${job}_1 was refused"
sleep 1
rm hold.in015
running() { [[ " $(task_states "$job") " == *" 1=RUNNING "* ]]; }
wait_for 60 eval '! running'
grep -q -F 'pallix: the grace saved 1 frame, done after the stop' "pallix-${job}_1.out" ||
  fail "task 1 did not say what the grace saved: $(cat "pallix-${job}_1.out")"
report_check 1 "40 frames: 35 done, 0 failed, 5 not run" "done: 1-15,21-40" "not run: 16-20"
rm hold.in016
: > runs
# A task requeued just after a signal ended it may be refused its start by
# slurmd ("Job credential revoked"), before it runs anything: then it is
# requeued again.
settled() { [[ " $(task_states "$job") " =~ \ 1=(COMPLETED|FAILED|CANCELLED)\  ]]; }
for attempt in 1 2 3; do
  requeue "${job}_1"
  sleep 1
  wait_for 60 settled
  states_are "$job" "0=COMPLETED 1=COMPLETED 2=COMPLETED 3=COMPLETED" && break
  [ ! -s runs ] || fail "the requeued task ran frames $(frames_run) and ended $(task_states "$job")"
  sleep 2
done
states_are "$job" "0=COMPLETED 1=COMPLETED 2=COMPLETED 3=COMPLETED" ||
  fail "the requeued task ended $(task_states "$job")"
check_outputs
[ "$(frames_run)" = "$(numbers 16 20)" ] || fail "the requeued task ran frames $(frames_run)"
report_check 0 "40 frames: 40 done, 0 failed, 0 not run" "done: 1-40"
echo "frame 15, finished in the grace, was recorded; the requeued task ran 16 to 20"
echo "slurm test: passed"
