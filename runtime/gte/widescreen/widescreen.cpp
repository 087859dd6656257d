// Widescreen engine: configuration record, site tables, GTE screen-position
// stamps and the 3D activity of each frame.
#include "runtime/gte/widescreen/widescreen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

// Keeps the widescreen settings and the tables of guest instruction addresses whose compares,
// branches or operands need a wider answer, and works out those answers. The site setters fill a
// table and then run ws_sites_changed, which rebuilds one shared address bitmap and the
// interpreter's hook flags from all the tables together. Lookups then match a program counter, and
// for most tables also the instruction word. Evaluators that depend on the horizontal margin keep
// the guest's own result when it is zero or less. A separate part stamps projected screen
// positions and counts projected vertices per frame, to tell which frames show 3D activity.
WsConfig g_ws;

namespace {

constexpr int kListCap = 256;
// Drops the top three address bits, so 0x80010000 and 0xA0010000 both become 0x00010000 and a site
// matches whichever segment the code runs from.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// Each value indexes both s_lists and kListNames, so a new list needs its name at the same
// position, before kListCount.
enum ExplicitList {
  kScreenX, kBias, kSlti, kRange, kBiasLower, kSltiLower, kNegsub, kVxrange, kDepth, kPlaneNx, kXclipLoad,
  kBltz, kBgez, kBranchKeep, kClipEdgeXLoad, kListCount
};

const char* const kListNames[kListCount] = {
    "screen_x_sites", "bias_sites",    "slti_sites",       "range_sites",      "bias_lower_sites",
    "slti_lower_sites", "negsub_sites", "vxrange_sites",   "depth_sites",      "plane_nx_sites",
    "xclip_load_sites", "bltz_sites",   "bgez_sites",      "branch_keep_sites", "clip_edge_x_load_sites",
};

// Holds sorted, distinct, masked addresses; in_list's binary search depends on that order.
struct SiteList {
  uint32_t addr[kListCap];
  int count;
};
SiteList s_lists[kListCount];

// Replaces one list and returns how many distinct addresses it now holds, which can be less than
// count: {0x80010008, 0x80010004, 0xA0010008} is stored as 0x10004, 0x10008 and gives 2. A null
// array or a count of zero or less empties the list.
int store_list(ExplicitList which, const uint32_t* addrs, int count) {
  SiteList& l = s_lists[which];
  if (!addrs || count <= 0) {
    l.count = 0;
    ws_sites_changed();
    return 0;
  }
  // The cut happens before sorting, so the sites kept are the first 256 in the caller's order, not
  // the 256 lowest addresses.
  if (count > kListCap) {
    std::fprintf(stderr,
                 "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                 "interpreted code\n",
                 kListNames[which], count, kListCap);
    count = kListCap;
  }
  uint32_t tmp[kListCap];
  // Masking has to come before the sort and unique, or two segment aliases of one address would
  // survive as separate entries.
  for (int i = 0; i < count; i++) tmp[i] = addrs[i] & kPhys;
  std::sort(tmp, tmp + count);
  const int n = int(std::unique(tmp, tmp + count) - tmp);
  l.count = 0;  // published after the entries
  std::memcpy(l.addr, tmp, sizeof(uint32_t) * size_t(n));
  l.count = n;
  ws_sites_changed();
  return n;
}

// Tests the address alone; these lists carry no expected instruction word, unlike the tables
// further down.
int in_list(ExplicitList which, uint32_t pc) {
  const SiteList& l = s_lists[which];
  if (l.count == 0) return 0;
  return std::binary_search(l.addr, l.addr + l.count, pc & kPhys) ? 1 : 0;
}

// The branch at addr is decided by the bits of mask in the tested value, provided the instruction
// there is still the expected one.
struct MaskedReject {
  uint32_t addr, expected, mask;
};
MaskedReject s_masked[kListCap];
int s_masked_n = 0;

// Pairs an address with the instruction word that must be there, so the site does not match while
// other code occupies that address.
struct AddrExpected {
  uint32_t addr, expected;
};
AddrExpected s_packed_x[kListCap];
int s_packed_x_n = 0;
AddrExpected s_angle[kListCap];
int s_angle_n = 0;
AddrExpected s_signed_bound[64];
int s_signed_bound_n = 0;

// result is the 0 or 1 that replaces the instruction's outcome while there is a margin.
struct KeepSite {
  uint32_t addr, expected;
  uint8_t result;
};
KeepSite s_keep[kListCap];
int s_keep_n = 0;

// operand_is_rt picks which side of the compare is scaled: 1 for rt, 0 for rs.
struct ScaleSite {
  uint32_t addr, expected;
  uint8_t operand_is_rt;
  int32_t half_extent;
};
ScaleSite s_scale[kListCap];
int s_scale_n = 0;

// A group of three or four instructions, each tied to one vertex register, plus the consumer
// instruction that must also be present for the group to count.
struct SxySite {
  int folds;
  uint32_t addr[4], expected[4];
  uint8_t reg[4];
  uint32_t consumer, consumer_expected;
};
SxySite s_sxy[64];
int s_sxy_n = 0;

int32_t s_w_imms[8] = {320, 321};
int s_w_imm_n = 2;
int32_t s_h_imms[8] = {224, 241};
int s_h_imm_n = 2;

uint32_t s_local_width_sites[16];
int s_local_width_n = 0;

// previous selects which GTE sign query psx_ws_nclip_branch uses; it is read only for entries of
// s_nclip.
struct NclipSite {
  uint32_t addr, instruction;
  uint8_t previous;
};
NclipSite s_nclip_zero[kListCap];
int s_nclip_zero_n = 0;
NclipSite s_nclip[kListCap];
int s_nclip_n = 0;
// Counts the branches whose direction psx_ws_nclip_branch changed, over both NCLIP tables.
uint64_t s_nclip_rescues = 0;
WsAngleStats s_angle_stats = {};

// One frame number | 0x8000 per projected screen position.
uint16_t s_sxy_grid[1024 * 512];

int clamp_count(int count, int cap) { return count < 0 ? 0 : (count > cap ? cap : count); }

void reevaluate_pgxp() { gpu_pgxp_rederive_enable(); }

}  // namespace

