#!/usr/bin/env bash
# The OpenGL render thread under ThreadSanitizer: builds the GL tests and the
# program with -fsanitize=thread in build-tsan and runs the render-thread,
# executor, dynamic-resolution and present-thread tests, and the program's
# render-thread runs (the program's data comes from the regular build's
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
# not the GPU, sets the pace)
./tests/gpu/test_gl_program --gtest_filter='GlProgram.TheRenderThread*:GlProgram.TheDemoAndGuest*:GlProgram.WithoutSync*'
