// Widescreen engine: configuration and site tables, GTE stamps and 3D
// activity, the per-frame scene decision (widen or present native 4:3) and
// the native-wide geometry (extra columns, target, host bounds).
//
// Everything is off by default (mode 0, 4:3): every query then answers as
// the console behaves. Emulation thread only; no locks, no allocation.
#pragma once
#include <cstdint>

struct CPUState;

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

// ---- cull-site evaluators --------------------------------------------------------------
// The cull margin M: screen pixels the visible picture extends beyond each
// 4:3 edge in guest coordinates (0: the console's answers). The two
// arguments are ignored (the shard callback form).
int32_t psx_ws_x_margin(uint32_t a = 0, uint32_t b = 0);
int32_t psx_ws_x_margin_320(uint32_t a = 0, uint32_t b = 0);
int32_t psx_ws_activation_margin();
// H: half the 4:3 picture's width in guest pixels (160 for 320 wide).
int ws_cull_half_width();
// M in 320-wide units, and any value m the same way.
int32_t ws_margin_to_320(int32_t m);
uint32_t psx_ws_cull_slti(uint32_t x, uint32_t imm);
uint32_t psx_ws_cull_slti_lower(uint32_t x, uint32_t imm);
uint32_t psx_ws_cull_sltiu(uint32_t x, uint32_t imm);
uint32_t psx_ws_cull_vxrange(uint32_t x, uint32_t imm);
uint32_t psx_ws_cull_bltz(uint32_t x);
uint32_t psx_ws_cull_bgez(uint32_t x);
uint32_t psx_ws_cull_bltz_hi(uint32_t x);
uint32_t psx_ws_cull_sltu_band(uint32_t rs, uint32_t rt);
uint32_t psx_ws_cull_lui_hi(uint32_t imm);
uint32_t psx_ws_screen_x_bound(uint32_t v);
uint32_t psx_ws_player_x_bound(uint32_t v);
uint32_t psx_ws_xclip_bound(uint32_t v);
uint32_t psx_ws_clip_edge_x(uint32_t v, uint32_t edge_width);
uint32_t psx_ws_depth_bound(uint32_t b);
uint32_t psx_ws_plane_nx(uint32_t v);
uint32_t psx_ws_cull_scale(uint32_t v, uint32_t base);
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t keep);
uint32_t psx_ws_masked_reject(uint32_t value, uint32_t mask);
uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t sxy);
// Site-matching forms: pc and the executed instruction word must match a
// configured site; 1 and *out on a match (out null: the match alone).
int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t instruction, uint32_t rs, uint32_t rt, uint32_t* out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t instruction, uint32_t vanilla, uint32_t* out);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t instruction, uint32_t rs, uint32_t rt, uint32_t* out);
// Branch decisions: the final taken flag for the decision passed in.
int psx_ws_masked_reject_site(uint32_t pc, uint32_t instruction, uint32_t value, int taken);
int psx_ws_nclip_branch(uint32_t pc, uint32_t instruction, uint32_t value, int taken);
// Auto screen-cull detection over a window of guest words.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index);

// ---- angle widening and aspect cone ------------------------------------------------------
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t m320);
int psx_ws_angle_site(uint32_t pc, uint32_t instruction, uint32_t* out);
// Shard form: the widened angle with the current margin.
uint32_t psx_ws_angle_widen(uint32_t angle, uint32_t unused = 0);
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t cos_q10,
                                int32_t m320);