// ---- configuration -------------------------------------------------------------------------

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprite, int mode) {
  g_ws.mode = mode;
  g_ws.cfg_num = num > 0 ? num : 4;
  g_ws.cfg_den = den > 0 ? den : 3;
  if (mode == 1) {
    // The horizontal factor is 4:3 divided by the configured aspect, in lowest terms. For 16:9, a
    // = 36 and b = 48 share 12, giving 3/4. Both parts were forced positive above, so the gcd is
    // never zero.
    const int a = g_ws.cfg_den * 4, b = g_ws.cfg_num * 3;
    const int g = std::gcd(a, b);
    g_ws.xnum = a / g;
    g_ws.xden = b / g;
  } else {
    // Equal parts mean no compression, which gpu_ws_note_gte_sxy takes as a reason not to stamp.
    // The configured aspect is still kept for the getters.
    g_ws.xnum = g_ws.xden = 1;
  }
  g_ws.anchor_addr = anchor_addr;
  g_ws.hud_sprite = hud_sprite ? 1 : 0;
  // Runs last, when mode, aspect and factor are all in place.
  ws_nw_sync_target();
}

int gpu_ws_mode() { return g_ws.mode; }
void gpu_ws_get_aspect(int* num, int* den) {
  if (num) *num = g_ws.cfg_num;
  if (den) *den = g_ws.cfg_den;
}
void gpu_ws_get_compression(int* xnum, int* xden) {
  if (xnum) *xnum = g_ws.xnum;
  if (xden) *xden = g_ws.xden;
}
uint32_t gpu_ws_anchor_addr() { return g_ws.anchor_addr; }
int gpu_ws_hud_sprite() { return g_ws.hud_sprite; }
int gpu_ws_wider_than_43() { return ws_wider(g_ws.cfg_num, g_ws.cfg_den); }
// All negative values collapse to -1, so an override of 0 pixels stays distinct from them.
void gpu_ws_set_margin_override(int pixels) { g_ws.margin_override = pixels < 0 ? -1 : pixels; }
int gpu_ws_margin_override() { return g_ws.margin_override; }
void gpu_ws_set_cull_guard_pixels(int pixels) { g_ws.cull_guard_pixels = std::clamp(pixels, 0, 256); }
int gpu_ws_cull_guard_pixels() { return g_ws.cull_guard_pixels; }
void gpu_ws_set_activation_guard_pixels(int pixels) { g_ws.activation_guard_pixels = std::clamp(pixels, 0, 256); }
int gpu_ws_activation_guard_pixels() { return g_ws.activation_guard_pixels; }

// ---- explicit lists -------------------------------------------------------------------------

int gpu_ws_set_cull_screen_x_sites(const uint32_t* a, int n) { return store_list(kScreenX, a, n); }
// Returns the stored count of the range list only; what happened to the other two is not reported.
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nbias, const uint32_t* slti, int nslti,
                                   const uint32_t* range, int nrange) {
  store_list(kBias, bias, nbias);
  store_list(kSlti, slti, nslti);
  return store_list(kRange, range, nrange);
}
int gpu_ws_set_bias_lower_cull_sites(const uint32_t* a, int n) { return store_list(kBiasLower, a, n); }
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* a, int n) { return store_list(kSltiLower, a, n); }
int gpu_ws_set_negsub_cull_sites(const uint32_t* a, int n) { return store_list(kNegsub, a, n); }
int gpu_ws_set_vxrange_cull_sites(const uint32_t* a, int n) { return store_list(kVxrange, a, n); }
int gpu_ws_set_depth_cull_sites(const uint32_t* a, int n) { return store_list(kDepth, a, n); }
int gpu_ws_set_plane_nx_sites(const uint32_t* a, int n) { return store_list(kPlaneNx, a, n); }
int gpu_ws_set_xclip_load_sites(const uint32_t* a, int n) { return store_list(kXclipLoad, a, n); }
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int nbltz, const uint32_t* bgez, int nbgez,
                                  const uint32_t* keep, int nkeep) {
  store_list(kBltz, bltz, nbltz);
  store_list(kBgez, bgez, nbgez);
  store_list(kBranchKeep, keep, nkeep);
}
// A width of 0 selects 320. The width is updated even when the list itself is being emptied.
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* a, int n, int edge_width) {
  g_ws.clip_edge_width = edge_width != 0 ? edge_width : 320;
  return store_list(kClipEdgeXLoad, a, n);
}

