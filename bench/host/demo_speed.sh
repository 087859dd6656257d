#!/usr/bin/env bash
# Runs the bundled demo headless (unpaced) for a fixed number of frames and
# prints the frames per second achieved against the guest's 59.94 Hz as a
# speed ratio; then runs it in a window on a private Xvfb server (paced by the
# wall clock, as a player sees it) with the software renderer and with the
# OpenGL renderer at 1x and 2x, and prints for each the rate it held as a
# ratio to 59.94 Hz and the processor time each frame took.
# Usage: bench/host/demo_speed.sh [build-dir] [frames] [window-frames]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath -m "${1:-build}")
frames=${2:-1800}
wframes=${3:-600}
demo=$build/testdata/demo/demo.cue
if [ ! -f "$demo" ]; then
  echo "demo disc missing: build the disc_demo target first (needs the guest cross compiler)" >&2
  exit 1
fi
tmp=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

summary_fps() { sed -E 's/.*: ([0-9.]+) fps.*/\1/' <<<"$1"; }

line=$(cd "$tmp" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PSX_TEST_MAX_FRAMES=$frames \
       "$build/app/kestrova" --no-launcher --headless --memcard-dir "$tmp" "$demo" 2>&1 | grep "tolvane: ran ") ||
  { echo "demo run failed: no frame-rate line from $build/app/kestrova" >&2; exit 1; }
fps=$(summary_fps "$line")
ratio=$(awk -v f="$fps" 'BEGIN { printf "%.3f", f / 59.94 }')
hash=$(sed -E 's/.*display ([0-9]+x[0-9]+ hash [0-9a-f]+).*/\1/' <<<"$line")
echo "demo: $frames frames headless: $fps fps, speed ratio ${ratio}x of 59.94 Hz; display $hash"

if ! command -v Xvfb >/dev/null; then
  echo "demo: windowed run skipped: Xvfb is not installed (tools/setup.sh installs it)" >&2
  exit 1
fi
# -displayfd picks a free display number and writes it once the server is up.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "demo: Xvfb did not start" >&2; exit 1; }
display=:$(head -n1 "$tmp/display")
TIMEFORMAT='%U %S'
# One windowed run: label, then environment entries and program options
# (separated by --); prints the rate it held as a ratio to 59.94 Hz and the
# processor time each frame took.
window_run() {
  local label=$1
  shift
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  { time (cd "$tmp" && env DISPLAY=$display SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy PSX_TEST_MAX_FRAMES=$wframes \
          "${envs[@]}" "$build/app/kestrova" --no-launcher "$@" --memcard-dir "$tmp" "$demo" >"$tmp/window.log" 2>&1); } \
    2>"$tmp/window.time"
  local line
  line=$(grep "tolvane: ran " "$tmp/window.log") ||
    { echo "windowed demo run ($label) failed:" >&2; cat "$tmp/window.log" >&2; exit 1; }
  if [ "$label" != software ] && ! grep -q "tolvane: GL GPU pipeline ready" "$tmp/window.log"; then
    echo "windowed demo run ($label): the OpenGL renderer did not start:" >&2
    cat "$tmp/window.log" >&2
    exit 1
  fi
  local fps ratio busy
  fps=$(summary_fps "$line")
  ratio=$(awk -v f="$fps" 'BEGIN { printf "%.3f", f / 59.94 }')
  busy=$(awk -v n="$wframes" '{ printf "%.2f", ($1 + $2) * 1000 / n }' "$tmp/window.time")
  echo "demo: $wframes frames windowed (Xvfb, paced), $label: $fps fps, ${ratio}x of 59.94 Hz; processor time ${busy} ms a frame of 16.68"
}
window_run software -- --renderer software
# llvmpipe keeps the surfaces in host memory: a budget that fits.
window_run "opengl 1x" PSX_GL_VRAM_BUDGET_MB=512 -- --renderer opengl
window_run "opengl 2x" PSX_GL_VRAM_BUDGET_MB=512 PSX_INTERNAL_RESOLUTION=480 -- --renderer opengl
