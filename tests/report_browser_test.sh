#!/usr/bin/env bash
# --report --html in a real browser: Debian's chromium, headless. From the
# job logs of real batches (failures, retries, -j 8, a stop, skipped frames,
# shards, hostile names): the DOM chromium builds has one data-frame cell
# per frame with the state the logs give it, no element or attribute came
# from a name or a command, each row of the strip starts with the number of
# its first frame, and a screenshot shows the states' colours in the
# states' proportions. A timeline of an hour shows failures of 2 ms, done
# frames of runtimes alike are of one colour, and the histogram's ticks
# are runtimes and counts. Then a page of 100 000 frames renders in time.
#   tests/report_browser_test.sh PALLIX
# Exits 77 (skipped) when chromium is not installed.
set -euo pipefail
pallix=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
check="$here/report_page_check.py"
browser=$(command -v chromium || true)
[ -n "$browser" ] || { echo "report browser test: chromium is not installed; skipped"; exit 77; }
command -v python3 > /dev/null || { echo "report browser test: python3 is missing" >&2; exit 1; }
command -v convert > /dev/null || { echo "report browser test: ImageMagick's convert is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "report browser test: $*" >&2; failures=$((failures + 1)); }

chromium_run() {
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars \
    --force-device-scale-factor=1 --no-first-run --user-data-dir="$work/profile" "$@" 2> /dev/null
}

# Frame f fails for good when it is a multiple of 13 (exit 3), on its first
# attempt when a multiple of 7 (exit 4), is killed when a multiple of 31;
# the others write their output (the last argument).
cat > work.sh << 'EOF'
#!/bin/sh
f=$PALLIX_FRAME
sleep "0.0$((f % 5))"
[ $((f % 13)) -eq 0 ] && exit 3
[ $((f % 7)) -eq 0 ] && [ "$PALLIX_ATTEMPT" = 1 ] && exit 4
[ $((f % 31)) -eq 0 ] && kill -KILL $$
eval "out=\${$#}"
printf x > "$out"
EOF
chmod +x work.sh
# Names and a command that are markup, or try to be.
hostile_img='<img src=x onerror=alert(1)>'
command="./work.sh '$hostile_img' '&amp; \"q\" '\\''s'\\'' ]]>'"
in_key='in<script>alert(1)</script>'
log='j<svg onload=alert(2)>&amp;.log'
mkdir -p out

# rows_headed NAME: each row of NAME.dom's strip starts with the number of
# its first frame.
rows_headed() {
  local rows
  rows=$(python3 "$check" rows "$1.dom")
  [[ $rows =~ ^[0-9]+\ rows$ ]] || fail "$1: the strip's rows: $(echo "$rows" | head -3)"
}

# page NAME FIRST LAST EXPECTED_OPTIONS -- REPORT_OPTIONS...: the report's
# page of the batch, looked at in chromium.
page() {
  local name=$1 first=$2 last=$3
  shift 3
  local -a outputs=()
  if [ "$1" = --outputs ]; then outputs=(--outputs "$2"); shift 2; fi
  shift  # --
  echo "== $name"
  "$pallix" --report --html "$name.html" "$@" > "$name.txt" 2> "$name.err" || true
  grep -qxF "pallix: the report's page is $name.html" "$name.err" ||
    fail "$name: where the page is: $(cat "$name.err")"
  local logs=("$log" "$log".*-of-*)
  python3 "$check" expected "$first" "$last" "${outputs[@]}" "${logs[@]}" > "$name.expected"
  chromium_run --dump-dom "file://$work/$name.html" > "$name.dom" ||
    { fail "$name: chromium could not load the page"; return; }
  python3 "$check" cells "$name.dom" > "$name.cells"
  cmp -s "$name.cells" "$name.expected" ||
    fail "$name: the cells are not the frames' states: $(diff "$name.expected" "$name.cells" | head -5)"
  local foreign
  foreign=$(python3 "$check" markup "$name.dom" "$command" "$in_key" "$log")
  [ -z "$foreign" ] || fail "$name: from the data: $foreign"
  rows_headed "$name"
  # The colours: each state's share of the strip's pixels is its share
  # of the frames.
  chromium_run --window-size=1100,1400 --screenshot="$work/$name.png" "file://$work/$name.html" > /dev/null ||
    { fail "$name: no screenshot"; return; }
  python3 "$check" colours "$name.png" > "$name.colours"
  awk -v name="$name" '
    NR == FNR { frames[$2]++; all++; next }
    { pixels[$1] = $2; total += $2 }
    END {
      if (total == 0) { print name ": no pixel of the strip in the screenshot"; exit }
      for (s in pixels) {
        want = frames[s] / all; got = pixels[s] / total
        if (got - want > 0.002 || want - got > 0.002)
          printf "%s: %s is %.4f of the strip, %.4f of the frames\n", name, s, got, want
      }
    }' "$name.expected" "$name.colours" > "$name.wrong"
  [ ! -s "$name.wrong" ] || fail "$(cat "$name.wrong")"
  cat "$name.colours" | tr '\n' ' '
  echo
}

# Failures, retries, -j 8; the report's set goes beyond the batch's.
"$pallix" -q -j 8 --retries 1 --joblog "$log" "$command" "$in_key" out/a 1 100 2> /dev/null || true
page failures 1 120 -- --joblog "$log" "$command" "$in_key" out/a 1 120
# Runtimes of 0 to 40 ms of sleep: shaded, with the shades' key.
[[ $(python3 "$check" shading failures.dom) == *" key" ]] ||
  fail "failures: done cells not shaded: $(python3 "$check" shading failures.dom)"
rm -f "$log"

# A stop: SIGTERM while eight run; the frames it cut off are not done.
"$pallix" -q -j 8 --joblog "$log" "sleep 0.1; $command" "$in_key" out/b 1 400 2> /dev/null &
sleep 1.5
kill -TERM $!
wait $! || true
page stopped 1 400 -- --joblog "$log" "sleep 0.1; $command" "$in_key" out/b 1 400
rm -f "$log"

# Skipped frames: their outputs were there before the batch.
for f in $(seq 11 40); do printf x > "out/c$(printf %03d "$f")"; done
"$pallix" -q -j 4 --skip-existing --joblog "$log" "$command" "$in_key" out/c 1 60 2> /dev/null || true
page skipped 1 60 --outputs 'out/c%03d' -- --skip-existing --joblog "$log" "$command" "$in_key" out/c 1 60
rm -f "$log"

# Shards: two parts of three ran, each with a log of its own.
for part in 0/3 2/3; do
  "$pallix" -q -j 8 --shard "$part" --joblog "$log" "$command" "$in_key" out/d 1 90 2> /dev/null || true
done
page shards 1 90 -- --joblog "$log" "$command" "$in_key" out/d 1 90
[ "$(grep -o 'slots\?)</text>' shards.dom | wc -l)" -eq 2 ] || fail "shards: not a band per part's log"
rm -f "$log"*

echo "== an hour's timeline: failures of 2 ms drawn wide enough to see, runtimes alike in one colour"
# Frames 1-40 done in 1.0 to 1.2 s, a minute apart; 41-44 failed in 2 ms;
# 45 ran an hour, by another command line.
python3 - << 'EOF'
t = 1800000000.0
with open("spread.log", "w") as f:
    f.write("Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n")
    def record(frame, start, runtime, exitval=0, command="cvt"):
        f.write("%d\t:\t%.3f\t%10.3f\t0\t0\t%d\t0\t%s img%03d out%03d\n"
                % (frame, start, runtime, exitval, command, frame, frame))
    record(45, t, 3600, command="other")
    for frame in range(1, 41):
        record(frame, t + 60 * frame, 1.0 + (frame % 5) * 0.05)
    for k, frame in enumerate(range(41, 45)):
        record(frame, t + 630 + 600 * k, 0.002, exitval=1)
EOF
"$pallix" --report --html spread.html --joblog spread.log cvt img out 1 45 > spread.txt 2> spread.err || true
chromium_run --dump-dom "file://$work/spread.html" > spread.dom || fail "spread: chromium could not load the page"
rows_headed spread
[ "$(python3 "$check" shading spread.dom)" = "d2 no key" ] ||
  fail "spread: runtimes of 1.0 to 1.2 s shaded: $(python3 "$check" shading spread.dom)"
[ "$(python3 "$check" failed spread.dom)" = "4 failed, the narrowest 3.0" ] ||
  fail "spread: the failed runs: $(python3 "$check" failed spread.dom)"
printf 'across: 200 ms|400 ms|600 ms|800 ms|1 s|1.2 s\nup: 0|2|4|6|8\n' > spread.ticks
python3 "$check" ticks spread.dom | cmp -s - spread.ticks ||
  fail "spread: the histogram's ticks: $(python3 "$check" ticks spread.dom | tr '\n' ' ')"
chromium_run --window-size=1100,1400 --screenshot="$work/spread.png" "file://$work/spread.html" > /dev/null ||
  fail "spread: no screenshot"
[ "$(python3 "$check" shades spread.png)" = 1 ] ||
  fail "spread: $(python3 "$check" shades spread.png) shades of done in the screenshot"
# The timeline alone: each failure shows as red of its own pixels, at
# least 2 columns of 3 by 12 rows of its 13 px bar, whatever its edges blend with.
sed 's|</style>|svg:not([aria-label="the runs over time"]),h1,p,table,pre{display:none}</style>|' \
  spread.html > timeline.html
chromium_run --window-size=1100,600 --screenshot="$work/timeline.png" "file://$work/timeline.html" > /dev/null ||
  fail "spread: no screenshot of the timeline"
red=$(python3 "$check" red timeline.png)
echo "the timeline's red: $red pixels"
((red >= 4 * 2 * 12)) || fail "spread: the failures are $red pixels of red, not 4 of at least 2 by 12"

echo "== 100 000 frames: a log written here, one frame in 997 failed, the last 5000 not run"
python3 - << 'EOF'
slots = [1800000000.0] * 8
with open("big.log", "w") as f:
    f.write("Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n")
    for frame in range(1, 95001):
        s = min(range(8), key=lambda k: slots[k])
        runtime = 0.5 + (frame % 10) * 0.1 + (2 if 40000 < frame < 50000 else 0)
        f.write("%d\t:\t%.3f\t%10.3f\t0\t0\t%d\t0\tcvt img%06d out%06d\n"
                % (frame, slots[s], runtime, 1 if frame % 997 == 0 else 0, frame, frame))
        slots[s] += runtime
EOF
start=$(date +%s.%N)
"$pallix" --report --html big.html -w 6 --joblog big.log cvt img out 1 100000 > big.txt 2> big.err || true
made=$(date +%s.%N)
chromium_run --window-size=1100,1400 --screenshot="$work/big.png" "file://$work/big.html" > /dev/null ||
  fail "big: no screenshot"
shown=$(date +%s.%N)
chromium_run --dump-dom "file://$work/big.html" > big.dom || fail "big: chromium could not load the page"
size=$(stat -c %s big.html)
echo "page made in $(awk "BEGIN { print $made - $start }") s, $size bytes;" \
  "rendered in $(awk "BEGIN { print $shown - $made }") s"
awk "BEGIN { exit !($shown - $made < 30) }" || fail "big: the page took more than 30 s to render"
((size < 8000000)) || fail "big: the page is $size bytes"
grep -q 'are more than the strip has cells for: each cell is 5 frames' big.dom ||
  fail "big: the page does not say its cells are groups"
# Each cell five frames in set order, the worst of them its state.
python3 "$check" cells big.dom > big.cells
python3 "$check" expected 1 100000 big.log | awk '
  { k = int((NR - 1) / 5); if (NR % 5 == 1) first[k] = $1; s = $2
    if (s == "failed") w[k] = "failed"; else if (s == "notrun" && w[k] != "failed") w[k] = "notrun"
    else if (w[k] == "") w[k] = "done" }
  END { for (k = 0; k < 20000; k++) print first[k], w[k], 5 }' > big.expected
cmp -s big.cells big.expected ||
  fail "big: the cells are not the groups' states: $(diff big.expected big.cells | head -5)"
rows_headed big

((failures == 0)) || { echo "report browser test: $failures failed" >&2; exit 1; }
echo "report browser test: all passed"
