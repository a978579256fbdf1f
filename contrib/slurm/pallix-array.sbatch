#!/bin/bash
#SBATCH --job-name=pallix
#SBATCH --output=pallix-%A_%a.out
#SBATCH --ntasks=1
#
# Spreads one frame range over the tasks of a Slurm job array, each task a
# pallix run over its own sub-range:
#
#   sbatch --array=0-7 contrib/slurm/pallix-array.sbatch [pallix options] COMMAND IN OUT FIRST LAST
#
# FIRST..LAST is split evenly over the array's tasks (a contiguous --array
# range such as 0-7 or 1-16). Everything before the last five arguments goes
# to pallix unchanged, so a task can run several frames at once within its
# allocation, and the names can take any width and suffixes:
#
#   sbatch --array=0-7 --cpus-per-task=4 contrib/slurm/pallix-array.sbatch \
#       -j 4 -w 4 --in-suffix .png --out-suffix .jpg COMMAND img out 1 2000
#
# (${SLURM_CPUS_PER_TASK} is only set inside the task: written on the sbatch
# line it is the submitting shell's. In a copy of this script, pallix
# -j "${SLURM_CPUS_PER_TASK:-1}" follows whatever --cpus-per-task is given.)
# With -s/--step N the split is over the frames FIRST, FIRST+N, ..., so every
# task starts on a frame of that sequence and each frame runs exactly once.
# pallix comes from PATH.
#
# Every task keeps a job log beside its output, pallix-JOBID_TASK.joblog in
# the job's working directory, and runs pallix with --joblog that-file
# --resume-failed (or --resume, if given among the options): a task run
# again under the same job id runs only the frames that failed or never
# ended, and says how many it skipped. A task whose frames all succeed is
# COMPLETED; one with a failed frame exits with pallix's status and is
# FAILED, and only that task needs to run again:
#
#   scontrol requeue JOBID_TASK        while Slurm still knows the job (then
#   scontrol update JobId=JOBID_TASK StartTime=now, or it waits two minutes)
#
# scancel or the time limit sends SIGTERM: pallix stops its running frames,
# leaves them out of the log and starts no more, so a requeue picks up from
# there too. A resubmission gets a new job id, hence a new job log: give
# it the old one, and the split of the original array, to run only what is
# left (%a stands for the task id, %A for the new job id, %% for %):
#
#   sbatch --array=3,5 --export=ALL,PALLIX_TASK_MIN=0,PALLIX_TASK_COUNT=8,PALLIX_JOBLOG=pallix-1234_%a.joblog \
#       contrib/slurm/pallix-array.sbatch [pallix options] COMMAND IN OUT FIRST LAST
#
# The resubmission must use the same FIRST, LAST, --step and split as the
# original, so that each task gets the frames its log speaks of.
set -euo pipefail

usage="usage: sbatch --array=0-N pallix-array.sbatch [pallix options] COMMAND IN OUT FIRST LAST"
refuse() {
  echo "pallix-array: $*" >&2
  exit 2
}
if [ "$#" -lt 5 ]; then
  echo "$usage" >&2
  exit 2
fi
options=("${@:1:$#-5}")
set -- "${@:$#-4}"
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

# The options are read the way pallix reads them (getopt_long: unique
# abbreviations, --name=value, clustered short options such as -nj4), only
# for what the split and the job log depend on; pallix judges the rest. An
# option pallix does not know ends the reading: pallix refuses it anyway.
long_options=(width= in-suffix= out-suffix= step= dry-run skip-existing jobs= fail-fast
  retries= joblog= resume resume-failed progress help version)
