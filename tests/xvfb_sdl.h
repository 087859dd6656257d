// SDL's video on a test's own Xvfb. A server started beside many others by
// parallel tests can report a display that SDL then cannot open; such a
// server is replaced by a new one, a few times.
#pragma once
#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/xvfb_display.h"

inline bool xvfb_sdl_video_init(Xvfb& x, std::string* why) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!x.display.empty()) {
            setenv("DISPLAY", x.display.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
            if (why) *why = SDL_GetError();
            SDL_Quit();
        } else if (why) {
            *why = x.why;
        }
        x.stop();
        x.display.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));
        if (!x.start()) x.display.clear();
    }
    return false;
}
