// Watches of guest code and their commands: the call focus ring (calls into
// the function-entry trace's armed targets with registers, stack words and
// the fields of the object in a0), the pc probe and the cycle watch (fed by
// the dispatch watch in debug_hooks.cpp), the call-return watch (calls into
// an address window and their returns, seen by the interpreter's call and
// return hooks) and the probe ring behind debug_server_log_probe.
//
// Emulation thread only. The recorders run only while something is armed:
// call focus with the function-entry trace's targets, the call-return watch
// while its window is set (the interpreter's hooks run while the server
// listens).
#include "runtime/core/dispatch.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/sio/sio.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Dropping the top three address bits makes 0x00010000, 0x80010000 and 0xA0010000 name the same
// physical byte, so a guest pointer can be used whichever segment it was built in.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// ---- guest memory peeks (RAM only; 0 elsewhere) ----

const uint8_t* ram_ptr(uint32_t addr, uint32_t len) {
  const uint32_t p = addr & kPhys;
  const uint32_t size = memory_get_ram_size();
  uint8_t* ram = memory_get_ram_ptr();
  // RAM repeats through the first 8 MiB of physical space and the mask below folds the repeats
  // together. With 2 MiB of RAM, 0x80200010 gives p = 0x00200010 and off = 0x10. The mask only
  // works for a power-of-two size; scratchpad and I/O addresses lie above the limit and give null.
  if (!ram || p >= 0x00800000u) return nullptr;
  const uint32_t off = p & (size - 1);
  // A read that would cross the end of RAM is refused, not wrapped or cut short. With 2 MiB, four
  // bytes at off 0x1FFFFE would end at 0x200002, past 0x200000, so the caller gets null.
  return off + len <= size ? ram + off : nullptr;
}
// The copy through memcpy lets the address be odd, which matters because callers pass whatever a
// register happens to hold. An unreadable address and a stored zero both come back as 0.
uint32_t peek32(uint32_t a) {
  const uint8_t* p = ram_ptr(a, 4);
  uint32_t v = 0;
  if (p) std::memcpy(&v, p, 4);
  return v;
}
uint32_t peek16(uint32_t a) {
  const uint8_t* p = ram_ptr(a, 2);
  uint16_t v = 0;
  if (p) std::memcpy(&v, p, 2);
  return v;
}
uint32_t peek8(uint32_t a) {
  const uint8_t* p = ram_ptr(a, 1);
  return p ? *p : 0;
}

// ---- call focus ----

struct CallFocusRecord {
  // The value of the ring's running total when the record was made. The record lies in slot seq %
  // capacity, which is how the dump finds it again.
  uint64_t seq;
  uint32_t func, ra, pc, frame, sp, v0, v1, a[4], t0, t1, s[4];
  // Words at these hex offsets from sp at the call. Under the usual MIPS o32 convention the first
  // 16 bytes are home space for a0 to a3, so stk10, stk14 and stk18 are where a fifth, sixth and
  // seventh argument would be.
  uint32_t stk10, stk14, stk18, stk20, stk40;
  uint32_t obj, obj10, obj14, obj18, obj30, obj3c, obj40;
  uint16_t obj34, obj36;
  uint8_t obj30_0, obj30_1, obj38;
  uint8_t small[14];  // obj44 obj45 obj46 obj49 obj4a obj50 obje0 obje3 obje4 obje5 obje6 obje8 obje9 objea
};
// Entry i is the offset from a0 of the byte kept in small[i], and the dump prints it under
// kSmallNames[i]. The three lists must keep the same order and length, or bytes appear under the
// wrong names.
constexpr uint32_t kSmallOffsets[14] = {0x44, 0x45, 0x46, 0x49, 0x4A, 0x50, 0xE0,
                                        0xE3, 0xE4, 0xE5, 0xE6, 0xE8, 0xE9, 0xEA};