struct CPUState;
int psx_ws_aspect_cone_site(const CPUState* cpu, uint32_t pc, uint32_t instruction, uint32_t vanilla, uint32_t* out);
uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t vanilla, uint32_t object, int32_t x, int32_t z, int32_t y);
struct WsAspectConeSite {
  uint32_t address, expected;
  int32_t cosine;  // Q10; 0: an SLTI site takes its immediate
  uint8_t object_reg, x_reg, z_reg, y_reg;
  uint8_t queue_guard;
};
struct WsAspectConeConfig {
  uint32_t forward_addr;
  uint32_t forward_offsets[3];  // X, Z, Y
  uint32_t object_type_offset;
  uint32_t hysteresis_pixels;
  uint32_t queue_reserve;
  uint32_t queue_count_addrs[3];
  uint32_t queue_capacities[3];
  uint32_t queue_type_masks[3];
};
void gpu_ws_set_aspect_cone(const WsAspectConeConfig* cfg, const WsAspectConeSite* sites, int count);
// The counters in the order "calls", "identity_43", "vanilla_keep",
// "visible_keep", "guard_keep", "hysteresis_keep", "outside_reject",
// "queue_reject".
struct WsAspectConeSiteDebug {
  uint32_t address;  // the site's address with bit 31 set
  uint64_t counters[8];
};
int gpu_ws_get_aspect_cone_site_debug(uint32_t address, WsAspectConeSiteDebug* out);
struct WsAngleStats {
  uint64_t calls, identity_43;
  int32_t max_vanilla, max_widened;
};
void gpu_ws_get_angle_stats(WsAngleStats* out);

// ---- local viewport and split screen --------------------------------------------------------
// After GP0 E3h/E4h stored the drawing area.
void split_trace_note_draw_area();
// The GPU's VBlank tick: this frame's trace becomes the last frame's.
void split_trace_end_frame();
int gpu_last_frame_vertical_split_screen();
void gpu_vertical_split_debug(int* active, int* left_age, int* right_age);
int ws_local_viewport_layout(int* x0, int* half, int* wide, int* per_side);
int ws_local_viewport_draw_target(int* out_x);
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint32_t colour, int semi);
int ws_disp_x();
int gpu_ws_netplay_local_viewport_base_x();
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_display_width();
void gpu_ws_set_netplay_local_viewport(int enabled, int slot);
uint32_t psx_ws_local_viewport_width(uint32_t value);
// Drops the renderer's wide target (the divider is drawn unstretched).
void ws_nw_disable_target();

// The interpreter's gate: non-zero while any site table holds a site or auto
// cull is on (the interpreter then asks ws_pc_may_be_site).
extern int g_ws_interp_hooks;
// Automatic culling is on (the interpreter classifies compares and BLTZ).
extern int g_ws_interp_auto;
// Backdrop values are widened (the interpreter classifies ADDI, ADDIU, ADDU
// and OR).
extern int g_ws_interp_backdrop;
// The backdrop span the interpreter last saw rewritten (table bounds).
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
// One bit per word of the 8 MB RAM window: some site table names the
// address (a superset).
extern uint32_t g_ws_site_bits[(8u << 20) / 4 / 32];
inline int ws_pc_may_be_site(uint32_t pc) {
  const uint32_t w = (pc & 0x7FFFFFu) >> 2;
  return (g_ws_site_bits[w >> 5] >> (w & 31)) & 1;
}

