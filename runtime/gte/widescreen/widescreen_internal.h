// Module state shared by the widescreen engine's files.
#pragma once
#include <cstdint>

#include "runtime/debug/frame_counter.h"
#include "runtime/gte/widescreen/widescreen.h"

struct WsConfig {
  int mode = 0;
  int cfg_num = 4, cfg_den = 3;
  int xnum = 1, xden = 1;
  uint32_t anchor_addr = 0;
  int hud_sprite = 0;
  int margin_override = -1;
  int cull_guard_pixels = 0;
  int activation_guard_pixels = 0;
  int local_view_only = 0;
  int local_view_scope = 0;
  int precise_nclip = 0;
  int auto_cull = 0;
  int auto_backdrop = 0;
  int clip_edge_width = 320;
  uint32_t gameplay_state_addr = 0;
  uint32_t gameplay_state_values[16] = {};
  int gameplay_state_count = 0;
  uint32_t local_viewport_state_addr = 0;
  uint32_t local_viewport_state_values[16] = {};
  int local_viewport_state_count = 0;
  int local_viewport_cfg = 0;
  int local_viewport_slot = 0;
  int local_viewport_native = 0;
  int gte_sxy_tracking = 0;
  int projection_correction = 0;
  uint64_t projection_vertices = 0;
  int gte_game_mode = 0;
  int full_2d = 0;
  WsScenePredicate native_scene = nullptr;
  WsScenePredicate world_scene = nullptr;
  WsScenePredicate retained_scene = nullptr;
};
extern WsConfig g_ws;
// The screen-height immediates the cull evaluators compare against (count,
// *out the table).
int ws_cull_h_imms(const int32_t** out);

// 3D activity and evidence stamps (frame numbers, low 32 bits of the host's
// VBlank counter).
struct WsStamps {
  uint32_t gte_frame;
  uint32_t gte_count;
  uint32_t gte_prev_verts;
  uint32_t world_scale[2];  // last frame with 512+ vertices, last that followed another
  uint32_t last_gte;
  uint32_t last_world3d;
  uint32_t sust_world3d;
  uint32_t last_tag;
  uint32_t last_ovh;
  uint32_t sust_ovh;
  uint32_t ovh_frame;  // frame of the running overhang count
  uint32_t ovh_count;
};
extern WsStamps g_ws_stamps;

inline uint32_t ws_now() { return uint32_t(s_frame_count); }
// Frames from stamp to now (negative when the stamp lies ahead).
inline int32_t ws_age(uint32_t stamp) { return int32_t(ws_now() - stamp); }
inline int ws_wider(int num, int den) { return int64_t(num) * 3 > int64_t(den) * 4; }
// The local split layout is active (widescreen_split.cpp).
inline int ws_local_split_active() { return ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr); }
// Split-screen gameplay: the local viewport set for native wide, both split
// ages within 8 frames and the local-viewport state gate passing.
int ws_split_gameplay();
// The view can be shifted to one side (manual anchor or camera source).
int ws_view_one_sided();
// The display's horizontal geometry as the GPU registers give it.
int ws_display_width_by_registers();
// Site tables changed: rebuild the interpreter's site bitmap and gate.
void ws_sites_changed();
// The site bitmap marks one more address (called while rebuilding).
void ws_site_bitmap_mark(uint32_t addr);
// Marks the aspect-cone sites in the bitmap; returns their count.
int ws_aspect_cone_mark_sites();
// Marks the backdrop x sites in the bitmap; returns their count.
int ws_backdrop_mark_sites();
// The global aspect-cone counters and the queue high-water marks.
void ws_aspect_cone_debug(uint64_t counters[8], uint16_t high[3]);

// View layers: the views the background-layer hooks stored for packet
// ranges of this or the previous frame, the layer being drawn (-1: none)
// and the layers that scroll by themselves (widescreen_native_wide.cpp).
struct WsViewLayer {
  uint32_t lo, hi, frame;
  WsView view;
};
extern WsViewLayer ws_view_layers[8];
extern int ws_view_layer;
extern uint32_t ws_view_independent_mask;
// A manual anchor or a complete camera configuration exists.
int ws_view_sources();
int ws_view_manual();
// The displayed framebuffers' x origins (count returned, at most 4).
int ws_nw_fb_list(int out[4]);
// The background-layer host arena is configured (widescreen_bg2d.cpp).
int ws_bg2d_host_arena_on();
// The view of a host packet slot.
void ws_bg2d_host_view(uint32_t slot, WsView* out);
// Overhanging polygons of the previous frame.
uint32_t ws_overhang_previous();