// Records are written at a fixed stride of kCallFocusRecordBytes, so a struct larger than the
// stride would overwrite the start of the next slot. A new field has to fit, or the constant has
// to grow with it.
static_assert(sizeof(CallFocusRecord) <= kCallFocusRecordBytes, "the call focus ring's record size");

// ---- probe ring ----

struct ProbeRecord {
  uint64_t seq;
  uint32_t pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame, in_exc;
};
constexpr uint32_t kProbeRing = 4096;
ProbeRecord s_probe[kProbeRing];
// Counts probes since the last clear and is not reduced when the ring wraps. The next slot is this
// value modulo 4096, so probe 4096 replaces probe 0.
uint64_t s_probe_total = 0;

// ---- call-return watch ----

struct CallretRecord {
  uint64_t cyc;
  uint32_t f, pc, tgt;
  // Holds only a pointer, so it must be given text that outlives the ring, such as a string
  // literal.
  const char* path;
  // The _b values are taken at the call and the _a values at the return. The MIPS convention has a
  // callee preserve sp, s0 and s3, so a difference between the two sides shows a register that did
  // not survive the call.
  uint32_t sp_b, ra_b, s0_b, s3_b;
  uint32_t pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;
  // These three, and dstatic, dblocks and dexc below, are how far a running counter moved between
  // call and return. They stay 0 in an open entry and are filled in when the return is matched.
  uint64_t bail, rfe, esc;
  uint32_t in_exc;
  uint64_t dstatic, dblocks, dexc;
  uint32_t last_func;
};
// A call into the window waiting for its return.
struct CallretOpen {
  uint32_t ra, sp;
  CallretRecord r;
  // Counter values at the call, kept apart from the record because only their difference from the
  // values at the return is reported.
  uint64_t bail0, rfe0, esc0, static0, blocks0, exc0;
};
constexpr int kCallretRing = 64;
constexpr int kCallretOpenMax = 32;
uint32_t s_callret_lo = 0, s_callret_hi = 0;
CallretRecord s_callret[kCallretRing];
uint64_t s_callret_total = 0;
// Used as a stack with the innermost call last. Finished calls move to s_callret; entries here are
// not shown by the dump.
CallretOpen s_callret_open[kCallretOpenMax];
int s_callret_open_n = 0;

uint64_t static_dispatches() {
  uint32_t n = 0;
  psx_get_freeze_diag(nullptr, &n, nullptr, nullptr, nullptr, nullptr);
  return n;
}

}  // namespace

// Takes a snapshot of the registers, then follows sp and a0 into guest RAM, and appends the result
// to the ring. Nothing is recorded while the ring has no buffer.
void call_focus_record(const CPUState* ctx, uint32_t target) {
  TraceRing& ring = s_trace_rings[kRingCallFocus];
  if (!ring.buf || !ctx) return;
  const uint32_t* r = ctx->r;
  CallFocusRecord e{};
  e.seq = ring.total;
  e.func = target;
  e.ra = r[31];
  e.pc = ctx->pc;
  e.frame = uint32_t(s_frame_count);
  e.sp = r[29];
  e.v0 = r[2];
  e.v1 = r[3];
  for (int i = 0; i < 4; ++i) e.a[i] = r[4 + i];
  e.t0 = r[8];
  e.t1 = r[9];
  for (int i = 0; i < 4; ++i) e.s[i] = r[16 + i];
  e.stk10 = peek32(e.sp + 0x10);
  e.stk14 = peek32(e.sp + 0x14);
  e.stk18 = peek32(e.sp + 0x18);
  e.stk20 = peek32(e.sp + 0x20);
  e.stk40 = peek32(e.sp + 0x40);
  // a0 is treated as an object pointer without any test that it is one. Outside RAM the obj fields
  // read 0, but a0 = 0 is itself a RAM address, so a null object shows the contents of low memory
  // from 0x10 on.
  const uint32_t o = r[4];
  e.obj = o;
  e.obj10 = peek32(o + 0x10);
  e.obj14 = peek32(o + 0x14);
  e.obj18 = peek32(o + 0x18);
  e.obj30 = peek32(o + 0x30);
  e.obj30_0 = uint8_t(peek8(o + 0x30));
  e.obj30_1 = uint8_t(peek8(o + 0x31));
  e.obj34 = uint16_t(peek16(o + 0x34));
  e.obj36 = uint16_t(peek16(o + 0x36));
  e.obj38 = uint8_t(peek8(o + 0x38));
  e.obj3c = peek32(o + 0x3C);
  e.obj40 = peek32(o + 0x40);
  for (int i = 0; i < 14; ++i) e.small[i] = uint8_t(peek8(o + kSmallOffsets[i]));
  // The slot comes from the total before it is raised, matching e.seq. With a capacity of 1000,
  // record 1004 goes into slot 4 and replaces record 4.
  std::memcpy(static_cast<uint8_t*>(ring.buf) + (ring.total % ring.capacity) * kCallFocusRecordBytes, &e, sizeof e);
  ++ring.total;
}