// ---- primitive roles and tags -------------------------------------------------------------
struct WsScreenTag {
  uint32_t key, frame;
  int32_t pivot_x, strip_width, tile_width;
  uint32_t verified, word_count;
  uint64_t hash;
  int32_t stretch_x0, stretch_x1, stretch_left_pivot, stretch_right_pivot;
};
struct WsPacketTag {
  uint32_t key, frame;
  int8_t anchor;
  uint8_t used, projected;
  uint32_t word_count;
  uint64_t hash;
};
struct WsRadialMaskTag {
  uint32_t key, frame;
  int8_t anchor;
  uint8_t used, projected;
  uint32_t word_count;
  uint64_t hash;
  float scale;
};
struct WsRectTag {
  uint32_t key, frame, param;
  uint8_t used;
  uint32_t word_count;
  uint64_t hash;
};
struct WsPrimitiveRole {
  uint32_t key, frame;
  int8_t hud_anchor;
  uint8_t world;
};
struct WsTagStats {
  uint64_t tag_calls, tag_rejected, hit, stale, guard_mismatch;
  uint32_t last_tag_frame, last_hit_frame;
};
// The fingerprint of a packet's command words (FNV-1a over their bytes,
// then the count).
uint64_t ws_packet_hash(const uint32_t* words, uint32_t count);
// The command words of the drawing packet at w (1 to 12, from RAM or the
// mod GPU-data window); 0 when it cannot be read.
int ws_hud_command_words(uint32_t w, uint32_t* out, uint32_t* count);
int ws_axis_aligned_quad(const int x[4], const int y[4]);
// Tagging by the node address of a display-list packet.
void ws_tag_hud_prim(uint32_t node, int anchor, int projected);
void gpu_ws_tag_hud_prim(uint32_t node, int anchor);
void gpu_ws_tag_hud_prim_projected(uint32_t node, int anchor);
void gpu_ws_tag_hud_primitive(uint32_t node, int anchor);
void gpu_ws_tag_world_primitive(uint32_t node, int world);
void gpu_ws_tag_screen_prim(uint32_t node, int pivot);
void gpu_ws_tag_tiled_strip(uint32_t node, int pivot, int strip, int tile);
void gpu_ws_tag_stretched_prim(uint32_t node, int x0, int x1, int left_pivot, int right_pivot);
void gpu_ws_tag_black_reveal_rect(uint32_t node);
void gpu_ws_tag_repeat_rect(uint32_t node, int width);
void gpu_ws_tag_feedback_rect(uint32_t node);
void gpu_ws_tag_screen_mask_quad(uint32_t node);
void gpu_ws_tag_reveal_edge_quad(uint32_t node, int side);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t node, float scale);
// The sprite-tag hook of native overlay code (register a0: the packet).
uint32_t psx_ws_sprite_tag(uint32_t ignored, CPUState* ctx);
// Lookups for the GP0 command being executed.
int psx_ws_prim_is_tagged();
int ws_explicit_hud_anchor_ex(int* anchor, int* projected);
int ws_tagged_anchor(int* pivot);
const WsScreenTag* ws_screen_tag();
int ws_nw_reveal_edges(uint32_t word_count);
const WsPrimitiveRole* ws_primitive_role();
enum WsTagTable { kWsTagRevealClear, kWsTagScreenMask };
const WsPacketTag* ws_tag_lookup(WsTagTable table);
// The repeat (feedback 0) or feedback (1) rectangle tag, and the radial
// mask tag, of the current command.
const WsRectTag* ws_rect_tag_lookup(int feedback);
const WsRadialMaskTag* ws_radial_mask_lookup();
// The HUD anchor statistics and the background tag statistics.
void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background);
// A GPU reset: every packet tag's used flag and the reveal-edge flag cleared,
// the last sprite-tag stamp 1000 frames in the past.
void gpu_ws_tags_reset();

