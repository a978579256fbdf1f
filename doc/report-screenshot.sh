#!/usr/bin/env bash
# Makes doc/report.png, the README's picture of a --report --html page,
# from a real batch: ImageMagick's convert halving 200 of 240 frames, eight
# at a time, the frames of a heavy shot in the middle four times the size,
# three inputs missing; the page opened in headless chromium.
#   doc/report-screenshot.sh [PALLIX] [OUT.png]
set -euo pipefail
pallix=$(realpath "${1:-build/pallix}")
out=$(realpath -m "${2:-doc/report.png}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir frames small
seq 1 240 | xargs -P 8 -I{} sh -c '
  f=$(printf %04d {}); size=640x360
  [ {} -ge 100 ] && [ {} -le 140 ] && size=2560x1440
  convert -size $size plasma:fractal -seed {} "frames/img$f.png"'
rm frames/img0037.png frames/img0118.png frames/img0171.png
"$pallix" -q -j 8 -w 4 --in-suffix .png --out-suffix .jpg --joblog jobs.log \
  'convert -resize 50%' frames/img small/img 1 200 2> /dev/null || true
"$pallix" --report --html report.html -j 8 -w 4 --in-suffix .png --out-suffix .jpg \
  --joblog jobs.log 'convert -resize 50%' frames/img small/img 1 240 || true
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 \
  --user-data-dir="$work/profile" --window-size=1060,1000 --screenshot="$work/shot.png" \
  "file://$work/report.html" 2> /dev/null
convert shot.png -colors 48 "PNG8:$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
