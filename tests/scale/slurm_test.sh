#!/usr/bin/env bash
# The Slurm job-array recipe on a real single-node Slurm: munged, slurmctld
# and slurmd on this host, with their configuration and state in a
# temporary directory, stopped at the end.
#   tests/scale/slurm_test.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build}")
sbatch_script=$root/contrib/slurm/pallix-array.sbatch
work=$(mktemp -d /tmp/pallix-slurm.XXXXXX)
chmod 755 "$work"
conf=$work/etc
mkdir -p "$conf" "$work/state" "$work/spool" "$work/munge" "$work/frames" "$work/split"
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
  for log in "$work"/*.log; do echo "--- $log"; tail -n 20 "$log"; done >&2
  exit 1
}

export PATH=$build:$PATH

# The split, without Slurm: every task's dry run (-n passes through to
# pallix) in task order must give exactly pallix's own dry run of the whole
# range, so each frame of the step sequence runs once and in one task only.
echo "== the split over the tasks, from the tasks' dry runs"
tasks_run() {  # COUNT ARGS...: the script as every task of a COUNT-task array
  local count=$1 task
  shift
  for (( task = 0; task < count; task++ )); do
    SLURM_ARRAY_JOB_ID=7 SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_MIN=0 \
      SLURM_ARRAY_TASK_COUNT=$count bash "$sbatch_script" "$@"
  done
}
split_cases=(
  # tasks first last options
  "4 1 40"
  "3 1 10"
  "4 1 40 -s 3"
  "5 1 40 --step=7"
  "3 -3 17 -j 2 --st 5"
  "4 1 40 -nw4 --step 3"
  "3 1 40 -s +05"
  "3 1 100 -s 3 -s 9"
  "2 1 9 --in-suffix -s -s 2"
  "6 10 10 -s 4"
  "4 40 1 -s 3"
  "4 1 40 -s 1000"
  "7 -2147483648 2147483647 -s 1000000000"
  "16 0 2147483647 -s 2147483647"
  "2 1 4 -j 2 --"
)
(
  cd "$work/split"
  for case in "${split_cases[@]}"; do
    read -r -a words <<< "$case"
    count=${words[0]} first=${words[1]} last=${words[2]}
    options=("${words[@]:3}")
    whole=$(pallix -n "${options[@]}" true in out "$first" "$last")
    parts=$(tasks_run "$count" -n "${options[@]}" true in out "$first" "$last")
    [ "$(grep -v '^pallix-array: ' <<< "$parts")" = "$whole" ] ||
      fail "split '$case': the tasks ran
$parts
but pallix runs
$whole"
  done
  # What the task line says, for a step.
  line=$(SLURM_ARRAY_JOB_ID=7 SLURM_ARRAY_TASK_ID=2 SLURM_ARRAY_TASK_COUNT=4 SLURM_ARRAY_TASK_MIN=0 \
    bash "$sbatch_script" -n -s 3 true in out 1 40 | sed -n 1p)
  [ "$line" = "pallix-array: task 2 of 4: frames 22 to 28, step 3 (job log pallix-7_2.joblog)" ] ||
    fail "task 2's line was: $line"
)
echo "${#split_cases[@]} splits right"

echo "== options the script refuses"
refusals=(
  "-s 0|step '0' is not a number from 1 to 2147483647"
  "--step=x|step 'x' is not a number from 1 to 2147483647"
  "-j|option '-j' needs a value"
  "--in-suffix|option '--in-suffix' needs a value"
  "--joblog my.log|the job log is set here (pallix-JOBID_TASK.joblog); name it with PALLIX_JOBLOG, not --joblog"
  "--jobl=my.log|the job log is set here (pallix-JOBID_TASK.joblog); name it with PALLIX_JOBLOG, not --joblog"
  "extra|'extra' is not a pallix option; usage: sbatch --array=0-N pallix-array.sbatch [pallix options] COMMAND IN OUT FIRST LAST"
  "-- -w|'-w' after -- is not a pallix option; usage: sbatch --array=0-N pallix-array.sbatch [pallix options] COMMAND IN OUT FIRST LAST"
)
for refusal in "${refusals[@]}"; do
  read -r -a options <<< "${refusal%%|*}"
  status=0
  tasks_run 1 "${options[@]}" true in out 1 40 > "$work/split/out" 2> "$work/split/err" || status=$?
  [ "$status" = 2 ] || fail "'${refusal%%|*}' ended with $status, not 2"
  [ ! -s "$work/split/out" ] || fail "'${refusal%%|*}' printed: $(cat "$work/split/out")"
  grep -q -F -- "pallix-array: ${refusal#*|}" "$work/split/err" ||
    fail "'${refusal%%|*}' said: $(cat "$work/split/err")"
done
status=0
PALLIX_JOBLOG=log%d tasks_run 1 true in out 1 2 > /dev/null 2> "$work/split/err" || status=$?
if [ "$status" != 2 ] ||
  ! grep -q -F "PALLIX_JOBLOG 'log%d': only %a, %A and %% are filled in" "$work/split/err"; then
  fail "PALLIX_JOBLOG=log%d: status $status, $(cat "$work/split/err")"
fi
# Options pallix itself refuses reach it unchanged.
for refusal in "--bogus|pallix: unknown option '--bogus'" \
  "--job=x|pallix: option '--job' is ambiguous (--jobs, --joblog)" "-x|pallix: unknown option '-x'"; do
  status=0
  tasks_run 1 "${refusal%%|*}" true in out 1 2 > /dev/null 2> "$work/split/err" || status=$?
  if [ "$status" != 2 ] || ! grep -q -F -- "${refusal#*|}" "$work/split/err"; then
    fail "'${refusal%%|*}': status $status, $(cat "$work/split/err")"
  fi
done
echo "${#refusals[@]} refusals right"

echo "== the job log, and --resume in place of --resume-failed"
(
  cd "$work/split"
  fails='sh -c '\''echo "$1" >> runs; [ ! -e broken ] || [ "$1" != in002 ]'\'' sh'
  touch broken
  ! tasks_run 1 "$fails" in out 1 3 > /dev/null 2>&1 || fail "frame 2 did not fail"
  rm broken
  [ "$(awk -F'\t' 'NR > 1 {print $1 ":" $7}' pallix-7_0.joblog | tr '\n' ' ')" = "1:0 2:1 3:0 " ] ||
    fail "the job log was: $(cat pallix-7_0.joblog)"
  : > runs
  tasks_run 1 --resume "$fails" in out 1 3 > /dev/null 2> err || fail "the run with --resume failed"
  [ ! -s runs ] || fail "--resume ran $(cat runs)"
  grep -q -F 'pallix: 3 of 3 frames skipped (done in pallix-7_0.joblog)' err || fail "--resume said: $(cat err)"
  tasks_run 1 "$fails" in out 1 3 > /dev/null 2> err || fail "the rerun failed"
  [ "$(cat runs)" = in002 ] || fail "the rerun ran $(cat runs)"
  grep -q -F 'pallix: 2 of 3 frames skipped (done in pallix-7_0.joblog)' err || fail "the rerun said: $(cat err)"
)
echo "job log written; only the failed frame rerun"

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
for _ in $(seq 1 60); do
  sinfo -h -o '%t' 2>/dev/null | grep -q -E '^(idle|mix|alloc)' && break
  sleep 1
done
sinfo -h -o '%t' | grep -q -E '^(idle|mix|alloc)' || fail "the node did not come up"

# Forty real frame files; the command upper-cases each into its output, and
# the recording one also notes every input it is run on, in runs.
cd "$work/frames"
for f in $(seq -f '%03g' 1 40); do echo "frame $f of the sequence" > "in$f"; done
upcase='sh -c '\''tr a-z A-Z < "$1" > "$2"'\'' sh'
record='sh -c '\''echo "$1" >> runs; tr a-z A-Z < "$1" > "$2"'\'' sh'

check_outputs() {
  for f in $(seq -f '%03g' 1 40); do
    [ "$(cat "out$f" 2>/dev/null)" = "FRAME $f OF THE SEQUENCE" ] || fail "out$f is missing or wrong"
  done
}
task_states() {  # JOBID: "task=state" for every task of the array
  scontrol -o show job "$1" | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\).*/\1=\2/p' | sort
}
logged() {  # JOBLOG: "frame:ok" or "frame:failed" for every row of the job log, on one line
  [ -f "$1" ] || fail "no job log $1"
  awk -F'\t' 'NR > 1 {printf "%s%s:%s", (NR > 2 ? " " : ""), $1, ($7 == 0 && $8 == 0 ? "ok" : "failed")}' "$1"
}
frames_of() {  # FIRST LAST [STEP]: "frame:ok" for each, on one line
  seq "$1" "${3:-1}" "$2" | sed 's/$/:ok/' | paste -s -d ' '
}