// ---- auto-UI transforms -------------------------------------------------------------------
// One UI item of the display-list prepass.
struct WsUiItem {
  uint32_t key;
  int32_t x, w, y, h, anchor_x;
  uint32_t root, src;
  uint16_t rank;
  uint8_t op, full_width_draw, shared, loose;
  int32_t anchor_y;
  uint32_t word_count;
  uint64_t hash;
};
// The prepass items of the list being executed (count in *count).
const WsUiItem* ws_ui_prepass_items(int* count);
// Rises whenever the prepass records change or are discarded.
uint32_t ws_ui_prepass_generation();
// Discards the prepass result; reason 1 to 5 counts a stale discard of the
// primitive or node with the key (0: a settings change, not counted).
void ws_ui_prepass_discard(int reason, uint32_t key);
// The last prepass: rejection counters, the first items the layer selection
// dropped, and its result.
struct WsUiRejects {
  uint32_t opcode, not_axis, degenerate, too_big, cap, rank, stale, backing_panels, enclosed_parts;
};
struct WsUiRankDrop {
  int32_t x, y, w, h;
  uint16_t rank;
  uint8_t op;
};
struct WsUiPrepassStats {
  int item_count, node_count, rank, dense;
  uint32_t generation;
  WsUiRejects rejects;
  uint32_t stale_why[6];  // by reason 1 to 5 (cumulative)
  uint32_t stale_addr;
  int rankdrop_count;
};
void ws_ui_prepass_stats(WsUiPrepassStats* out);
// The recorded node of a key: 1 with its header and word count.
int ws_ui_prepass_find_node(uint32_t key, uint32_t* header, uint32_t* word_count);
int ws_ui_prepass_order_cmp(uint16_t a, uint16_t b);
// The GPU core started executing a linked-list node of word_count words
// (an empty node advances the ordering-table rank).
void ws_note_linked_list_node(uint32_t word_count);
// The ordering-table rank of the node being executed (0xFFFF: none).
int32_t gpu_ws_linked_list_rank();
// -1, or 0 and 1 while a shared split-screen item is drawn twice.
extern int ws_shared_ui_copy;
int32_t ws_squeeze_about(int32_t v, int32_t pivot);
int32_t ws_squeezed_width(int32_t w);
int32_t ws_projected_hud_shift(int32_t pivot);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
int ws_auto_ui_squash_on();
int ws_auto_ui_in_place_on();
void ws_auto_ui_counters(uint64_t* candidates, uint64_t* transforms);
const WsUiItem* ws_auto_ui_item();
// The transforms GP0 processing applies to decoded vertices (before the
// drawing offset).
void ws_auto_ui_transform_part(int32_t x[3], int32_t y[3]);
// (1 when an explicit HUD anchor placed the quad.)
int ws_auto_ui_transform_quad(int32_t x[4], int32_t y[4]);
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t size, int32_t height);
void ws_screen_transform_quad(int32_t x[4]);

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
// Backdrop classification of primitives and the composite query (the
// primitive's tag and the split-screen width are above).
// The engine's backdrop class of the current primitive: 0 none, 1 backdrop,
// 2 textured backdrop edge.
int psx_ws_prim_in_backdrop();
// 1 while the flat-colour native-wide backdrop is on.
int gpu_ws_nw_flat_backdrop_enabled();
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
// Textured polygons count as backdrop edges (on), stretched by pct.
void gpu_ws_set_nw_textured_edges(int on, int pct);
int ws_nw_textured_edges_on();

// ---- backdrops (native wide) ---------------------------------------------------------------
// Margin mode of backdrop values: 0 off, -2 adaptive, other negative whole
// row, positive a fixed number of columns.
extern int g_ws_bd_margin;
// Set by the interpreter just before it asks for a backdrop value (it then
// writes its own ring record); cleared by that call.
extern int g_ws_bd_from_interp;
// Diagnostic matching of backdrop primitives (mode 1 to 8; 0 off).
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi, g_dbg_clut;
// Lowest and highest packet source examined this frame.
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// Keeps the first 16 addresses (physical); null or count <= 0 clears.
void psx_ws_set_backdrop_sites(const uint32_t* addrs, int count);
int psx_ws_backdrop_site_count();
int psx_ws_is_backdrop_site(uint32_t pc);
// The widened x a halfword store at a backdrop site writes.
int32_t psx_ws_backdrop_x(int16_t x);
// 1 when backdrop values may be widened now.
int psx_ws_backdrop_preload();
// The widened backdrop bound v (right edge or left) of a span of width.
int32_t psx_ws_backdrop_value(int32_t v, int right, int32_t width);
void gpu_ws_set_adaptive_backdrop_preload(int on);
struct WsBackdropRingEntry {
  uint32_t frame, pc;
  int32_t in, fin;
  uint32_t base, dl;
  int32_t kind, width, ext, cam, cnt;
};
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int width, int32_t in, int32_t fin, int32_t ext, int32_t cam,
                               int32_t cnt, uint32_t base, uint32_t dl);
