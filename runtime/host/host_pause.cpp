// Host pause stack and overlay hooks (see host_pause.h). The overlay
// registration is swapped lock-free: draws announce themselves in an
// in-flight count and a replaced record is freed only once it drops to 0.
// The HUD pair is guarded by a byte spin lock.
#include "runtime/host/host_pause.h"

#include "runtime/host/host_debug_commands.h"
#include "net/netplay/netplay.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/mods/mod_host_hooks.h"
#include "runtime/sio/sio_host_hooks.h"

#include <atomic>
#include <new>
#include <thread>

namespace {

struct DrawReg {
    PsxHostDrawFn fn;
    void* ctx;
};

const char* s_pause_reason[8];
int s_pause_depth = 0;
PsxHostPauseRefuseFn s_pause_refuse = nullptr;
std::atomic<DrawReg*> s_draw{nullptr};
std::atomic<uint32_t> s_draw_inflight{0};
thread_local int s_in_draw = 0;
PsxHostDrawFn s_hud_fn = nullptr;
void* s_hud_ctx = nullptr;
std::atomic<uint8_t> s_hud_lock{0};
std::atomic<uint32_t> s_hud_inflight{0};
thread_local int s_in_hud = 0;
PsxHostInputSinkFn s_sink_fn = nullptr;
void* s_sink_ctx = nullptr;
int s_ui_capture = 0;

void hud_lock() {
    while (s_hud_lock.exchange(1, std::memory_order_acquire)) std::this_thread::yield();
}
void hud_unlock() { s_hud_lock.store(0, std::memory_order_release); }

}  // namespace

int psx_host_pause_push(const char* reason) {
    if (s_pause_refuse && s_pause_refuse(reason)) return 0;
    if (s_pause_depth > 7) return 0;
    s_pause_reason[s_pause_depth++] = reason ? reason : "host";
    return 1;
}

void psx_host_pause_pop() {
    if (s_pause_depth <= 0) return;
    --s_pause_depth;
    s_pause_reason[s_pause_depth] = nullptr;
}

int psx_host_pause_remove(const char* reason) {
    for (int i = s_pause_depth - 1; i >= 0; --i) {
        if (s_pause_reason[i] != reason) continue;
        for (int j = i; j + 1 < s_pause_depth; ++j) s_pause_reason[j] = s_pause_reason[j + 1];
        --s_pause_depth;
        s_pause_reason[s_pause_depth] = nullptr;
        return 1;
    }
    return 0;
}

int psx_host_pause_depth() { return s_pause_depth; }

// The debug server's host_pause command.
static const bool s_debug_pause_commands_added = debug_server_add_commands(g_host_pause_debug_commands);
const char* psx_host_pause_reason() { return s_pause_depth > 0 ? s_pause_reason[s_pause_depth - 1] : nullptr; }
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseFn probe) { s_pause_refuse = probe; }

void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* ctx) {
    DrawReg* fresh = nullptr;
    if (fn) {
        fresh = new (std::nothrow) DrawReg{fn, ctx};
        if (!fresh) return;
    }
    DrawReg* old = s_draw.exchange(fresh);
    if (s_in_draw) return;  // called from inside the callback: the old record stays
    while (s_draw_inflight.load() != 0) std::this_thread::yield();
    delete old;
}

int psx_host_overlay_has_draw() { return s_draw.load() != nullptr; }

void psx_host_overlay_draw(int width, int height) {
    if (width < 1 || height < 1) return;
    s_draw_inflight.fetch_add(1);
    DrawReg* r = s_draw.load();
    if (r && r->fn) {
        s_in_draw = 1;
        r->fn(width, height, r->ctx);
        s_in_draw = 0;
    }
    s_draw_inflight.fetch_sub(1);
}

void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* ctx) {
    hud_lock();
    s_hud_ctx = ctx;
    s_hud_fn = fn;
    hud_unlock();
    if (s_in_hud) return;
    while (s_hud_inflight.load() != 0) std::this_thread::yield();
}

// The mod runtime drops the HUD callback of plugins it unloads, the OpenGL
// renderer that of the context it shuts down.
static const bool s_hud_hooks_installed = [] {
    g_mod_host_hooks.clear_hud_draw = [] { psx_host_set_hud_draw_cb(nullptr, nullptr); };
    g_gpu_host_hooks.clear_hud_draw = [] { psx_host_set_hud_draw_cb(nullptr, nullptr); };
    return true;
}();

void psx_host_hud_draw(int width, int height) {
    if (width < 1 || height < 1) return;
    hud_lock();
    PsxHostDrawFn fn = s_hud_fn;
    void* ctx = s_hud_ctx;
    s_hud_inflight.fetch_add(1);
    hud_unlock();
    if (fn) {
        s_in_hud = 1;
        fn(width, height, ctx);
        s_in_hud = 0;
    }
    s_hud_inflight.fetch_sub(1);
}

// The OpenGL presenter draws both last on the composed window.
static const bool s_gpu_draw_hooks_installed = [] {
    g_gpu_host_hooks.hud_draw = psx_host_hud_draw;
    g_gpu_host_hooks.overlay_draw = psx_host_overlay_draw;
    return true;
}();

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* ctx) {
    s_sink_fn = fn;
    s_sink_ctx = ctx;
}

bool psx_host_input_sink_dispatch(const sdl3::Event& event) {
    if (!s_sink_fn) return false;
    return s_sink_fn(&event, s_sink_ctx) != 0;
}

void psx_host_set_ui_capture(int on) { s_ui_capture = on ? 1 : 0; }
bool psx_host_ui_capture_active() { return s_ui_capture != 0; }

// The input side keeps the keyboard and the pads from the game while a host
// UI has them.
static const bool s_sio_capture_hook_installed = [] {
    g_sio_host_hooks.ui_capture_active = psx_host_ui_capture_active;
    return true;
}();

int host_pause_refuse_netplay(const char*) { return psx_netplay_active() ? 1 : 0; }