step=1
own_resume=false
# Prints the long option NAME stands for (with its "=" if it takes a
# value); fails for an unknown or ambiguous name.
long_option() {
  local name=$1 option found=
  for option in "${long_options[@]}"; do
    [ "${option%=}" = "$name" ] && { echo "$option"; return 0; }
  done
  for option in "${long_options[@]}"; do
    if [[ -n $name && ${option%=} == "$name"* ]]; then
      [ -z "$found" ] || return 1
      found=$option
    fi
  done
  [ -n "$found" ] && echo "$found"
}
# The step, as pallix takes it: a decimal number from 1 to 2147483647.
take_option() {  # NAME VALUE
  case $1 in
    step | s)
      if ! [[ $2 =~ ^\+?0*([0-9]{1,10})$ ]] ||
        (( 10#${BASH_REMATCH[1]} < 1 || 10#${BASH_REMATCH[1]} > 2147483647 )); then
        refuse "step '$2' is not a number from 1 to 2147483647"
      fi
      step=$(( 10#${BASH_REMATCH[1]} )) ;;
    joblog)
      refuse "the job log is set here (pallix-JOBID_TASK.joblog); name it with PALLIX_JOBLOG, not --joblog" ;;
    resume | resume-failed) own_resume=true ;;
  esac
}
read_options() {
  local i=0 n=${#options[@]} arg name value j c
  while (( i < n )); do
    arg=${options[i]}
    i=$(( i + 1 ))
    case $arg in
      --)
        (( i == n )) || refuse "'${options[i]}' after -- is not a pallix option; $usage"
        return 0 ;;
      --*)
        name=${arg#--}
        name=$(long_option "${name%%=*}") || return 0
        if [[ $name == *= ]]; then
          name=${name%=}
          if [[ $arg == *=* ]]; then
            value=${arg#*=}
          elif (( i < n )); then
            value=${options[i]}
            i=$(( i + 1 ))
          else
            refuse "option '--$name' needs a value"
          fi
          take_option "$name" "$value"
        else
          [[ $arg == *=* ]] && return 0
          take_option "$name" ""
        fi ;;
      -?*)
        for (( j = 1; j < ${#arg}; j++ )); do
          c=${arg:j:1}
          case $c in
            n | h) ;;
            w | s | j)
              value=${arg:j+1}
              if [ -z "$value" ]; then
                (( i < n )) || refuse "option '-$c' needs a value"
                value=${options[i]}
                i=$(( i + 1 ))
              fi
              take_option "$c" "$value"
              break ;;
            *) return 0 ;;
          esac
        done ;;
      *) refuse "'$arg' is not a pallix option; $usage" ;;
    esac
  done
}
read_options
# A closing -- is given again below, after the job log options.
if (( ${#options[@]} > 0 )) && [ "${options[-1]}" = -- ]; then
  unset 'options[-1]'
fi

task=${SLURM_ARRAY_TASK_ID:?"not a job array task: submit with sbatch --array"}
job=${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:?"not a Slurm job: submit with sbatch --array"}}
min=${PALLIX_TASK_MIN:-${SLURM_ARRAY_TASK_MIN:-$task}}
count=${PALLIX_TASK_COUNT:-${SLURM_ARRAY_TASK_COUNT:-1}}
index=$(( task - min ))
if (( count < 1 || index < 0 || index >= count )); then
  echo "pallix-array: task $task is not among $count tasks from $min; use a contiguous --array range" >&2
  exit 2
fi

# The job log: PALLIX_JOBLOG with %a, %A and %% filled in, or the name of
# the output log with .joblog. The job id of an array is the same for all
# its tasks and survives a requeue, so a rerun finds the log.
joblog=
pattern=${PALLIX_JOBLOG:-pallix-%A_%a.joblog}
while [[ $pattern == *%* ]]; do
  joblog+=${pattern%%%*}
  pattern=${pattern#*%}
  case $pattern in
    a*) joblog+=$task ;;
    A*) joblog+=$job ;;
    %*) joblog+=% ;;
    *) refuse "PALLIX_JOBLOG '$PALLIX_JOBLOG': only %a, %A and %% are filled in" ;;
  esac
  pattern=${pattern:1}
done
joblog+=$pattern

# As pallix does, a last frame before the first means the first frame alone.
# The frames are FIRST + k * step for k = 0 .. total - 1; each task takes an
# even share of the k, so its sub-range starts and ends on the sequence.
(( last < first )) && last=$first
total=$(( (last - first) / step + 1 ))
from=$(( index * total / count ))
to=$(( (index + 1) * total / count - 1 ))
if (( to < from )); then
  echo "pallix-array: task $task has no frames (more tasks than frames)"
  exit 0
fi
lo=$(( first + from * step ))
hi=$(( first + to * step ))
every=
(( step == 1 )) || every=", step $step"
echo "pallix-array: task $task of $count: frames $lo to $hi$every (job log $joblog)"
resume=(--resume-failed)
"$own_resume" && resume=()
exec pallix "${options[@]}" --joblog "$joblog" "${resume[@]}" -- "$command" "$in_keyword" "$out_keyword" "$lo" "$hi"
