#!/usr/bin/env bash
# Ctrl-C pressed in a real terminal (a tmux pane) at a random moment of a
# batch with a job log, then the same line run again with --resume or
# --resume-failed: every frame ends up done exactly once with status 0 in
# the log, and every output is whole. With and without -j.
#   tests/resume_tty_test.sh PALLIX [RUNS]
set -euo pipefail
pallix=$(realpath "$1")
runs=${2:-4}
command -v tmux > /dev/null || { echo "resume test: tmux is missing; skipped"; exit 0; }
work=$(mktemp -d)
socket=pallix-resume-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
tmux -L "$socket" new-session -d -x 120 -y 10 -c "$work" -s r "sh"
pane() { tmux -L "$socket" capture-pane -p -t r; }
fail() { echo "resume test: $*" >&2; pane >&2; exit 1; }
frames=60
# Each frame writes its output in two steps, so a cut-off frame leaves it torn.
# shellcheck disable=SC2016  # $2 is for the frames' sh
cmd='printf a > "$2"; sleep 0.02; printf b >> "$2"; :'
for run in $(seq 1 "$runs"); do
  jobs=$(( run % 2 == 0 ? 4 : 1 ))
  resume=$([ $(( run % 4 )) -lt 2 ] && echo --resume || echo --resume-failed)
  rm -f jobs.log out* status
  line="'$pallix' -j $jobs --joblog jobs.log $resume '$cmd' in out 1 $frames > /dev/null"
  # bash, catching the interrupt itself (pallix and the frames still get it
  # at its default), notes how pallix ended.
  printf 'trap : INT\n%s\necho $? > status\n' "$line" > run.sh
  tmux -L "$socket" send-keys -t r "clear; bash run.sh" Enter
  for _ in $(seq 1 200); do
    pgrep -f "$pallix -j $jobs --joblog" > /dev/null && break
    sleep 0.02
  done
  sleep "0.$(( RANDOM % 4 ))$(( RANDOM % 10 ))"
  tmux -L "$socket" send-keys -t r C-c
  for _ in $(seq 1 200); do [ -s status ] && break; sleep 0.05; done
  [ -s status ] || fail "run $run: the batch did not end after Ctrl-C"
  first=$(cat status)
  [ "$first" = 130 ] || [ "$first" = 0 ] || fail "run $run: Ctrl-C gave status $first"
  # Run again until it ends by itself.
  eval "$line" 2> rerun.err || fail "run $run ($resume, -j $jobs): the resumed batch failed: $(cat rerun.err)"
  for n in $(seq -f '%03g' 1 "$frames"); do
    [ "$(cat "out$n" 2>/dev/null)" = ab ] || fail "run $run ($resume, -j $jobs): out$n is not whole"
  done
  done_frames=$(awk -F '\t' 'NR > 1 && $7 == 0 && $8 == 0 { print $1 }' jobs.log | sort -n)
  [ "$done_frames" = "$(seq 1 "$frames")" ] ||
    fail "run $run ($resume, -j $jobs): the log does not hold each frame done exactly once"
done
echo "resume test: passed ($runs batches stopped by Ctrl-C and resumed)"