// The last (up to 512) records as JSON; returns the length written.
int psx_ws_backdrop_ring_json(char* buf, int size);
// The backdrop kind (0 none, 1 left edge, 2 right edge) of the word at
// index of a window of guest code, *param its distance to the other edge.
int psx_ws_backdrop_kind_at(const uint32_t* words, int count, int index, int* param);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
void gpu_ws_set_nw_phase_backdrop(int on);
// Stretches a full-screen backdrop quad (x in place) about the centre.
void ws_nw_backdrop_stretch_quad(int32_t x[4], const int32_t y[4]);
// GP0 processing, for every executed command: the backdrop phase ends at
// the frame's first Gouraud-shaded polygon.
void ws_bg_phase_note(uint32_t command);
void gpu_ws_tag_background_prim(uint32_t addr);
int gpu_ws_background_stretch_active();
// A GPU reset: the background tags' used flags cleared.
void ws_backdrop_reset_tags();
struct WsBackdropDebug {
  int phase, flat, stretch;
  uint32_t phase_over, last_3d_frame, dbg_matches, dbg_matches_tagged;
  WsTagStats tags;
};
void ws_backdrop_debug(WsBackdropDebug* out);

// ---- native-wide HUD shift, reveals and projective draw ---------------------------------------
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_hud_tag_rects(int on);
int gpu_ws_nw_hud_tag_rects();
// Packets at guest addresses [lo, hi) take the thirds rule (masked physical).
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_clear_reveal(int on);
int gpu_ws_clear_reveal();
// Signed horizontal shift of a HUD element with left edge x and width.
int ws_nw_hud_shift(int x, int width);
// Shifts the command's n vertex x values in place.
void ws_nw_hud_shift_vertices(int32_t* xs, int n);
// 1 when the command is a tagged radial mask (vertices scaled when possible).
int ws_nw_radial_mask_transform(int32_t x[4], int32_t y[4]);
// Draws the reveal copies of a tagged repeating textured rectangle into the
// extra columns; returns the number of pieces laid (0: no reveal).
int ws_repeat_textured_rect_reveal(int x, int y, int w, int h, int u, int v, uint16_t clut, uint32_t colour);
// The renderer's perspective-correct path (installed by the OpenGL renderer).
// Vertices are 8 doubles: clip x, clip y, w, u, v, r, g, b.
struct WsProjectiveRenderer {
  int (*supported)();
  void (*draw)(const double* v0, const double* v1, const double* v2, uint16_t page, uint16_t clut_x,
               uint16_t clut_y, int raw, int blend_mode, int perspective);
};
void gpu_ws_set_projective_renderer(const WsProjectiveRenderer* ops);
struct WsProjectiveCounters {
  uint64_t packet, miss[3], draw;
};
void ws_projective_counters(WsProjectiveCounters* out);
// 1 when the executing textured polygon was drawn through the projective
// path (the core then draws nothing).
int native_wide_projective_draw();

// ---- background layers (bg2d and qzv6) ----------------------------------------------------
// Titles that stream scrolling 2D layers from a tile map through column rings
// in guest RAM: extra columns per side, moved stream and start columns, a
// raised packet cap, refills of the extra ring columns from the map, and a
// view per layer. Every hook answers its input unchanged outside native-wide
// drawing (mode 2, no native scene, display at most 384 wide).
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);
void gpu_ws_bg2d_set_parent_links(int on);
// The host packet arena: 32-byte slots from base (masked physical); on only
// for a 32-byte aligned base and a size of at least 32. A slot is a layer's
// host packet when the word at +0x1C, bit 31 cleared, is one of the two layer
// tags; its x word is at +0x10 (16-bit for the second tag) and its left and
// right width words at +0x14 and +0x18.
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
constexpr uint32_t kWsBg2dTagWide = 0x56364247u, kWsBg2dTagNarrow = 0x56364248u;
// The slot address of the executing command when it is a host packet, else 0.
uint32_t ws_bg2d_host_packet();
// The view of layer (the frame's view where the layer has none of its own).
void ws_bg2d_layer_view(WsView* out, int layer);
// 0 outside the gate or for a null output, else the view and ws_disp_w.
int gpu_ws_bg2d_get_view(int layer, WsView* out);
void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t packet_addr, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int layer, uint32_t packet_addr);
int32_t psx_ws_bg2d_cols(int32_t count);
int32_t psx_ws_qzv6_bg_cols(int32_t count);
int32_t psx_ws_bg2d_startcol(int32_t column, uint32_t mask);
int32_t psx_ws_qzv6_bg_startcol(int32_t column);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_qzv6_bg_startx(int32_t x);
int32_t psx_ws_qzv6_bg_stream_left(int32_t x);
int32_t psx_ws_qzv6_bg_stream_right(int32_t x);
int psx_ws_bg2d_undercap(int32_t count, int32_t cap);
int psx_ws_qzv6_bg_undercap(int32_t count);
uint32_t psx_ws_qzv6_bg_bufbase(uint32_t addr);
void psx_ws_qzv6_bg_refill_all();
void psx_ws_qzv6_bg_stage_init();
void gpu_ws_qzv6_set_freshfix(int on);
int gpu_ws_qzv6_freshfix_get();
int gpu_ws_qzv6_refill_cols();
// Compares the native columns of every ring with the map: the cells
// compared, *bad those that differ.
int gpu_ws_qzv6_validate(int* bad);
// Frames that began layer 0.
uint32_t gpu_ws_bg2d_host_generation();