int psx_ws_is_cull_screen_x_site(uint32_t pc) { return in_list(kScreenX, pc); }
int psx_ws_is_cull_bias_site(uint32_t pc) { return in_list(kBias, pc); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return in_list(kBiasLower, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return in_list(kSlti, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return in_list(kSltiLower, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return in_list(kRange, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return in_list(kNegsub, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return in_list(kVxrange, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return in_list(kDepth, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return in_list(kPlaneNx, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return in_list(kXclipLoad, pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return in_list(kBltz, pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return in_list(kBgez, pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return in_list(kBranchKeep, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return in_list(kClipEdgeXLoad, pc); }

int psx_ws_is_local_viewport_width_site(uint32_t pc) {
  pc &= kPhys;
  for (int i = 0; i < s_local_width_n; i++)
    if (s_local_width_sites[i] == pc) return 1;
  return 0;
}

int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t instruction) {
  pc &= kPhys;
  for (int i = 0; i < s_signed_bound_n; i++)
    if (s_signed_bound[i].addr == pc && s_signed_bound[i].expected == instruction) return 1;
  return 0;
}

int psx_ws_is_cull_w_imm(int32_t imm) {
  for (int i = 0; i < s_w_imm_n; i++)
    if (s_w_imms[i] == imm) return 1;
  return 0;
}
// Hands out the live table, not a copy, so a later gpu_ws_set_cull_imms changes what the pointer
// shows.
int ws_cull_h_imms(const int32_t** out) {
  if (out) *out = s_h_imms;
  return s_h_imm_n;
}
int psx_ws_auto_cull_on() { return g_ws.auto_cull; }
int psx_ws_auto_backdrop_on() { return g_ws.auto_backdrop; }
int psx_ws_clip_edge_width() { return g_ws.clip_edge_width; }

// ---- tables with expected words -------------------------------------------------------------

int gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks,
                                   int count) {
  // A bad count or a missing array is refused here and the old table stays, whereas the setters
  // below clamp the count and treat a missing array as an empty table. The return value is a
  // success flag, so an empty table also gives 1.
  if (count < 0 || count > kListCap) {
    std::printf("tolvane: invalid masked reject site count %d\n", count);
    return 0;
  }
  if (count > 0 && (!addrs || !expected || !masks)) return 0;
  // The count is zero while entries are rewritten and is set after the last one; the other table
  // setters keep the same order.
  s_masked_n = 0;
  for (int i = 0; i < count; i++) s_masked[i] = {addrs[i] & kPhys, expected[i], masks[i]};
  s_masked_n = count;
  ws_sites_changed();
  return 1;
}

// Entries keep the caller's order with no removal of duplicates, so the first match wins in the
// lookup.
int gpu_ws_set_packed_x_sites(const uint32_t* addrs, const uint32_t* expected, int count) {
  count = (addrs && expected) ? clamp_count(count, kListCap) : 0;
  s_packed_x_n = 0;
  for (int i = 0; i < count; i++) s_packed_x[i] = {addrs[i] & kPhys, expected[i]};
  s_packed_x_n = count;
  ws_sites_changed();
  return count;
}

int gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results, int count) {
  count = (addrs && expected && results) ? clamp_count(count, kListCap) : 0;
  s_keep_n = 0;
  // Any non-zero result becomes 1, since it later stands in for a compare's 0 or 1.
  for (int i = 0; i < count; i++) s_keep[i] = {addrs[i] & kPhys, expected[i], uint8_t(results[i] ? 1 : 0)};
  s_keep_n = count;
  ws_sites_changed();
  return count;
}

int gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* operand_is_rt,
                                const int32_t* half_extents, int count) {
  count = (addrs && expected && operand_is_rt && half_extents) ? clamp_count(count, kListCap) : 0;
  s_scale_n = 0;
  for (int i = 0; i < count; i++)
    s_scale[i] = {addrs[i] & kPhys, expected[i], uint8_t(operand_is_rt[i] ? 1 : 0), half_extents[i]};
  s_scale_n = count;
  ws_sites_changed();
  return count;
}

int gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count) {
  count = (addrs && expected) ? clamp_count(count, kListCap) : 0;
  s_angle_n = 0;
  for (int i = 0; i < count; i++) s_angle[i] = {addrs[i] & kPhys, expected[i]};
  s_angle_n = count;
  // A new table starts the statistics afresh, so they never mix angles from two configurations.
  s_angle_stats = {};
  ws_sites_changed();
  return count;
}

int gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int count) {
  // This table and the packed vertex groups hold 64 entries, not 256.
  count = (addrs && expected) ? clamp_count(count, 64) : 0;
  s_signed_bound_n = 0;
  for (int i = 0; i < count; i++) s_signed_bound[i] = {addrs[i] & kPhys, expected[i]};
  s_signed_bound_n = count;
  ws_sites_changed();
  return count;
}

int gpu_ws_set_sxy_cull_sites(const int* fold_counts, const uint32_t (*fold_addrs)[4],
                              const uint32_t (*fold_expected)[4], const uint8_t (*vertex_regs)[4],
                              const uint32_t* consumer_addrs, const uint32_t* consumer_expected, int count) {
  s_sxy_n = 0;
  if (!fold_counts || !fold_addrs || !fold_expected || !vertex_regs || !consumer_addrs || !consumer_expected)
    return 0;
  count = clamp_count(count, 64);
  int n = 0;
  for (int i = 0; i < count; i++) {
    // Groups with another fold count are left out and the rest close up, so the returned count can
    // be lower than the one passed in.
    if (fold_counts[i] != 3 && fold_counts[i] != 4) continue;
    SxySite& s = s_sxy[n++];
    s.folds = fold_counts[i];
    // All four slots are copied even for a group of three; readers stop at folds, so the fourth is
    // then ignored.
    for (int k = 0; k < 4; k++) {
      s.addr[k] = fold_addrs[i][k] & kPhys;
      s.expected[k] = fold_expected[i][k];
      s.reg[k] = uint8_t(vertex_regs[i][k] & 0x1F);
    }
    s.consumer = consumer_addrs[i] & kPhys;
    s.consumer_expected = consumer_expected[i];
  }
  s_sxy_n = n;
  ws_sites_changed();
  return n;
}

// Finds the vertex register tied to the instruction at pc, or 0 when no group matches. Given a
// reader, it also requires the rest of the group to be in guest memory.
int psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t instruction, WsWordReader read_word) {
  pc &= kPhys;
  for (int i = 0; i < s_sxy_n; i++) {
    const SxySite& s = s_sxy[i];
    int k = -1;
    for (int f = 0; f < s.folds; f++)
      if (s.addr[f] == pc && s.expected[f] == instruction) {
        k = f;
        break;
      }
    if (k < 0) continue;
    // Without a reader, the match of address and instruction is all that is asked.
    if (!read_word) return s.reg[k];
    // The consumer and every other fold must still hold their expected words. Fold k is not read
    // again because its instruction was compared above: a match on fold 1 of 4 reads the consumer
    // and folds 0, 2 and 3.
    bool live = read_word(s.consumer) == s.consumer_expected;
    for (int j = 0; live && j < s.folds; j++)
      if (j != k && read_word(s.addr[j]) != s.expected[j]) live = false;
    // When the check fails the search goes on, as a later group may list the same address with
    // different companions.
    if (live) return s.reg[k];
  }
  return 0;
}

// Each list is replaced only when given and not empty, so passing null for one keeps its current
// values. At most eight of each are taken. No bitmap rebuild is needed, because these are
// immediates and not addresses.
void gpu_ws_set_cull_imms(const int32_t* widths, int nwidths, const int32_t* heights, int nheights) {
  if (widths && nwidths > 0) {
    s_w_imm_n = std::min(nwidths, 8);
    std::memcpy(s_w_imms, widths, sizeof(int32_t) * size_t(s_w_imm_n));
  }
  if (heights && nheights > 0) {
    s_h_imm_n = std::min(nheights, 8);
    std::memcpy(s_h_imms, heights, sizeof(int32_t) * size_t(s_h_imm_n));
  }
}

void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop) {
  g_ws.auto_cull = auto_cull ? 1 : 0;
  g_ws.auto_backdrop = auto_backdrop ? 1 : 0;
  // The interpreter reads copies of these two flags, and ws_sites_changed is what refreshes them.
  ws_sites_changed();
}

void gpu_ws_set_precise_nclip(int on) {
  g_ws.precise_nclip = on ? 1 : 0;
  // The PGXP enable is derived again after this setting changes.
  reevaluate_pgxp();
}

void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count) {
  count = values ? clamp_count(count, 16) : 0;
  g_ws.gameplay_state_addr = addr;
  // With an empty list the count stays 0, which ws_state_gate_passes treats as an open gate.
  g_ws.gameplay_state_count = 0;
  for (int i = 0; i < count; i++) g_ws.gameplay_state_values[i] = values[i];
  g_ws.gameplay_state_count = count;
}

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int count) {
  // Clearing also resets the address; either a zero address or a zero count opens the gate in
  // ws_state_gate_passes.
  if (!values || count <= 0) {
    g_ws.local_viewport_state_addr = 0;
    g_ws.local_viewport_state_count = 0;
    return;
  }
  count = std::min(count, 16);
  g_ws.local_viewport_state_addr = addr;
  for (int i = 0; i < count; i++) g_ws.local_viewport_state_values[i] = values[i];
  g_ws.local_viewport_state_count = count;
}

int gpu_ws_set_local_viewport_width_sites(const uint32_t* addrs, int count) {
  count = addrs ? clamp_count(count, 16) : 0;
  s_local_width_n = 0;
  for (int i = 0; i < count; i++) s_local_width_sites[i] = addrs[i] & kPhys;
  s_local_width_n = count;
  ws_sites_changed();
  return count;
}

void gpu_ws_set_local_viewport_native_wide(int on) { g_ws.local_viewport_native = on ? 1 : 0; }
void gpu_ws_set_local_view_only(int on) { g_ws.local_view_only = on ? 1 : 0; }
void gpu_ws_set_local_view_scope(int on) { g_ws.local_view_scope = on ? 1 : 0; }
int gpu_ws_local_view_only() { return g_ws.local_view_only; }
int gpu_ws_local_view_scope() { return g_ws.local_view_scope; }

int gpu_ws_set_gte_sxy_tracking(int on) {
  g_ws.gte_sxy_tracking = on ? 1 : 0;
  return g_ws.gte_sxy_tracking;
}

void psx_mod_set_native_wide_projection_correction(int on) {
  g_ws.projection_vertices = 0;
  g_ws.projection_correction = on ? 1 : 0;
  // Projective rendering may need the tracking as well, so turning the correction off does not by
  // itself stop it.
  pgxp_set_projection_tracking(g_ws.projection_correction || gpu_render_projective_enabled());
  reevaluate_pgxp();
}

int gpu_ws_native_wide_projection_correction(uint64_t* corrected_vertices) {
  if (corrected_vertices) *corrected_vertices = g_ws.projection_vertices;
  return g_ws.projection_correction;
}

void gpu_ws_note_projection_corrected_vertex() { g_ws.projection_vertices++; }
uint64_t gpu_ws_native_wide_nclip_rescues() { return s_nclip_rescues; }
void psx_mod_set_native_wide_near_clip() {}

// ---- native-wide NCLIP branch tables --------------------------------------------------------

namespace {

// Checks the whole table before the caller touches its own, so one bad entry leaves the previous
// configuration intact. A count of 0 passes even with null arrays and so clears the table.
bool nclip_table_valid(const char* what, const uint32_t* addrs, const uint32_t* instructions, int count,
                       bool zero_form) {
  if (count < 0 || count > kListCap || (count > 0 && (!addrs || !instructions))) {
    std::fprintf(stderr, "tolvane: %s: invalid site count %d or missing table\n", what, count);
    return false;
  }
  for (int i = 0; i < count; i++) {
    // Splits the MIPS branch word into its fields: 0x18400005 gives op 6, rs 2, rt 0, which is
    // blez on register 2.
    const uint32_t w = instructions[i], op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    bool ok;
    // The zero form takes only blez on a register other than r0. The general form takes bltz and
    // bgez (op 1 with rt 0 or 1), blez (op 6) and bgtz (op 7); the linking variants have other rt
    // values and are refused.
    if (zero_form)
      ok = op == 6 && rt == 0 && rs != 0;
    else
      ok = (op == 1 && (rt == 0 || rt == 1)) || ((op == 6 || op == 7) && rt == 0);
    if ((addrs[i] & 3) != 0 || !ok) {
      std::fprintf(stderr, "tolvane: %s: site 0x%08X with instruction 0x%08X is not a usable branch\n", what,
                   addrs[i], w);
      return false;
    }
  }
  return true;
}

}  // namespace

int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addrs, const uint32_t* instructions, int count) {
  if (!nclip_table_valid("native-wide NCLIP zero sites", addrs, instructions, count, true)) return 0;
  s_nclip_zero_n = 0;
  for (int i = 0; i < count; i++) s_nclip_zero[i] = {addrs[i] & kPhys, instructions[i], 0};
  s_nclip_zero_n = count;
  ws_sites_changed();
  return 1;
}

int psx_mod_set_native_wide_nclip_sites(const uint32_t* addrs, const uint32_t* instructions, int count) {
  if (!nclip_table_valid("native-wide NCLIP sites", addrs, instructions, count, false)) return 0;
  s_nclip_n = 0;
  for (int i = 0; i < count; i++) s_nclip[i] = {addrs[i] & kPhys, instructions[i], 0};
  s_nclip_n = count;
  // Only this setter restarts the rescue counter; setting the zero sites leaves it running.
  s_nclip_rescues = 0;
  ws_sites_changed();
  return 1;
}

// Has to follow psx_mod_set_native_wide_nclip_sites, which writes previous as 0 for every entry.
// An address that is listed with a different instruction word counts as not configured.
int psx_mod_set_native_wide_nclip_previous_site(uint32_t addr, uint32_t instruction) {
  for (int i = 0; i < s_nclip_n; i++)
    if (s_nclip[i].addr == (addr & kPhys) && s_nclip[i].instruction == instruction) {
      s_nclip[i].previous = 1;
      return 1;
    }
  std::fprintf(stderr, "tolvane: native-wide NCLIP previous site 0x%08X is not configured\n", addr);
  return 0;
}

// Passes when the guest word at addr equals any listed value. No address or no values means no
// condition, so it passes without reading memory.
int ws_state_gate_passes(uint32_t addr, const uint32_t* values, int count) {
  if (addr == 0 || count <= 0) return 1;
  const uint32_t v = psx_read_word(addr);
  for (int i = 0; i < count && i < 16; i++)
    if (values[i] == v) return 1;
  return 0;
}

// ---- GTE stamps and 3D activity -------------------------------------------------------------

void gpu_ws_note_gte_sxy(int x, int y) {
  if (!g_ws.gte_sxy_tracking || g_ws.xnum == g_ws.xden) return;
  if (g_ws.mode != 0 && ws_scene_native()) return;
  // Maps x from -512 to 511 and y from -256 to 255 onto the grid; (0, 0) lands in cell 256 * 1024
  // + 512 = 262656. Positions outside wrap, so x = 512 shares a column with x = -512.
  // gpu_ws_gte_sxy_recent must use the same formula.
  const uint32_t cell = (uint32_t((y + 256) & 0x1FF) << 10) | uint32_t((x + 512) & 0x3FF);
  // Bit 15 keeps a stamp non-zero even when the low frame bits are 0, so 0 can mean that the cell
  // was never stamped.
  s_sxy_grid[cell] = uint16_t(ws_now() | 0x8000u);
}

int gpu_ws_gte_sxy_recent(int x, int y) {
  if (!g_ws.gte_sxy_tracking) return 0;
  const uint32_t cell = (uint32_t((y + 256) & 0x1FF) << 10) | uint32_t((x + 512) & 0x3FF);
  const uint16_t v = s_sxy_grid[cell];
  // The age is taken modulo 32768, which drops the marker bit and survives the wrap: a stamp from
  // frame 0x7FFE, stored as 0xFFFE, has age 5 at frame 0x8003 and counts as recent.
  return v != 0 && ((ws_now() - v) & 0x7FFFu) <= 8 ? 1 : 0;
}

// Adds n projected vertices to the current frame's total and sets activity stamps as the total
// passes its thresholds. It can run many times a frame, so each stamp has to tolerate repeats.
void psx_ws_note_gte_project(int n) {
  WsStamps& s = g_ws_stamps;
  const uint32_t f = ws_now();
  if (s.gte_frame != f) {
    // The old total is carried over only from the directly preceding frame; after a gap, the
    // previous count is 0.
    s.gte_prev_verts = s.gte_frame + 1 == f ? s.gte_count : 0;
    s.gte_frame = f;
    s.gte_count = 0;
  }
  s.gte_count += uint32_t(n);
  if (s.gte_count >= 512) {
    if (f != s.world_scale[0]) {
      // Must be tested before world_scale[0] is overwritten. If frames 20 and 21 both reach 512
      // vertices, world_scale[1] becomes 21; had frame 20 fallen short, it would keep its older
      // value.
      if (f == s.world_scale[0] + 1) s.world_scale[1] = f;
      s.world_scale[0] = f;
    }
    if (g_ws.gte_game_mode) s.last_gte = f;
  } else {
    if (g_ws.gte_game_mode) {
      // In game mode three vertices are enough to stamp last_gte, but the world stamps below still
      // need 48.
      if (s.gte_count < 3) return;
      s.last_gte = f;
    }
    if (s.gte_count < 48) return;
  }
  // Later calls in the same frame are skipped, so sust_world3d advances only when two frames in a
  // row qualify.
  if (f != s.last_world3d) {
    if (f == s.last_world3d + 1) s.sust_world3d = f;
    s.last_world3d = f;
  }
}

// ---- the interpreter's site gate ---------------------------------------------------------------

int g_ws_interp_hooks = 0;
int g_ws_interp_auto = 0;
int g_ws_interp_backdrop = 0;
// One bit for each 4-byte word of an 8 MB window: 2097152 words in 65536 elements.
uint32_t g_ws_site_bits[(8u << 20) / 4 / 32];

namespace {

// 0x80010008 becomes word 0x4002, which is bit 2 of element 512. Addresses 8 MB apart share a bit,
// so a set bit only says a site may be there; the lookups compare the full masked address.
void mark(uint32_t addr) {
  const uint32_t w = ((addr & kPhys) & 0x7FFFFFu) >> 2;
  g_ws_site_bits[w >> 5] |= 1u << (w & 31);
}

}  // namespace

// A mark set outside ws_sites_changed lasts only until the next rebuild clears the bitmap.
void ws_site_bitmap_mark(uint32_t addr) { mark(addr); }

// Rebuilds from nothing, since a bit cannot tell which tables set it and so cannot be cleared for
// one removed site. Any code that changes a site table has to call this, or the bitmap keeps
// describing the old one.
void ws_sites_changed() {
  std::memset(g_ws_site_bits, 0, sizeof g_ws_site_bits);
  int any = 0;
  for (const SiteList& l : s_lists) {
    for (int i = 0; i < l.count; i++) mark(l.addr[i]);
    any |= l.count;
  }
  for (int i = 0; i < s_masked_n; i++) mark(s_masked[i].addr);
  for (int i = 0; i < s_packed_x_n; i++) mark(s_packed_x[i].addr);
  for (int i = 0; i < s_angle_n; i++) mark(s_angle[i].addr);
  for (int i = 0; i < s_signed_bound_n; i++) mark(s_signed_bound[i].addr);
  for (int i = 0; i < s_keep_n; i++) mark(s_keep[i].addr);
  for (int i = 0; i < s_scale_n; i++) mark(s_scale[i].addr);
  // Only the folds are marked; the consumer is just read as data by psx_ws_sxy_cull_vertex_reg.
  for (int i = 0; i < s_sxy_n; i++)
    for (int f = 0; f < s_sxy[i].folds; f++) mark(s_sxy[i].addr[f]);
  for (int i = 0; i < s_local_width_n; i++) mark(s_local_width_sites[i]);
  for (int i = 0; i < s_nclip_zero_n; i++) mark(s_nclip_zero[i].addr);
  for (int i = 0; i < s_nclip_n; i++) mark(s_nclip[i].addr);
  // These two add their own sites, so they have to run after the bitmap is cleared.
  const int cone = ws_aspect_cone_mark_sites();
  any |= ws_backdrop_mark_sites();
  any |= s_masked_n | s_packed_x_n | s_angle_n | s_signed_bound_n | s_keep_n | s_scale_n | s_sxy_n |
         s_local_width_n | s_nclip_zero_n | s_nclip_n | cone;
  g_ws_interp_auto = g_ws.auto_cull;
  g_ws_interp_backdrop = g_ws.auto_backdrop;
  // Either automatic mode keeps the hooks on even when every table is empty.
  g_ws_interp_hooks = any || g_ws.auto_cull || g_ws.auto_backdrop ? 1 : 0;
}

// ---- site-matching evaluators ------------------------------------------------------------------

int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t instruction, uint32_t rs, uint32_t rt, uint32_t* out) {
  pc &= kPhys;
  for (int i = 0; i < s_packed_x_n; i++) {
    if (s_packed_x[i].addr != pc || s_packed_x[i].expected != instruction) continue;
    // A null out makes this a pure query: the site matches and nothing is computed.
    if (!out) return 1;
    const int32_t m = psx_ws_x_margin();
    // The starting answer is the guest's own unsigned compare, which stands whenever the widening
    // below does not apply.
    uint32_t r = rs < rt ? 1 : 0;
    // Applies only when both operands carry a coordinate in the upper half and zero below. With a
    // margin of 53, x = -32 (0xFFE00000) against 320 (0x01400000) fails the unsigned compare, but
    // passes here because -53 <= -32 < 373.
    if (m > 0 && (rs & 0xFFFF) == 0 && (rt & 0xFFFF) == 0) {
      // A zero bound accepts nothing, and the margin must not open it. Bounds above 1024 in the
      // upper half keep the plain compare.
      if (rt == 0) {
        r = 0;
      } else if (rt <= 0x0400FFFFu) {
        const int32_t xs = int32_t(rs) >> 16, xr = int32_t(rt) >> 16;
        r = -m <= xs && xs < xr + m ? 1 : 0;
      }
    }
    *out = r;
    return 1;
  }
  return 0;
}

