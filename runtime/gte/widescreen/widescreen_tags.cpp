// Widescreen engine: primitive roles and tags. Title-specific logic tags
// guest display-list packets while the title builds its frame (a HUD anchor,
// a screen-space pivot, an effect); GP0 processing and the renderers look the
// tags up while the same packets run. A tag is keyed by the packet's guest
// address and guarded by a fingerprint of its command words, so a packet slot
// reused for something else is not mistaken for the tagged primitive. Tags
// are fresh in the frame they were made and the two after it; nothing
// removes them. Fixed open-addressed tables, at most 8 probes (4 for roles).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

namespace {

// Tagging calls read the packet back from guest memory, check that its command suits the tag, and
// store key, frame and fingerprint in a table per purpose. When GP0 runs the packet, the lookups
// rebuild the key from gp0_cmd_source_addr and compare frame and fingerprint against the command
// buffer. Packet tags use the address of the first command word as key, while screen tags and
// roles use the node one word earlier, so their lookups subtract 4. Commands without a source
// address match nothing.
constexpr uint32_t kNoSource = 0xFFFFFFFFu;
constexpr int kSlots = 4096, kRectSlots = 256, kProbes = 8, kRoleProbes = 4;

WsScreenTag s_tags[kSlots];
WsPacketTag s_hud[kSlots];
WsPacketTag s_reveal_clear[kSlots];
WsPacketTag s_screen_mask[kSlots];
WsPacketTag s_reveal_edge[kSlots];
WsRadialMaskTag s_radial[kSlots];
WsRectTag s_repeat[kRectSlots];
WsRectTag s_feedback[kRectSlots];
WsPrimitiveRole s_roles[kSlots];
// Stays 0 until an edge tag is stored, which lets ws_nw_reveal_edges() return without a search for
// titles that do not use them.
int s_reveal_edge_used = 0;
WsTagStats s_hud_stats = {};

// A tag from frame 10 holds through frame 12. A frame number ahead of the current one wraps to a
// huge difference and is not fresh.
bool fresh(uint32_t frame) { return ws_now() - frame < 3; }

bool widened() { return g_ws.mode == 2 && ws_wider(g_ws.cfg_num, g_ws.cfg_den); }
bool squeezed() { return g_ws.xnum != g_ws.xden; }
// The excluded address would wrap to 0 when 4 is added to reach the command word.
bool address_ok(uint32_t a) { return (a & 3) == 0 && a != 0xFFFFFFFCu; }

// In these two tables key 0 marks a free slot, so their writers refuse a packet whose key is 0.
// The other tables have a used flag instead.
inline bool is_free(const WsScreenTag& e) { return e.key == 0; }
inline bool is_free(const WsPrimitiveRole& e) { return e.key == 0; }
template <class T>
inline bool is_free(const T& e) {
  return e.used == 0;
}

// The slot a tag with this key takes (see the probing rule above).
template <class T>
T* choose(T* table, int slots, uint32_t key, int probes) {
  // Key 0x4004 in 4096 slots gives 4097 and so starts at slot 1.
  const uint32_t home = (key >> 2) % uint32_t(slots);
  T* stale = nullptr;
  for (int k = 0; k < probes; k++) {
    T& e = table[(home + uint32_t(k)) % uint32_t(slots)];
    // Entries are not freed one by one, so a free slot shows that the key is not stored further
    // along.
    if (is_free(e) || e.key == key) return &e;
    if (k >= 1 && !fresh(e.frame)) stale = &e;
  }
  // With no match or free slot, a stale entry is replaced, and failing that the home slot, even if
  // its tag is still fresh. A crowded table thus loses a tag rather than refusing the new one.
  return stale ? stale : &table[home];
}

// The current command's fingerprint over its first n words.
uint64_t current_hash(uint32_t n) {
  if (n > 16) n = 16;
  return ws_packet_hash(gp0_cmd_buf, n);
}

bool source_known() { return gp0_cmd_source_addr != kNoSource; }

bool scene_widened() { return !(g_ws.native_scene && g_ws.native_scene() != 0) && !gpu_ws_present_native_43(); }

// Tags an effect table entry by command key after the common checks.
template <class T>
T* effect_slot(T* table, int slots, uint32_t a, uint32_t* words, uint32_t* n) {
  // On failure n keeps the caller's 0, which lets callers avoid reading words that were not
  // filled. The slot is not modified here, so a command the caller then rejects leaves the old
  // entry intact.
  if (!widened() || !address_ok(a) || !ws_hud_command_words(a + 4, words, n)) return nullptr;
  const uint32_t key = psx_gpu_packet_key(a + 4);
  T* e = choose(table, slots, key, kProbes);
  return e;
}

template <class T>
void fill_packet(T* e, uint32_t key, const uint32_t* words, uint32_t n) {
  e->key = key;
  e->frame = ws_now();
  e->used = 1;
  e->word_count = n;
  e->hash = ws_packet_hash(words, n);
}

// Makes a verified tag, whose fingerprint must match at lookup. The whole entry is rewritten, so
// stretch values from an earlier use of the slot do not survive.
WsScreenTag* screen_tag_packet(uint32_t a, int32_t pivot, int32_t strip, int32_t tile) {
  uint32_t words[12], n = 0;
  if (g_ws.mode == 0 || !address_ok(a) || !ws_hud_command_words(a + 4, words, &n)) return nullptr;
  const uint32_t key = psx_gpu_packet_key(a);
  if (key == 0) return nullptr;
  WsScreenTag* e = choose(s_tags, kSlots, key, kProbes);
  *e = WsScreenTag{key, ws_now(), pivot, strip, tile, 1, n, ws_packet_hash(words, n), 0, 0, 0, 0};
  return e;
}

// The first fresh used packet tag of the command key among the 8 probes.
template <class T>
const T* packet_lookup(const T* table, int slots, uint32_t key) {
  const uint32_t home = (key >> 2) % uint32_t(slots);
  for (int k = 0; k < kProbes; k++) {
    const T& e = table[(home + uint32_t(k)) % uint32_t(slots)];
    // The entry is returned whatever its age; callers test the frame themselves.
    if (e.used && e.key == key) return &e;
  }
  return nullptr;
}

}  // namespace

