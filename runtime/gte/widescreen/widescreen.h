// Widescreen engine: configuration and site tables, GTE stamps and 3D
// activity, the per-frame scene decision (widen or present native 4:3) and
// the native-wide geometry (extra columns, target, host bounds).
//
// Everything is off by default (mode 0, 4:3): every query then answers as
// the console behaves. Emulation thread only; no locks, no allocation.
#pragma once
#include <cstdint>

// ---- GTE hooks -----------------------------------------------------------------------
// After RTPS (n = 1) and RTPT (n = 3): 3D activity of the frame.
void psx_ws_note_gte_project(int n);
// After every projected vertex, with its saturated screen position.
void gpu_ws_note_gte_sxy(int x, int y);
// 1 when the cell of (x, y) was stamped within the last 8 frames.
int gpu_ws_gte_sxy_recent(int x, int y);
// 1 when NCLIP should compute precise signs for widened culling.
int gpu_ws_precise_nclip_enabled();

// ---- configuration ---------------------------------------------------------------------
// Mode 0 off, 1 projection (squeezed GTE x), 2 native wide.
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprite, int mode);
int gpu_ws_mode();
void gpu_ws_get_aspect(int* num, int* den);
void gpu_ws_get_compression(int* xnum, int* xden);
uint32_t gpu_ws_anchor_addr();
int gpu_ws_hud_sprite();
// num * 3 > den * 4 for the configured aspect.
int gpu_ws_wider_than_43();
void gpu_ws_set_margin_override(int pixels);
int gpu_ws_margin_override();
void gpu_ws_set_cull_guard_pixels(int pixels);
int gpu_ws_cull_guard_pixels();
void gpu_ws_set_activation_guard_pixels(int pixels);
int gpu_ws_activation_guard_pixels();

// Explicit site lists: kept physical, sorted, without duplicates; each
// setter returns the stored count.
int gpu_ws_set_cull_screen_x_sites(const uint32_t* addrs, int count);
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nbias, const uint32_t* slti, int nslti,
                                   const uint32_t* range, int nrange);
int gpu_ws_set_bias_lower_cull_sites(const uint32_t* addrs, int count);
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* addrs, int count);
int gpu_ws_set_negsub_cull_sites(const uint32_t* addrs, int count);
int gpu_ws_set_vxrange_cull_sites(const uint32_t* addrs, int count);
int gpu_ws_set_depth_cull_sites(const uint32_t* addrs, int count);
int gpu_ws_set_plane_nx_sites(const uint32_t* addrs, int count);
int gpu_ws_set_xclip_load_sites(const uint32_t* addrs, int count);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int nbltz, const uint32_t* bgez, int nbgez,
                                  const uint32_t* keep, int nkeep);
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* addrs, int count, int edge_width);

int psx_ws_is_cull_screen_x_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t instruction);
int psx_ws_is_cull_w_imm(int32_t imm);
int psx_ws_auto_cull_on();
int psx_ws_auto_backdrop_on();
int psx_ws_clip_edge_width();

// Tables with expected instruction words (matched by the evaluators).
// Returns 0 and keeps the old table for a count above 256.
int gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks,
                                   int count);
int gpu_ws_set_packed_x_sites(const uint32_t* addrs, const uint32_t* expected, int count);
int gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results, int count);
int gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* operand_is_rt,
                                const int32_t* half_extents, int count);
int gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count);
int gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int count);
// Sxy folds: per entry its fold count (3 or 4), four fold addresses, four
// expected words, four vertex registers, the consumer and its word.
int gpu_ws_set_sxy_cull_sites(const int* fold_counts, const uint32_t (*fold_addrs)[4],
                              const uint32_t (*fold_expected)[4], const uint8_t (*vertex_regs)[4],
                              const uint32_t* consumer_addrs, const uint32_t* consumer_expected, int count);
typedef uint32_t (*WsWordReader)(uint32_t addr);
int psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t instruction, WsWordReader read_word);
// A count or list of 0 leaves that table unchanged.
void gpu_ws_set_cull_imms(const int32_t* widths, int nwidths, const int32_t* heights, int nheights);
void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count);
int gpu_ws_set_local_viewport_width_sites(const uint32_t* addrs, int count);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int on);
int gpu_ws_local_view_only();
int gpu_ws_local_view_scope();
int gpu_ws_set_gte_sxy_tracking(int on);
void psx_mod_set_native_wide_projection_correction(int on);
int gpu_ws_native_wide_projection_correction(uint64_t* corrected_vertices);
void gpu_ws_note_projection_corrected_vertex();
uint64_t gpu_ws_native_wide_nclip_rescues();
void psx_mod_set_native_wide_near_clip();
// Native-wide NCLIP branch tables: a bad table is refused (0) and the
// previous one kept.
int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addrs, const uint32_t* instructions, int count);
int psx_mod_set_native_wide_nclip_sites(const uint32_t* addrs, const uint32_t* instructions, int count);
int psx_mod_set_native_wide_nclip_previous_site(uint32_t addr, uint32_t instruction);
// The gate of (address, values): passes with no address or no values.
int ws_state_gate_passes(uint32_t addr, const uint32_t* values, int count);