int psx_ws_cull_keep_site(uint32_t pc, uint32_t instruction, uint32_t vanilla, uint32_t* out) {
  pc &= kPhys;
  for (int i = 0; i < s_keep_n; i++) {
    if (s_keep[i].addr != pc || s_keep[i].expected != instruction) continue;
    // Without a margin the caller's vanilla value is written back, so *out is usable after every
    // match.
    if (out) *out = psx_ws_x_margin() > 0 ? s_keep[i].result : vanilla;
    return 1;
  }
  return 0;
}

// Returns the branch decision, not a match flag, so an unknown site simply gives taken back. With
// a margin, the branch is taken only if value has a bit of the mask set: value 5 with mask 4 gives
// 1, with mask 2 gives 0.
int psx_ws_masked_reject_site(uint32_t pc, uint32_t instruction, uint32_t value, int taken) {
  pc &= kPhys;
  for (int i = 0; i < s_masked_n; i++) {
    if (s_masked[i].addr != pc || s_masked[i].expected != instruction) continue;
    if (psx_ws_x_margin() <= 0) return taken;
    return (value & s_masked[i].mask) != 0 ? 1 : 0;
  }
  return taken;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t instruction, uint32_t rs, uint32_t rt, uint32_t* out) {
  pc &= kPhys;
  for (int i = 0; i < s_scale_n; i++) {
    const ScaleSite& s = s_scale[i];
    if (s.addr != pc || s.expected != instruction) continue;
    if (!out) return 1;
    // One operand is scaled and the other keeps its guest value. The compare is then signed when
    // the low six bits of the instruction are 0x2A (slt), and unsigned otherwise.
    uint32_t a = rs, b = rt;
    if (s.operand_is_rt)
      b = psx_ws_cull_scale(b, uint32_t(s.half_extent));
    else
      a = psx_ws_cull_scale(a, uint32_t(s.half_extent));
    *out = (s.expected & 63) == 0x2A ? (int32_t(a) < int32_t(b) ? 1u : 0u) : (a < b ? 1u : 0u);
    return 1;
  }
  return 0;
}