// FNV-1a style hash over the bytes, low byte first, with the word count mixed in at the end.
// Tagging and lookup must both use it, or no fingerprint would match.
uint64_t ws_packet_hash(const uint32_t* words, uint32_t n) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < n; i++)
    for (int b = 0; b < 4; b++) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
  return (h ^ n) * 0x100000001B3ull;
}

// Copies the command at w if it is a drawing command of 1 to 12 words; callers' buffers hold 12.
// The first word is checked and read by itself because it determines how much more must lie in
// memory. count is written only on success.
int ws_hud_command_words(uint32_t w, uint32_t* out, uint32_t* count) {
  const uint32_t p = w & 0x1FFFFFFFu;
  auto inside = [&](uint32_t bytes) {
    // Subtracting from the RAM size rather than adding to p keeps the comparison free of overflow.
    return (g_psx_ram_size >= bytes && p <= g_psx_ram_size - bytes) || psx_mod_gpu_dma_memory_contains(w, bytes);
  };
  if ((w & 3) || !inside(4)) return 0;
  const uint32_t first = psx_read_word(w);
  const uint32_t op = first >> 24;
  if (op < 0x20 || op > 0x7F) return 0;
  const uint32_t n = gp0_command_word_count(first);
  if (n < 1 || n > 12 || !inside(4 * n)) return 0;
  out[0] = first;
  for (uint32_t i = 1; i < n; i++) out[i] = psx_read_word(w + 4 * i);
  *count = n;
  return 1;
}

