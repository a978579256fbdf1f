# What the Slurm and Grid Engine tests share: forty real frame files in the
# current directory, the command the submissions run on them, and checks
# of the outputs, of which frames ran, and of --report over the tasks' logs.
# Sourced by a test that has defined fail().

# The command: notes every input it is run on in runs, then upper-cases it
# into its output (so a missing input fails its frame). While hold.INPUT
# exists it first waits, having made started.INPUT: a frame that a kill
# finds running. The wait is a loop of short sleeps, so that nothing of a
# killed frame outlives it by more than a tenth of a second.
frame_command='sh -c '\''echo "$1" >> runs; if [ -e "hold.$1" ]; then touch "started.$1"; while [ -e "hold.$1" ]; do sleep 0.1; done; fi; tr a-z A-Z < "$1" > "$2"'\'' sh'

make_frames() {
  local f
  for f in $(seq -f '%03g' 1 40); do echo "frame $f of the sequence" > "in$f"; done
}
# A fresh start for a batch: no outputs, logs, notes or holds.
clean_batch() {
  rm -f out[0-9]* pallix.joblog* runs hold.* started.* "$@"
  : > runs
}
frames_run() {  # the frames of runs, as sorted numbers on one line
  sed 's/^in0*//' runs | sort -n | paste -s -d ' '
}
numbers() {  # FIRST LAST [STEP]: the numbers on one line
  seq "$1" "${3:-1}" "$2" | paste -s -d ' '
}
check_outputs() {  # [STEP]: out001 ... out040 (every STEP-th from 1) right, no other
  local f name step=${1:-1}
  for f in $(seq 1 40); do
    name=$(printf 'out%03d' "$f")
    if (( (f - 1) % step == 0 )); then
      [ "$(cat "$name" 2>/dev/null)" = "$(printf 'FRAME %03d OF THE SEQUENCE' "$f")" ] ||
        fail "$name is missing or wrong"
    else
      [ ! -e "$name" ] || fail "$name was made, off the step"
    fi
  done
}
wait_for() {  # SECONDS TEST...: until the test holds, or fail
  local seconds=$1 i
  shift
  for (( i = 0; i < seconds * 10; i++ )); do
    "$@" && return 0
    sleep 0.1
  done
  fail "waited ${seconds} s for: $*"
}
all_exist() { local f; for f; do [ -e "$f" ] || return 1; done; }

# report_check STATUS LINE...: pallix --report over the tasks' logs, given
# the batch's own options and operands (in report_line), exits with STATUS
# and begins with these lines (the counts, then done, failed, not run).
report_line=()
report_check() {
  local expected=$1 status=0 got want
  shift
  got=$(pallix --report --joblog pallix.joblog "${report_line[@]}" 2> report.err) || status=$?
  got=$(grep -E '^([0-9]+ frames:|done:|failed:|not run:)' <<< "$got")
  want=$(printf '%s\n' "$@")
  [ "$status" = "$expected" ] && [ "$got" = "$want" ] ||
    fail "--report exited $status, not $expected, and said
$got$(cat report.err)
not
$want"
}

# rerun_check LINE...: --report over the tasks' logs (report_line) ends
# with its resubmission of the tasks whose parts have frames not done:
# "rerun, from DIR:" with DIR this directory, then these command lines,
# each given here up to the job script (which the engine recorded with its
# arguments, checked by what the lines do when run). They are kept in
# rerun.sh, to be run as printed (run_rerun).
rerun_check() {
  local got lines want k
  got=$(pallix --report --joblog pallix.joblog "${report_line[@]}" 2> report.err) || true
  [ "$(sed -n 's/^rerun, from \(.*\):$/\1/p' <<< "$got")" = "$PWD" ] ||
    fail "--report gave no rerun from $PWD: $got$(cat report.err)"
  sed -n '/^rerun, from /,$p' <<< "$got" | sed -n 's/^  //p' > rerun.sh
  mapfile -t lines < rerun.sh
  want=("$@")
  [ "${#lines[@]}" = "${#want[@]}" ] || fail "--report's rerun lines were $(cat rerun.sh), not ${#want[@]}"
  for (( k = 0; k < ${#want[@]}; k++ )); do
    [ "${lines[k]#"${want[k]} "}" != "${lines[k]}" ] ||
      fail "rerun line $((k + 1)) was ${lines[k]}, not ${want[k]} ..."
  done
}
# run_rerun: the lines rerun_check kept, run by sh as printed, from the
# directory they name; what they print is in rerun.out.
run_rerun() {
  sed 's/^/running: /' rerun.sh
  sh rerun.sh > rerun.out 2>&1 || fail "the rerun lines failed: $(cat rerun.out)"
}