// ---- debug record, statistics and census ----------------------------------------------------
struct WsDebugInfo {
  int32_t configured, active, game_mode, present_native_43, x_margin, activation_margin;
  int32_t squash[2];
  int32_t mode, nw_extra, view_anchor, view_left, view_right, view_shift;
  int32_t view_padding[2];
  uint64_t cur_frame;
  uint32_t bg2d_generations, last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims,
      last_ovh_frame;
  struct {
    int32_t configured, in_place, dense;
    uint32_t ot_rank;
    uint64_t candidates, transforms;
  } auto_ui;
  struct {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
    uint32_t queue_highwater[3];
  } aspect_cone;
  struct {
    uint64_t calls, identity_43;
    uint32_t max_vanilla, max_widened;
  } terrain_angle;
  struct {
    int32_t veto;
    uint32_t eval_frame, rects, last_short;
    int32_t full, short_rects;
    int32_t x[2];
    int32_t reveal, canon_pct, left_pct, right_pct;
    uint64_t evaluations, short_frames;
  } backdrop;
};
void gpu_ws_get_debug(WsDebugInfo* out);
// The HUD-role and world-role statistics: nothing counts into them.
void gpu_ws_get_role_stats(WsTagStats* hud_roles, WsTagStats* world_roles);
// The UI-group fragment of the last prepass (without braces); the length.
int psx_ws_ui_groups_json(char* buf, int size);
// The census: one 24-byte row per drawing command GP0 processing executes,
// in a ring of 2^21 rows taken when the debug server starts
// (ws_census_allocate, 1 when the ring exists). Recording is on from then
// unless switched off; gpu_ws_census_set returns the switch.
extern int ws_census_on;
int ws_census_allocate();
void ws_census_record();
inline void ws_census_note() {
  if (ws_census_on) ws_census_record();
}
int gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq();
// Bytes of the census ring (0 before it is allocated).
uint64_t gpu_ws_census_ring_bytes();
// Writes the held rows of frames lo..hi as CSV to path in the debug output
// folder: the rows written, 0 without a ring (no file), 0xFFFFFFFF when the
// file is refused or a write or the close fails.
uint32_t gpu_ws_census_dump(uint32_t lo, uint32_t hi, const char* path);
// The backdrop gate's per-frame diagnostic matches become the last frame's.
void psx_ws_dbg_gate_frame_snapshot();
void ws_dbg_gate_last_frame(uint32_t* matches, uint32_t* tagged);

// Ranking of a GPU linked-list walk (DMA channel 2): start and end of a walk,
// the ordering-table prepass from its start address, the rank restored after
// a state load, and the per-node checks made while walking.
void gpu_ws_begin_linked_list();
void gpu_ws_end_linked_list();
void gpu_ws_prepass_linked_list(uint32_t start_addr);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t word_count);
