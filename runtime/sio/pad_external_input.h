// Mod participation in pad input: controller sources (a mod supplies a
// player's whole pad) and pad transforms (a mod edits the pad the host
// resolved), and the resolver that combines host input, a source, a
// transform and player 1's local mouse into one slot's pad each frame.
// Main thread only; mod callbacks run synchronously inside the resolver.
#pragma once
#include <cstdint>

#include "runtime/sio/player_input.h"

struct PSXModControllerState {
    uint32_t struct_size;  // 28
    uint32_t buttons;      // active low
    uint32_t lx, ly, rx, ry;
    uint32_t analog;
};

struct PSXModPadFrame {
    uint32_t struct_size;  // 44
    uint32_t slot;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t type;
    uint32_t flags;  // bit 0 gamepad open, 1 left trigger, 2 right trigger, 3 source-driven
    uint32_t left_trigger, right_trigger;
};

struct PSXModPadOutput {
    uint32_t struct_size;  // 40
    uint32_t buttons;
    uint32_t type;
    uint32_t lx, ly, rx, ry;
    uint32_t negcon_i, negcon_ii, negcon_l;
};

struct PSXModPadTransform;
using PSXModPadTransformFn = int (*)(const PSXModPadFrame* frame, PSXModPadOutput* out,
                                     const PSXModPadTransform* registration, const PSXModPadOutput* host_output);
struct PSXModPadTransform {
    uint32_t struct_size;    // 24
    uint32_t allowed_types;  // bit n = pad type n
    uint32_t initial_type;
    uint32_t reserved;
    PSXModPadTransformFn callback;
};

using PSXModControllerSourceFn = int (*)(uint32_t slot, PSXModControllerState* state);

struct PadExternalInputOps {
    void* user;
    int (*guard_active)(void* user);
    int (*capture_local)(void* user, int slot, PsxNetPad* pad, int guard);
    int (*source_sample)(void* user, int slot, PSXModControllerState* state, int* released);
    void (*source_release)(void* user, int slot, PsxNetPad* pad);
    void (*source_resolve)(void* user, int slot, const PSXModControllerState* state, int guard, PsxNetPad* pad);
    void (*mouse_reset)(void* user);
    void (*mouse_fold)(void* user, int valid, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*host_extras)(void* user, int slot, uint32_t* flags, uint32_t* left, uint32_t* right);
    int (*pad_transform)(void* user, int slot, const PSXModPadFrame* frame, const PSXModPadOutput* proposed,
                         PSXModPadOutput* out);
    int (*host_pad)(void* user, int slot, uint16_t* buttons, uint8_t sticks[4]);
};

struct PadExtLiveState {
    uint32_t caller_tag;
    uint32_t headless;
    uint32_t netplay_active;
    uint32_t rollback_replay;
    uint32_t selfcheck_input;
    uint32_t selfcheck_resim;
    uint32_t render_pass;
    uint32_t savestate_menu;
    uint32_t rewind_browser;
    uint32_t savestate_guard;
    uint32_t ui_capture;
};

int psx_mod_set_controller_source(uint32_t slot, PSXModControllerSourceFn callback);
int psx_mod_set_controller_source_connected(uint32_t slot, uint32_t connected);
int mod_controller_source_present(int slot);
int mod_controller_source_connected(int slot);
void mod_controller_source_begin_frame();
void mod_controller_source_reset();
int mod_controller_source_sample(int slot, PSXModControllerState* state, int* released);

int psx_mod_set_pad_transform(uint32_t slot, const PSXModPadTransform* registration);
int mod_pad_transform_initial_type(int slot);
void mod_pad_transform_reset();
int mod_pad_transform_run(int slot, const PSXModPadFrame* frame, const PSXModPadOutput* proposed, PSXModPadOutput* out);

int pad_ext_resolve(const PadExternalInputOps* ops, int slot, PsxNetPad* pad);
int pad_ext_live(const PadExtLiveState* state);
int local_mouse_live();