// Gives each corner one bit: 1 and 2 for the left and right of the low-y edge, 4 and 8 for the
// high-y edge. Only four distinct corners add up to 15, in whatever order they come; a quad
// without width or height cannot reach it.
int ws_axis_aligned_quad(const int x[4], const int y[4]) {
  int lx = x[0], hx = x[0], ly = y[0], hy = y[0];
  for (int i = 1; i < 4; i++) {
    lx = x[i] < lx ? x[i] : lx;
    hx = x[i] > hx ? x[i] : hx;
    ly = y[i] < ly ? y[i] : ly;
    hy = y[i] > hy ? y[i] : hy;
  }
  int corners = 0;
  for (int i = 0; i < 4; i++) {
    int c;
    if (x[i] == lx)
      c = 1;
    else if (x[i] == hx)
      c = 2;
    else
      return 0;
    if (y[i] == ly) {
    } else if (y[i] == hy) {
      c <<= 2;
    } else {
      return 0;
    }
    corners |= c;
  }
  return corners == 15 ? 1 : 0;
}

// ---- tagging ---------------------------------------------------------------------------------

void ws_tag_hud_prim(uint32_t a, int anchor, int projected) {
  s_hud_stats.tag_calls++;
  uint32_t words[12], n = 0;
  if (!(widened() || squeezed()) || !address_ok(a) || !ws_hud_command_words(a + 4, words, &n)) {
    s_hud_stats.tag_rejected++;
    return;
  }
  const uint32_t key = psx_gpu_packet_key(a + 4);
  WsPacketTag* e = choose(s_hud, kSlots, key, kProbes);
  fill_packet(e, key, words, n);
  // The anchor is reduced to its sign, so any negative value means -1 and any positive value 1.
  e->anchor = int8_t(anchor < 0 ? -1 : anchor > 0 ? 1 : 0);
  e->projected = uint8_t(projected ? 1 : 0);
  s_hud_stats.last_tag_frame = ws_now();
}

void gpu_ws_tag_hud_prim(uint32_t a, int anchor) { ws_tag_hud_prim(a, anchor, 0); }
void gpu_ws_tag_hud_prim_projected(uint32_t a, int anchor) { ws_tag_hud_prim(a, anchor, 1); }

void gpu_ws_tag_screen_prim(uint32_t a, int pivot) { screen_tag_packet(a, pivot, 0, 0); }

void gpu_ws_tag_tiled_strip(uint32_t a, int pivot, int strip, int tile) {
  // Requires at least one whole tile in the strip, which also keeps tile from being zero.
  if (tile < 1 || tile > 256 || strip < tile || strip > 4096) return;
  screen_tag_packet(a, pivot, strip, tile);
}

void gpu_ws_tag_stretched_prim(uint32_t a, int x0, int x1, int left_pivot, int right_pivot) {
  if (x0 >= x1) return;
  if (WsScreenTag* e = screen_tag_packet(a, left_pivot, 0, 0)) {
    e->stretch_x0 = x0;
    e->stretch_x1 = x1;
    e->stretch_left_pivot = left_pivot;
    e->stretch_right_pivot = right_pivot;
  }
}

void gpu_ws_tag_black_reveal_rect(uint32_t a) {
  uint32_t words[12], n = 0;
  WsPacketTag* e = effect_slot(s_reveal_clear, kSlots, a, words, &n);
  const uint32_t op = n ? words[0] >> 24 : 0;
  // Opcodes 0x64 and 0x65 are opaque textured rectangles of variable size.
  if (!e || (op != 0x64 && op != 0x65)) return;
  fill_packet(e, psx_gpu_packet_key(a + 4), words, n);
  e->anchor = 0;
  e->projected = 0;
}

void gpu_ws_tag_repeat_rect(uint32_t a, int width) {
  if (width < 1 || width > 4096) return;
  uint32_t words[12], n = 0;
  WsRectTag* e = effect_slot(s_repeat, kRectSlots, a, words, &n);
  if (!e || n < 4) return;
  const uint32_t op = words[0] >> 24;
  if (op != 0x64 && op != 0x65) return;
  const uint32_t w = words[3] & 0xFFFF, h = words[3] >> 16, u = words[2] & 0xFF;
  // The texture row must not run past column 255: u = 200 with w = 56 is accepted, w = 57 is not.
  if (w < 1 || w > 256 || u + w > 256 || h < 1 || h > 511) return;
  fill_packet(e, psx_gpu_packet_key(a + 4), words, n);
  e->param = uint32_t(width);
}

