#!/usr/bin/env bash
# The bash completion for pallix, sourced in a real bash: the completion
# function is driven with COMP_WORDS and COMP_CWORD as bash sets them, and
# COMPREPLY is checked; given tmux, a real interactive bash then completes a
# few lines with the Tab key.
# With pallix's binary as well, the options offered are those its --help lists.
#   tests/completion_test.sh contrib/bash-completion/pallix [PALLIX]
set -uo pipefail
file=$(realpath "${1:?usage: completion_test.sh COMPLETION_FILE [PALLIX]}")
pallix=${2:+$(realpath "$2")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "completion test: $*" >&2; failures=$((failures + 1)); }

# shellcheck source=/dev/null
source "$file" || { echo "completion test: sourcing $file failed" >&2; exit 1; }

[ "$(complete -p pallix 2>&1)" = "complete -F _pallix pallix" ] ||
  fail "complete -p pallix gives '$(complete -p pallix 2>&1)', not 'complete -F _pallix pallix'"

# A command on PATH and files to complete, in a directory of their own.
mkdir -p "$work/bin" "$work/dir/frames" "$work/dir/small" "$work/dir/jobdir"
printf '#!/bin/sh\n' > "$work/bin/pallixtestcmd"
printf '#!/bin/sh\n' > "$work/dir/script.sh"
chmod +x "$work/bin/pallixtestcmd" "$work/dir/script.sh"
touch "$work/dir/jobs.log" "$work/dir/jobs old.log" "$work/dir/other.txt" "$work/dir/frames/img001"
PATH=$work/bin:$PATH
cd "$work/dir" || exit 1

# complete WORD... : the replies, sorted, one a line, for the line made of
# the words with the cursor at the end of the last one.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _pallix pallix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