echo "== 4 tasks over frames 1 to 40"
sbatch --wait --parsable --array=0-3 --chdir="$work/frames" "$sbatch_script" "$upcase" in out 1 40 \
  > job || fail "the array job did not complete"
check_outputs
grep -q 'task 2 of 4: frames 21 to 30' pallix-*_2.out || fail "task 2 did not run frames 21 to 30"
[ "$(grep -c 'Input file  = in' pallix-*.out | awk -F: '{s += $2} END {print s}')" = 40 ] ||
  fail "the tasks did not run 40 frames in all"
job=$(cut -d';' -f1 job)
for task in 0 1 2 3; do
  [ "$(logged "pallix-${job}_$task.joblog")" = "$(frames_of $(( task * 10 + 1 )) $(( task * 10 + 10 )))" ] ||
    fail "task $task's job log: $(cat "pallix-${job}_$task.joblog")"
done
echo "all 40 outputs present and right, each task's frames in its job log"

echo "== one failed frame fails its task only"
rm -f out* pallix-*
mv in017 in017.away
status=0
sbatch --wait --parsable --array=0-3 --chdir="$work/frames" "$sbatch_script" "$record" in out 1 40 \
  > job || status=$?
[ "$status" -ne 0 ] || fail "sbatch --wait succeeded although frame 17 failed"
job=$(cut -d';' -f1 job)
states=$(task_states "$job")
echo "$states"
[ "$states" = "$(printf '0=COMPLETED\n1=FAILED\n2=COMPLETED\n3=COMPLETED')" ] ||
  fail "task states were: $states"
