// A hidden SDL window with an OpenGL 3.3 core context (Mesa's software
// driver) on the test's own Xvfb, made current with swaps unsynchronised,
// for the tests that present to a real window.
#pragma once
#include <SDL.h>

#include <cstdlib>
#include <string>

#include "runtime/platform/sdl3_layer.h"
#include "tests/xvfb_sdl.h"

// 1 with *win and *ctx set, else 0 with the reason in *why.
inline int gl_test_window_open(Xvfb& x, const char* title, int w, int h, SDL_Window** win, SDL_GLContext* ctx,
                               std::string* why) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  if (!xvfb_sdl_video_init(x, why)) return 0;
  sdl3::GL_SetCoreAttributes();
  *win = SDL_CreateWindow(title, 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!*win) {
    *why = SDL_GetError();
    return 0;
  }
  *ctx = SDL_GL_CreateContext(*win);
  if (!*ctx || SDL_GL_MakeCurrent(*win, *ctx) != 0) {
    *why = SDL_GetError();
    *ctx = nullptr;
    return 0;
  }
  SDL_GL_SetSwapInterval(0);
  return 1;
}
