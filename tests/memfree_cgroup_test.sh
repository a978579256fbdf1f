#!/usr/bin/env bash
# --memfree in a memory control group whose limit this test sets, as root:
# the memory available is what the group has left, not the machine's; a
# size the group has not makes the batch wait; and memory hogs that plain
# -j gets killed by the OOM killer run there under --memfree, one after
# another, none killed; and --mem-limit's groups, or as a user who can make
# none, its address space limit. cgroup v2 where its memory controller can be
# enabled, else v1's memory controller. Exit 77 (skipped) when not root or
# neither is there.
#   tests/memfree_cgroup_test.sh PALLIX [plain|sanitized]
# (sanitized: the address space limit is left out, which a sanitizer's
# shadow memory does not fit in)
set -uo pipefail
pallix=$(realpath "${1:?usage: memfree_cgroup_test.sh PALLIX [plain|sanitized]}")
build_kind=${2:-plain}
[ "$(id -u)" = 0 ] || { echo "memfree cgroup test: not root; skipped"; exit 77; }
failures=0
fail() { echo "memfree cgroup test: $*" >&2; failures=$((failures + 1)); }

# The group: beside this shell's own, in v2 or v1's memory hierarchy.
limit=$((100 * 1024 * 1024))
v2=$(awk '$9 == "cgroup2" { print $5; exit }' /proc/self/mountinfo)
v1=$(awk '$9 == "cgroup" && $NF ~ /(^|,)memory(,|$)/ { print $5; exit }' /proc/self/mountinfo)
group=""
if [ -n "$v2" ] && grep -qw memory "$v2/cgroup.controllers" 2> /dev/null; then
  parent=$v2$(sed -n 's/^0:://p' /proc/self/cgroup)
  group=$parent/pallix-memfree-test.$$
  mkdir "$group" && echo "$limit" > "$group/memory.max" && echo 0 > "$group/memory.swap.max" 2> /dev/null
  limit_file=memory.max
elif [ -n "$v1" ]; then
  parent=$v1$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3; exit }' /proc/self/cgroup)
  group=$parent/pallix-memfree-test.$$
  mkdir "$group" && echo "$limit" > "$group/memory.limit_in_bytes"
  limit_file=memory.limit_in_bytes
  echo "$limit" > "$group/memory.memsw.limit_in_bytes" 2> /dev/null
fi
if [ -z "$group" ] || [ ! -d "$group" ]; then
  echo "memfree cgroup test: no memory control group to make; skipped"
  exit 77
fi
[ "$(cat "$group/$limit_file")" = "$limit" ] || { echo "memfree cgroup test: the limit does not hold; skipped"; rmdir "$group"; exit 77; }
work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  # Once its processes have gone, the group goes.
  for _ in $(seq 50); do rmdir "$group" 2> /dev/null && break; sleep 0.1; done
}
trap cleanup EXIT
cd "$work" || exit 1

# in_group COMMAND...: runs COMMAND in the group.
in_group() { (echo "$BASHPID" > "$group/cgroup.procs" && exec "$@"); }

# 1. What the group has left is what counts, not the machine's memory.
in_group "$pallix" -q --progress --memfree 1M true img out 1 1 2> err1
shown=$(grep -oE 'mem [0-9.]+[kMG] free' err1 | tail -1)
bytes=$(echo "$shown" | awk '{ n = $2 + 0; u = substr($2, length($2)); m = u == "G" ? 2^30 : u == "M" ? 2^20 : 2^10; printf "%d", n * m }')
[ -n "$shown" ] && [ "$bytes" -le "$limit" ] ||
  fail "in a group of 100M: '$shown' free (err: $(cat err1))"

# 2. More than the group has: the batch waits, and says so once.
(echo "$BASHPID" > "$group/cgroup.procs" && exec "$pallix" --memfree 200M true img out 1 2) > out2 2> err2 &
pid=$!
for _ in $(seq 200); do grep -q 'wait' err2 && break; sleep 0.05; done
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" = $((128 + 15)) ] || fail "the waiting batch ended with $status, not by SIGTERM"
grep -qE '^pallix: --memfree 200M: [0-9.]+[kMG] free; frames wait for more to start$' err2 ||
  fail "no word that the batch waits: $(cat err2)"
[ ! -s out2 ] || fail "a frame started with too little memory: $(cat out2)"

# 3. Hogs of 40M each, four at once: plain -j 4 gets some killed; with
# --memfree 45M they run one after another, none killed.
recorder=$(dirname "$pallix")/tests/recorder
[ -x "$recorder" ] || { echo "memfree cgroup test: $recorder is missing; build first" >&2; exit 1; }
# A hog that takes its memory at once, well within the settle time.
hog="$recorder --allocate 40 --sleep 1.5 --"
in_group "$pallix" -q -j 4 "$hog" img out 1 4 2> err3
grep -q 'signal 9\|Killed' err3 || echo "memfree cgroup test: note: plain -j 4 had no OOM kill: $(cat err3)"
in_group "$pallix" -q -j 4 --memfree 45M "$hog" img out 1 4 2> err4
status=$?
[ "$status" = 0 ] || fail "--memfree 45M: status $status: $(cat err4)"
! grep -q 'signal 9\|Killed' err4 || fail "--memfree 45M: a hog was killed: $(cat err4)"

# 4. --mem-limit: as root, a control group per command, and one past the
# limit killed in it is told as out of memory; as a user who can make no
# group, the address space is limited, and the allocation fails.
in_group "$pallix" -q --mem-limit 30M "$recorder --allocate 60 --" img out 1 1 2> err5
[ "$(cat err5)" = "$(printf 'pallix: frame 1: out of memory (limit 30M)\npallix: 1 of 1 frames failed: 1')" ] ||
  fail "--mem-limit 30M as root: $(cat err5)"
if [ "$build_kind" != sanitized ] && command -v setpriv > /dev/null; then
  # The build may be where nobody can reach it (a clone in a private
  # directory): the two programs run from copies in the test's directory.
  chmod 777 "$work"
  cp "$pallix" "$work/pallix-copy"
  cp "$recorder" "$work/recorder-copy"
  chmod 755 "$work/pallix-copy" "$work/recorder-copy"
  setpriv --reuid 65534 --regid 65534 --clear-groups \
    "$work/pallix-copy" -q --mem-limit 30M "$work/recorder-copy --allocate 60 --" img out 1 1 2> err6
  grep -q '^pallix: --mem-limit 30M: no memory control group can be made here' err6 &&
    grep -q '^pallix: frame 1: command exited with status 70$' err6 ||
    fail "--mem-limit 30M as nobody: $(cat err6)"
fi

((failures == 0)) && echo "memfree cgroup test: all passed"
exit $((failures > 0))
