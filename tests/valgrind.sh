#!/usr/bin/env bash
# Runs pallix under valgrind memcheck over a few representative runs: long
# names, failing frames, refused operands, usage. Any memory error or leak
# fails (exit 99 from valgrind); so does an unexpected exit status.
#   tests/valgrind.sh [BUILD_DIR]
# The build checked is the one given, Release by default, as users build
# it; its reports name functions but no lines. For lines, give it a build
# configured with -DCMAKE_BUILD_TYPE=RelWithDebInfo.
set -euo pipefail
pallix=$(realpath "${1:-build}")/pallix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
long=$(head -c 60000 /dev/zero | tr '\0' 'p')
failed=0
check() {
  local expected=$1
  shift
  local status=0
  valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect "$pallix" "$@" > stdout 2> stderr || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "valgrind: pallix ${1:0:40}... exited $status, expected $expected"
    head -c 4000 stderr
    failed=1
  fi
}
check 0 'true' "$long" "out dir/$long" 1 3
check 1 'exit 3' img out 1 3
check 1 'kill -9 $$; :' img out -2 0
check 2 'true' img out 2147483648 1
check 2 'true' img out 1
check 2 -w 4 'true' img out 1
check 0 -j 3 -w 4 --in-suffix .png --out-suffix .jpg 'echo "$1"; echo "$2" >&2' img out 1 9
check 1 -j 2 --retries 1 --joblog jobs.log 'head -c 100000 /dev/zero; exit 3' img out 1 4
check 1 -j 2 --joblog jobs.log --resume-failed 'exit 3' img out 1 5
check 1 -j 4 --fail-fast --joblog ff.log 'case $1 in img005) exit 3;; esac; :' img out 1 40
check 1 -j 4 --joblog long.log 'case $1 in *[37]) exit 3;; esac; :' img out -200 200
# Many at once: forked without waiting for their exec.
check 1 -j 8 --joblog many.log 'case $1 in *[37]) exit 3;; esac; :' img out 1 60
check 0 -n --skip-existing 'true' "$long" out -2 2
check 1 -j 2 --atomic --retries 1 --out-suffix .jpg \
  "sh -c 'echo x > \"\$2\"; case \"\$2\" in .out002.pallix-*) exit 3;; esac' sh" img out 1 3
# The report's page, and one refused that would take the job log's place.
check 1 --report --html page.html --joblog jobs.log 'exit 3' img out 1 5
check 2 --report --html jobs.log --joblog jobs.log 'exit 3' img out 1 5
check 0 --progress -s 2 'true' img out 1 9
# Names by templates, the output alone, a refused template and a prefix
# pointed at one.
check 0 -j 3 --atomic --skip-existing --in 'in/f_%04d.png' --out 'o_####.jpg' \
  'sh -c '\''echo x > "$2"'\'' sh' -3 12
check 0 -j 2 --joblog t.log --out 'r/shot_<F>.exr' 'sh -c '\''mkdir -p r; echo x > "$1"'\'' sh' 1 4
check 2 --out 'r/shot.exr' 'true' 1 4
check 0 'true' 'frame_####.png' out 1 2
check 1 -j 2 --timeout 0.5 --retries 1 --joblog jobs.log \
  "trap '' TERM; case \$1 in *2) sleep 30;; esac; :" img out 1 3
check 2 --width 0 'true' img out 1 2
check 0 --version
exit "$failed"
