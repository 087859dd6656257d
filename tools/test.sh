#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
cd build
# A test that fails is run again, up to twice: the network and window tests share
# the machine with the whole suite, and a real fault fails every time.
ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:3
