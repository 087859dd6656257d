#!/usr/bin/env bash
# Soak of the release program as a player runs it: the bundled demo headless
# (unpaced, no debug server) for 20000 frames. Two runs of the same start, one
# stopped at frame 1000 (after warm-up) and one at the end; the resident size
# at the end of each and the growth between them are printed. The trace
# rings that only debug commands read come with the debug server, so a
# player's process carries none of them, and the fixed-size rings that are
# written all through play are committed when their owners start: after
# warm-up the resident size stays flat, and growth here is a leak.
# Usage: bench/host/demo_soak.sh [build-dir] [frames]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath -m "${1:-build}")
frames=${2:-20000}
warm=1000
demo=$build/testdata/demo/demo.cue
if [ ! -f "$demo" ]; then
  echo "demo disc missing: build the disc_demo target first (needs the guest cross compiler)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Resident size in KiB at the end of one run of n frames (the last sample of
# /proc taken while it runs, every 50 ms); the run summary goes to $tmp/log.n.
end_kib() {
  local n=$1 pid last=""
  (cd "$tmp" && exec env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PSX_DEBUG_SERVER=0 PSX_TEST_MAX_FRAMES=$n \
     "$build/app/kestrova" --no-launcher --headless --memcard-dir "$tmp" "$demo" >"$tmp/log.$n" 2>&1) &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    r=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$r" ] && last=$r
    sleep 0.05
  done
  wait "$pid" || { echo "soak run of $n frames failed; log: $(tail -3 "$tmp/log.$n")" >&2; exit 1; }
  [ -n "$last" ] || { echo "soak run of $n frames: no sample" >&2; exit 1; }
  echo "$last"
}

rss_warm=$(end_kib $warm)
rss_end=$(end_kib "$frames")
summary=$(grep "tolvane: ran " "$tmp/log.$frames" || true)
echo "demo soak: $frames frames headless"
echo "  resident at frame $warm: $rss_warm KiB"
echo "  resident at frame $frames: $rss_end KiB"
echo "  growth after warm-up: $((rss_end - rss_warm)) KiB (target: under 2048 KiB)"
echo "  ${summary#tolvane: }"
