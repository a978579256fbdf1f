#!/usr/bin/env bash
# Ctrl-C pressed in a real terminal (a tmux pane) stops a batch of short
# frames every time, with and without -j, and pallix ends by SIGINT; with
# OPTIONS (such as --timeout 60) given to every run.
#   tests/interrupt_tty_test.sh PALLIX [RUNS [OPTIONS]]
set -euo pipefail
pallix=$(realpath "$1")
runs=${2:-20}
options=${3:+$3 }
command -v tmux > /dev/null || { echo "interrupt test: tmux is missing; skipped"; exit 0; }
socket=pallix-interrupt-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT
tmux -L "$socket" new-session -d -x 80 -y 10 -s i "sh"
pane() { tmux -L "$socket" capture-pane -p -t i; }
for run in $(seq 1 "$runs"); do
  jobs=$(( run % 2 == 0 ? 4 : 1 ))
  # bash, catching the interrupt itself (commands still get it at its
  # default), reports how pallix ended.
  tmux -L "$socket" send-keys -t i "clear; bash -c 'trap : INT; \"\$0\" $options-j $jobs true img out 1 10000000 > /dev/null; echo \"status \$?\"' '$pallix'" Enter
  # Once the batch runs (a press before it starts would reach only bash),
  # at a random moment.
  for _ in $(seq 1 200); do
    pgrep -xf "$pallix $options-j $jobs true img out 1 10000000" > /dev/null && break
    sleep 0.02
  done
  sleep "0.$(( RANDOM % 3 ))$(( RANDOM % 10 ))"
  tmux -L "$socket" send-keys -t i C-c
  status=
  for _ in $(seq 1 100); do
    status=$(pane | sed -n 's/.*status \([0-9]*\)$/\1/p')
    [ -n "$status" ] && break
    sleep 0.05
  done
  if [ "$status" != 130 ]; then
    echo "interrupt test: run $run ($options-j $jobs): the first Ctrl-C gave '${status:-no end}'" >&2
    pane >&2
    exit 1
  fi
done
echo "interrupt test: passed ($runs presses, each stopped the batch with status 130)"
