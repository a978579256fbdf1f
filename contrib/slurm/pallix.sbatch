#!/bin/bash
#SBATCH --job-name=pallix
#SBATCH --output=pallix-%A_%a.out
#SBATCH --open-mode=append
#
# One pallix line as a Slurm job array: each task runs its own part of the
# frames (--shard auto reads the array's variables, steps such as
# --array=2-10:3 included; for a list, --array=0,3,5-7, give --shard
# auto/N among your options: task T runs part T) and keeps its own job
# log, pallix.joblog.I-of-N
# in the directory it was submitted from (shared storage). Your pallix
# options and operands follow the script's name, as pallix takes them:
#
#   sbatch --array=0-7 --cpus-per-task=4 pallix.sbatch -j 4 --frames 1-2400 'convert -resize 50%' frames/img small/img
#
# A later --joblog FILE among them names the log (FILE.I-of-N). A task's
# output goes to pallix-JOB_TASK.out, appended to when the task runs again.
# A task with a failed frame is FAILED; fix the cause, then rerun it: it
# runs only the frames not done, those that failed or that a scancel or the
# time limit cut off (requeued tasks wait two minutes unless started now):
#
#   scontrol requeue JOB_TASK; scontrol update JobId=JOB_TASK StartTime=now
#
# Once Slurm has forgotten the job, submit the same line again (tasks that
# are done finish at once), or only task I of N with --shard I/N added:
#
#   sbatch --array=3 pallix.sbatch --shard 3/8 -j 4 --frames 1-2400 ...
#
# Where the whole batch stands, from every task's log; while frames are
# not done it ends with the sbatch line that reruns the tasks holding them,
# to run as printed from the directory it names (each task records its
# submission, from scontrol show job, in pallix.joblog.I-of-N.engine):
#
#   pallix --report --joblog pallix.joblog -j 4 --frames 1-2400 'convert -resize 50%' frames/img small/img
exec pallix --shard auto --joblog pallix.joblog --resume-failed "$@"