// The first argument is ignored and the second is stored as the record's pc. The remaining fields
// come from the CPU state and debug globals at the moment of the call.
void debug_server_log_probe(uint32_t, uint32_t value) {
  const CPUState* c = debug_cpu_ptr;
  // Without a CPU the probe is still logged, with its register and cop0 fields as 0, so the
  // sequence has no gap.
  const uint32_t* r = c ? c->r : nullptr;
  ProbeRecord& e = s_probe[s_probe_total % kProbeRing];
  // The values are matched to ProbeRecord's fields by position. A field added or moved there needs
  // the same change here, or later values shift into the wrong fields without a compile error.
  e = ProbeRecord{s_probe_total, value, g_debug_current_func_addr, g_debug_last_store_pc, uint32_t(sio_get_seq()),
                  r ? r[31] : 0, r ? r[29] : 0, r ? r[2] : 0, r ? r[3] : 0, r ? r[4] : 0, r ? r[5] : 0,
                  r ? r[6] : 0, r ? r[7] : 0, c ? c->cop0[kCop0Sr] : 0, c ? c->cop0[kCop0Epc] : 0, psx_irq_stat(),
                  psx_irq_mask(), uint32_t(s_frame_count), psx_get_in_exception() ? 1u : 0u};
  ++s_probe_total;
}

// Opens an entry for a call whose target lies in the window, lo included and hi excluded. The
// entry waits on the open stack until callret_note_return sees control come back to ra with the
// same sp.
void callret_note_call(const CPUState* ctx, uint32_t target, uint32_t ra) {
  if (!g_callret_armed || !ctx || target < s_callret_lo || target >= s_callret_hi) return;
  // With 32 calls already open a further one is not recorded at all. Older entries are kept, since
  // their returns can still be matched.
  if (s_callret_open_n >= kCallretOpenMax) return;
  CallretOpen& o = s_callret_open[s_callret_open_n++];
  const uint32_t* r = ctx->r;
  o.ra = ra;
  o.sp = r[29];
  o.r = CallretRecord{};
  o.r.cyc = psx_get_cycle_count();
  o.r.f = uint32_t(s_frame_count);
  // A MIPS call links to the instruction after its delay slot, so the call itself is 8 bytes
  // before ra: a return to 0x80010008 means a call at 0x80010000.
  o.r.pc = ra - 8;
  o.r.tgt = target;
  o.r.path = "interp";
  o.r.sp_b = r[29];
  o.r.ra_b = r[31];
  o.r.s0_b = r[16];
  o.r.s3_b = r[19];
  o.bail0 = g_psx_bail_flattened;
  o.rfe0 = g_async_rfe_fire_count;
  o.esc0 = g_sched_escape_seq;
  o.static0 = static_dispatches();
  o.blocks0 = g_dirty_ram_blocks_run;
  o.exc0 = g_dirty_exceptions_entered;
}

