#!/usr/bin/env bash
# The OpenGL render thread under ThreadSanitizer: builds the GL tests and the
# program with -fsanitize=thread in build-tsan and runs the render-thread,
# executor, dynamic-resolution and present-thread tests, and the program's
# render-thread runs with their picture comparisons (the program's data comes from the regular build's
# testdata, so build that first). llvmpipe's own worker threads are not
# instrumented and are switched off (LP_NUM_THREADS=0).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-6}
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="-fsanitize=thread -g" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
cmake --build build-tsan -j "$jobs" --target kestrova test_gl test_gpu test_gl_program
export KESTROVA_TEST_DATA="$root/build/testdata" LP_NUM_THREADS=0
export TSAN_OPTIONS="halt_on_error=1 history_size=7 suppressions=$root/tools/tsan_render_thread.supp"
cd build-tsan
./tests/gpu/test_gl --gtest_filter='GlRth*:GlDynres*:GlVramDiff*'
./tests/gpu/test_gpu --gtest_filter='*RenderRing*:*PresentThread*'
# (the dynamic-resolution run is left out: under the sanitizer the emulator,
# not the GPU, sets the pace). The picture comparisons: gpu_draw, and the
# demo and the GPU guest programs paused at one frame, with the render thread
# on and off give the same 2x picture and guest VRAM and gl_vram_diff finds
# no mismatch; the time limits are stretched for the sanitizer's pace.
KESTROVA_TEST_SLOWDOWN=${TSAN_SLOWDOWN:-10} KESTROVA_TEST_PAUSE_FRAME=${TSAN_PAUSE_FRAME:-150} \
  ./tests/gpu/test_gl_program --gtest_filter='GlProgram.TheRenderThread*:GlProgram.TheDemoAndGuestProgramsThroughTheRenderThread*:GlProgram.WithoutSync*'
# The demo through the render thread for 200 frames: a report fails it.
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
ln -s "$root/build-tsan/app/kestrova" "$run/kestrova"
printf '[video]\nrender_thread = true\n' > "$run/settings.toml"
SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 PSX_INTERNAL_RESOLUTION=480 PSX_TEST_MAX_FRAMES=200 \
  xvfb-run -a "$run/kestrova" --renderer opengl --memcard-dir "$run" "$root/build/testdata/demo/demo.cue" > "$run/out.txt" 2>&1 ||
  { tail -n 80 "$run/out.txt"; exit 1; }
grep -q 'render thread on' "$run/out.txt" || { echo "the render thread did not start"; exit 1; }
echo "demo through the render thread: no reports"