grep -q 'pallix: frame 17: command exited with status' pallix-*_1.out || fail "frame 17's failure not reported"
[ "$(logged "pallix-${job}_1.joblog")" = "$(frames_of 11 16) 17:failed $(frames_of 18 20)" ] ||
  fail "task 1's job log: $(cat "pallix-${job}_1.joblog")"

echo "== requeue of the failed task alone runs its failed frame alone"
mv in017.away in017
: > runs
scontrol requeue "${job}_1" || fail "scontrol requeue ${job}_1 was refused"
# A requeued job waits two minutes before it is eligible again; start it now.
scontrol update JobId="${job}_1" StartTime=now || fail "the requeued task could not be started now"
for _ in $(seq 1 120); do
  [ "$(task_states "$job" | grep '^1=')" = "1=COMPLETED" ] && break
  sleep 1
done
states=$(task_states "$job")
[ "$states" = "$(printf '0=COMPLETED\n1=COMPLETED\n2=COMPLETED\n3=COMPLETED')" ] ||
  fail "after the requeue the task states were: $states ($(scontrol -o show job "${job}_1" | grep -o 'Reason=[^ ]*'))"
check_outputs
[ "$(cat runs)" = in017 ] || fail "the requeued task ran: $(paste -s -d ' ' runs)"
grep -q -F "pallix: 9 of 10 frames skipped (done in pallix-${job}_1.joblog)" "pallix-${job}_1.out" ||
  fail "the requeued task did not report its skipped frames: $(cat "pallix-${job}_1.out")"
