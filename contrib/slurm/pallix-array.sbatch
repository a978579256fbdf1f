#!/bin/bash
#SBATCH --job-name=pallix
#SBATCH --output=pallix-%A_%a.out
#SBATCH --ntasks=1
#
# Spreads one frame range over the tasks of a Slurm job array, each task a
# plain pallix run over its own sub-range:
#
#   sbatch --array=0-7 contrib/slurm/pallix-array.sbatch COMMAND IN OUT FIRST LAST
#
# FIRST..LAST is split evenly over the array's tasks (a contiguous --array
# range such as 0-7 or 1-16). pallix comes from PATH. A task whose frames
# all succeed is COMPLETED; one with a failed frame exits with pallix's
# status and is FAILED, and only that task needs to run again:
#
#   scontrol requeue JOBID_TASK        while Slurm still knows the job (then
#   scontrol update JobId=JOBID_TASK StartTime=now, or it waits two minutes), or
#   sbatch --array=TASK --export=ALL,PALLIX_TASK_MIN=0,PALLIX_TASK_COUNT=8 \
#       contrib/slurm/pallix-array.sbatch COMMAND IN OUT FIRST LAST
#
# PALLIX_TASK_MIN and PALLIX_TASK_COUNT give the split of the original array
# when a task is resubmitted on its own.
set -euo pipefail

if [ "$#" -ne 5 ]; then
  echo "usage: sbatch --array=0-N pallix-array.sbatch COMMAND IN OUT FIRST LAST" >&2
  exit 2
fi
command=$1 in_keyword=$2 out_keyword=$3 first=$4 last=$5
# A frame number as a plain 32-bit decimal integer, or nothing.
frame_number() {
  local text=$1 sign=
  [[ $text =~ ^[+-]?[0-9]{1,10}$ ]] || return 1
  case $text in -*) sign=-; text=${text#-} ;; +*) text=${text#+} ;; esac
  local value=$(( ${sign}10#$text ))
  (( value >= -2147483648 && value <= 2147483647 )) || return 1
  echo "$value"
}
for name in first last; do
  if ! value=$(frame_number "${!name}"); then
    echo "pallix-array: frame number '${!name}' is not a 32-bit decimal integer" >&2
    exit 2
  fi
  printf -v "$name" '%s' "$value"
done

task=${SLURM_ARRAY_TASK_ID:?"not a job array task: submit with sbatch --array"}
min=${PALLIX_TASK_MIN:-${SLURM_ARRAY_TASK_MIN:-$task}}
count=${PALLIX_TASK_COUNT:-${SLURM_ARRAY_TASK_COUNT:-1}}
index=$(( task - min ))
if (( count < 1 || index < 0 || index >= count )); then
  echo "pallix-array: task $task is not among $count tasks from $min; use a contiguous --array range" >&2
  exit 2
fi

# As pallix does, a last frame before the first means the first frame alone.
(( last < first )) && last=$first
total=$(( last - first + 1 ))
lo=$(( first + index * total / count ))
hi=$(( first + (index + 1) * total / count - 1 ))
if (( hi < lo )); then
  echo "pallix-array: task $task has no frames (more tasks than frames)"
  exit 0
fi
echo "pallix-array: task $task of $count: frames $lo to $hi"
exec pallix "$command" "$in_keyword" "$out_keyword" "$lo" "$hi"
