#!/usr/bin/env bash
# The README's converter examples, typed as a new user would, with real
# ImageMagick over real PNG frames (the range cut down to 24 frames).
#   tests/readme_example_test.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "README example: $*" >&2; exit 1; }
command -v convert > /dev/null && convert -version | grep -q 'ImageMagick' ||
  fail "ImageMagick's convert is needed (apt-get install imagemagick)"
# A font named by its file: ImageMagick's default font comes only with its
# recommended packages, which a machine need not have.
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -r "$font" ] || fail "$font is needed (apt-get install fonts-dejavu-core)"
export PATH=$build:$PATH
cd "$work"
mkdir frames small
for n in $(seq -f '%04g' 1 24); do
  convert -size 64x48 "gradient:red-blue" -font "$font" -fill white -draw "text 4,20 '$n'" "frames/img$n.png"
done

for start in 'pallix -w 4 --in-suffix .png' 'pallix -j "$(nproc)" -w 4 --in-suffix .png' \
  'pallix -j "$(nproc)" --in '; do
  line=$(awk -v start="$start" 'index($0, start) == 1 { print; exit }' "$root/README.md")
  [ -n "$line" ] || fail "no line starting with $start in README.md"
  line=${line/ 1 2400/ 1 24}
  echo "\$ $line"
  rm -f small/*
  bash -c "$line" > stdout 2> stderr || fail "exited $?: $(cat stderr)"
  [ ! -s stderr ] || fail "stderr: $(cat stderr)"
  for n in $(seq -f '%04g' 1 24); do
    [ "$(identify -format '%m %wx%h' "small/img$n.jpg")" = "JPEG 32x24" ] ||
      fail "small/img$n.jpg is not a 32x24 JPEG"
  done
  grep -qx '  Input file  = frames/img0024.png' stdout || fail "announcements: $(tail -4 stdout)"
  grep -qx ' File to be written = small/img0024.jpg ' stdout || fail "announcements: $(tail -4 stdout)"
done
# The checked line, over frames as renders are, of which frame 5 came out
# black (a small JPEG) and frame 9 has a broken checksum in a text chunk,
# which convert reads with a warning and exits 0 on.
start='pallix -w 4 --in-suffix .png --out-suffix .jpg --min-size 1k --check'
line=$(awk -v start="$start" 'index($0, start) == 1 { print; exit }' "$root/README.md")
[ -n "$line" ] || fail "no line starting with $start in README.md"
line=${line/ 1 2400/ 1 24}
for n in $(seq -f '%04g' 1 24); do
  convert -size 640x480 "gradient:red-blue" -font "$font" -fill white -draw "text 4,20 '$n'" "frames/img$n.png"
done
convert -size 640x480 xc:black frames/img0005.png
python3 - frames/img0009.png << 'END'
import struct, sys, zlib
name = sys.argv[1]
data = open(name, "rb").read()
chunk = b"tEXtComment\x00frame 9"
crc = (zlib.crc32(chunk) ^ 1) & 0xffffffff
# After the signature (8 bytes) and the header chunk (25).
open(name, "wb").write(data[:33] + struct.pack(">I", len(chunk) - 4) + chunk + struct.pack(">I", crc) + data[33:])
END
echo "\$ $line"
rm -f small/*
status=0
bash -c "$line" > stdout 2> stderr || status=$?
[ "$status" = 1 ] || fail "exited $status, not 1: $(cat stderr)"
grep -Eqx 'pallix: frame 5: output [0-9]+ bytes, at least 1k expected' stderr ||
  fail "frame 5 not failed for its size: $(cat stderr)"
grep -qx 'pallix: frame 9: check failed: exited with status 1' stderr ||
  fail "frame 9 not failed by its check: $(cat stderr)"
[ "$(tail -1 stderr)" = 'pallix: 2 of 24 frames failed: 5,9' ] || fail "summary: $(tail -1 stderr)"
[ "$(identify -format '%m %wx%h' small/img0024.jpg)" = "JPEG 320x240" ] || fail "small/img0024.jpg"
echo "README example: passed"