void gpu_ws_tag_feedback_rect(uint32_t a) {
  uint32_t words[12], n = 0;
  WsRectTag* e = effect_slot(s_feedback, kRectSlots, a, words, &n);
  const uint32_t op = n ? words[0] >> 24 : 0;
  // Unlike the repeat tag, this also takes the semi-transparent forms 0x66 and 0x67.
  if (!e || op < 0x64 || op > 0x67) return;
  fill_packet(e, psx_gpu_packet_key(a + 4), words, n);
  e->param = 1;
}

void gpu_ws_tag_screen_mask_quad(uint32_t a) {
  uint32_t words[12], n = 0;
  WsPacketTag* e = effect_slot(s_screen_mask, kSlots, a, words, &n);
  // Accepts flat untextured quads, opaque 0x28 or semi-transparent 0x2A.
  if (!e || n != 5 || (words[0] & 0xFD000000u) != 0x28000000u) return;
  fill_packet(e, psx_gpu_packet_key(a + 4), words, n);
  e->anchor = 0;
  e->projected = 0;
}

void gpu_ws_tag_reveal_edge_quad(uint32_t a, int side) {
  if ((side & 3) == 0) return;
  uint32_t words[12], n = 0;
  WsPacketTag* e = effect_slot(s_reveal_edge, kSlots, a, words, &n);
  if (!e) return;
  const uint32_t op = words[0] >> 24;
  bool ok = (op & 0xFC) == 0x28 && n == 5;
  // A textured quad qualifies when its four corners name the same texel, which makes it a plain
  // fill like the untextured form.
  if ((op & 0xFC) == 0x2C && n == 9) {
    const uint32_t uv = words[2] & 0xFFFF;
    ok = (words[4] & 0xFFFF) == uv && (words[6] & 0xFFFF) == uv && (words[8] & 0xFFFF) == uv;
  }
  if (!ok) return;
  fill_packet(e, psx_gpu_packet_key(a + 4), words, n);
  const int s = side & 3;
  // Bit 0 of side is the left edge and bit 1 the right. Both together are stored as 0, which
  // ws_nw_reveal_edges() turns back into 3.
  e->anchor = int8_t(s == 1 ? -1 : s == 2 ? 1 : 0);
  e->projected = 0;
  s_reveal_edge_used = 1;
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t a, float scale) {
  if (!std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return;
  uint32_t words[12], n = 0;
  WsRadialMaskTag* e = effect_slot(s_radial, kSlots, a, words, &n);
  if (!e) return;
  const uint32_t op = words[0] >> 24;
  // Flat quads have 5 words and shaded ones 8; both are accepted opaque or semi-transparent.
  if (!((n == 5 && (op & 0xFD) == 0x28) || (n == 8 && (op & 0xFD) == 0x38))) return;
  *e = WsRadialMaskTag{};
  fill_packet(e, psx_gpu_packet_key(a + 4), words, n);
  e->scale = scale;
}

void gpu_ws_tag_hud_primitive(uint32_t a, int anchor) {
  const uint32_t key = psx_gpu_packet_key(a);
  if (key == 0) return;
  WsPrimitiveRole* e = choose(s_roles, kSlots, key, kRoleProbes);
  // HUD and world roles share an entry. The other role survives if it was given to this packet in
  // this frame; otherwise it belongs to an older use of the slot and is cleared.
  if (!(e->key == key && e->frame == ws_now())) e->world = 0;
  e->key = key;
  e->frame = ws_now();
  e->hud_anchor = int8_t(anchor < 0 ? -1 : anchor > 0 ? 1 : 0);
}

void gpu_ws_tag_world_primitive(uint32_t a, int world) {
  const uint32_t key = psx_gpu_packet_key(a);
  if (key == 0) return;
  WsPrimitiveRole* e = choose(s_roles, kSlots, key, kRoleProbes);
  if (!(e->key == key && e->frame == ws_now())) e->hud_anchor = 0;
  e->key = key;
  e->frame = ws_now();
  e->world = uint8_t(world ? 1 : 0);
}

// Tags the packet in guest register 4 with the signed low half of the word at the anchor address.
// The command is not read, so the entry is unverified and guarded by its age alone. It also stamps
// the frame for ws_game_mode().
uint32_t psx_ws_sprite_tag(uint32_t, CPUState* ctx) {
  if (g_ws.mode == 0 || g_ws.anchor_addr == 0 || !ctx) return 0;
  const uint32_t key = psx_gpu_packet_key(ctx->r[4]);
  if (key == 0) return 0;
  const int32_t pivot = int16_t(ctx->read32(g_ws.anchor_addr) & 0xFFFF);
  WsScreenTag* e = choose(s_tags, kSlots, key, kProbes);
  *e = WsScreenTag{key, ws_now(), pivot, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ws_note_sprite_tag();
  return 0;
}

// ---- lookups ---------------------------------------------------------------------------------

namespace {

// The two-pass screen-tag search of the current primitive: the node key,
// then the source's own key. Verified entries count only in the first pass
// and only in projection mode, with a matching fingerprint.
const WsScreenTag* tagged_entry() {
  const uint32_t n = gp0_words_needed;
  const uint64_t h = current_hash(n);
  for (int pass = 0; pass < 2; pass++) {
    const uint32_t key = psx_gpu_packet_key(pass == 0 ? gp0_cmd_source_addr - 4 : gp0_cmd_source_addr);
    const uint32_t home = (key >> 2) % kSlots;
    for (int k = 0; k < kProbes; k++) {
      const WsScreenTag& e = s_tags[(home + uint32_t(k)) % kSlots];
      // Key 0 is skipped because it would match empty slots.
      if (e.key != key || key == 0 || !fresh(e.frame)) continue;
      if (!e.verified) return &e;
      if (pass == 0 && g_ws.mode == 1 && e.word_count == n && e.hash == h) return &e;
    }
  }
  return nullptr;
}

}  // namespace

int psx_ws_prim_is_tagged() {
  if (g_ws.mode == 0 || !source_known()) return 0;
  return tagged_entry() ? 1 : 0;
}

// Returns verified tags only, for callers that need the strip or stretch data as well as the
// pivot.
const WsScreenTag* ws_screen_tag() {
  if (g_ws.mode != 1 || !squeezed() || !scene_widened() || !source_known()) return nullptr;
  const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
  const uint32_t n = gp0_words_needed;
  const uint64_t h = current_hash(n);
  const uint32_t home = (key >> 2) % kSlots;
  for (int k = 0; k < kProbes; k++) {
    const WsScreenTag& e = s_tags[(home + uint32_t(k)) % kSlots];
    if (e.key == key && key != 0 && e.verified && fresh(e.frame) && e.word_count == n && e.hash == h) return &e;
  }
  return nullptr;
}

int ws_explicit_hud_anchor_ex(int* anchor, int* projected) {
  const uint32_t src = gp0_cmd_source_addr;
  const uint32_t n = gp0_words_needed;
  if (!source_known() || (src & 3) || n < 1 || n > 12) return 0;
  if ((src & 0x1FFFFFFFu) >= g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(src, 4 * n)) return 0;
  const WsPacketTag* e = packet_lookup(s_hud, kSlots, psx_gpu_packet_key(src));
  if (!e) return 0;
  // Age is tested before the fingerprint, so an expired tag counts as stale and not as a guard
  // mismatch.
  const uint32_t age = ws_now() - e->frame;
  if (int32_t(age) < 0 || age > 2) {
    s_hud_stats.stale++;
    return 0;
  }
  if (e->word_count != n || e->hash != current_hash(n)) {
    s_hud_stats.guard_mismatch++;
    return 0;
  }
  s_hud_stats.hit++;
  s_hud_stats.last_hit_frame = ws_now();
  if (anchor) *anchor = e->anchor;
  if (projected) *projected = e->projected;
  return 1;
}

int ws_tagged_anchor(int* pivot) {
  if (!squeezed()) return 0;
  const bool native = !scene_widened();
  if (g_ws.mode != 0 && native) return 0;
  if (!source_known()) return 0;
  // An explicit HUD anchor takes precedence over a screen tag on the same primitive.
  if (!native && ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  const WsScreenTag* e = tagged_entry();
  if (!e) return 0;
  if (pivot) *pivot = e->pivot_x;
  return 1;
}

// Returns 1 for the left edge, 2 for the right and 3 for both, or 0 without a valid tag. A
// primitive with an explicit HUD anchor is left to that anchor.
int ws_nw_reveal_edges(uint32_t n) {
  if (!s_reveal_edge_used || g_ws.mode != 2 || !scene_widened() || !source_known()) return 0;
  const WsPacketTag* e = packet_lookup(s_reveal_edge, kSlots, psx_gpu_packet_key(gp0_cmd_source_addr));
  if (!e) return 0;
  const uint32_t age = ws_now() - e->frame;
  if (int32_t(age) < 0 || age > 2 || e->word_count != n || e->hash != current_hash(n)) return 0;
  if (ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
  return e->anchor < 0 ? 1 : e->anchor > 0 ? 2 : 3;
}

// Roles carry no fingerprint, so a slot reused within the fresh frames keeps the role until it is
// tagged again.
const WsPrimitiveRole* ws_primitive_role() {
  if (!source_known()) return nullptr;
  const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr - 4);
  const uint32_t home = (key >> 2) % kSlots;
  for (int k = 0; k < kRoleProbes; k++) {
    const WsPrimitiveRole& e = s_roles[(home + uint32_t(k)) % kSlots];
    if (e.key == key && key != 0 && fresh(e.frame)) return &e;
  }
  return nullptr;
}

namespace {

template <class T>
const T* current_lookup(const T* table, int slots) {
  if (!source_known()) return nullptr;
  const T* e = packet_lookup(table, slots, psx_gpu_packet_key(gp0_cmd_source_addr));
  if (!e || !fresh(e->frame) || e->word_count != gp0_words_needed || e->hash != current_hash(gp0_words_needed))
    return nullptr;
  return e;
}

}  // namespace

const WsRectTag* ws_rect_tag_lookup(int feedback) {
  return current_lookup(feedback ? s_feedback : s_repeat, kRectSlots);
}

const WsRadialMaskTag* ws_radial_mask_lookup() { return current_lookup(s_radial, kSlots); }

const WsPacketTag* ws_tag_lookup(WsTagTable table) {
  // Any table value other than kWsTagRevealClear selects the screen masks.
  return current_lookup(table == kWsTagRevealClear ? s_reveal_clear : s_screen_mask, kSlots);
}

void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background) {
  if (hud) *hud = s_hud_stats;
  if (background) {
    WsBackdropDebug d{};
    ws_backdrop_debug(&d);
    *background = d.tags;
  }
}

void gpu_ws_get_role_stats(WsTagStats* hud_roles, WsTagStats* world_roles) {
  // No counters are kept for roles, so both results are zeroed.
  if (hud_roles) *hud_roles = WsTagStats{};
  if (world_roles) *world_roles = WsTagStats{};
}

void gpu_ws_tags_reset() {
  for (WsPacketTag* t : {s_hud, s_reveal_clear, s_screen_mask, s_reveal_edge})
    for (int i = 0; i < kSlots; i++) t[i].used = 0;
  for (int i = 0; i < kSlots; i++) s_radial[i].used = 0;
  for (int i = 0; i < kRectSlots; i++) s_repeat[i].used = s_feedback[i].used = 0;
  s_reveal_edge_used = 0;
  // Without this, tags from before the reset could still make ws_game_mode() report gameplay for
  // up to two frames.
  g_ws_stamps.last_tag = ws_now() - 1000;
}
