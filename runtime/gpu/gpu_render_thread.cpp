// The render thread is not part of this build (see gpu_render_thread.h).
#include "runtime/gpu/gpu_render_thread.h"

void rt_acquire(const char*) {}
void rt_release() {}
int rt_held() { return 0; }
int rt_on_render_thread() { return 0; }
int rt_running() { return 0; }