// ---- scene decision ----------------------------------------------------------------------
typedef int (*WsScenePredicate)();
void gpu_ws_set_native_scene_predicate(WsScenePredicate fn);
void psx_mod_set_world_scene_predicate(WsScenePredicate fn);
void psx_mod_set_retained_scene_predicate(WsScenePredicate fn);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_gte_game_mode(int on);
// 1 while the current frame is presented as native 4:3.
int gpu_ws_present_native_43();
// 1 when native-wide drawing applies to this frame.
int ws_native_wide_active();
// 1 when the frame counts as gameplay.
int ws_game_mode();
// 1 when the native-scene predicate or the scene decision keeps the frame 4:3.
int ws_scene_native();
// The sprite-tag hook tagged a primitive.
void ws_note_sprite_tag();
// One polygon that is not screen-tagged reached the given x extent.
void ws_note_polygon_overhang(int min_x, int max_x);
// Backdrop sampling of one drawing command (opcode, rectangle where one).
void ws_bdx_note_command(uint32_t opcode, int x, int y, int w, int h, int sampled);
void ws_bdx_evaluate();
// A GPU reset: latch, backdrop record, hold and movie cache cleared, every
// evidence stamp 1000 frames in the past.
void gpu_ws_reset();
// The engine's frame state a GPU snapshot or render-pass checkpoint carries:
// the 3D activity and evidence stamps, the scene latch and hold, and the
// backdrop record, as kWsStateWords words. Frame stamps are stored as ages
// (frames before the save), so the words do not depend on the host's frame
// count and a later session reaches the same decision.
constexpr uint32_t kWsStateWords = 21 + 1055;
void ws_state_save(uint32_t* out);
// Checks every word first; 1 when applied, 0 when refused (state unchanged).
int ws_state_load(const uint32_t* in);

// ---- native-wide geometry ----------------------------------------------------------------
int ws_disp_w();
int ws_nw_configured_offset();
int gpu_ws_configured_x_reveal();
int ws_nw_offset();
// Extra native-wide columns of the current frame (0 when not widened).
int ws_nw_extra();
// Present width of the native-wide picture (the display width when not
// widened).
int ws_nw_present_width();
// The display-area x origins the GPU core set (last four distinct).
void ws_nw_note_display_x(int x);
int ws_nw_in_fb_list(int x);
// The view: how the extra columns are shared between the two edges.
struct WsView {
  int left_reveal, right_reveal, shift, left_pad, right_pad;
};
int ws_view_enabled();
void ws_view_current(WsView* out);
void ws_view_packet(WsView* out);
void ws_view_sample();
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min_addr, uint32_t max_addr, uint32_t active);
int gpu_ws_set_view_bounds_override(int enable, int min_x, int max_x);
void gpu_ws_set_manual_view_anchor(int enable, int anchor);
void draw_area_host_x_bounds(int* left, int* right);
int draw_area_out_bbox(const int x[3], const int y[3]);
int draw_area_out_rect(int x, int y, int w, int h);
int ws_display_viewport_draw_target(int* out_x);
void ws_nw_sync_target();
// Renderer side of the wide target (installed by the active renderer; all
// null without a wide surface).
struct WsWideRenderer {
  void (*set_view)(int enabled, int shift, int left_pad, int right_pad);
  void (*configure)(int width, int offset);
  void (*set_target)(int x);
  void (*disable_target)();
};
void gpu_ws_set_wide_renderer(const WsWideRenderer* ops);
// 1 when the triangle of the command's vertices i, i + 1, j (x and y with
// the drawing offset) must not be drawn.
int gpu_triangle_rejected(const int x[3], const int y[3], int i, int j);

// ---- what the renderer's native-wide path asks the engine -----------------------------------
// Backdrop classification of primitives and the netplay split-screen and
// composite queries. The engine does not classify backdrops or split the
// screen yet: these answer "off" (0) until it does.
// 1 when the engine tagged the current primitive for backdrop stretching.
int psx_ws_prim_is_tagged();
// The engine's backdrop class of the current primitive (0 none, up to 3).
int psx_ws_prim_in_backdrop();
// 1 while the flat-colour native-wide backdrop is on.
int gpu_ws_nw_flat_backdrop_enabled();
// Width of the local player's viewport in netplay split-screen widescreen;
// 0 or less when not in use.
int gpu_ws_netplay_local_viewport_width();
// 1 when the current background needs the whole native-wide surface
// composited (not only its margins).
int gpu_ws_background_requires_full_composite();
// Backdrop stretch settings shared with the renderer (the debug server
// changes them; the engine sets the textured-edge percentage):
// stretching on, phase mode (0 positional test, else ask the engine), the
// positional tolerance in pixels, the stretch factor in percent (0 or less:
// the wide width over the inner width) and the factor of textured edges.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;
extern int g_ws_bd_stretch_pct;
extern int g_ws_tex_edge_pct;
void gpu_ws_set_nw_textured_edges(int pct);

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
