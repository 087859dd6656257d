#!/usr/bin/env bash
# Runs the bundled demo headless (unpaced) for a fixed number of frames and
# prints the frames per second achieved against the guest's 59.94 Hz as a
# speed ratio. Usage: bench/host/demo_speed.sh [build-dir] [frames]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath -m "${1:-build}")
frames=${2:-1800}
demo=$build/testdata/demo/demo.cue
if [ ! -f "$demo" ]; then
  echo "demo disc missing: build the disc_demo target first (needs the guest cross compiler)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
line=$(cd "$tmp" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PSX_TEST_MAX_FRAMES=$frames \
       "$build/app/kestrova" --headless --memcard-dir "$tmp" "$demo" 2>&1 | grep "tolvane: ran ") ||
  { echo "demo run failed: no frame-rate line from $build/app/kestrova" >&2; exit 1; }
fps=$(sed -E 's/.*: ([0-9.]+) fps.*/\1/' <<<"$line")
ratio=$(awk -v f="$fps" 'BEGIN { printf "%.3f", f / 59.94 }')
echo "demo: $frames frames headless: $fps fps, speed ratio ${ratio}x of 59.94 Hz"
