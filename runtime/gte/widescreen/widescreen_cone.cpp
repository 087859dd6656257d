// Widescreen engine: angle widening and the aspect cone. A view cone that the
// title tests as a half-angle or a cosine is widened horizontally only, by
// the factor (160 + M320) / 160; the cone keeps a memory of what it showed
// (hysteresis) and a guard that keeps objects revealed only by the widening
// out of render queues that are nearly full.
#include <cmath>
#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

namespace {

// Clears the top three address bits, so 0x80012340 and 0xA0012340 both become 0x00012340. Site
// addresses are stored masked and find_site masks its argument, so either form finds the site.
constexpr uint32_t kPhys = 0x1FFFFFFFu;
constexpr int kConeSites = 256;
// Must stay a power of two, because state_entry wraps its probe with kStateSlots - 1.
constexpr int kStateSlots = 512;
constexpr uint32_t kExpiry = 120;

// The values index the eight-element counter arrays, so their order is also the layout the debug
// calls copy out. A counted call adds one to kCalls and one to a single outcome.
enum Counter { kCalls, kIdentity, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutside, kQueueReject };

struct ConeSite {
  WsAspectConeSite cfg;
  uint64_t counters[8];
};

// An object of 0 marks a free slot; visible holds the last verdict, which the hysteresis test
// reads.
struct StateEntry {
  uint32_t site, object, frame;
  uint8_t visible;
};

WsAspectConeConfig s_cfg = {0, {0, 2, 4}, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
ConeSite s_sites[kConeSites];
int s_site_n = 0;
uint64_t s_counters[8];
uint16_t s_queue_high[3];
int s_latched = 0;
StateEntry s_state[kStateSlots];

int32_t round_away(double v) { return int32_t(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5)); }

void count(ConeSite* s, Counter c) {
  s_counters[c]++;
  s->counters[c]++;
}

// An instruction of 0 matches by address alone. A nonzero one must also equal the expected word,
// so different code loaded at the same address is left alone.
ConeSite* find_site(uint32_t pc, uint32_t instruction) {
  pc &= kPhys;
  for (int i = 0; i < s_site_n; i++)
    if (s_sites[i].cfg.address == pc && (instruction == 0 || s_sites[i].cfg.expected == instruction)) return &s_sites[i];
  return nullptr;
}

// The match is tested before the age, so a pair that returns after a long absence still finds its
// old verdict if its slot was not reused. Object 0 cannot match and starts as not visible on each
// call.
StateEntry* state_entry(uint32_t site, uint32_t object) {
  const uint32_t now = ws_now();
  const uint32_t h = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
  StateEntry* oldest = nullptr;
  for (uint32_t k = 0; k < 8; k++) {
    StateEntry& e = s_state[(h + k) & (kStateSlots - 1)];
    if (e.object == object && e.site == site && e.object != 0) {
      e.frame = now;
      return &e;
    }
    if (e.object == 0 || now - e.frame > kExpiry) {
      e = StateEntry{site, object, now, 0};
      return &e;
    }
    // The signed difference keeps the order across counter wrap: frame 0xFFFFFFF0 counts as older
    // than frame 5.
    if (!oldest || int32_t(e.frame - oldest->frame) < 0) oldest = &e;
  }
  *oldest = StateEntry{site, object, now, 0};
  return oldest;
}

// The cosine of a site: its own threshold, or the SLTI's immediate.
int32_t site_cosine(const ConeSite& s) {
  if (s.cfg.cosine != 0) return s.cfg.cosine;
  // Opcode 0x0A is SLTI: the word 0x28400300 gives 768, a cosine of 0.75. The fallback 0 is
  // outside the range the cone test accepts, so such a site widens nothing.
  if ((s.cfg.expected >> 26) == 0x0A) return int32_t(int16_t(s.cfg.expected & 0xFFFF));
  return 0;
}

}  // namespace

