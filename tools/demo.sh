#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it on the bundled demo disc:
# in a window when a display is available, else headless for a fixed number
# of frames (DEMO_FRAMES, default 600), printing the frame rate achieved.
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
demo=build/testdata/demo/demo.cue
args=()
[ -f "$demo" ] && args+=("$demo")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  frames=${DEMO_FRAMES:-600}
  echo "no display: running the demo headless for $frames frames"
  PSX_TEST_MAX_FRAMES=$frames exec build/app/kestrova --headless "${args[@]}" "$@"
fi
exec build/app/kestrova "${args[@]}" "$@"
