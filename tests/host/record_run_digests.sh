#!/usr/bin/env bash
# Re-records tests/host/run_digests.h from the current build: runs every
# program of the table for its frames, writes what each left behind, rebuilds
# the test and runs it once against the new table.
# Usage: tests/host/record_run_digests.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath -m "${1:-build}")
cmake --build "$build" --target test_host
KESTROVA_TEST_DATA="$build/testdata" KESTROVA_RECORD_RUN_DIGESTS="$PWD/tests/host/run_digests.h" \
  "$build/tests/host/test_host" --gtest_filter='RunDigests.*'
cmake --build "$build" --target test_host
KESTROVA_TEST_DATA="$build/testdata" "$build/tests/host/test_host" --gtest_filter='RunDigests.*'
git --no-pager diff --stat -- tests/host/run_digests.h || true
