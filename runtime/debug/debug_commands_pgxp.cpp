// Debug commands of the PGXP precision shadow: its switches ("pgxp"), the
// geometry-correction and shadow statistics ("geom_correction"), the shadow
// records themselves ("pgxp_shadow") and its three rings (stores, triangles,
// word misses). They read the getters of runtime/gte/pgxp.h and the GTE's
// geometry-correction table; served on the emulation thread between frames.
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"

namespace {

// A 0/1 switch field: -1 (or absent) leaves it unchanged.
int switch_field(const char* req, const char* key) {
  // The default of -1 makes an absent field look like a negative one. Other values collapse to a
  // switch: 0 stays 0, 5 becomes 1, -3 becomes -1.
  const int v = json_get_int(req, key, -1);
  return v < 0 ? -1 : v != 0;
}

// A hexadecimal text field ("0x..." or bare digits), or def when absent.
uint32_t hex_field(const char* req, const char* key, uint32_t def) {
  uint32_t v;
  // def also stands in when debug_read_addr refuses the text, so a caller that must know whether
  // the field was sent has to ask debug_has_field.
  return debug_read_addr(req, key, &v) ? v : def;
}

// The tolerance field: absent (*has false), or a decimal a float holds;
// false for anything else (text, "nan", "inf", out of range).
bool tolerance_field(const char* req, bool* has, float* out) {
  // The result has three cases: positive for a usable number, zero for an absent field, negative
  // for one that cannot be used. has is true in the negative case as well, so callers must check
  // the return value before trusting out.
  const int r = debug_field_float(req, "tolerance", out);
  *has = r != 0;
  return r >= 0;
}

// Changes the switches named in the request, then reads the values back through the getters for
// the reply. A request without fields therefore changes nothing and serves as a query.
void cmd_pgxp(int id, const char* req) {
  // Checked first, so a refused request changes no switch.
  bool has_tolerance = false;
  float tolerance = 0;
  if (!tolerance_field(req, &has_tolerance, &tolerance))
    return debug_reply_error(id, "tolerance must be a decimal number");
  const int geometry = switch_field(req, "geometry");
  const int texture = switch_field(req, "texture");
  // Geometry is set first and texture straight after it. Without a texture field the texture
  // switch is set to its own value as read after the geometry change, so {"geometry":1} also calls
  // the texture setter.
  if (geometry >= 0) {
    gte_geometry_correction_set(geometry);
    gpu_texture_correction_set(texture >= 0 ? texture : gpu_texture_correction_enabled());
  } else if (texture >= 0) {
    // Reached when texture is named without geometry, and leaves the geometry switch alone.
    gpu_texture_correction_set(texture);
  }
  const int cpu = switch_field(req, "cpu_mode");
  // The switches from here on are independent. An absent field gives -1 and its setter is not
  // called.
  if (cpu >= 0) pgxp_set_cpu_mode(cpu);
  const int fallback = switch_field(req, "position_fallback");
  if (fallback >= 0) pgxp_set_position_fallback(fallback);
  const int preserve = switch_field(req, "preserve_projection");
  if (preserve >= 0) pgxp_set_preserve_projection(preserve);
  const int culling = switch_field(req, "culling");
  if (culling >= 0) pgxp_set_culling(culling);
  if (has_tolerance) pgxp_set_tolerance(tolerance);
  // The depth-buffer counters belong to a renderer with a depth buffer; none
  // draws one in this build.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
      "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%d,\"active\":%d,\"depth_buffer\":0,\"depth_tris\":0,"
      "\"depth_clears\":0,\"seam_tris\":0,\"depth_clear_reasons\":{\"config\":0,\"area\":0,\"fill\":0,"
      "\"threshold\":0,\"present\":0}}",
      id, pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
      pgxp_preserve_projection(), pgxp_culling(), pgxp_test_suppress_depth(), pgxp_active());
}

