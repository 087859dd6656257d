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
// The four player-1 pad hotkey codes (rewind, save-state menu, fast
// forward, fast-forward toggle; 0 none, 1000 + 2^n names button n).
void host_set_pad_hotkeys(const int codes[4]);
// Player 1's pad code of a shortcut (PadShortcut); 0 none.
int host_pad_hotkey_code(int shortcut);
