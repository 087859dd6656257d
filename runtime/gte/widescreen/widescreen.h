// Widescreen engine: the hooks the GTE calls.
//
// Until the engine is built these are do-nothing bodies with widescreen off
// (mode 0, no cull margin): nothing is stamped, no scene is forced to native
// 4:3 and the precise NCLIP pass stays off. Emulation thread only.
#pragma once
#include <cstdint>

// After RTPS (n = 1) and RTPT (n = 3): 3D activity of the frame.
void psx_ws_note_gte_project(int n);
// After every projected vertex, with its saturated screen position.
void gpu_ws_note_gte_sxy(int x, int y);
// 1 while the current frame is presented as native 4:3.
int gpu_ws_present_native_43();
// 1 when NCLIP should compute precise signs for widened culling.
int gpu_ws_precise_nclip_enabled();
// Extra native-wide columns of the current frame (0 when not widened).
int ws_nw_extra();
// Present width of the native-wide picture (0 when not widened).
int ws_nw_present_width();

// The engine's state for the debug server (all zero while widescreen is off).
struct WsDebugState {
  int configured, active, game_mode, present_native_43, x_margin, activation_margin;
  int squash[2];
  int mode, nw_extra, view_anchor, view_left, view_right, view_shift;
  int view_padding[2];
  uint32_t bg2d_generations, cur_frame, last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims,
      last_ovh_frame;
  struct {
    int configured, in_place, dense, ot_rank, candidates, transforms;
  } auto_ui;
  struct {
    uint32_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
    uint32_t queue_highwater[3];
  } aspect_cone;
  struct {
    uint32_t calls, identity_43, max_vanilla, max_widened;
  } terrain_angle;
  struct {
    int veto;
    uint32_t eval_frame, rects, full, short_rects;
    int x[2];
    int reveal, canon_pct, left_pct, right_pct;
    uint32_t last_short, evaluations, short_frames;
  } backdrop;
};
void ws_debug_state(WsDebugState* out);

// Ranking of a GPU linked-list walk (DMA channel 2): start and end of a walk,
// the ordering-table prepass from its start address, the rank restored after
// a state load, and the per-node checks made while walking.
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_prepass_linked_list(uint32_t start_addr);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t word_count);