// Joins two sets of counters in one reply: the GTE's correction table at the top level and the
// shadow's own statistics inside "pgxp". The name "lookups" appears in both with different
// meanings, so the nesting matters to a reader of the reply.
void cmd_geom_correction(int id, const char*) {
  uint32_t lookups = 0, hits = 0, unrec = 0, ambig = 0;
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  PgxpStats s{};
  pgxp_get_stats(&s);
  std::string out;
  if (!debug_reserve(out, 4096)) return debug_reply_oom(id);
  // Texture-correction attempts are counted by a renderer that draws
  // perspective-correct triangles; the software renderer does not.
  debug_appendf(out,
                "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,"
                "\"geometry_vertex_hits\":%u,\"perspective_triangles\":0,\"texcorr\":{\"attempts\":0,\"armed\":0,"
                "\"no_correction\":0,\"no_source\":0,\"no_depth\":0},\"lookups\":%u,\"miss_unrecorded\":%u,"
                "\"miss_ambiguous\":%u,",
                id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits, lookups, unrec, ambig);
  // Opens the "pgxp" object and leaves it open. The next three pieces add fields to it, so they
  // must stay in this order and follow directly.
  debug_appendf(out,
                "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
                "\"preserve_projection\":%d,\"culling\":%d,",
                pgxp_enabled(), pgxp_cpu_mode(), double(pgxp_tolerance()), pgxp_position_fallback(),
                pgxp_preserve_projection(), pgxp_culling());
  // uint64_t may be unsigned long on some platforms, while %llu needs unsigned long long. The cast
  // makes each argument match its format.
  auto u = [](uint64_t v) { return (unsigned long long)v; };
  debug_appendf(out,
                "\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,\"value_mismatch\":%llu,"
                "\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"depth_only\":%llu,\"w_valid\":%llu,",
                u(s.lookups), u(s.dataflow_hit), u(s.fallback_hit), u(s.native), u(s.value_mismatch),
                u(s.trunc_reject), u(s.tolerance_reject), u(s.depth_only), u(s.w_valid));
  debug_appendf(out,
                "\"produced\":%llu,\"swc2_stores\":%llu,\"ppp_produced\":%llu,\"ppp_window_fallback\":%llu,"
                "\"tri_precise\":%llu,\"tri_mixed\":%llu,\"tri_native\":%llu,\"rect_bypass\":%llu,"
                "\"rect_partial\":%llu,",
                u(s.produced), u(s.swc2_stores), u(s.ppp_produced), u(s.ppp_window_fallback), u(s.tri_precise),
                u(s.tri_mixed), u(s.tri_native), u(s.rect_bypass), u(s.rect_partial));
  // The three closing braces end "word", "pgxp" and the whole reply, so this piece has to come
  // last.
  debug_appendf(out,
                "\"nclip_precise\":%llu,\"nclip_disagree\":%llu,\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,"
                "\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,\"partial\":%llu,\"no_z\":%llu}}}",
                u(s.nclip_precise), u(s.nclip_disagree), u(s.nclip_corrected), u(s.word.lookups), u(s.word.hit),
                u(s.word.untracked), u(s.word.mismatch), u(s.word.partial), u(s.word.no_z));
  debug_server_send_line(out.c_str());
}

