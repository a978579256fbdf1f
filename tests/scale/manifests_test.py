#!/usr/bin/env python3
"""The Kubernetes Indexed Job and the AWS Batch job definition of contrib/:
they parse, their pallix line shards the frames over as many tasks as the
manifest starts, and that line, run as a dry run under each task's
variables by the built pallix, gives every frame of the whole line once,
in order.
    tests/scale/manifests_test.py [BUILD_DIR]
"""
import json
import os
import subprocess
import sys

import yaml

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
pallix = os.path.join(build, "pallix")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def dry_run(line, variables):
    """The line's frames as its dry run lists them, under these variables only."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("SLURM_", "SGE_", "PBS_", "LSB_", "JOB_COMPLETION_", "AWS_BATCH_", "BATCH_TASK_"))}
    env.update(variables)
    run = subprocess.run([pallix, "-n"] + line[1:], env=env, capture_output=True, text=True)
    check(run.returncode == 0, f"{line} under {variables}: exit {run.returncode}: {run.stderr}")
    return run.stdout.splitlines()


def check_split(name, line, shard, count, variables_of):
    """The line without --shard, run whole, against its parts run one by one."""
    at = line.index("--shard")
    check(line[at + 1] == shard, f"{name}: --shard {line[at + 1]}, not {shard}")
    whole = dry_run(line[:at] + line[at + 2:], {})
    parts = [dry_run(line, variables_of(task)) for task in range(count)]
    check(all(parts), f"{name}: a task has no frames: {[len(p) for p in parts]}")
    check(sum(parts, []) == whole and len(whole) > count,
          f"{name}: the {count} tasks run {[len(p) for p in parts]} lines, not the whole line's {len(whole)}")
    for option in ("--joblog", "--resume-failed"):
        check(option in line, f"{name}: no {option} in {line}")


# Kubernetes: the count is written in --shard auto/N, and must be completions.
with open(os.path.join(root, "contrib/kubernetes/pallix-indexed-job.yaml")) as f:
    job = yaml.safe_load(f)
spec = job["spec"]
check(job["apiVersion"] == "batch/v1" and job["kind"] == "Job", "kubernetes: not a batch/v1 Job")
check(spec.get("completionMode") == "Indexed", "kubernetes: not an Indexed Job")
completions = spec["completions"]
check(isinstance(completions, int) and 1 < completions <= spec.get("parallelism", completions),
      f"kubernetes: completions {completions!r}, parallelism {spec.get('parallelism')!r}")
check(spec["template"]["spec"]["restartPolicy"] in ("Never", "OnFailure"), "kubernetes: restartPolicy")
(container,) = spec["template"]["spec"]["containers"]
line = [str(word) for word in container["command"] + container.get("args", [])]
check(line[0] == "pallix", f"kubernetes: the container runs {line[0]}")
check_split("kubernetes", line, f"auto/{completions}", completions,
            lambda task: {"JOB_COMPLETION_INDEX": str(task)})

# AWS Batch: the count comes from the array; the line's Ref:: are filled in
# from the definition's parameters, as a submission without --parameters does.
with open(os.path.join(root, "contrib/aws-batch/pallix-job-definition.json")) as f:
    definition = json.load(f)
check(definition["type"] == "container", "aws-batch: not a container job definition")
parameters = definition.get("parameters", {})
line = definition["containerProperties"]["command"]
for word in line:
    if word.startswith("Ref::"):
        check(word[5:] in parameters, f"aws-batch: {word} has no default in parameters")
line = [parameters.get(word[5:], word) if word.startswith("Ref::") else word for word in line]
check(line[0] == "pallix", f"aws-batch: the container runs {line[0]}")
size = 8
check_split("aws-batch", line, "auto", size,
            lambda task: {"AWS_BATCH_JOB_ARRAY_INDEX": str(task), "AWS_BATCH_JOB_ARRAY_SIZE": str(size)})
mounts = {m["containerPath"] for m in definition["containerProperties"].get("mountPoints", [])}
check(any(w.startswith(tuple(m + "/" for m in mounts)) for w in line if "joblog" in w),
      "aws-batch: the job log is not on a mounted volume")

for failure in failures:
    print("manifests test:", failure, file=sys.stderr)
if failures:
    sys.exit(1)
print("manifests test: passed (Kubernetes Indexed Job, AWS Batch job definition)")
