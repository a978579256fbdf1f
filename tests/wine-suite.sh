#!/usr/bin/env bash
# Runs the black-box suite against the Windows build under Wine:
#   tests/wine-suite.sh [NATIVE_BUILD_DIR] [WINDOWS_BUILD_DIR]
# The suite itself is the native tests/cli/cli_test; pallix.exe and the
# Windows recorder run under a fresh Wine prefix with cmd.exe as the
# interpreter.
set -euo pipefail
native=$(realpath "${1:-build}")
windows=$(realpath "${2:-build-win32}")
work=$(mktemp -d)
export WINEDEBUG=-all WINEPREFIX="$work/prefix" WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
# One wineserver for the whole suite, started before anything else: left
# to itself it ends a few seconds after its last client, and a test that
# starts pallix.exe just then finds its connection reset ("wine client
# error: recvmsg").
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
# The suite in shards side by side (WINE_SHARDS, 4 by default), each test in
# a directory of its own; each shard's output is shown whole once it ends.
shards=${WINE_SHARDS:-4}
pids=()
for (( i = 0; i < shards; i++ )); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    PALLIX_EXE="$windows/pallix.exe" RECORDER_EXE="$windows/tests/recorder.exe" \
    "$native/tests/cli/cli_test" "${@:3}" > "$work/shard$i.log" 2>&1 &
  pids+=($!)
done
status=0
for (( i = 0; i < shards; i++ )); do
  if ! wait "${pids[$i]}"; then
    status=1
    echo "wine suite: shard $((i + 1)) of $shards failed:"
    cat "$work/shard$i.log"
  else
    tail -n 3 "$work/shard$i.log"
  fi
done
exit "$status"