void cmd_pgxp_shadow(int id, const char* req) {
  char space_text[16] = "";
  json_get_str(req, "space", space_text, sizeof space_text);
  // 0 is memory, 1 the gpr space and 2 the gte space. An absent or unknown space falls back to
  // memory.
  const int space = !std::strcmp(space_text, "gpr") ? 1 : !std::strcmp(space_text, "gte") ? 2 : 0;
  // Memory takes a hexadecimal "addr", while the register spaces take an integer "index".
  const uint32_t base = space == 0 ? hex_field(req, "addr", 0) : uint32_t(json_get_int(req, "index", 0));
  int count = json_get_int(req, "count", 1);
  if (count < 0) count = 0;
  std::string out;
  if (!debug_reserve(out, 32 * 1024)) return debug_reply_oom(id);
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
  int listed = 0;
  // Stops listing at 28 KiB of the reserved 32 KiB, which leaves room for the last entry and the
  // closing text. A long request can therefore return fewer slots than its count.
  for (int i = 0; i < count && out.size() < 28 * 1024; i++) {
    // Memory advances by a word and registers by one: at i = 2, base 0x80010000 gives 0x80010008
    // and register 5 gives 7.
    const uint32_t key = space == 0 ? base + 4u * uint32_t(i) : base + uint32_t(i);
    int live = 0;
    uint32_t value = 0, flags = 0, z = 0;
    int32_t x = 0, y = 0;
    if (!pgxp_debug_shadow(space, key, &live, &value, &flags, &x, &y, &z)) {
      if (space != 0) break;  // past the last register
      continue;               // an address without a shadow word
    }
    // The comma depends on the entries printed so far, not on i, because memory addresses without
    // a shadow word are skipped and the first printed entry may come late.
    debug_appendf(out, "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
                  listed++ ? "," : "", key, live, value, flags, x, y, z);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_pgxp_store_ring(int id, const char* req) {
  const PgxpStoreRecord* ring = nullptr;
  uint32_t size = 0;
  // total counts the records made so far, not those still held. Record seq lives in slot seq %
  // size.
  const uint64_t total = pgxp_store_ring(&ring, &size);
  // Ends here without a ring, since the loop below indexes it and takes a remainder by size.
  if (!ring || !size) return debug_reply_error(id, "pgxp store ring not allocated (engine never armed)");
  // Both ends are inclusive and the defaults cover the whole 32-bit address space.
  const uint32_t lo = hex_field(req, "addr_lo", 0), hi = hex_field(req, "addr_hi", 0xFFFFFFFFu);
  // Presence is tracked apart from the value, so that a filter on pc 0 differs from no filter at
  // all.
  const bool by_pc = debug_has_field(req, "pc");
  const uint32_t pc = hex_field(req, "pc", 0);
  const int frame = json_get_int(req, "frame", -1);
  int count = json_get_int(req, "count", 1024);
  if (count < 0) count = 0;
  std::string out;
  // Reserves 200 characters per record for up to 4096 records, 819456 with the extra 256. This
  // sizes the first allocation and does not limit the count.
  if (!debug_reserve(out, size_t(count < 4096 ? count : 4096) * 200 + 256)) return debug_reply_oom(id);
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stores\":[", id, (unsigned long long)total);
  // Newest first, as far back as the ring still holds.
  int n = 0;
  const uint64_t oldest = debug_ring_oldest(total, size);
  for (uint64_t seq = total; seq > oldest && n < count;) {
    // seq starts one past the newest record and is lowered before use, so a record skipped by the
    // filter still advances the loop. With total 10, size 4 and oldest 6, slots 1, 0, 3 and 2 are
    // read for records 9 down to 6.
    const PgxpStoreRecord& r = ring[--seq % size];
    // Skipped records do not add to n, so count limits the matches and not the records examined.
    if (r.addr < lo || r.addr > hi || (by_pc && r.pc != pc) || (frame >= 0 && r.frame != uint32_t(frame))) continue;
    debug_appendf(out,
                  "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":%u,\"reg\":%u,"
                  "\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                  n++ ? "," : "", (unsigned long long)r.seq, r.frame, r.pc, r.addr, r.value, r.opcode, r.reg,
                  r.src_live, r.src_flags, r.dst_flags, r.dst_x, r.dst_y);
  }
  // The count follows the array because it is known once the filters have run.
  debug_appendf(out, "],\"count\":%d}", n);
  debug_server_send_line(out.c_str());
}

void cmd_pgxp_tri_ring(int id, const char* req) {
  const PgxpTriangleRecord* ring = nullptr;
  uint32_t size = 0;
  // With no triangle recorded total is 0, the loop makes no pass and the reply is an empty list.
  const uint64_t total = pgxp_tri_ring(&ring, &size);
  const int frame = json_get_int(req, "frame", -1), pass = json_get_int(req, "pass", -1);
  // The default box runs from -2048 to 2047 on both axes, the signed 12-bit range, with its edges
  // included.
  const int x0 = json_get_int(req, "x0", -2048), y0 = json_get_int(req, "y0", -2048);
  const int x1 = json_get_int(req, "x1", 2047), y1 = json_get_int(req, "y1", 2047);
  int count = json_get_int(req, "count", 4096);
  if (count < 0) count = 0;
  std::string out;
  if (!debug_reserve(out, size_t(count < 4096 ? count : 4096) * 220 + 256)) return debug_reply_oom(id);
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tris\":[", id, (unsigned long long)total);
  int n = 0;
  const uint64_t oldest = debug_ring_oldest(total, size);
  for (uint64_t seq = total; seq > oldest && n < count;) {
    const PgxpTriangleRecord& t = ring[--seq % size];
    if ((frame >= 0 && t.frame != uint32_t(frame)) || (pass >= 0 && t.pass != pass)) continue;
    bool inside = true;
    for (int v = 0; v < 3 && inside; v++) {
      // Coordinates carry 16 fraction bits, and the shift rounds down to a whole pixel: 0x18000
      // (1.5) becomes 1 and -0x8000 (-0.5) becomes -1.
      const int vx = t.x[v] >> 16, vy = t.y[v] >> 16;
      // A triangle is listed when its three vertices all lie in the box. One that merely overlaps
      // the box is left out, and the loop stops at the first vertex outside.
      inside = vx >= x0 && vx <= x1 && vy >= y0 && vy <= y1;
    }
    if (!inside) continue;
    // Starts the entry and leaves its "v" array open for the three vertices. These print the raw
    // fixed-point values, not the shifted ones used for the box test.
    debug_appendf(out, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":%u,\"pass\":%u,\"v\":[", n++ ? "," : "",
                  (unsigned long long)t.seq, t.frame, t.addr, t.op, t.pass);
    for (int v = 0; v < 3; v++)
      debug_appendf(out, "%s{\"x16\":%d,\"y16\":%d,\"z\":%u,\"kind\":%u}", v ? "," : "", t.x[v], t.y[v], t.z[v],
                    t.kind[v]);
    out += "]}";
  }
  debug_appendf(out, "],\"count\":%d}", n);
  debug_server_send_line(out.c_str());
}

