// The render thread's hand-over of the renderer between threads. The render
// thread is not part of this build: it never runs, so nothing is ever handed
// over and every call answers as for a stopped thread.
#pragma once

// Takes the renderer from the render thread under a short reason tag.
// Returns at once when the thread is not running or the renderer is held.
void rt_acquire(const char* reason);
// Gives the renderer back at the frame boundary; nothing when not held.
void rt_release();
// 1 while the calling thread holds the renderer through rt_acquire.
int rt_held();
// 1 when called on the render thread.
int rt_on_render_thread();
// 1 while the render thread runs.
int rt_running();