[ "$(logged "pallix-${job}_1.joblog")" = "$(frames_of 11 16) 17:failed $(frames_of 18 20) 17:ok" ] ||
  fail "task 1's job log after the requeue: $(cat "pallix-${job}_1.joblog")"
echo "task 1 requeued and COMPLETED, running frame 17 alone; the other tasks did not run again"

echo "== resubmission of the failed task alone, with its job log"
rm -f out* pallix-*
mv in017 in017.away
sbatch --wait --parsable --array=0-3 --chdir="$work/frames" "$sbatch_script" "$record" in out 1 40 \
  > job || true
job=$(cut -d';' -f1 job)
mv in017.away in017
: > runs
sbatch --wait --parsable --array=1 --chdir="$work/frames" \
  --export=ALL,PALLIX_TASK_MIN=0,PALLIX_TASK_COUNT=4,PALLIX_JOBLOG="pallix-${job}_%a.joblog" \
  "$sbatch_script" "$record" in out 1 40 > job2 || fail "the resubmitted task 1 failed"
check_outputs
[ "$(cat runs)" = in017 ] || fail "the resubmitted task ran: $(paste -s -d ' ' runs)"
[ "$(logged "pallix-${job}_1.joblog")" = "$(frames_of 11 16) 17:failed $(frames_of 18 20) 17:ok" ] ||
  fail "task 1's job log after the resubmission: $(cat "pallix-${job}_1.joblog")"
echo "== resubmission under a new job log runs the whole sub-range"
: > runs
sbatch --wait --array=1 --export=ALL,PALLIX_TASK_MIN=0,PALLIX_TASK_COUNT=4 --chdir="$work/frames" \
  "$sbatch_script" "$record" in out 1 40 > /dev/null || fail "the resubmitted task 1 failed"
check_outputs
[ "$(paste -s -d ' ' runs)" = "$(seq -f 'in%03g' 11 20 | paste -s -d ' ')" ] ||
  fail "the resubmitted task ran: $(paste -s -d ' ' runs)"

echo "== pallix options pass through: 4 digits, suffixes, 2 frames at once"
rm -f out* pallix-*
for f in $(seq -f '%04g' 1 40); do echo "frame $f of the sequence" > "in$f.txt"; done
sbatch --wait --parsable --array=0-3 --cpus-per-task=2 --chdir="$work/frames" "$sbatch_script" \
  -j 2 -w 4 --in-suffix .txt --out-suffix .up "$upcase" in out 1 40 > job || fail "the array job failed"
job=$(cut -d';' -f1 job)
for f in $(seq -f '%04g' 1 40); do
  [ "$(cat "out$f.up" 2>/dev/null)" = "FRAME $f OF THE SEQUENCE" ] || fail "out$f.up is missing or wrong"
done
[ "$(cat pallix-"${job}"_*.out | grep -o 'Input file  = .*' | sort)" = \
  "$(seq -f 'Input file  = in%04g.txt' 1 40)" ] || fail "the announced inputs were not in0001.txt to in0040.txt"
# Frames side by side are logged as they end, not always in frame order.
[ "$(logged "pallix-${job}_3.joblog" | tr ' ' '\n' | sort -n | paste -s -d ' ')" = "$(frames_of 31 40)" ] ||
  fail "task 3's job log: $(cat "pallix-${job}_3.joblog")"
echo "out0001.up to out0040.up present and right"

echo "== a step: every 3rd frame over 4 tasks, each once"
rm -f out* pallix-*
: > runs
sbatch --wait --parsable --array=0-3 --chdir="$work/frames" "$sbatch_script" \
  --step 3 "$record" in out 1 40 > job || fail "the array job failed"
job=$(cut -d';' -f1 job)
[ "$(sort runs | paste -s -d ' ')" = "$(seq -f 'in%03g' 1 3 40 | paste -s -d ' ')" ] ||
  fail "the tasks ran: $(sort runs | paste -s -d ' ')"
