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

for start in 'pallix -w 4 --in-suffix .png' 'pallix -j "$(nproc)" -w 4 --in-suffix .png'; do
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
echo "README example: passed"
