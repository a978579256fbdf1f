#!/usr/bin/env bash
# --progress in a real terminal (a tmux pane read with capture-pane) and
# into a file.
#   tests/progress_tty_test.sh PALLIX
set -euo pipefail
pallix=$(realpath "$1")
work=$(mktemp -d)
socket=pallix-progress-$$
cleanup() { tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "progress test: $*" >&2; exit 1; }
cd "$work"

echo "== into a file: plain lines, no escape codes"
"$pallix" --progress 'sleep 0.01; :' img out 1 20 > out 2> err
grep -q $'\e' err && fail "escape codes in a file: $(od -c err | head -3)"
[ "$(wc -l < err)" -ge 1 ] || fail "no progress line in the file"
tail -n 1 err | grep -Eq '^frame 20/20  100\.0%' || fail "last line is not the summary: $(tail -n 1 err)"
grep -q 'Input file' err && fail "announcements on stderr"

command -v tmux > /dev/null || { echo "progress test: tmux is missing; terminal part skipped"; exit 0; }
echo "== in a terminal 50 columns wide: redrawn in place, fitted, erased at the end"
tmux -L "$socket" new-session -d -x 50 -y 12 -s p "sh"
pane() { tmux -L "$socket" capture-pane -p -t p; }
tmux -L "$socket" send-keys -t p "clear; '$pallix' --progress 'sleep 0.05; case \$1 in *007) exit 3;; esac; :' img out 1 60 > /dev/null 2> /dev/tty; echo END" Enter
seen=()
for _ in $(seq 1 60); do
  line=$(pane | grep -E '^frame [0-9]+/60' || true)
  if [ -n "$line" ]; then
    [ "${#line}" -le 49 ] || fail "line wider than the pane: '$line'"
    seen+=("$line")
  fi
  pane | grep -q '^END' && break
  sleep 0.05
done
pane | grep -q '^END' || fail "the batch did not end: $(pane)"
[ "${#seen[@]}" -ge 3 ] || fail "the progress line was seen ${#seen[@]} times"
first=${seen[0]}
last=${seen[${#seen[@]}-1]}
[ "$first" != "$last" ] || fail "the line was never redrawn: '$first'"
printf '%s\n' "${seen[@]}" | grep -q 'failed 1' || fail "the failure is not counted: $last"
# Erased at the end; the failure message and the summary stay.
screen=$(pane)
grep -E '^frame [0-9]+/60' <<< "$screen" && fail "the line was not erased: $screen"
grep -q '^pallix: frame 7: command exited with status 3$' <<< "$screen" || fail "message lost: $screen"
grep -q '^pallix: 1 of 60 frames failed: 7$' <<< "$screen" || fail "summary lost: $screen"
# One line in place: no progress text was left on other lines.
[ "$(grep -c 'ETA' <<< "$screen" || true)" -eq 0 ] || fail "stale progress text: $screen"
echo "progress test: passed (${#seen[@]} samples, from '$first' to '$last')"
