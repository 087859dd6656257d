#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it on the bundled demo disc.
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
if [ -f "$demo" ]; then
  exec build/app/kestrova "$demo" "$@"
fi
exec build/app/kestrova "$@"