# expect "WORD ..." REPLY... : the words as one string split on spaces (a
# trailing space for an empty last word), and the replies wanted, in any order.
expect() {
  local -a words
  read -r -a words <<< "$1"
  [[ $1 == *" " ]] && words+=("")
  shift
  local got want
  got=$(complete_words "${words[@]}" | while IFS= read -r reply; do printf '%q ' "$reply"; done)
  want=$( (($# == 0)) || printf '%s\n' "$@" | sort -u | while IFS= read -r reply; do printf '%q ' "$reply"; done)
  [ "$got" = "$want" ] || fail "'${words[*]}': got [${got% }], want [${want% }]"
}

longs=(--in --out --width --in-suffix --out-suffix --step --frames --chunk --shard --no-names --dry-run --skip-existing --atomic --jobs --slot-env --pin --memfree --mem-limit --fail-fast
       --retries --retry-on --no-retry-on --retry-delay --max-failures --failure-exit --timeout --idle-timeout --kill-after --grace --deadline --control
       --check --min-size --fail-on --joblog --resume --resume-failed --report --html
       --json --verify --results --progress --quiet --mkdir --shell --help --version)
shorts=(-w -s -n -j -q -h)

# The long options --help lists, each at the start of its line.
if [ -n "$pallix" ]; then
  helped=$("$pallix" --help | grep -oE '^  (-[a-z], |    )--[a-z-]+' | grep -oE -- '--[a-z-]+' | sort)
  [ "$helped" = "$(printf '%s\n' "${longs[@]}" | sort)" ] ||
    fail "--help lists [$(echo $helped)], the test [${longs[*]}]"
fi

# Options, while pallix still reads them.
expect "pallix --" "${longs[@]}"
expect "pallix -" "${longs[@]}" "${shorts[@]}"
expect "pallix --re" --report --resume --resume-failed --results --retries --retry-delay --retry-on
expect "pallix --resume-" --resume-failed
expect "pallix --width 4 --in" --in --in-suffix
expect "pallix --width 4 --in-" --in-suffix
expect "pallix -w 4 -s 2 -n --skip" --skip-existing
expect "pallix -nj4 --fa" --fail-fast --fail-on --failure-exit
expect "pallix -nj4 --fail-f" --fail-fast
expect "pallix --skip-existing --at" --atomic
expect "pallix -nj 4 --pro" --progress
expect "pallix --width = 4 --out" --out --out-suffix
expect "pallix --wid 4 --vers" --version
expect "pallix --in-suffix .png --out-suffix .jpg --jobs 8 --dr" --dry-run
expect "pallix --frames 1-9 --chunk 3 --no-n" --no-names
expect "pallix --joblog jobs.log --resume --retries 2 --he" --help
expect "pallix --nosuch --vers" --version

# Option values: file names for --joblog, directories for --results, the
# forms for --dry-run= (the next word after --dry-run is the command),
# nothing for numbers and suffixes.
expect "pallix --joblog jo" jobdir jobs.log 'jobs old.log'
expect "pallix --joblog = jo" jobdir jobs.log 'jobs old.log'
expect "pallix --joblog =" frames jobdir jobs.log 'jobs old.log' other.txt script.sh small
expect "pallix -n --joblog jobs" jobs.log 'jobs old.log'
# --frames: a file after '@', nothing for a list itself.
expect "pallix --frames @oth" @other.txt
expect "pallix --frames @jobs" @jobs.log '@jobs old.log'
expect "pallix --frames 1-"
expect "pallix --report --html jo" jobdir jobs.log 'jobs old.log'
# --results names a directory: only directories are offered.
expect "pallix --results jo" jobdir
expect "pallix -j 4 --resul = jo" jobdir
expect "pallix --width "
expect "pallix --width = "
expect "pallix -j "
expect "pallix -nj "
expect "pallix -s "
expect "pallix --retries "
expect "pallix --timeout "
expect "pallix --timeout = "
expect "pallix --timeout 1.5m pallixtestc" pallixtestcmd
expect "pallix --ti 90 -j 2 --ti" --timeout
expect "pallix --kill-after "
expect "pallix --idle-timeout 30 --kill-after = "
expect "pallix --timeout 300%,2h --idle-timeout 1m --ki" --kill-after
expect "pallix --in-suffix "
expect "pallix --out fr" frames
expect "pallix --out = frames/im" frames/img001
expect "pallix --in frames/img_####.png --out sm" small
expect "pallix --out-suffix = "
expect "pallix --jobs -"
expect "pallix --dry-run =" sh cmd bat
expect "pallix --dry-run = b" bat
expect "pallix --dry = " sh cmd bat
expect "pallix --dry-run = bat pallixtestc" pallixtestcmd
expect "pallix --dry-run pallixtestc" pallixtestcmd
expect "pallix --dry-run = bat -w 4 --jo" --joblog --jobs

# The command: commands as `complete -c` finds them, a script by its path.
expect "pallix pallixtestc" pallixtestcmd
expect "pallix -w 4 -j 2 pallixtestc" pallixtestcmd
expect "pallix -- pallixtestc" pallixtestcmd
expect "pallix ./scr" ./script.sh

# After the first operand, or after --, no options; prefixes are file names.
expect "pallix pallixtestcmd -"
expect "pallix pallixtestcmd --"
expect "pallix -j 4 pallixtestcmd --re"
expect "pallix -- -"
expect "pallix -- --re"
expect "pallix -n -- --width 4 --in"
expect "pallix pallixtestcmd fr" frames
expect "pallix -w 4 pallixtestcmd frames/im" frames/img001
expect "pallix pallixtestcmd frames/img sm" small
expect "pallix -- pallixtestcmd frames/img sm" small
expect "pallix pallixtestcmd frames/img small/img -"
expect "pallix pallixtestcmd frames/img small/img o"
expect "pallix pallixtestcmd frames/img small/img 1 o"
expect "pallix pallixtestcmd frames/img small/img 1 2400 o"
# With templates, the frame numbers follow the command.
expect "pallix --out small/img_#### pallixtestcmd fr"
expect "pallix --in frames/img_#### --out=small/img_#### pallixtestcmd 1 fr"
expect "pallix --out small/img_#### pallixtestc" pallixtestcmd

# A real interactive bash, completing with Tab in a terminal: the word
# bash hands over after `=` and inside an opening quote.
if command -v tmux > /dev/null 2>&1; then
  socket=$work/tmux.sock
  cat > "$work/bashrc" << EOF
PS1='$ '
PATH='$PATH'
bind 'set bell-style none'
source '$file'
cd '$work/dir'
EOF
  # The last line of the pane, once it ends with `ending` (up to 5 s).
  pane_line() {
    local ending=$1 line="" tries
    for ((tries = 0; tries < 50; tries++)); do
      line=$(tmux -S "$socket" capture-pane -p -t t | sed '/^$/d' | tail -n 1)
      [[ $line == *"$ending" ]] && break
      sleep 0.1
    done
    printf '%s\n' "$line"
  }
  # typed_line KEYS... : the edited line after typing the keys, a Tab and
  # an X (the X shows whether the Tab ended the word with a space; readline
  # takes the keys in order, so the X comes once the completion is done).
  typed_line() {
    tmux -S "$socket" send-keys -t t C-u "$@" Tab X
    pane_line X
  }
  expect_line() {
    local want=$1
    shift
    local got
    got=$(typed_line "$@")
    [ "$got" = "$want" ] || fail "in a terminal, typing [$*] and Tab gives [$got], want [$want]"
  }
  tmux -S "$socket" new-session -d -s t -x 200 -y 20 "bash --noprofile --rcfile '$work/bashrc' -i"
  pane_line '$' > /dev/null
  expect_line '$ pallix --resume-failed X' 'pallix --resume-f'
  expect_line '$ pallix --joblog=jobs.log X' 'pallix --joblog=jobs.'
  expect_line '$ pallix --dry-run=bat X' 'pallix --dry-run=b'
  expect_line "\$ pallix 'pallixtestcmd' X" "pallix 'pallixtestc"
  expect_line '$ pallix pallixtestcmd frames/img001 X' 'pallix pallixtestcmd frames/i'
  expect_line '$ pallix -w 4 pallixtestcmd frames/X' 'pallix -w 4 pallixtestcmd fr'
  expect_line '$ pallix pallixtestcmd --reX' 'pallix pallixtestcmd --re'
  tmux -S "$socket" kill-server 2> /dev/null
else
  echo "completion test: tmux is not installed; the terminal part was left out"
fi

if ((failures > 0)); then
  echo "completion test: $failures failed" >&2
  exit 1
fi
echo "completion test: passed"