// Decides an NCLIP branch again from the GTE's more precise sign and returns the direction to
// take. The zero table is searched first, and a match there ends the search.
int psx_ws_nclip_branch(uint32_t pc, uint32_t instruction, uint32_t value, int taken) {
  if (psx_ws_x_margin() <= 0 || !g_ws.precise_nclip) return taken;
  pc &= kPhys;
  for (int i = 0; i < s_nclip_zero_n; i++) {
    if (s_nclip_zero[i].addr != pc || s_nclip_zero[i].instruction != instruction) continue;
    // Only an exact zero is reconsidered. blez would branch on it; if the GTE reports the area as
    // really positive, the branch falls through and counts as a rescue.
    if (value == 0 && gte_nclip_zero_positive(int32_t(value), pc)) {
      s_nclip_rescues++;
      return 0;
    }
    return taken;
  }
  for (int i = 0; i < s_nclip_n; i++) {
    const NclipSite& s = s_nclip[i];
    if (s.addr != pc || s.instruction != instruction) continue;
    int sign = 0;
    const int have = s.previous ? gte_nclip_native_wide_previous_sign(int32_t(value), &sign)
                                : gte_nclip_native_wide_sign(int32_t(value), &sign);
    // With no sign available for this value, the guest's decision stands.
    if (!have) return taken;
    // Replays the branch condition on the new sign: blez with sign 1 is not taken, bltz with sign
    // -1 is. For op 1, the lowest rt bit separates bgez from bltz.
    const uint32_t op = instruction >> 26;
    int t;
    if (op == 6)
      t = sign < 1;
    else if (op == 7)
      t = sign >= 1;
    else
      t = ((instruction >> 16) & 1) ? sign >= 0 : sign < 0;
    // Only changed directions are counted; taken may be any non-zero value, so it is reduced to 0
    // or 1 first.
    if (t != (taken ? 1 : 0)) s_nclip_rescues++;
    return t;
  }
  return taken;
}

