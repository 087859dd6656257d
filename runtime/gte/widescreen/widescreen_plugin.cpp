// The built-in widescreen plugin: the title's widescreen support that site
// tables cannot express. It knows the title's memory (its state words, the
// two drawing contexts with their ordering tables, the primitive buffer,
// the HUD layout and the minimap) and, each frame, anchors the gameplay
// HUD to the edges of the widened screen, shows recognised front-end menus
// wide (keeping the logos parked beside the 4:3 screen out of sight), tells
// the engine when a scene must stay 4:3, and at four polygon cull branches
// keeps the polygons the widened screen shows.
//
// It is built like any native mod plugin: registered at static
// initialisation, it reads guest memory only through the mod interface,
// checks every guest pointer before following it, and writes nothing but
// t4 at its cull sites. A frame whose memory does not look as expected only
// counts why and is drawn as the engine would draw it without the plugin.
#include "runtime/gte/widescreen/widescreen_plugin.h"

#include "runtime/core/psx_cpu.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/mods/mod_host_hooks.h"
#include "runtime/mods/mod_interface.h"
#include "runtime/mods/mod_plugins.h"

#include <algorithm>
#include <cstring>

namespace {

// ---- the title's memory ----
constexpr uint32_t kStateA = 0x800D6980u;
constexpr uint32_t kStateB = 0x800C3CA0u;
constexpr uint32_t kStateC = 0x800D6A10u;
constexpr uint32_t kScreenSize = 0x800E2E08u;
constexpr uint32_t kScreenSize3d = 0x01000200u;  // x 512, y 256 as an SXY word
constexpr uint32_t kPrimBuffer = 0x800C1F58u;
constexpr uint32_t kContexts[2] = {0x800C6E88u, 0x800CEBF8u};
constexpr uint32_t kCurrentContext = 0x800C3CB8u;
constexpr uint32_t kHudIndex = 0x800C2CC8u;
constexpr uint32_t kMapIcons = 0x800C2CB4u;
constexpr uint32_t kMapIconCount = 0x800C3E44u;
constexpr uint32_t kMapOriginX = 0x800C2CB8u;
constexpr uint32_t kMapOriginY = 0x800C2CBCu;
constexpr uint32_t kMapHidden = 0x800C21FAu;

constexpr uint32_t kOtOffset = 0x70;      // the ordering table inside a context
constexpr uint32_t kOtEntries = 8000;
constexpr uint32_t kOtLast = 0x7D6C;      // offset of the last entry
constexpr uint32_t kOtEnd = 0x7D70;

constexpr int kMenuWalkLimit = 12096;
constexpr int kHudWalkLimit = 256;
// 16000 bytes are 400 packets of 40 bytes. The highest buffer address kr_menu_vblank accepts,
// 0x801FC180, plus this span ends exactly at 0x80200000, so raising one means lowering the other.
constexpr uint32_t kMenuSpan = 16000;     // bytes of the buffer the menu scan examines
// 0x5000 bytes divided by 80 gives exactly kSlots, so a packet inside the span cannot index past
// the slot array.
constexpr uint32_t kHudSpan = 0x5000;
constexpr int kMaxQuads = 128;
constexpr int kMaxLogos = 18;
constexpr int kSlots = 256;

struct TrackCullSite {
  uint32_t address, expected;
};
constexpr TrackCullSite kTrackCullSites[] = {
    {0x8007EC9Cu, 0x0580FFC9u},
    {0x8007F2C0u, 0x0580FFC9u},
    {0x8007F8C4u, 0x0580FFD6u},
    {0x8007FE7Cu, 0x0580FFD6u},
};

struct LogoKind {
  uint16_t tpage, clut;
  int width, height;
};
constexpr LogoKind kLogos[] = {
    {0x004E, 0x5CA0, 188, 23}, {0x004E, 0x5CA2, 244, 23}, {0x004F, 0x5CA1, 76, 54},
    {0x004F, 0x5CA3, 44, 35},  {0x004F, 0x5C60, 44, 40},  {0x008E, 0x3EB0, 128, 47},
    {0x008E, 0x3E70, 90, 39},  {0x008E, 0x3DF0, 114, 72}, {0x008F, 0x3E30, 50, 91},
};

// ---- plugin state ----
uint32_t kr_edge_hud_enabled;
uint32_t kr_menus_enabled;
uint32_t kr_menu_wide;
uint32_t kr_menu_streak;

void count(const char* what, uint32_t n = 1) {
  char name[96] = "kestrova.widescreen.";
  std::strncat(name, what, sizeof name - std::strlen(name) - 1);
  psx_mod_counter_add(name, n);
}

uint32_t word(uint32_t a) { return psx_mod_read_word(a); }
int16_t half(uint32_t a) { return int16_t(psx_mod_read_half(a)); }
uint8_t byte(uint32_t a) { return uint8_t(psx_mod_read_byte(a)); }

// This test and in_menu need different values of kStateA, so a frame is never both. Both also
// require the 512 by 256 screen, on which the pixel limits below rely.
bool in_gameplay() {
  return word(kStateA) == 1 && word(kStateB) == 0 && word(kStateC) == 1 && word(kScreenSize) == kScreenSize3d;
}
bool in_menu() {
  const uint32_t b = word(kStateB);
  return word(kStateA) == 0 && (b == 1 || b == 2) && word(kScreenSize) == kScreenSize3d;
}
bool menu_shown_wide() { return kr_menus_enabled && kr_menu_wide && in_menu(); }

bool option_on(const char* option) {
  char value[16];
  return psx_mod_current_option_value(option, value, sizeof value) && std::strcmp(value, "true") == 0;
}

struct Box {
  int minx, miny, maxx, maxy;
  bool operator==(const Box& o) const {
    return minx == o.minx && miny == o.miny && maxx == o.maxx && maxy == o.maxy;
  }
};

Box box_of(const int x[4], const int y[4]) {
  Box b{x[0], y[0], x[0], y[0]};
  for (int i = 1; i < 4; i++) {
    b.minx = std::min(b.minx, x[i]);
    b.maxx = std::max(b.maxx, x[i]);
    b.miny = std::min(b.miny, y[i]);
    b.maxy = std::max(b.maxy, y[i]);
  }
  return b;
}

// The top byte of the first word is the packet's length in words without that first word, so 9
// means 40 bytes in all. That is why the walks below accept only packets that lie a multiple of 40
// bytes from the buffer's start.
bool is_ft4(uint32_t p) {
  const uint8_t cmd = byte(p + 7);
  return (word(p) >> 24) == 9 && cmd >= 0x2C && cmd <= 0x2F;
}
bool is_f4(uint32_t p) {
  const uint8_t cmd = byte(p + 7);
  return (word(p) >> 24) == 5 && cmd >= 0x28 && cmd <= 0x2B;
}

// The box of a textured four-point polygon's vertices; false for any other packet.
bool kr_ft4_box(uint32_t p, Box* out) {
  if (!is_ft4(p)) return false;
  int x[4], y[4];
  for (int i = 0; i < 4; i++) {
    x[i] = half(p + 8 + 8 * uint32_t(i));
    y[i] = half(p + 10 + 8 * uint32_t(i));
  }
  *out = box_of(x, y);
  return true;
}

Box f4_box(uint32_t p) {
  int x[4], y[4];
  for (int i = 0; i < 4; i++) {
    x[i] = half(p + 8 + 4 * uint32_t(i));
    y[i] = half(p + 10 + 4 * uint32_t(i));
  }
  return box_of(x, y);
}

// The next packet from a packet's (or table entry's) first word: 1 with its
// address, 0 at the end of the list, -1 for an address no list can hold.
int next_packet(uint32_t at, uint32_t* next) {
  const uint32_t link = word(at) & 0xFFFFFFu;
  if (link == 0xFFFFFFu) return 0;
  if ((link & 3) || link > 0x1FFFFFu) return -1;
  *next = link | 0x80000000u;
  return 1;
}

bool in_table(uint32_t ctx, uint32_t a) { return a >= ctx + kOtOffset && a < ctx + kOtEnd; }

struct FrontendList {
  uint32_t quads[kMaxQuads];
  int nquads;
  uint32_t logos[kMaxLogos];
  int logo_sides[kMaxLogos];
  int nlogos;
};

// Walks a drawing context's whole ordering table from its last entry and
// collects the edge quads and parked logos of a front-end screen into list.
// 1 when every packet fits a front-end screen, 0 otherwise.
int kr_scan_frontend_context(uint32_t ctx, uint32_t buffer, FrontendList* list) {
  uint32_t at = ctx + kOtOffset + kOtLast;
  for (int walked = 0;; walked++) {
    uint32_t next = 0;
    const int r = next_packet(at, &next);
    if (r == 0) return 1;
    // The limit counts table entries as well as packets, so a list that loops back on itself still
    // ends, and the screen is refused.
    if (r < 0 || walked >= kMenuWalkLimit) {
      count("menu.walk_abort");
      return 0;
    }
    at = next;
    if (in_table(ctx, at) || at < buffer || at >= buffer + kMenuSpan || (at - buffer) % 40) continue;
    Box b{};
    const bool ft4 = kr_ft4_box(at, &b);
    const bool f4 = !ft4 && is_f4(at);
    if (!ft4 && !f4) continue;
    if (f4) b = f4_box(at);
    // Edge quads are those visible on the 512 by 256 screen that touch or cross its left or right
    // border: a box from x 0 to 40 counts, one from -40 to 0 does not.
    const bool edge = b.maxy > 0 && b.miny < 256 && (b.minx <= 0 || b.maxx >= 512) && b.maxx > 0 && b.minx < 512;
    if (edge) {
      if (f4 && !(byte(at + 7) & 2)) return 0;  // an opaque panel over an edge: not a wide-safe menu
      bool single_texel = false;
      if (ft4) {
        const uint16_t uv = uint16_t(half(at + 12));
        // Four equal texture coordinates sample one texel, so the quad is a plain colour and can
        // be treated like the translucent panels.
        single_texel = uint16_t(half(at + 20)) == uv && uint16_t(half(at + 28)) == uv && uint16_t(half(at + 36)) == uv;
      }
      if (f4 || single_texel) {
        if (list->nquads >= kMaxQuads) return 0;
        list->quads[list->nquads++] = at;
        continue;
      }
      // An edge quad with a real picture makes the screen unfit if it spans the whole width or is
      // 128 or more lines high. Smaller ones pass and are still compared with the logos.
      if ((b.minx <= 0 && b.maxx >= 512) || b.maxy - b.miny >= 128) return 0;
    }
    if (!ft4) continue;
    const uint16_t tpage = uint16_t(half(at + 22)), clut = uint16_t(half(at + 14));
    for (const LogoKind& k : kLogos) {
      if (k.tpage != tpage || k.clut != clut || b.maxx - b.minx != k.width || b.maxy - b.miny != k.height) continue;
      // Only a logo wholly beside the screen gets a side; a copy that reaches into it gets 0 and
      // is left alone.
      const int side = b.minx >= 512 ? 1 : b.maxx <= 0 ? -1 : 0;
      if (side && list->nlogos < kMaxLogos) {
        list->logos[list->nlogos] = at;
        list->logo_sides[list->nlogos++] = side;
      }
      break;
    }
  }
}

void menu_fallback() {
  kr_menu_wide = 0;
  kr_menu_streak = 0;
}

void kr_menu_vblank() {
  if (!kr_menus_enabled || psx_mod_widescreen_view_x_margin() <= 0 || !in_menu()) return menu_fallback();
  const uint32_t buffer = word(kPrimBuffer);
  FrontendList list{};
  if ((buffer & 3) || buffer < 0x80000000u || buffer > 0x801FC180u ||
      !kr_scan_frontend_context(kContexts[0], buffer, &list) || !kr_scan_frontend_context(kContexts[1], buffer, &list)) {
    count("menu.native_43");
    return menu_fallback();
  }
  // Tagging starts only once both contexts have passed, so a refused screen gets no tags from this
  // frame.
  for (int i = 0; i < list.nquads; i++) psx_mod_tag_reveal_edge_quad(list.quads[i], 3);
  for (int i = 0; i < list.nlogos; i++) psx_mod_anchor_hud_primitive(list.logos[i], list.logo_sides[i]);
  if (list.nquads) count("menu.tagged", uint32_t(list.nquads));
  if (list.nlogos) count("menu.logo_hidden", uint32_t(list.nlogos));
  // The streak stops at 2, and the menu counts as wide from the second accepted frame in a row.
  // One refused frame clears both values through menu_fallback, after which
  // widescreen_force_native_43 asks for 4:3 again.
  kr_menu_streak = std::min<uint32_t>(kr_menu_streak + 1, 2);
  kr_menu_wide = kr_menu_streak > 1 ? 1 : 0;
}

struct MinimapRecord {
  int count;
  Box icons[64];
  Box bounds;
};

// Works out where the map's icons lie on screen from the title's own tables, so that
// kr_tag_hud_context can find the packets that match. A value out of range fails the whole record,
// which may then be half filled, so rec is valid only when this returns true.
bool kr_minimap_record(MinimapRecord* rec) {
  if (psx_mod_read_half(kMapHidden) != 0) return false;
  const uint32_t n = word(kMapIconCount), table = word(kMapIcons);
  const int32_t ox = int32_t(word(kMapOriginX)), oy = int32_t(word(kMapOriginY));
  if (n < 1 || n > 64 || (table & 3) || table < 0x80000000u || table > 0x801FDA80u) return false;
  if (ox < -512 || ox > 512 || oy < -512 || oy > 512) return false;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t p = word(table + 4800 + 12 * i);
    if ((p & 3) || p < 0x80000000u || p > 0x801FFFF0u) return false;
    const uint32_t w = psx_mod_read_half(p + 4), h = psx_mod_read_half(p + 6);
    if (w < 1 || w > 256 || h < 1 || h > 256) return false;
    const uint32_t off = word(p + 12);
    // Two signed 12-bit offsets share the word, x in the low bits and y from bit 16. Shifting up
    // by 20 and back extends the sign, so 0xFF0 becomes -16.
    const int dx = int(int32_t(off << 20) >> 20), dy = int(int32_t((off >> 16) << 20) >> 20);
    Box& b = rec->icons[i];
    b.minx = int16_t(ox + dx);
    b.maxx = int16_t(b.minx + int(w));
    b.miny = int16_t(oy + dy + 16);
    b.maxy = int16_t(b.miny + int(h));
    if (i == 0) rec->bounds = b;
    rec->bounds.minx = std::min(rec->bounds.minx, b.minx);
    rec->bounds.miny = std::min(rec->bounds.miny, b.miny);
    rec->bounds.maxx = std::max(rec->bounds.maxx, b.maxx);
    rec->bounds.maxy = std::max(rec->bounds.maxy, b.maxy);
  }
  rec->count = int(n);
  return true;
}