void cmd_pgxp_miss_ring(int id, const char* req) {
  // Indexed by the record's reason code. Code 0 and codes past the table both print as "?", so a
  // new reason needs a name here and a higher bound in the check below.
  static const char* const kReasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
  const PgxpWordMissRecord* ring = nullptr;
  uint32_t size = 0;
  const uint64_t total = pgxp_word_miss_ring(&ring, &size);
  int count = json_get_int(req, "count", 256);
  if (count < 0) count = 0;
  // Limits count to the ring's size, which also bounds the memory reserved for the reply.
  if (uint32_t(count) > size) count = int(size);
  std::string out;
  if (!debug_reserve(out, size_t(count) * 140 + 256)) return debug_reply_oom(id);
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  // Lists oldest first, unlike the store and triangle rings. With total 1000 and first at 744, the
  // loop prints records 744 to 999.
  const uint64_t first = debug_ring_first(total, size, uint32_t(count));
  for (uint64_t seq = first; seq < total; seq++) {
    const PgxpWordMissRecord& r = ring[seq % size];
    // This loop has no filter, so comparing seq with first is enough to place the commas.
    debug_appendf(out,
                  "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                  "\"live\":%u,\"reason\":\"%s\"}",
                  seq != first ? "," : "", (unsigned long long)r.seq, r.addr, r.packet_word, r.shadow_value, r.flags,
                  r.live, r.reason < 5 ? kReasons[r.reason] : "?");
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

}  // namespace

// The null pair ends the table, so a new command must be added above it.
const DebugCommand g_debug_pgxp_commands[] = {
    {"pgxp", cmd_pgxp},
    {"geom_correction", cmd_geom_correction},
    {"pgxp_shadow", cmd_pgxp_shadow},
    {"pgxp_store_ring", cmd_pgxp_store_ring},
    {"pgxp_tri_ring", cmd_pgxp_tri_ring},
    {"pgxp_miss_ring", cmd_pgxp_miss_ring},
    {nullptr, nullptr},
};
