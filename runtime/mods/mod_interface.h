// The native mod interface: what a plugin compiled into the program calls
// while its callbacks run (registration is in mod_plugins.h). Guest memory
// reads, the calling feature's options, named counters, and the one-line
// forwarders to the widescreen engine's tagging, margin and view calls.
// Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// Guest memory reads (psx_mod_read_word, _half, _byte) are mod_memory.h's;
// plugins range-check the pointers they follow before reading.
#include "runtime/mods/mod_memory.h"

// The current value of an option of the calling plugin's feature, copied
// into buffer as text ("true" for a boolean that is on); the live value
// when one was set during play. Non-zero when found; 0 (buffer empty)
// outside a plugin callback, without a plan or for an unknown option.
int psx_mod_current_option_value(const char* option, char* buffer, size_t size);

// Named counters: up to kPsxModCounterCap names, each with its count and
// the frame (s_frame_count) of its last addition. An addition for a new
// name when every slot is taken counts one overflow.
constexpr int kPsxModCounterCap = 128;
constexpr int kPsxModCounterNameBytes = 64;
struct PsxModCounter {
  char name[kPsxModCounterNameBytes];
  uint64_t count;
  uint64_t last_frame;
};
void psx_mod_counter_add(const char* name, uint32_t amount);
// Fills up to max counters in first-use order and the current frame;
// returns the number filled, *overflow the additions that found no slot.
int psx_mod_counters_snapshot(PsxModCounter* out, int max, uint64_t* frame, uint64_t* overflow);
// Forgets every counter (each session starts with none).
void psx_mod_counters_reset();

// ---- widescreen forwarders ---------------------------------------------------------
void psx_mod_anchor_hud_primitive(uint32_t node, int anchor);
void psx_mod_anchor_hud_primitive_projected(uint32_t node, int anchor);
void psx_mod_tag_hud_primitive(uint32_t node, int anchor);
void psx_mod_tag_world_primitive(uint32_t node, int world);
void psx_mod_tag_feedback_rect(uint32_t node);
void psx_mod_tag_screen_mask_quad(uint32_t node);
void psx_mod_tag_reveal_edge_quad(uint32_t node, int side);
void psx_mod_tag_radial_screen_mask_quad(uint32_t node, float scale);
// The native-wide per-side offset of the configured view (0 when not wide).
int psx_mod_widescreen_view_x_margin();
// The cull margin M of the widened decisions (0: the console's).
int psx_mod_widescreen_x_margin();
void psx_mod_set_widescreen_view_anchor(int enable, int x);
int psx_mod_set_gte_sxy_tracking(int on);
int psx_mod_gte_sxy_recent(int x, int y);