struct HudSlot {
  uint32_t addr;
  Box box;
  int state;  // 0 empty, 1 one FT4, 2 more than one
};

void kr_tag_hud_context(uint32_t ctx, uint32_t buffer, uint32_t index, const MinimapRecord* map) {
  HudSlot slots[kSlots];
  std::memset(slots, 0, sizeof slots);
  static const Box kLayout[3] = {{28, 16, 256, 31}, {258, 16, 486, 31}, {396, 220, 476, 242}};
  bool seen[3] = {false, false, false};
  uint32_t at = ctx + kOtOffset + 4 * index;
  // Running out of steps is not a failure here: what was gathered so far is used. Reaching the
  // table again means the entry's own packets are finished.
  for (int walked = 0; walked < kHudWalkLimit; walked++) {
    uint32_t next = 0;
    const int r = next_packet(at, &next);
    if (r == 0) break;
    if (r < 0) {
      count("hud.walk_abort");
      return;
    }
    at = next;
    if (in_table(ctx, at)) break;
    if (at < buffer || at >= buffer + kHudSpan || (at - buffer) % 40) continue;
    Box b{};
    if (!kr_ft4_box(at, &b)) continue;
    // Two neighbouring 40-byte positions share one slot, so packets at offsets 4400 and 4440 both
    // map to slot 55. If both turn up in one list the state becomes 2 and the slot is not
    // anchored.
    HudSlot& s = slots[(at - buffer) / 80];
    s.addr = at;
    s.box = b;
    s.state = s.state ? 2 : 1;
    for (int k = 0; k < 3; k++)
      if (b == kLayout[k]) seen[k] = true;
  }
  // All three known boxes must be present, at their exact coordinates, before anything is moved; a
  // context lacking one gets no HUD anchors.
  if (!seen[0] || !seen[1] || !seen[2]) {
    count("hud.no_layout");
    return;
  }
  int match = -1;
  if (map && map->count > 0 && map->count + 100 <= kSlots) {
    int found = 0;
    // The icons are looked for as a run of slots in table order, from slot 100 up. They must match
    // at exactly one place; none or several leaves match at -1 and the map unanchored.
    for (int g = 100; g <= kSlots - map->count; g++) {
      bool all = true;
      for (int i = 0; i < map->count && all; i++)
        all = slots[g + i].state == 1 && slots[g + i].box == map->icons[i];
      if (all) {
        found++;
        match = g;
      }
    }
    if (found != 1) match = -1;
  }
  if (match < 0) count("hud.map_mismatch");
  uint32_t anchored = 0;
  for (int i = 55; i <= 99; i++) {
    const HudSlot& s = slots[i];
    if (s.state != 1 || s.box.minx < 0) continue;
    const Box& b = s.box;
    int side = 0;
    if (b.maxx <= 256 && b.miny >= 8 && b.maxy <= 56) side = -1;
    else if (b.maxx > 256 && b.minx > 256 && b.maxx < 512 &&
             ((b.miny >= 8 && b.maxy <= 56) || (b.minx >= 384 && b.maxx <= 500 && b.miny >= 214 && b.maxy <= 246)))
      side = 1;
    if (side) {
      psx_mod_anchor_hud_primitive(s.addr, side);
      anchored++;
    }
  }
  if (match >= 0) {
    const Box& m = map->bounds;
    // Quads between slot 100 and the icons follow the map to the left if they are at most 16 by 16
    // pixels and reach no more than 12 pixels outside its bounds; others stay put.
    for (int i = 100; i < match; i++) {
      const HudSlot& s = slots[i];
      const Box& b = s.box;
      if (s.state != 1 || b.maxx - b.minx > 16 || b.maxy - b.miny > 16) continue;
      if (b.minx < m.minx - 12 || b.maxx > m.maxx + 12 || b.miny < m.miny - 12 || b.maxy > m.maxy + 12) continue;
      psx_mod_anchor_hud_primitive(s.addr, -1);
      anchored++;
    }
    for (int i = match; i < match + map->count; i++) {
      psx_mod_anchor_hud_primitive(slots[i].addr, -1);
      anchored++;
    }
  }
  if (anchored) count("hud.tagged", anchored);
}