// Angles are 4096 to the turn. The tangent is scaled, not the angle: 512 (45 degrees) with m = 160
// doubles the tangent to 2 and gives 722. The result stays below 1024, a quarter turn, where the
// tangent has no finite value.
int32_t psx_ws_widen_angle_q12(int32_t a, int32_t m) {
  if (m <= 0 || a == 0) return a;
  if (uint32_t(a) > 1023u) return 1023;
  const double kTwoPi = 6.283185307179586;
  const double t = std::tan(double(a) * kTwoPi / 4096.0) * ((double(m) + 160.0) / 160.0);
  int32_t r = round_away(std::atan(t) * 4096.0 / kTwoPi);
  if (r < 1) r = 1;
  if (r > 1023) r = 1023;
  return r;
}

// The forward vector is in 1/4096 units and the cosine in 1/1024. Depth times the half-angle's
// tangent gives the radius: cosine 768 at depth 1000 gives about 882, and m320 = 53 stretches the
// lateral limit to about 1174. Height and side are tested separately, so the section is a
// rectangle, not a circle.
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t cos_q10,
                                int32_t m320) {
  if (cos_q10 < 1 || cos_q10 > 1023 || m320 < 0) return 0;
  const double X = x, Z = z, Y = y, FX = fx, FZ = fz, FY = fy;
  const double hf = std::hypot(FX, FZ);
  // A forward vector that points straight up or down has no sideways direction, and hf is a
  // divisor below.
  if (hf < 1) return 0;
  const double depth = (FX * X + FZ * Z + FY * Y) / 4096.0;
  if (depth <= 0) return 0;
  const double c = cos_q10 / 1024.0;
  const double radius = std::sqrt((1 - c * c) / (c * c)) * depth;
  const double vertical = std::fabs((FX * FY * X - hf * hf * Y + FY * FZ * Z) / (4096.0 * hf));
  if (vertical > radius) return 0;
  const double lateral = std::fabs((FZ * X - Z * FX) / hf);
  return lateral <= ((m320 + 160.0) / 160.0) * radius ? 1 : 0;
}

// Returns 0 to keep the object and 1 to reject it. The title's own keep stands; its rejection is
// retried against the widened cone, then the hysteresis band, then the queue guard.
uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t vanilla, uint32_t object, int32_t x, int32_t z, int32_t y) {
  ConeSite* s = find_site(pc, 0);
  if (!s) return vanilla;
  count(s, kCalls);
  const int32_t m = ws_margin_to_320(psx_ws_x_margin());
  if (m < 1) {
    count(s, kIdentity);
    // Forgets the verdicts once when the margin disappears, so hysteresis cannot revive them when
    // it returns.
    if (s_latched) {
      std::memset(s_state, 0, sizeof s_state);
      s_latched = 0;
    }
    return vanilla;
  }
  s_latched = 1;
  for (int q = 0; q < 3; q++) {
    if (!s_cfg.queue_count_addrs[q]) continue;
    const uint16_t n = uint16_t(psx_read_half(s_cfg.queue_count_addrs[q]));
    if (n > s_queue_high[q]) s_queue_high[q] = n;
  }
  StateEntry* e = state_entry(s->cfg.address, object);
  if (vanilla == 0) {
    e->visible = 1;
    count(s, kVanillaKeep);
    return 0;
  }
  const int32_t g = ws_margin_to_320(g_ws.cull_guard_pixels);
  // The margin without its guard pixels: m = 61 and g = 8 leave 53. Objects inside this cone
  // return before the queue guard; those in the guard or hysteresis band must still pass it.
  const int32_t bare = g < m ? m - g : 0;
  const int32_t fx = int16_t(psx_read_half(s_cfg.forward_addr + s_cfg.forward_offsets[0]));
  const int32_t fz = int16_t(psx_read_half(s_cfg.forward_addr + s_cfg.forward_offsets[1]));
  const int32_t fy = int16_t(psx_read_half(s_cfg.forward_addr + s_cfg.forward_offsets[2]));
  const int32_t cosine = site_cosine(*s);
  Counter keep_as = kGuardKeep;
  if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, cosine, bare)) {
    e->visible = 1;
    count(s, kVisibleKeep);
    return 0;
  }
  if (!psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, cosine, m)) {
    const int32_t hyst = ws_margin_to_320(int32_t(s_cfg.hysteresis_pixels));
    if (!e->visible || !psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, cosine, m + hyst)) {
      count(s, kOutside);
      e->visible = 0;
      return 1;
    }
    keep_as = kHysteresisKeep;
  }
  if (s->cfg.queue_guard) {
    bool reject = object == 0;
    if (!reject) {
      const uint32_t type = psx_read_byte(object + s_cfg.object_type_offset);
      // Types above 31 have no bit in the 32-bit masks and pass the guard. For the others, the
      // first queue whose mask holds the type decides.
      if (type <= 31) {
        for (int q = 0; q < 3; q++) {
          if (!(s_cfg.queue_type_masks[q] & (1u << type))) continue;
          const uint32_t cap = s_cfg.queue_capacities[q];
          if (cap && s_cfg.queue_count_addrs[q]) {
            const uint32_t n = psx_read_half(s_cfg.queue_count_addrs[q]) & 0xFFFF;
            // Testing the reserve first keeps the unsigned subtraction from wrapping. A capacity
            // of 64 with a reserve of 8 rejects from 56 entries on.
            reject = s_cfg.queue_reserve >= cap || n >= cap - s_cfg.queue_reserve;
          }
          break;
        }
      }
    }
    if (reject) {
      count(s, kQueueReject);
      e->visible = 0;
      return 1;
    }
  }
  e->visible = 1;
  count(s, keep_as);
  return 0;
}

