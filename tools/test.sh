#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
cd build
# Every test runs once: a test that depends on timing waits for the condition it
# needs, so a loaded machine makes it slower, never failing.
ctest --output-on-failure -j "$jobs" --timeout 600