void widescreen_hud_vblank() {
  if (!kr_edge_hud_enabled || psx_mod_widescreen_view_x_margin() <= 0 || !in_gameplay()) return;
  const uint32_t ctx = word(kCurrentContext), buffer = word(kPrimBuffer), index = word(kHudIndex);
  // The buffer may start no higher than 0x801FAFFF so that the 0x5000 bytes scanned from it stay
  // below 0x80200000.
  if ((ctx != kContexts[0] && ctx != kContexts[1]) || (buffer & 3) || buffer < 0x80000000u || buffer > 0x801FAFFFu ||
      index >= kOtEntries) {
    count("hud.bad_state");
    return;
  }
  MinimapRecord map;
  const bool have_map = kr_minimap_record(&map);
  // Both contexts are tagged, not just the current one. A failed map record is passed as null
  // because its contents may be incomplete.
  for (uint32_t c : kContexts) kr_tag_hud_context(c, buffer, index, have_map ? &map : nullptr);
}

void widescreen_activate(int active) {
  if (!active) {
    gpu_ws_set_native_scene_predicate(nullptr);
    return;
  }
  kr_edge_hud_enabled = option_on("edge-hud") ? 1 : 0;
  kr_menus_enabled = option_on("widescreen-menus") ? 1 : 0;
  kr_menu_wide = 0;
  kr_menu_streak = 0;
  if (g_mod_host_hooks.set_fixed_display_aspect) g_mod_host_hooks.set_fixed_display_aspect(16, 9);
  gpu_ws_set_native_scene_predicate(widescreen_force_native_43);
}