for f in $(seq 1 40); do
  name=$(printf 'out%03d' "$f")
  if (( (f - 1) % 3 == 0 )); then
    [ "$(cat "$name" 2>/dev/null)" = "$(printf 'FRAME %03d OF THE SEQUENCE' "$f")" ] || fail "$name is missing or wrong"
  else
    [ ! -e "$name" ] || fail "$name was made, off the step"
  fi
done
grep -q -F 'task 1 of 4: frames 10 to 19, step 3' "pallix-${job}_1.out" || fail "task 1 did not run frames 10 to 19"
[ "$(for t in 0 1 2 3; do logged "pallix-${job}_$t.joblog"; echo; done | paste -s -d ' ')" = "$(frames_of 1 40 3)" ] ||
  fail "the job logs do not hold frames 1, 4, ..., 40 once each"
echo "frames 1, 4, ..., 40 ran once each"
echo "== scancel stops a task mid-frame; its requeue runs what did not end well"
rm -f out* pallix-* started
: > runs
touch slow
stall='sh -c '\''echo "$1" >> runs; [ ! -e slow ] || [ "$1" != in005 ] || { touch started; sleep 60; }; tr a-z A-Z < "$1" > "$2"'\'' sh'
job=$(sbatch --parsable --array=0 --chdir="$work/frames" "$sbatch_script" "$stall" in out 1 8) ||
  fail "the array job was not taken"
job=${job%%;*}
for _ in $(seq 1 60); do [ -e started ] && break; sleep 0.5; done
[ -e started ] || fail "frame 5 did not start"
scancel "${job}_0"
for _ in $(seq 1 60); do
  [ "$(task_states "$job")" = 0=CANCELLED ] && break
  sleep 0.5
done
[ "$(task_states "$job")" = 0=CANCELLED ] || fail "after scancel the task was $(task_states "$job")"
# Frame 5, cut off by the cancel, is not done: it leaves no record.
[ "$(logged "pallix-${job}_0.joblog")" = "$(frames_of 1 4)" ] ||
  fail "the cancelled task's job log: $(cat "pallix-${job}_0.joblog")"
rm slow
: > runs
scontrol requeue "${job}_0" || fail "scontrol requeue ${job}_0 was refused"
scontrol update JobId="${job}_0" StartTime=now || fail "the requeued task could not be started now"
for _ in $(seq 1 120); do
  [ "$(task_states "$job")" = 0=COMPLETED ] && break
  sleep 1
done
[ "$(task_states "$job")" = 0=COMPLETED ] || fail "after the requeue the task was $(task_states "$job")"
[ "$(paste -s -d ' ' runs)" = "in005 in006 in007 in008" ] || fail "the requeued task ran: $(paste -s -d ' ' runs)"
for f in $(seq -f '%03g' 1 8); do
  [ "$(cat "out$f" 2>/dev/null)" = "FRAME $f OF THE SEQUENCE" ] || fail "out$f is missing or wrong"
done
echo "frames 1 to 4 kept, 5 to 8 run by the requeue"
echo "== --shard auto on a stepped array: tasks 2, 6 and 10 are parts 0, 1 and 2 of 3"
rm -f out* shard.log*
sbatch --wait --parsable --array=2-10:4 --chdir="$work/frames" \
  --wrap="pallix -q --shard auto --joblog shard.log --frames 1-40 $(printf '%q' "$upcase") in out" \
  > job || fail "the stepped array job did not complete"
check_outputs
[ "$(logged shard.log.0-of-3)" = "$(frames_of 1 13)" ] || fail "part 0's log: $(cat shard.log.0-of-3)"
[ "$(logged shard.log.1-of-3)" = "$(frames_of 14 26)" ] || fail "part 1's log: $(cat shard.log.1-of-3)"
[ "$(logged shard.log.2-of-3)" = "$(frames_of 27 40)" ] || fail "part 2's log: $(cat shard.log.2-of-3)"
echo "all 40 outputs present, each part's frames in its own log"
echo "slurm test: passed"
