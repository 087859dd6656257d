// An OpenGL 3.3 core context for tests: EGL surfaceless on Mesa's software
// driver (llvmpipe). No window is needed.
#pragma once
#include <string>

// Makes the context current on this thread (once per process). Returns 1,
// or 0 with the reason in *why.
int gl_test_context_make(std::string* why);
// Leaves the context no longer current on this thread (the next make puts
// it back), so that a window's GLX context can be made current here.
void gl_test_context_release();
// The render thread's context callback over this context: bind non-zero
// makes it current on the calling thread (1, or 0 when it cannot be), 0
// releases it (1).
int gl_test_context_bind(void* user, int bind);
// The lookup handed to the renderer's entry-point loader.
void* gl_test_lookup(const char* name);

#include <cstdint>
// Starts the OpenGL renderer over vram at the given scale in the state most
// drawing tests want: dual raster off, the whole VRAM as drawing area, no
// transparency, mask bits or texture window, neutral modulation. Returns what
// the context start returned (the scale, or 0 on failure).
int gl_test_renderer_start(uint16_t* vram, int scale);