// ---- angle sites -------------------------------------------------------------------------------

int psx_ws_angle_site(uint32_t pc, uint32_t instruction, uint32_t* out) {
  pc &= kPhys;
  for (int i = 0; i < s_angle_n; i++) {
    if (s_angle[i].addr != pc || s_angle[i].expected != instruction) continue;
    // A query with null out returns before the widening, so it does not count in the statistics.
    // Otherwise the immediate is sign-extended before widening: 0xFFF0 is passed on as -16.
    if (!out) return 1;
    *out = psx_ws_angle_widen(uint32_t(int32_t(int16_t(instruction & 0xFFFF))));
    return 1;
  }
  return 0;
}

// Widens an angle for the current margin and records the call; the second argument is ignored.
uint32_t psx_ws_angle_widen(uint32_t angle, uint32_t) {
  s_angle_stats.calls++;
  const int32_t v = int32_t(angle);
  // The margin is converted by ws_margin_to_320 before use, and a result of zero or less returns
  // the angle unchanged.
  const int32_t m = ws_margin_to_320(psx_ws_x_margin());
  if (m <= 0) {
    s_angle_stats.identity_43++;
    return angle;
  }
  const int32_t r = psx_ws_widen_angle_q12(v, m);
  // The maxima compare signed values, so a negative angle does not register as a huge one.
  if (v > s_angle_stats.max_vanilla) s_angle_stats.max_vanilla = v;
  if (r > s_angle_stats.max_widened) s_angle_stats.max_widened = r;
  return uint32_t(r);
}

void gpu_ws_get_angle_stats(WsAngleStats* out) {
  if (out) *out = s_angle_stats;
}
