#!/usr/bin/env bash
# The text --report in a real terminal (a pseudo-terminal from script): the
# strip of the set follows the counts; into a file or a pipe it does not.
#   tests/report_tty_test.sh PALLIX
set -euo pipefail
pallix=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "report terminal test: $*" >&2; exit 1; }

# 100 frames: 1-60 done but 7 and 50, which failed; 61-100 not run.
"$pallix" -q --joblog jobs.log 'case $1 in img007|img050) exit 3;; esac; :' img out 1 60 2> /dev/null || true
line=(--report --joblog jobs.log 'case $1 in img007|img050) exit 3;; esac; :' img out 1 100)

"$pallix" "${line[@]}" > plain.txt || true
grep -q '^\[' plain.txt && fail "a strip in a file: $(cat plain.txt)"

script -qec "$(printf '%q ' "$pallix" "${line[@]}")" /dev/null > tty.txt < /dev/null || true
tr -d '\r' < tty.txt > tty.lf
# Two frames a mark: 7 and 50 make marks 4 and 25 failed, 61-100 the last 20 not run.
want='[###x####################x#####....................]  # done  x failed  . not run'
[ "$(sed -n 2p tty.lf)" = "$want" ] || fail "the strip is '$(sed -n 2p tty.lf)', not '$want'"
# The rest is the report as a file has it.
diff <(sed 2d tty.lf) plain.txt > /dev/null || fail "the terminal's report differs: $(diff <(sed 2d tty.lf) plain.txt)"
echo "report terminal test: passed"
