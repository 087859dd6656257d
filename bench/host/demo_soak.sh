#!/usr/bin/env bash
# Soak of the release program: the bundled demo headless (unpaced) for 20000
# frames, with the resident memory of the process printed at frame 1000
# (after warm-up) and at the end of the run, and the growth between them.
# The frame number comes from the debug server ("frame"), the resident size
# from /proc. The resident size also grows while the fixed-size trace rings
# (SPU events, SIO bytes, audio trace; tens of MB, zero pages until written)
# fill for the first time: that growth is bounded, a heap leak is not; a
# heap profile (heaptrack) tells them apart.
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
port=$((40000 + $$ % 20000))
(cd "$tmp" && exec env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PSX_DEBUG_SERVER=1 PSX_TEST_MAX_FRAMES=$frames \
   "$build/app/kestrova" --headless --debug-port "$port" --memcard-dir "$tmp" "$demo" >"$tmp/log" 2>&1) &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT

frame() {  # the program's frame counter, or nothing while it does not answer
  local reply=""
  if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
    printf '{"cmd":"frame"}\n' >&3
    IFS= read -r -t 5 reply <&3 || true
    exec 3>&-
  fi
  sed -nE 's/.*"frame":([0-9]+).*/\1/p' <<<"$reply"
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null; }

rss_warm="" rss_end="" last=0
while kill -0 "$pid" 2>/dev/null; do
  f=$(frame)
  if [ -n "$f" ]; then
    last=$f
    if [ -z "$rss_warm" ] && [ "$f" -ge "$warm" ]; then rss_warm=$(rss_kib); warm_frame=$f; fi
    # The last sample before the frame limit ends the run.
    if [ "$f" -ge $((frames - 200)) ]; then r=$(rss_kib); [ -n "$r" ] && rss_end=$r end_frame=$f; fi
  fi
  sleep 0.2
done
wait "$pid" || { echo "soak run failed; log: $(tail -3 "$tmp/log")" >&2; exit 1; }
if [ -z "$rss_warm" ] || [ -z "$rss_end" ]; then
  echo "soak: no samples (last frame seen: $last); log: $(tail -3 "$tmp/log")" >&2
  exit 1
fi
summary=$(grep "tolvane: ran " "$tmp/log" || true)
echo "demo soak: $frames frames headless"
echo "  resident at frame $warm_frame: $rss_warm KiB"
echo "  resident at frame $end_frame: $rss_end KiB"
echo "  growth after warm-up: $((rss_end - rss_warm)) KiB (target: under 2048 KiB)"
echo "  ${summary#tolvane: }"
