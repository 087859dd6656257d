// What the benches that open the launcher's real window share: the bench's
// own Xvfb as SDL's X11 display.
#pragma once

#include <cstdlib>

#include <benchmark/benchmark.h>

#include "tests/xvfb_display.h"

// False, with the bench marked failed, where no Xvfb could be started.
inline bool bench_use_own_display(benchmark::State& state) {
    static Xvfb x;
    if (x.display.empty()) {
        state.SkipWithError("no Xvfb");
        return false;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    return true;
}