// Tests each guest return against the open calls and, on a match, completes the record and moves
// it to the ring. It does not look at the armed flag: disarming empties the open stack, which
// makes the first test end it.
void callret_note_return(const CPUState* ctx, uint32_t target) {
  if (!s_callret_open_n || !ctx) return;
  const uint32_t* r = ctx->r;
  // The search starts at the innermost call, so the latest matching entry wins when an abandoned
  // older one has the same ra and sp.
  for (int i = s_callret_open_n - 1; i >= 0; --i) {
    CallretOpen& o = s_callret_open[i];
    // The return address alone is not enough. A function that calls itself from one place gives
    // the same ra at each level, and the different sp of each stack frame tells the levels apart.
    if (o.ra != target || o.sp != r[29]) continue;
    CallretRecord rec = o.r;
    rec.pc_a = target;
    rec.ra_a = r[31];
    rec.sp_a = r[29];
    rec.s0_a = r[16];
    rec.s3_a = r[19];
    rec.v0_a = r[2];
    rec.bail = g_psx_bail_flattened - o.bail0;
    rec.rfe = g_async_rfe_fire_count - o.rfe0;
    rec.esc = g_sched_escape_seq - o.esc0;
    rec.in_exc = psx_get_in_exception() ? 1 : 0;
    rec.dstatic = static_dispatches() - o.static0;
    rec.dblocks = g_dirty_ram_blocks_run - o.blocks0;
    rec.dexc = g_dirty_exceptions_entered - o.exc0;
    rec.last_func = g_debug_current_func_addr;
    s_callret[s_callret_total++ % kCallretRing] = rec;
    // Calls opened above this one were left without their own return.
    s_callret_open_n = i;
    return;
  }
}

// ---- commands --------------------------------------------------------------------------------

