#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it on the bundled demo disc:
# in a window when a display is available; otherwise headless for a fixed
# number of frames (DEMO_FRAMES, default 600), driven through the debug
# server, saving a screenshot PNG and printing its path and the frame rate.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target kestrova
# The demo disc needs the cross compiler; without it the program still runs.
targets=$(cmake --build build --target help)
if grep -q "^disc_demo:" <<<"$targets"; then
  cmake --build build -j "$(nproc)" --target disc_demo
fi
demo=$PWD/build/testdata/demo/demo.cue
program=$PWD/build/app/kestrova
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" --no-launcher "$demo" "$@"
fi

frames=${DEMO_FRAMES:-600}
port=${DEMO_PORT:-4370}
out=$PWD/build/demo-output
mkdir -p "$out"
rm -f "$out/demo.png"
echo "no display: running the demo headless for $frames frames"

# One JSON request line per connection, one reply line back.
ask() {
  local reply=""
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '%s\n' "$1" >&3
  IFS= read -r -t 10 reply <&3 || true
  exec 3<&- 3>&-
  printf '%s' "$reply"
}

(cd "$out" && PSX_DEBUG_SERVER=1 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  exec "$program" --no-launcher --headless --debug-port "$port" "$demo" "$@") &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

frame=0
started=""
deadline=$((SECONDS + 300))
while [ "$frame" -lt "$frames" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program ended before frame $frames" >&2
    exit 1
  fi
  if [ "$SECONDS" -gt "$deadline" ]; then
    echo "timed out waiting for frame $frames" >&2
    exit 1
  fi
  reply=$(ask '{"cmd":"frame","id":1}' 2>/dev/null || true)
  now=$(sed -n 's/.*"frame":\([0-9]*\).*/\1/p' <<<"$reply")
  if [ -n "$now" ]; then
    frame=$now
    if [ -z "$started" ] && [ "$frame" -gt 0 ]; then
      started=$(date +%s.%N)
      first=$frame
    fi
  fi
  sleep 0.05
done
ended=$(date +%s.%N)

shot=$(ask '{"cmd":"screenshot_file","id":2,"path":"demo.png"}')
ask '{"cmd":"quit","id":3}' >/dev/null || true
wait "$pid" || true
trap - EXIT

case "$shot" in
  *'"ok":true'*) echo "screenshot: $out/demo.png" ;;
  *) echo "screenshot failed: $shot" >&2; exit 1 ;;
esac
awk -v f="$((frame - first))" -v a="$started" -v b="$ended" 'BEGIN {
  t = b - a; if (t <= 0) t = 1e-9; fps = f / t;
  printf "frames per second: %.1f (%.2fx of 59.94)\n", fps, fps / 59.94 }'
