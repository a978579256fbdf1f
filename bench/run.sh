#!/usr/bin/env bash
# Per-frame overhead of pallix, against the floor and the usual peers.
#
#   bench/run.sh [FRAMES] [ROUNDS]      (defaults: 2000 frames, 5 rounds)
#
# Every driver runs FRAMES frames of the trivial command `true` through
# /bin/sh, writing the two announcements per frame to /dev/null; the drivers
# take turns within each round, each round starting with the next driver. Prints the median microseconds per frame and
# the ratio to the floor, then pallix's maximum RSS for 10^3 and 10^5 frames
# (RSS_FRAMES overrides). Build first: cmake -S . -B build -DPALLIX_BENCH=ON && cmake --build build
#
# A second table does the same with frames run at once, for N = 1, 4 and
# the number of cores: pallix -j N, the parallel floor (bench/parfloor),
# xargs -P N and GNU parallel -j N -k, each against the parallel floor at the
# same N. Then a CPU-bound batch: ImageMagick halving a 1920x1080 frame,
# CPU_FRAMES (40) times, CPU_ROUNDS (3) rounds; and pallix's maximum RSS with
# -j 15 over JOBS_RSS_FRAMES (10^5) frames of `true` and with -j 4 over 8
# frames that each print 50 MB. The parts that need -j are left out, with a
# note, when this pallix has no -j yet. BUILD_DIR picks the build.
# shellcheck disable=SC2016  # the $1 and $2 in single quotes are for the frames' sh
set -euo pipefail
frames=${1:-2000}
rounds=${2:-5}
rss_frames=${RSS_FRAMES:-1000 100000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
pallix=$build/pallix
floor=$build/bench/floor
maxrss=$build/bench/maxrss
parfloor=$build/bench/parfloor
for f in "$pallix" "$floor" "$parfloor" "$maxrss"; do
  [ -x "$f" ] || { echo "bench: $f is missing; build first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seq -f '%03g' 1 "$frames" > "$work/frames"

announce='printf "\n  Input file  = %s\n\n File to be written = %s \n" "img$1" "out$1"'
run_pallix() { "$pallix" true img out 1 "$frames"; }
run_floor() { "$floor" true img out 1 "$frames"; }
run_bash() {
  bash -c 'for ((f = 1; f <= $1; f++)); do
      printf -v i "img%03d" "$f"; printf -v o "out%03d" "$f"
      printf "\n  Input file  = %s\n\n File to be written = %s \n" "$i" "$o"
      sh -c "true \"\$1\" \"\$2\"" sh "$i" "$o"
    done' bash "$frames"
}
run_xargs() { xargs -I{} sh -c "$announce"'; true "img$1" "out$1"' sh {} < "$work/frames"; }
run_parallel() {
  parallel -j1 'printf "\n  Input file  = %s\n\n File to be written = %s \n" img{} out{}; true img{} out{}' \
    :::: "$work/frames"
}

drivers=(pallix floor bash xargs)
labels=([0]="pallix" [1]="floor (posix_spawn of sh -c)" [2]="bash loop (printf -v, sh -c)"
        [3]="xargs -I{} sh -c")
if command -v parallel >/dev/null 2>&1; then
  drivers+=(parallel)
  labels+=([4]="GNU parallel -j1")
fi

now_ns() { date +%s%N; }
for ((r = 0; r < rounds; r++)); do
  # Each round starts with another driver, so none always follows the same one.
  for ((k = 0; k < ${#drivers[@]}; k++)); do
    d=${drivers[$(( (r + k) % ${#drivers[@]} ))]}
    t0=$(now_ns)
    "run_$d" > /dev/null
    t1=$(now_ns)
    echo "$d $(( (t1 - t0) / frames ))" >> "$work/times"   # nanoseconds per frame
  done
done

# median NAME [FILE]: the median of NAME's figures in FILE ($work/times).
median() { grep "^$1 " "${2:-$work/times}" | awk '{print $2}' | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
floor_ns=$(median floor)

echo "pallix overhead benchmark: $frames frames of 'true', median of $rounds rounds"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo
printf '| %-30s | %12s | %14s |\n' "driver" "us per frame" "ratio to floor"
printf '|%s|%s|%s|\n' "--------------------------------" "--------------" "----------------"
for i in "${!drivers[@]}"; do
  ns=$(median "${drivers[$i]}")
  awk -v label="${labels[$i]}" -v ns="$ns" -v floor="$floor_ns" \
    'BEGIN { printf "| %-30s | %12.1f | %14.3f |\n", label, ns / 1000, ns / floor }'
done

# Frames at once. A pallix without -j yet fails a one-frame probe; its rows
# and the parts that need -j are then left out, with a note.
if "$pallix" -j 2 true img out 1 1 > /dev/null 2>&1; then has_jobs=1; else has_jobs=0; fi
cores=$(nproc)
read -r -a jobs_list <<< "$(printf '%s\n' 1 4 8 "$cores" | awk '!seen[$0]++' | tr '\n' ' ')"
n=1   # the N the run_* drivers below use
run_pallix_j() { "$pallix" -j "$n" true img out 1 "$frames"; }
run_parfloor() { "$parfloor" "$n" true img out 1 "$frames"; }
run_xargs_p() { xargs -P "$n" -I{} sh -c "$announce"'; true "img$1" "out$1"' sh {} < "$work/frames"; }
run_parallel_k() {
  parallel -j "$n" -k 'printf "\n  Input file  = %s\n\n File to be written = %s \n" img{} out{}; true img{} out{}' \
    :::: "$work/frames"
}
pdrivers=()
plabels=()
if ((has_jobs)); then
  pdrivers+=(pallix_j)
  plabels+=("pallix -j N")
fi
pdrivers+=(parfloor xargs_p)
plabels+=("parallel floor (parfloor N)" "xargs -P N -I{} sh -c")
if command -v parallel > /dev/null 2>&1; then
  pdrivers+=(parallel_k)
  plabels+=("GNU parallel -j N -k")
fi

for ((r = 0; r < rounds; r++)); do
  for n in "${jobs_list[@]}"; do
    for ((k = 0; k < ${#pdrivers[@]}; k++)); do
      d=${pdrivers[$(( (r + k) % ${#pdrivers[@]} ))]}
      t0=$(now_ns)
      "run_$d" > /dev/null
      t1=$(now_ns)
      echo "$d@$n $(( (t1 - t0) / frames ))" >> "$work/ptimes"
    done
  done
done

echo
echo "frames at once: $frames frames of 'true', median of $rounds rounds, N = ${jobs_list[*]}"
((has_jobs)) || echo "(this pallix has no -j yet: '$pallix -j 2 true img out 1 1' failed; its rows are left out)"
echo
printf '| %-30s | %4s | %12s | %23s |\n' "driver" "N" "us per frame" "ratio to parallel floor"
printf '|%s|%s|%s|%s|\n' "--------------------------------" "------" "--------------" "-------------------------"
for n in "${jobs_list[@]}"; do
  floor_n=$(median "parfloor@$n" "$work/ptimes")
  for i in "${!pdrivers[@]}"; do
    ns=$(median "${pdrivers[$i]}@$n" "$work/ptimes")
    awk -v label="${plabels[$i]}" -v n="$n" -v ns="$ns" -v floor="$floor_n" \
      'BEGIN { printf "| %-30s | %4d | %12.1f | %23.3f |\n", label, n, ns / 1000, ns / floor }'
  done
done

# A plain command, /bin/true: pallix runs it without the shell. Against the
# sh floors of the tables above (the same program through sh -c) and the
# floors that spawn it directly, sequentially and at N at once.
if "$pallix" --help | grep -q -- '--shell'; then
  run_d_pallix() { "$pallix" -j "$n" /bin/true img out 1 "$frames"; }
  run_d_pallix_shell() { "$pallix" -j "$n" --shell /bin/true img out 1 "$frames"; }
  run_d_floor_sh() {
    if ((n == 1)); then "$floor" /bin/true img out 1 "$frames"; else "$parfloor" "$n" /bin/true img out 1 "$frames"; fi
  }
  run_d_floor() {
    if ((n == 1)); then FLOOR_DIRECT=1 "$floor" /bin/true img out 1 "$frames"
    else FLOOR_DIRECT=1 "$parfloor" "$n" /bin/true img out 1 "$frames"; fi
  }
  run_d_xargs() { xargs -P "$n" -I{} /bin/true img{} out{} < "$work/frames"; }
  ddrivers=(d_pallix d_pallix_shell d_floor_sh d_floor d_xargs)
  dlabels=("pallix -j N /bin/true" "pallix -j N --shell /bin/true" "sh floor (floor, parfloor N)"
           "no-shell floor (FLOOR_DIRECT)" "xargs -P N (no announcements)")
  for ((r = 0; r < rounds; r++)); do
    for n in "${jobs_list[@]}"; do
      for ((k = 0; k < ${#ddrivers[@]}; k++)); do
        d=${ddrivers[$(( (r + k) % ${#ddrivers[@]} ))]}
        t0=$(now_ns)
        "run_$d" > /dev/null
        t1=$(now_ns)
        echo "$d@$n $(( (t1 - t0) / frames ))" >> "$work/dtimes"
      done
    done
  done
  echo
  echo "a plain command: $frames frames of /bin/true, median of $rounds rounds, N = ${jobs_list[*]}"
  echo
  printf '| %-30s | %4s | %12s | %17s | %23s |\n' "driver" "N" "us per frame" "ratio to sh floor" "ratio to no-shell floor"
  printf '|%s|%s|%s|%s|%s|\n' "--------------------------------" "------" "--------------" "-------------------" "-------------------------"
  for n in "${jobs_list[@]}"; do
    sh_n=$(median "d_floor_sh@$n" "$work/dtimes")
    direct_n=$(median "d_floor@$n" "$work/dtimes")
    for i in "${!ddrivers[@]}"; do
      ns=$(median "${ddrivers[$i]}@$n" "$work/dtimes")
      awk -v label="${dlabels[$i]}" -v n="$n" -v ns="$ns" -v sh="$sh_n" -v direct="$direct_n" \
        'BEGIN { printf "| %-30s | %4d | %12.1f | %17.3f | %23.3f |\n", label, n, ns / 1000, ns / sh, ns / direct }'
    done
  done
fi

# CPU-bound frames: ImageMagick halving a 1920x1080 picture, one thread per
# convert so that the cores are the driver's to share out.
echo
cpu_frames=${CPU_FRAMES:-40}
cpu_rounds=${CPU_ROUNDS:-3}
if convert -version 2> /dev/null | grep -q '^Version: ImageMagick'; then
  cpu=$work/cpu
  mkdir -p "$cpu/src" "$cpu/out"
  convert -size 1920x1080 plasma: "$cpu/frame.png"
  for ((f = 1; f <= cpu_frames; f++)); do
    ln -s ../frame.png "$(printf '%s/src/img%03d.png' "$cpu" "$f")"
  done
  seq -f '%03g' 1 "$cpu_frames" > "$cpu/frames"
  export MAGICK_THREAD_LIMIT=1
  # The names come last; a shell function puts them where convert wants them.
  resize='f() { convert "$1.png" -resize 50% "$2.jpg"; }; f'
  run_cpu_pallix_1() { "$pallix" "$resize" src/img out/img 1 "$cpu_frames"; }
  run_cpu_pallix_n() { "$pallix" -j "$cores" "$resize" src/img out/img 1 "$cpu_frames"; }
  run_cpu_parfloor() { "$parfloor" "$cores" "$resize" src/img out/img 1 "$cpu_frames"; }
  run_cpu_parallel() {
    parallel -j "$cores" -k 'printf "\n  Input file  = %s\n\n File to be written = %s \n" src/img{} out/img{}
      convert src/img{}.png -resize 50% out/img{}.jpg' :::: frames
  }
  cdrivers=(cpu_pallix_1)
  clabels=("pallix (one at a time)")
  if ((has_jobs)); then
    cdrivers+=(cpu_pallix_n)
    clabels+=("pallix -j $cores")
  fi
  cdrivers+=(cpu_parfloor)
  clabels+=("parallel floor (parfloor $cores)")
  if command -v parallel > /dev/null 2>&1; then
    cdrivers+=(cpu_parallel)
    clabels+=("GNU parallel -j $cores -k")
  fi
  for ((r = 0; r < cpu_rounds; r++)); do
    for ((k = 0; k < ${#cdrivers[@]}; k++)); do
      d=${cdrivers[$(( (r + k) % ${#cdrivers[@]} ))]}
      rm -f "$cpu"/out/*
      t0=$(now_ns)
      (cd "$cpu" && "run_$d" > /dev/null)
      t1=$(now_ns)
      echo "$d $((t1 - t0))" >> "$work/ctimes"
    done
  done
  echo "CPU-bound: $cpu_frames frames of 'convert -resize 50%' on a 1920x1080 PNG (MAGICK_THREAD_LIMIT=1), median of $cpu_rounds rounds"
  echo
  one_ns=$(median cpu_pallix_1 "$work/ctimes")
  printf '| %-30s | %9s | %10s | %27s |\n' "driver" "seconds" "frames/s" "speed-up over one at a time"
  printf '|%s|%s|%s|%s|\n' "--------------------------------" "-----------" "------------" "-----------------------------"
  for i in "${!cdrivers[@]}"; do
    ns=$(median "${cdrivers[$i]}" "$work/ctimes")
    awk -v label="${clabels[$i]}" -v ns="$ns" -v one="$one_ns" -v frames="$cpu_frames" \
      'BEGIN { printf "| %-30s | %9.2f | %10.1f | %27.2f |\n", label, ns / 1e9, frames / (ns / 1e9), one / ns }'
  done
  unset MAGICK_THREAD_LIMIT
else
  echo "CPU-bound part left out: ImageMagick's convert is not installed (Debian package imagemagick)"
fi

echo
for n in $rss_frames; do
  printf 'pallix maximum RSS for %s frames: %s KiB\n' "$n" "$("$maxrss" "$pallix" true img out 1 "$n")"
done
# A frame list, shown by a dry run: flat in the size of the list.
if "$pallix" --help | grep -q -- '--frames'; then
  for n in 1000 1000000; do
    printf 'pallix -n --frames 1-%s,5,-7 maximum RSS: %s KiB\n' "$n" \
      "$("$maxrss" "$pallix" -n --frames "1-$n,5,-7" true img out)"
  done
fi
jobs_rss_frames=${JOBS_RSS_FRAMES:-100000}
if ((has_jobs)); then
  printf 'pallix -j 15 maximum RSS for %s frames: %s KiB\n' "$jobs_rss_frames" \
    "$("$maxrss" "$pallix" -j 15 true img out 1 "$jobs_rss_frames")"
  # `; :` takes the two names, so that head reads only /dev/zero.
  printf 'pallix -j 4 maximum RSS for 8 frames printing 50 MB each: %s KiB\n' \
    "$("$maxrss" "$pallix" -j 4 'head -c 50000000 /dev/zero; :' img out 1 8)"
else
  echo "(the -j maximum RSS figures are left out: this pallix has no -j yet)"
fi