// Returns whether the site is registered; a null out makes it a pure query. Coordinates are the
// low halves of their registers, sign-extended.
int psx_ws_aspect_cone_site(const CPUState* cpu, uint32_t pc, uint32_t instruction, uint32_t vanilla, uint32_t* out) {
  const ConeSite* s = find_site(pc, instruction);
  if (!s) return 0;
  if (!out) return 1;
  if (!cpu) {
    *out = vanilla;
    return 1;
  }
  const uint32_t* r = cpu->r;
  *out = psx_ws_aspect_cone_result(pc, vanilla, r[s->cfg.object_reg & 31], int16_t(r[s->cfg.x_reg & 31]),
                                   int16_t(r[s->cfg.z_reg & 31]), int16_t(r[s->cfg.y_reg & 31]));
  return 1;
}

void gpu_ws_set_aspect_cone(const WsAspectConeConfig* cfg, const WsAspectConeSite* sites, int count) {
  if (cfg)
    s_cfg = *cfg;
  else
    s_cfg = WsAspectConeConfig{0, {0, 2, 4}, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  if (!sites || count < 0) count = 0;
  if (count > kConeSites) count = kConeSites;
  s_site_n = 0;
  for (int i = 0; i < count; i++) {
    s_sites[i] = ConeSite{sites[i], {}};
    s_sites[i].cfg.address &= kPhys;
  }
  s_site_n = count;
  // Old verdicts and counts belong to the previous table, so they are dropped before the bitmap is
  // rebuilt from the new one.
  std::memset(s_state, 0, sizeof s_state);
  std::memset(s_counters, 0, sizeof s_counters);
  std::memset(s_queue_high, 0, sizeof s_queue_high);
  s_latched = 0;
  ws_sites_changed();
}

int ws_aspect_cone_mark_sites() {
  for (int i = 0; i < s_site_n; i++) ws_site_bitmap_mark(s_sites[i].cfg.address);
  return s_site_n;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t address, WsAspectConeSiteDebug* out) {
  const ConeSite* s = find_site(address, 0);
  if (!s) return 0;
  if (out) {
    out->address = s->cfg.address | 0x80000000u;
    std::memcpy(out->counters, s->counters, sizeof out->counters);
  }
  return 1;
}

void ws_aspect_cone_debug(uint64_t counters[8], uint16_t high[3]) {
  std::memcpy(counters, s_counters, sizeof s_counters);
  std::memcpy(high, s_queue_high, sizeof s_queue_high);
}
