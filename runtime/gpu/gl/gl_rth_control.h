// Starting and stopping the OpenGL render thread (and the present thread
// with it), taking the renderer back from it, the per-frame boundary, the
// operations table the GPU core uses, and status for the debug server.
//
// While the thread runs there are two VRAM copies: the published one (the
// buffer the GPU core owns) and a private one the recorded work runs on.
// Whoever takes the ring over works on the published copy; recording
// resumes on the private copy at the next frame boundary.
#pragma once
#include <cstdint>

#include "runtime/gpu/gpu_render.h"

extern uint16_t* s_rth_vram_pub;
extern uint16_t* s_rth_vram_priv;

// The wish for a present thread (slots clamped to 2..4), used at the next start.
void gl_renderer_set_present_thread(int want, int slots);
int gl_renderer_present_thread_slots();
// 1 when already running; 0 when it cannot run; else the eligibility value.
int gl_renderer_render_thread_start(int frames);
void gl_renderer_render_thread_stop();
int gl_renderer_render_thread_active();
// Frames in flight the running thread was started with.
int gl_renderer_render_thread_frames();
// The render thread's hand-over under an entry point's name: only while the
// render thread runs and the caller is neither that thread nor holding it.
void gl_renderer_render_thread_sync(const char* reason);
// Once per host frame on the emulator thread.
void gl_renderer_render_thread_frame_boundary();
// Sets whether frame costs are measured; the previous value.
int gl_renderer_render_thread_measure(int on);
// frames, total cost ns, CPU ns, GPU ns, GPU-measured frames, dropped frames.
void gl_renderer_render_thread_costs(uint64_t out[6]);
// The debug server's fragment; the result as snprintf.
int gl_renderer_render_thread_json(char* buf, int size);
// The context callback the thread is started with (null: the window's
// context); tests without a window give their own.
void gl_rth_set_context_callback(int (*cb)(void*, int));
// GL_RT_BACKEND while the render thread runs, else GL_BACKEND.
const GpuRenderBackend* gl_backend_get();
