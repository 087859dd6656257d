// The mod interface's widescreen forwarders: each passes its arguments to
// the widescreen engine unchanged, so a plugin reaches the engine only
// through the mod interface.
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/mods/mod_interface.h"

// The names cross over here: the two anchor calls end in gpu_ws_tag_hud_prim and its projected
// form, while psx_mod_tag_hud_primitive ends in gpu_ws_tag_hud_primitive. The signatures match, so
// a swapped target would still compile.
void psx_mod_anchor_hud_primitive(uint32_t node, int anchor) { gpu_ws_tag_hud_prim(node, anchor); }
void psx_mod_anchor_hud_primitive_projected(uint32_t node, int anchor) { gpu_ws_tag_hud_prim_projected(node, anchor); }
void psx_mod_tag_hud_primitive(uint32_t node, int anchor) { gpu_ws_tag_hud_primitive(node, anchor); }
void psx_mod_tag_world_primitive(uint32_t node, int world) { gpu_ws_tag_world_primitive(node, world); }
void psx_mod_tag_feedback_rect(uint32_t node) { gpu_ws_tag_feedback_rect(node); }
void psx_mod_tag_screen_mask_quad(uint32_t node) { gpu_ws_tag_screen_mask_quad(node); }
void psx_mod_tag_reveal_edge_quad(uint32_t node, int side) { gpu_ws_tag_reveal_edge_quad(node, side); }
void psx_mod_tag_radial_screen_mask_quad(uint32_t node, float scale) {
  gpu_ws_tag_radial_screen_mask_quad(node, scale);
}
// The view offset and the cull margin come from two separate engine queries, so one value cannot
// stand in for the other.
int psx_mod_widescreen_view_x_margin() { return gpu_ws_configured_x_reveal(); }
int psx_mod_widescreen_x_margin() { return psx_ws_x_margin(); }
void psx_mod_set_widescreen_view_anchor(int enable, int x) { gpu_ws_set_manual_view_anchor(enable, x); }
// The engine's own int goes back to the plugin as it is, with no conversion to 0 or 1.
int psx_mod_set_gte_sxy_tracking(int on) { return gpu_ws_set_gte_sxy_tracking(on); }
int psx_mod_gte_sxy_recent(int x, int y) { return gpu_ws_gte_sxy_recent(x, y); }
