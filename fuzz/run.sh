#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs it for a bounded time:
#   fuzz/run.sh [SECONDS]      (default 60)
# A crash, a sanitizer report or a mismatch with the model fails the run.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root/src/core" -I"$root/src/shell/sh" -I"$root/src/shell/cmd" "$root/fuzz/frame_fuzz.cc" \
  "$root"/src/core/{batch,names,numbers,frameset}.cc "$root"/src/shell/cmd/{cmdexe,win32_text}.cc \
  "$root"/src/shell/sh/{sh_quote,sh_reader,sh_plain}.cc \
  -o "$out/frame_fuzz"
mkdir "$out/corpus"
cp "$root"/fuzz/corpus/* "$out/corpus/"
status=0
"$out/frame_fuzz" -max_total_time="$seconds" -max_len=256 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" > "$out/log" 2>&1 || status=$?
grep -E '^(#[0-9]+ +DONE|INFO: seed|stat::number_of_executed_units|stat::peak_rss_mb)' "$out/log" || true
if [ "$status" -ne 0 ]; then
  tail -n 40 "$out/log"
  for f in "$out"/crash-* "$out"/leak-*; do [ -e "$f" ] && od -c "$f" | head -5; done
  echo "fuzz: failed" >&2
  exit "$status"
fi
echo "fuzz: $seconds s, no crash and no mismatch"