int widescreen_option_changed(const char* name, const char* value) {
  const bool on = value && std::strcmp(value, "true") == 0;
  if (name && std::strcmp(name, "edge-hud") == 0) {
    kr_edge_hud_enabled = on ? 1 : 0;
    return 1;
  }
  if (name && std::strcmp(name, "widescreen-menus") == 0) {
    kr_menu_wide = 0;
    kr_menu_streak = 0;
    kr_menus_enabled = on ? 1 : 0;
    return 1;
  }
  return 0;
}

void widescreen_session_reset() {
  kr_edge_hud_enabled = 0;
  kr_menus_enabled = 0;
  kr_menu_wide = 0;
  kr_menu_streak = 0;
}

void widescreen_vblank() {
  kr_menu_vblank();
  widescreen_hud_vblank();
}

void widescreen_track_cull(CPUState* ctx, uint32_t) {
  if (int32_t(ctx->r[12]) >= 0) return;  // the branch would not be taken
  const int m = psx_mod_widescreen_x_margin();
  if (m <= 0) return;
  const uint32_t screen = ctx->r[22];
  if (screen != kScreenSize3d || !(in_gameplay() || menu_shown_wide())) {
    count("cull.stock_view");
    return;
  }
  const uint32_t v[3] = {ctx->r[19], ctx->r[20], ctx->r[21]};
  const bool below = ((screen - v[0]) & (screen - v[1]) & (screen - v[2])) >> 31;
  const bool above = (v[0] & v[1] & v[2]) >> 31;
  int minx = int16_t(v[0]), maxx = minx;
  for (int i = 1; i < 3; i++) {
    minx = std::min(minx, int(int16_t(v[i])));
    maxx = std::max(maxx, int(int16_t(v[i])));
  }
  // The vertical limits are not widened, only the x ones. With a margin of 85 a triangle from x
  // 520 to 560 is kept, since 520 <= 597. Clearing the sign bit of r[12] then makes the branch one
  // that is not taken.
  if (!below && !above && maxx >= -m && minx <= 512 + m) {
    ctx->r[12] &= 0x7FFFFFFFu;
    count("cull.kept");
  } else {
    count("cull.rejected");
  }
}

}  // namespace

// widescreen_activate installs this as the engine's native-scene predicate, where 1 asks for 4:3.
// Whatever is not recognised as gameplay or an accepted menu stays 4:3, which includes the first
// frame of a menu while the streak builds.
int widescreen_force_native_43() {
  if (in_gameplay()) return 0;
  return kr_menus_enabled && kr_menu_wide && in_menu() ? 0 : 1;
}

bool register_widescreen() {
  bool ok = psx_mod_register_activation_plugin(kWidescreenPluginId, widescreen_activate) &&
            psx_mod_register_vblank_plugin(kWidescreenPluginId, widescreen_vblank) &&
            psx_mod_register_option_changed_plugin(kWidescreenPluginId, widescreen_option_changed) &&
            psx_mod_register_session_reset_plugin(kWidescreenPluginId, widescreen_session_reset);
  // The call stands before && ok so that registration is still attempted for every site after an
  // earlier failure.
  for (const TrackCullSite& s : kTrackCullSites)
    ok = psx_mod_register_instruction_plugin(kWidescreenTrackCullId, s.address, s.expected, widescreen_track_cull) && ok;
  return ok;
}

const bool g_widescreen_plugin_registered = register_widescreen();
