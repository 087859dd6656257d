// The host hub through which other parts freeze the guest, draw over the
// finished frame and see host input first: a stack of up to 8 named pause
// reasons with a refuse probe, one overlay and one HUD draw callback, one
// input sink and the UI capture flag.
#pragma once
#include <cstdint>

namespace sdl3 {
struct Event;
}

typedef int (*PsxHostPauseRefuseFn)(const char* reason);
typedef void (*PsxHostDrawFn)(int width, int height, void* ctx);
typedef int (*PsxHostInputSinkFn)(const sdl3::Event* event, void* ctx);

int psx_host_pause_push(const char* reason);  // 1 pushed, 0 refused
void psx_host_pause_pop();
// Removes the topmost entry whose reason is this very string (compared by
// pointer: callers push literals), keeping the order of the others; 1 when
// one was removed. A holder that pops only its own entry never releases a
// pause another part pushed after it.
int psx_host_pause_remove(const char* reason);
int psx_host_pause_depth();
const char* psx_host_pause_reason();
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseFn probe);

void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* ctx);
int psx_host_overlay_has_draw();
void psx_host_overlay_draw(int width, int height);
void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* ctx);
void psx_host_hud_draw(int width, int height);

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* ctx);
bool psx_host_input_sink_dispatch(const sdl3::Event& event);  // true when consumed
void psx_host_set_ui_capture(int on);
bool psx_host_ui_capture_active();

// The refuse probe start-up installs: refuses while netplay runs.
int host_pause_refuse_netplay(const char* reason);
