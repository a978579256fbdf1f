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
  for log in "$work"/*.log; do echo "--- $log"; tail -n 20 "$log"; done >&2
  exit 1
}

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

# Forty real frame files; the command upper-cases each into its output.
cd "$work/frames"
for f in $(seq -f '%03g' 1 40); do echo "frame $f of the sequence" > "in$f"; done
export PATH=$build:$PATH
upcase='sh -c '\''tr a-z A-Z < "$1" > "$2"'\'' sh'

check_outputs() {
  for f in $(seq -f '%03g' 1 40); do
    [ "$(cat "out$f" 2>/dev/null)" = "FRAME $f OF THE SEQUENCE" ] || fail "out$f is missing or wrong"
  done
}
task_states() {  # JOBID: "task=state" for every task of the array
  scontrol -o show job "$1" | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\).*/\1=\2/p' | sort
}

echo "== 4 tasks over frames 1 to 40"
sbatch --wait --parsable --array=0-3 --chdir="$work/frames" "$sbatch_script" "$upcase" in out 1 40 \
  > job || fail "the array job did not complete"
check_outputs
grep -q 'task 2 of 4: frames 21 to 30' pallix-*_2.out || fail "task 2 did not run frames 21 to 30"
[ "$(grep -c 'Input file  = in' pallix-*.out | awk -F: '{s += $2} END {print s}')" = 40 ] ||
  fail "the tasks did not run 40 frames in all"
echo "all 40 outputs present and right"

echo "== one failed frame fails its task only"
rm -f out* pallix-*.out
mv in017 in017.away
status=0
sbatch --wait --parsable --array=0-3 --chdir="$work/frames" "$sbatch_script" "$upcase" in out 1 40 \
  > job || status=$?
[ "$status" -ne 0 ] || fail "sbatch --wait succeeded although frame 17 failed"
job=$(cut -d';' -f1 job)
states=$(task_states "$job")
echo "$states"
[ "$states" = "$(printf '0=COMPLETED\n1=FAILED\n2=COMPLETED\n3=COMPLETED')" ] ||
  fail "task states were: $states"
grep -q 'pallix: frame 17: command exited with status' pallix-*_1.out || fail "frame 17's failure not reported"

echo "== requeue of the failed task alone"
mv in017.away in017
rm -f out*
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
for f in $(seq -f '%03g' 11 20); do
  [ "$(cat "out$f" 2>/dev/null)" = "FRAME $f OF THE SEQUENCE" ] || fail "the requeued task did not make out$f"
done
[ ! -e out001 ] || fail "the requeue ran more than task 1"
echo "task 1 requeued and COMPLETED; the others did not run again"

echo "== resubmission of the failed task alone"
rm -f out*
mv in017 in017.away
sbatch --wait --parsable --array=0-3 --chdir="$work/frames" "$sbatch_script" "$upcase" in out 1 40 \
  > job || true
mv in017.away in017
sbatch --wait --array=1 --export=ALL,PALLIX_TASK_MIN=0,PALLIX_TASK_COUNT=4 --chdir="$work/frames" \
  "$sbatch_script" "$upcase" in out 1 40 > /dev/null || fail "the resubmitted task 1 failed"
check_outputs
echo "slurm test: passed"