namespace {

const uint32_t* builtin_set(int k, size_t* n);

// Replaces the probe's pc list with a built-in set (nd_intro 1 to 5), the caller's pcs, or both.
// Other nd_intro values add no set.
void cmd_pc_probe_arm(int id, const char* req) {
  const int nd = json_get_int(req, "nd_intro", 0);
  int n = json_get_int(req, "n", 32);
  n = std::clamp(n, 1, kPcProbeSampleCap);
  std::vector<uint32_t> pcs;
  // The last argument turns exceptions off, so malformed JSON yields a value that is not an
  // object. The list then stays empty and the request can still succeed through nd_intro.
  nlohmann::json j = nlohmann::json::parse(req, nullptr, false);
  if (j.is_object() && j.contains("pcs")) {
    auto add = [&](const nlohmann::json& v) {
      if (v.is_number_unsigned() || v.is_number_integer()) pcs.push_back(v.get<uint32_t>());
      else if (v.is_string()) {
        const std::string s = v.get<std::string>();
        char* end = nullptr;
        // Strings are read as hexadecimal with or without a 0x prefix, so "80010000" and
        // "0x80010000" are the same pc, while a JSON number is taken at its numeric value. Text
        // with no leading hex digits, or a value above 32 bits, is skipped without an error.
        unsigned long long x = std::strtoull(s.c_str(), &end, 16);
        if (end != s.c_str() && x <= 0xFFFFFFFFull) pcs.push_back(uint32_t(x));
      }
    };
    if (j["pcs"].is_array())
      for (const auto& v : j["pcs"]) add(v);
    else
      add(j["pcs"]);
  }
  // A full copy, because the list is emptied before it is known whether the request names a pc. If
  // none was added, the copy goes back and the earlier probe keeps its slots, samples and armed
  // state.
  PcProbe saved = s_pc_probe;
  s_pc_probe.n_pcs = 0;
  if (nd >= 1 && nd <= 5) {
    size_t count = 0;
    const uint32_t* set = builtin_set(nd, &count);
    for (size_t i = 0; i < count; ++i) pc_probe_add(set[i]);
  }
  for (uint32_t pc : pcs) pc_probe_add(pc);
  if (s_pc_probe.n_pcs == 0) {
    s_pc_probe = saved;
    debug_reply_error(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    return;
  }
  s_pc_probe.samples_n = 0;
  s_pc_probe.sample_max = n;
  s_pc_probe.armed = 1;
  // Called after armed is set, so that the refresh works from the new state; the clear commands
  // keep the same order.
  debug_dispatch_watch_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%d,\"nd_intro\":%d}", id,
                        s_pc_probe.n_pcs, s_pc_probe.sample_max, nd);
}

void cmd_pc_probe_dump(int id, const char*) {
  const PcProbe& p = s_pc_probe;
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%d,\"samples_n\":%d,\"slots\":[", id,
                p.armed, p.n_pcs, p.sample_max, p.samples_n);
  for (int i = 0; i < p.n_pcs; ++i) {
    const PcProbeSlot& s = p.slots[i];
    debug_appendf(out,
                  "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%llu,\"t0_nonzero\":%llu,\"last_t0\":\"0x%08X\","
                  "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":%u,\"last_depth\":%u,"
                  "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":%u,\"last_frame\":%u}",
                  i ? "," : "", s.pc, (unsigned long long)s.count, (unsigned long long)s.t0_zero,
                  (unsigned long long)s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0, s.last_mode, s.last_depth,
                  s.last_ot_base, s.last_ot_index, s.last_frame);
  }
  out += "],\"samples\":[";
  for (int i = 0; i < p.samples_n; ++i) {
    const PcProbeSample& s = p.samples[i];
    debug_appendf(out,
                  "%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\",\"mode\":%u,"
                  "\"depth\":%u,\"ot_base\":\"0x%08X\",\"ot_index\":%u}",
                  i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Zeroing the struct also disarms the probe and drops its pc list. Only the sample limit is
// carried over.
void cmd_pc_probe_clear(int id, const char*) {
  const int max = s_pc_probe.sample_max;
  std::memset(&s_pc_probe, 0, sizeof s_pc_probe);
  s_pc_probe.sample_max = max;
  debug_dispatch_watch_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cyc_head(std::string& out) {
  const CycWatch& w = s_cyc_watch;
  debug_appendf(out, "\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\",\"region\":%d",
                w.anchor, w.anchor_phys, w.end, w.end_phys, w.region);
}

// Arms the cycle watch at pc, which must be given and not 0. The end address is optional and is
// passed on as 0 when absent; n is held between 1 and kCycWatchMaxHits.
void cmd_cyc_watch(int id, const char* req) {
  uint32_t pc = 0, end = 0;
  if (!debug_read_addr(req, "pc", &pc) || !pc) {
    debug_reply_error(id, "cyc_watch requires pc");
    return;
  }
  debug_read_addr(req, "end", &end);
  int n = json_get_int(req, "n", 16);
  cyc_watch_arm(pc, end, uint32_t(std::clamp(n, 1, int(kCycWatchMaxHits))));
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,", id);
  cyc_head(out);
  debug_appendf(out, ",\"max_hits\":%u}", s_cyc_watch.max_hits);
  debug_server_send_line(out.c_str());
}

void cmd_cyc_watch_dump(int id, const char*) {
  const CycWatch& w = s_cyc_watch;
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,", id);
  cyc_head(out);
  debug_appendf(out, ",\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[", w.armed, w.max_hits, w.hits);
  for (uint32_t i = 0; i < w.hits; ++i)
    debug_appendf(out, "%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", i, w.entries[i].pc,
                  (unsigned long long)w.entries[i].cycles);
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Like the pc probe's clear, this disarms and forgets the addresses and hits but carries the hit
// limit over.
void cmd_cyc_watch_clear(int id, const char*) {
  const uint32_t n = s_cyc_watch.max_hits;
  std::memset(&s_cyc_watch, 0, sizeof s_cyc_watch);
  s_cyc_watch.max_hits = n;
  debug_dispatch_watch_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_call_focus_stats(int id, const char*) {
  const TraceRing& r = s_trace_rings[kRingCallFocus];
  const uint64_t cap = 1048576;
  // An empty ring reports 0 as its newest sequence number, the same as a ring holding just record
  // 0; total tells the two apart.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%llu,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                        id, (unsigned long long)r.total, (unsigned long long)cap,
                        (unsigned long long)(r.total > cap ? r.total - cap : 0),
                        (unsigned long long)(r.total ? r.total - 1 : 0));
}

// Sequence numbers start again at 0 afterwards, so a tool that remembers the last seq it read must
// start over too.
void cmd_call_focus_reset(int id, const char*) {
  TraceRing& r = s_trace_rings[kRingCallFocus];
  if (r.buf) std::memset(r.buf, 0, size_t(r.capacity) * kCallFocusRecordBytes);
  r.total = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_call_focus_dump(int id, const char* req) {
  const TraceRing& r = s_trace_rings[kRingCallFocus];
  if (!r.buf) {
    debug_reply_error(id, "call_focus not initialized");
    return;
  }
  // The oldest record not yet overwritten. With a capacity of 1000 and a total of 1005 this is 5,
  // because records 1000 to 1004 took slots 0 to 4.
  const uint64_t oldest = r.total > r.capacity ? r.total - r.capacity : 0;
  const uint64_t seq_lo = std::max(oldest, debug_field_u64(req, "seq_lo", oldest));
  // The range includes seq_lo and excludes seq_hi, and both are held to what the ring still has.
  // If seq_lo ends up at or above seq_hi, the reply has no entries.
  const uint64_t seq_hi = std::min(r.total, debug_field_u64(req, "seq_hi", r.total));
  uint32_t func = 0, func_lo = 0, func_hi = 0;
  const bool has_func = debug_read_addr(req, "func", &func);
  const bool has_lo = debug_read_addr(req, "func_lo", &func_lo);
  const bool has_hi = debug_read_addr(req, "func_hi", &func_hi);
  // -1 means no limit. Both frame bounds are inclusive, unlike func_hi, and the 64-bit type keeps
  // the comparison with the unsigned frame number correct.
  const int64_t frame_lo = json_get_int(req, "frame_lo", -1), frame_hi = json_get_int(req, "frame_hi", -1);
  const int count = std::max(0, json_get_int(req, "count", 128));
  const bool newest = json_get_int(req, "newest", 0) != 0;
  auto rec = [&](uint64_t s) {
    CallFocusRecord e;
    std::memcpy(&e, static_cast<const uint8_t*>(r.buf) + (s % r.capacity) * kCallFocusRecordBytes, sizeof e);
    return e;
  };
  // func matches exactly; func_lo and func_hi bound the rest (lo inclusive,
  // hi exclusive); all given filters must hold.
  auto match = [&](const CallFocusRecord& e) {
    if (has_func && e.func != func) return false;
    if (has_lo && e.func < func_lo) return false;
    if (has_hi && e.func >= func_hi) return false;
    if (frame_lo >= 0 && e.frame < frame_lo) return false;
    if (frame_hi >= 0 && e.frame > frame_hi) return false;
    return true;
  };
  // Matches are gathered as sequence numbers first and formatted in a second pass, so the reply's
  // memory can be reserved for the real number of entries.
  std::vector<uint64_t> seqs;
  if (newest) {
    // Walks down from the exclusive end and reads s - 1, so the unsigned counter never passes
    // below 0. With records 0 to 9 and count 3 it collects 9, 8, 7, and the reverse below puts
    // them back in rising order.
    for (uint64_t s = seq_hi; s > seq_lo && int(seqs.size()) < count; --s)
      if (match(rec(s - 1))) seqs.push_back(s - 1);
    std::reverse(seqs.begin(), seqs.end());
  } else {
    for (uint64_t s = seq_lo; s < seq_hi && int(seqs.size()) < count; ++s)
      if (match(rec(s))) seqs.push_back(s);
  }
  std::string out;
  if (!debug_reserve(out, 1024 + seqs.size() * 1400)) {
    debug_reply_oom(id);
    return;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                "\"entries\":[",
                id, (unsigned long long)r.total, (unsigned long long)(r.total - oldest), (unsigned long long)oldest,
                (unsigned long long)seq_lo, (unsigned long long)seq_hi);
  int emitted = 0;
  for (uint64_t s : seqs) {
    const CallFocusRecord e = rec(s);
    debug_appendf(out,
                  "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"sp\":\"0x%08X\","
                  "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                  "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                  "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\","
                  "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\","
                  "\"obj18\":\"0x%08X\",\"obj30\":\"0x%08X\",\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj36\":%u,"
                  "\"obj38\":%u,\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\"",
                  emitted ? "," : "", (unsigned long long)e.seq, e.func, e.ra, e.pc, e.frame, e.sp, e.v0, e.v1, e.a[0],
                  e.a[1], e.a[2], e.a[3], e.t0, e.t1, e.s[0], e.s[1], e.s[2], e.s[3], e.stk10, e.stk14, e.stk18,
                  e.stk20, e.stk40, e.obj, e.obj10, e.obj14, e.obj18, e.obj30, e.obj30_0, e.obj30_1, e.obj34, e.obj36,
                  e.obj38, e.obj3c, e.obj40);
    static const char* const kSmallNames[14] = {"obj44", "obj45", "obj46", "obj49", "obj4a", "obj50", "obje0",
                                                "obje3", "obje4", "obje5", "obje6", "obje8", "obje9", "objea"};
    for (int i = 0; i < 14; ++i) debug_appendf(out, ",\"%s\":%u", kSmallNames[i], e.small[i]);
    out += '}';
    ++emitted;
  }
  debug_appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

void callret_state(std::string& out) {
  debug_appendf(out, "\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"", g_callret_armed ? "true" : "false",
                s_callret_lo, s_callret_hi);
}

// Leaves s_callret and its total alone, so records made before disarming can still be dumped. Open
// calls are dropped and will not be completed.
void callret_disarm() {
  g_callret_armed = 0;
  s_callret_lo = s_callret_hi = 0;
  s_callret_open_n = 0;
}

// One command serves several requests: disarm stops the watch, lo with hi sets a new window, lo
// alone is refused unless it is 0, and anything else, including hi alone, dumps the ring.
void cmd_callret_watch(int id, const char* req) {
  std::string out;
  if (json_get_int(req, "disarm", 0)) {
    callret_disarm();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}", id);
    return;
  }
  uint32_t lo = 0, hi = 0;
  const bool has_lo = debug_read_addr(req, "lo", &lo), has_hi = debug_read_addr(req, "hi", &hi);
  if (has_lo && has_hi) {
    s_callret_lo = lo;
    s_callret_hi = hi;
    // A new window starts a new recording. Calls opened under the old window are dropped too, so
    // their returns cannot appear among the new records.
    s_callret_total = 0;
    s_callret_open_n = 0;
    // An empty window is stored and echoed but not armed. For example, lo and hi both 0x80010000
    // would hold no target, and the reply says so in its note.
    g_callret_armed = hi > lo ? 1 : 0;
    debug_appendf(out, "{\"id\":%d,\"ok\":true,", id);
    callret_state(out);
    if (hi <= lo) out += ",\"note\":\"empty window (hi <= lo) - NOT recording\"";
    out += '}';
    debug_server_send_line(out.c_str());
    return;
  }
  if (has_lo && lo != 0) {
    debug_appendf(out, "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",", id);
    callret_state(out);
    out += ",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}";
    debug_server_send_line(out.c_str());
    return;
  }
  if (has_lo) {
    callret_disarm();
    debug_appendf(out, "{\"id\":%d,\"ok\":true,", id);
    callret_state(out);
    out += ",\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}";
    debug_server_send_line(out.c_str());
    return;
  }
  if (!debug_reserve(out, 1024 + kCallretRing * 700)) {
    debug_reply_oom(id);
    return;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,", id);
  callret_state(out);
  debug_appendf(out, ",\"total\":%llu,\"entries\":[", (unsigned long long)s_callret_total);
  // Entries are printed oldest first. After 70 records this is 6, and the loop reads slots 6 to 63
  // and then 0 to 5.
  const uint64_t first = s_callret_total > kCallretRing ? s_callret_total - kCallretRing : 0;
  for (uint64_t s = first; s < s_callret_total; ++s) {
    const CallretRecord& e = s_callret[s % kCallretRing];
    debug_appendf(out,
                  "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":\"%s\",\"sp_b\":\"0x%08X\","
                  "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                  "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%llu,"
                  "\"rfe\":%llu,\"esc\":%llu,\"in_exc\":%u,\"dstatic\":%llu,\"dblocks\":%llu,\"dexc\":%llu,"
                  "\"last_func\":\"0x%08X\"}",
                  s != first ? "," : "", (unsigned long long)e.cyc, e.f, e.pc, e.tgt, e.path, e.sp_b, e.ra_b, e.s0_b,
                  e.s3_b, e.pc_a, e.ra_a, e.sp_a, e.s0_a, e.s3_a, e.v0_a, (unsigned long long)e.bail,
                  (unsigned long long)e.rfe, (unsigned long long)e.esc, e.in_exc, (unsigned long long)e.dstatic,
                  (unsigned long long)e.dblocks, (unsigned long long)e.dexc, e.last_func);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_probe_trace(int id, const char* req) {
  // The clamp also bounds the reservation below: at the full 4096 entries it asks for 1024 + 4096
  // * 600 = 2458624 bytes.
  const int count = std::clamp(json_get_int(req, "count", 256), 0, int(kProbeRing));
  const uint64_t first = debug_ring_first(s_probe_total, kProbeRing, uint32_t(count));
  std::string out;
  if (!debug_reserve(out, 1024 + size_t(count) * 600)) {
    debug_reply_oom(id);
    return;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                (unsigned long long)s_probe_total,
                (unsigned long long)std::min<uint64_t>(s_probe_total, kProbeRing));
  for (uint64_t s = first; s < s_probe_total; ++s) {
    const ProbeRecord& e = s_probe[s % kProbeRing];
    debug_appendf(out,
                  "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
                  "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                  "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                  s != first ? "," : "", (unsigned long long)e.seq, e.pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp,
                  e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exc);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_probe_clear(int id, const char*) {
  s_probe_total = 0;
  std::memset(s_probe, 0, sizeof s_probe);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

const uint32_t* builtin_set(int k, size_t* n) { return pc_probe_builtin_set(k, n); }

}  // namespace

// Maps each command name to its handler, which gets the request id and the request text. The null
// pair marks the end, so new commands go above it.
const DebugCommand g_debug_code_watch_commands[] = {
    {"call_focus_dump", cmd_call_focus_dump},
    {"call_focus_stats", cmd_call_focus_stats},
    {"call_focus_reset", cmd_call_focus_reset},
    {"pc_probe_arm", cmd_pc_probe_arm},
    {"pc_probe_dump", cmd_pc_probe_dump},
    {"pc_probe_clear", cmd_pc_probe_clear},
    {"cyc_watch", cmd_cyc_watch},
    {"cyc_watch_dump", cmd_cyc_watch_dump},
    {"cyc_watch_clear", cmd_cyc_watch_clear},
    {"callret_watch", cmd_callret_watch},
    {"probe_trace", cmd_probe_trace},
    {"probe_clear", cmd_probe_clear},
    {nullptr, nullptr},
};
