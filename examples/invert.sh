#!/bin/sh
# invert.sh IN OUT: writes the negative of the plain PGM image IN to OUT.
# A stand-in for a real converter, such as: convert IN -negate OUT
set -eu
awk '
  /^#/ { next }
  { for (i = 1; i <= NF; i++) v[++n] = $i }
  END {
    if (v[1] != "P2" || n < 4) { print "invert.sh: not a plain PGM image" > "/dev/stderr"; exit 1 }
    printf "P2\n%d %d\n%d\n", v[2], v[3], v[4]
    for (i = 5; i <= n; i++) printf "%d%s", v[4] - v[i], ((i - 4) % v[2] == 0) ? "\n" : " "
  }' "$1" > "$2"
