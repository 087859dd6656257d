// The per-VBlank host frame: everything the host does for one guest video
// frame, in a fixed order, while the guest is stopped at its VBlank.
#pragma once
#include <cstdint>

struct HostFrameResult {
    uint32_t netplay_active;
    int32_t skip_present;
    uint32_t barrier_arg;
};

#include "runtime/debug/frame_counter.h"  // s_frame_count
extern uint32_t g_low_latency_input;

// The VBlank callback registered with the GPU.
void sdl_vblank_present();
HostFrameResult* sdl_vblank_present_body(HostFrameResult* out);
// Runs while the host pause stack is not empty.
void host_pause_loop();
uint64_t host_frame_counter();

typedef void (*ModFrameHook)();
void mod_register_frame_hook(ModFrameHook hook);
