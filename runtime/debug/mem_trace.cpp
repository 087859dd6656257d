// Guest memory traces and their commands: the read trace of chosen physical
// ranges (rtrace_*), the register-access read trace (mmio_*), and four write
// traces: the armed-range write trace (wtrace_*), the transition trace
// (wtrace_trans_*: writes that change the value), the all-writes trace
// (wtrace_all_*) and the boot write log (wtrace_boot_*), which keeps its first
// 262,144 writes and then stops.
//
// The recorders are fed by the debug server's fingerprint hooks on the
// memory paths, so they cost nothing while the server is off (one flag test
// in the core). While it runs, a store into RAM first asks a page map per
// range list (one bit per 4 KiB of RAM) and scans the list only on a hit, so
// the 22 built-in write ranges do not tax every store. Reads reach the read
// trace only while g_ram_read_watch_active is set, which also turns the
// interpreter's inline loads off; it is set while read ranges are armed.
//
// Emulation thread only: commands and recorders share the thread.
#include "runtime/core/core_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/frame_counter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Records guest memory accesses into rings and answers commands that arm ranges, clear rings and
// dump records as JSON. A record's sequence number is its ring's total before the increment, and
// its slot is that number modulo the capacity, so old records are overwritten, except in the boot
// ring, which stops when full. Recorders test the page maps before the range lists, so an edit to
// a list takes effect correctly only after mem_trace_ranges_changed. The RAM store hook must run
// before the store itself, because it reads the old value from RAM.
DebugTraceRange s_rtrace_ranges[kRtraceMaxRanges];
int s_rtrace_range_count = 0;
// Counts the boot-range writes seen, including those that arrive after the ring is full; the
// ring's own total counts only the stored ones.
uint64_t s_wtrace_boot_seen = 0;

namespace {

// Drops the segment bits of a MIPS address, so 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhys = 0x1FFFFFFFu;
constexpr uint32_t kPageShift = 12;
// 2048 pages, which makes each map 64 words of 32 bits.
constexpr uint32_t kMapPages = (8u << 20) >> kPageShift;  // 8 MiB of RAM at most
// Caps the text of the read dumps. The check comes before each record, so a reply can pass the
// limit by one record and its closing fields.
constexpr size_t kDumpLimit = 48u * 1024 * 1024;

// A range list with a page map of the RAM pages it touches.
struct RangeMap {
  uint32_t bits[kMapPages / 32];
  bool any;
  // Ranges are half open, so hi - 1 gives the last page: 0x1000 to 0x2000 marks page 1 alone,
  // while 0xFFC to 0x1004 marks pages 0 and 1. Empty or reversed ranges mark nothing, and pages
  // past the map are cut off.
  void build(const DebugTraceRange* r, int n) {
    std::memset(bits, 0, sizeof bits);
    any = false;
    for (int i = 0; i < n; ++i) {
      if (r[i].hi <= r[i].lo) continue;
      const uint32_t lo = r[i].lo >> kPageShift;
      const uint32_t hi = std::min((r[i].hi - 1) >> kPageShift, kMapPages - 1);
      for (uint32_t p = lo; p <= hi && p < kMapPages; ++p) bits[p / 32] |= 1u << (p % 32);
      any = any || lo < kMapPages;
    }
  }
  // False rules the access out; true means only that some range touches the page, so in_ranges
  // must still decide. Only the page of the first byte is tested, which is enough for an aligned
  // access of up to four bytes, as it cannot cross a page.
  bool maybe(uint32_t a) const {
    const uint32_t p = a >> kPageShift;
    return any && p < kMapPages && (bits[p / 32] >> (p % 32) & 1);
  }
};
RangeMap s_wmap, s_tmap, s_bmap, s_rmap;
RangeMap s_store_map;  // the three write lists together: the one test most stores take

// Tests for overlap, not for the start address alone: a word write at 0x100 covers 0x100 to 0x103
// and so hits a range from 0x102 to 0x103.
bool in_ranges(const DebugTraceRange* r, int n, uint32_t a, int size) {
  const uint32_t end = a + uint32_t(size);
  for (int i = 0; i < n; ++i)
    if (a < r[i].hi && r[i].lo < end) return true;
  return false;
}

uint32_t reg(int i) { return debug_cpu_ptr ? debug_cpu_ptr->r[i] : 0; }

uint32_t ram_word_at(uint32_t off) {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t size = memory_get_ram_size();
  // A word that would run past the end of RAM reads as 0. With 2 MiB of RAM that starts at offset
  // 0x1FFFFD.
  if (!ram || off + 4 > size) return 0;
  uint32_t v;
  std::memcpy(&v, ram + off, 4);
  return v;
}

// Builds the value byte by byte in little-endian order, so bytes 34 12 give 0x1234 on any host.
// The mask wraps offsets at the end of RAM and relies on a RAM size that is a power of two.
uint32_t ram_value(uint32_t off, int size) {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t mask = memory_get_ram_size() - 1;
  if (!ram) return 0;
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) v |= uint32_t(ram[(off + uint32_t(i)) & mask]) << (8 * i);
  return v;
}

// Takes a snapshot of the CPU at the moment of the write, since a later dump could not recover it.
// Registers read as 0 while there is no CPU state. The pc field comes from the debug global and
// cpu_pc from the CPU state, so the two may differ.
void fill_write(WtraceRecord& e, uint64_t seq, uint32_t addr, uint32_t old_val, uint32_t new_val, int size,
                int dma_ch) {
  e.seq = seq;
  e.addr = addr;
  e.old_val = old_val;
  e.new_val = new_val;
  e.ra = reg(31);
  e.func = g_debug_current_func_addr;
  e.pc = g_debug_last_store_pc;
  e.cpu_pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
  e.sp = reg(29);
  e.v0 = reg(2);
  e.v1 = reg(3);
  e.a0 = reg(4);
  e.a1 = reg(5);
  e.a2 = reg(6);
  e.a3 = reg(7);
  e.t0 = reg(8);
  e.t1 = reg(9);
  // Registers 16 to 21, the MIPS saved registers s0 to s5.
  for (int i = 0; i < 6; ++i) e.s[i] = reg(16 + i);
  // Turns the stack pointer into a RAM offset: 0x801FFF00 becomes 0x1FFF00 with 2 MiB. The two
  // stack words read from it are 0 where they would lie past the end.
  const uint32_t sp = e.sp & kPhys & (memory_get_ram_size() - 1);
  e.stk20 = ram_word_at(sp + 0x20);
  e.stk40 = ram_word_at(sp + 0x40);
  e.frame = uint32_t(s_frame_count);
  e.width = uint32_t(size);
  e.dma_ch = dma_ch;
}

// Needs an allocated ring with a nonzero capacity, which callers ensure by testing buf first. With
// capacity 262144, record 262145 goes to slot 1 and replaces record 1.
WtraceRecord* ring_slot(int ring, uint64_t seq) {
  TraceRing& r = s_trace_rings[ring];
  return static_cast<WtraceRecord*>(r.buf) + seq % r.capacity;
}

void fill_read(ReadRecord& e, uint64_t seq, uint32_t addr, uint32_t value, int size) {
  const CPUState* c = debug_cpu_ptr;
  e.seq = seq;
  e.addr = addr;
  e.val = value;
  e.func = g_debug_current_func_addr;
  e.pc = g_debug_last_store_pc;
  e.cpu_pc = c ? c->pc : 0;
  e.ra = reg(31);
  e.sp = reg(29);
  e.a0 = reg(4);
  e.a1 = reg(5);
  e.a2 = reg(6);
  e.a3 = reg(7);
  // The status register, EPC and the interrupt registers are kept with each read, so a dump can
  // show in which exception and interrupt state the value was fetched.
  e.sr = c ? c->cop0[kCop0Sr] : 0;
  e.epc = c ? c->cop0[kCop0Epc] : 0;
  e.i_stat = psx_irq_stat();
  e.i_mask = psx_irq_mask();
  e.frame = uint32_t(s_frame_count);
  e.width = uint32_t(size);
}

}  // namespace

// Must follow every edit of a range list or its count. With a stale map, stores to a newly armed
// page would be turned away before the list is scanned.
void mem_trace_ranges_changed() {
  s_wmap.build(s_wtrace_ranges, s_wtrace_range_count);
  s_tmap.build(s_wtrace_trans_ranges, s_wtrace_trans_range_count);
  s_bmap.build(s_wtrace_boot_ranges, s_wtrace_boot_range_count);
  s_rmap.build(s_rtrace_ranges, s_rtrace_range_count);
  // The combined map is the OR of the three write maps, so a single miss there rules out all three
  // lists for a store.
  s_store_map.any = s_wmap.any || s_tmap.any || s_bmap.any;
  for (uint32_t i = 0; i < kMapPages / 32; ++i) s_store_map.bits[i] = s_wmap.bits[i] | s_tmap.bits[i] | s_bmap.bits[i];
  // Depends on the number of read ranges, not on the pages they mark, and on the read window as it
  // stands at this call.
  g_ram_read_watch_active = (s_rtrace_range_count > 0 || debug_read_window_active()) ? 1 : 0;
}

namespace {

// Runs for each store the hooks report, whatever ranges are armed, and is therefore inlined and
// kept to a few fields. Address and value are kept as passed: the segment bits stay, and a narrow
// store is not masked to its width as it is in the range traces.
inline __attribute__((always_inline)) void note_all_writes(uint32_t addr, uint32_t value, int size) {
  TraceRing& r = s_trace_rings[kRingWtraceAll];
  if (!r.buf) return;
  // The ring's size is a power of two.
  WtraceAllRecord& e = static_cast<WtraceAllRecord*>(r.buf)[r.total & (r.capacity - 1)];
  // The slot was chosen above with the old total, so the record's number and its slot agree.
  e.seq = r.total++;
  e.addr = addr;
  e.new_val = value;
  e.pc = g_debug_last_store_pc;
  e.ra = debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0;
  e.frame = uint32_t(s_frame_count);
  e.width = uint32_t(size);
}

// The range traces of a store whose page one of the write lists touches.
__attribute__((noinline)) void note_ranged_write(uint32_t off, uint32_t value, int size, int dma_ch) {
  // A hit in the combined map may come from another list, so each list asks its own map before it
  // is scanned.
  const bool w = s_wmap.maybe(off) && in_ranges(s_wtrace_ranges, s_wtrace_range_count, off, size);
  const bool t = s_tmap.maybe(off) && in_ranges(s_wtrace_trans_ranges, s_wtrace_trans_range_count, off, size);
  const bool b = s_bmap.maybe(off) && in_ranges(s_wtrace_boot_ranges, s_wtrace_boot_range_count, off, size);
  if (!(w || t || b)) return;
  // RAM must still hold the previous contents here. If the store had already landed, old and new
  // would be equal and the transition trace would record nothing.
  const uint32_t old_val = ram_value(off, size);
  // A byte gives 0xFF and a halfword 0xFFFF. A word is handled apart because shifting a 32-bit
  // value by 32 is undefined in C++.
  const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  const uint32_t new_val = value & mask;
  // The three traces are independent: one store can land in each of them, with its own sequence
  // number in each ring.
  if (w && s_trace_rings[kRingWtrace].buf) {
    TraceRing& r = s_trace_rings[kRingWtrace];
    fill_write(*ring_slot(kRingWtrace, r.total), r.total, off, old_val, new_val, size, dma_ch);
    ++r.total;
  }
  // Old and new are compared at the width of the store, so rewriting the same byte adds no record
  // whatever the upper bits of value hold.
  if (t && old_val != new_val && s_trace_rings[kRingWtraceTransition].buf) {
    TraceRing& r = s_trace_rings[kRingWtraceTransition];
    fill_write(*ring_slot(kRingWtraceTransition, r.total), r.total, off, old_val, new_val, size, dma_ch);
    ++r.total;
  }
  if (b && s_trace_rings[kRingWtraceBoot].buf) {
    // Counted before the capacity test, so the gap between this and the ring's total is the number
    // of writes not kept.
    ++s_wtrace_boot_seen;
    TraceRing& r = s_trace_rings[kRingWtraceBoot];
    // Once full the ring takes nothing more until it is cleared, which keeps the earliest writes
    // rather than the latest.
    if (r.total < r.capacity) {
      fill_write(*ring_slot(kRingWtraceBoot, r.total), r.total, off, old_val, new_val, size, dma_ch);
      ++r.total;
    }
  }
}

}  // namespace

// Feeds the all-writes ring alone; no range list is consulted.
void mem_trace_note_store(uint32_t addr, uint32_t value, int size) { note_all_writes(addr, value, size); }

// The two addresses serve different traces: addr goes unchanged into the all-writes ring, while
// off, the offset in RAM, is what the range lists are compared with and what their records hold.
void mem_trace_note_ram_store(uint32_t addr, uint32_t off, uint32_t value, int size, int dma_ch) {
  note_all_writes(addr, value, size);
  if (s_store_map.maybe(off)) note_ranged_write(off, value, size, dma_ch);
}

void mem_trace_note_ram_read(uint32_t off, uint32_t value, int size) {
  // The page map is tested first because it is cheap; the exact overlap test runs only for pages
  // that hold an armed range.
  if (!s_rmap.maybe(off) || !in_ranges(s_rtrace_ranges, s_rtrace_range_count, off, size)) return;
  TraceRing& r = s_trace_rings[kRingRtrace];
  if (!r.buf) return;
  fill_read(static_cast<ReadRecord*>(r.buf)[r.total % r.capacity], r.total, off, value, size);
  ++r.total;
}

// Records every write it is given, with no range filter and no CPU registers besides the store's
// pc.
void mem_trace_note_mmio_write(uint32_t addr, uint32_t value) {
  TraceRing& r = s_trace_rings[kRingMmioWrite];
  if (!r.buf) return;
  static_cast<MmioRecord*>(r.buf)[r.total % r.capacity] =
      MmioRecord{r.total, addr, value, g_debug_last_store_pc, uint32_t(s_frame_count)};
  ++r.total;
}

void mem_trace_note_mmio_read(uint32_t addr, uint32_t value, int size) {
  // The list holds exactly two ranges and is scanned directly, as the page maps cover RAM only.
  if (!in_ranges(s_mmio_read_ranges, 2, addr, size)) return;
  TraceRing& r = s_trace_rings[kRingMmioRead];
  if (!r.buf) return;
  fill_read(static_cast<ReadRecord*>(r.buf)[r.total % r.capacity], r.total, addr, value, size);
  ++r.total;
}

// ---- commands -----------------------------------------------------------------------------------

namespace {

// An address field as hexadecimal text, masked to the physical address.
bool phys_field(const char* req, const char* key, uint32_t* out) {
  // A missing or unreadable field returns false before the mask is applied, so callers must go by
  // the result and not by the value.
  if (!debug_read_addr(req, key, out)) return false;
  *out &= kPhys;
  return true;
}

void reply_range(int id, int slot, const DebugTraceRange& r) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, r.lo, r.hi);
}

// lo and hi of a request; an error reply and false when one is missing.
bool read_lo_hi(int id, const char* req, DebugTraceRange* out) {
  if (!phys_field(req, "lo", &out->lo)) {
    debug_reply_error(id, "missing lo");
    return false;
  }
  if (!phys_field(req, "hi", &out->hi)) {
    debug_reply_error(id, "missing hi");
    return false;
  }
  return true;
}

void append_ranges(std::string& out, const DebugTraceRange* r, int n) {
  debug_appendf(out, "\"count\":%d,\"ranges\":[", n);
  for (int i = 0; i < n; ++i)
    debug_appendf(out, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, r[i].lo, r[i].hi);
  out += ']';
}

void cmd_rtrace_arm(int id, const char* req) {
  DebugTraceRange r;
  if (!read_lo_hi(id, req, &r)) return;
  // A full list refuses the request; no existing range is replaced.
  if (s_rtrace_range_count >= kRtraceMaxRanges) {
    debug_reply_error(id, "max ranges reached");
    return;
  }
  // The new range goes at the end, so its slot number is the count before the increment.
  const int slot = s_rtrace_range_count;
  s_rtrace_ranges[s_rtrace_range_count++] = r;
  mem_trace_ranges_changed();
  reply_range(id, slot, r);
}

void cmd_rtrace_ranges(int id, const char*) {
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,", id);
  append_ranges(out, s_rtrace_ranges, s_rtrace_range_count);
  out += '}';
  debug_server_send_line(out.c_str());
}

void cmd_wtrace_arm(int id, const char* req) {
  DebugTraceRange r;
  if (!read_lo_hi(id, req, &r)) return;
  if (s_wtrace_range_count >= kWtraceMaxRanges) {
    debug_reply_error(id, "max ranges reached");
    return;
  }
  const int slot = s_wtrace_range_count;
  s_wtrace_ranges[s_wtrace_range_count++] = r;
  mem_trace_ranges_changed();
  reply_range(id, slot, r);
}

void cmd_wtrace_range(int id, const char* req) {
  DebugTraceRange r;
  if (!read_lo_hi(id, req, &r)) return;
  // Replaces the whole write list with this one range. Equal lo and hi leave the list empty, which
  // makes the command a way to disarm as well.
  s_wtrace_range_count = 0;
  if (r.lo != r.hi) s_wtrace_ranges[s_wtrace_range_count++] = r;
  mem_trace_ranges_changed();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, r.lo, r.hi);
}

void cmd_wtrace_ranges(int id, const char*) {
  std::string out;
  // Room is reserved up front for the longest possible list, so a shortage of memory is answered
  // with an error reply before any text is built.
  if (!debug_reserve(out, 128 + size_t(kWtraceMaxRanges) * 64)) {
    debug_reply_oom(id);
    return;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,", id);
  append_ranges(out, s_wtrace_ranges, s_wtrace_range_count);
  out += '}';
  debug_server_send_line(out.c_str());
}

void cmd_wtrace_del(int id, const char* req) {
  // A missing slot becomes -1 and fails the same test as one out of range.
  const int slot = debug_has_field(req, "slot") ? json_get_int(req, "slot", -1) : -1;
  if (slot < 0 || slot >= s_wtrace_range_count) {
    debug_reply_error(id, "invalid slot");
    return;
  }
  // Later ranges move down to close the gap, so slot numbers change: after deleting slot 1 of
  // four, the old slots 2 and 3 are 1 and 2. A client removing several should start with the
  // highest.
  for (int i = slot; i + 1 < s_wtrace_range_count; ++i) s_wtrace_ranges[i] = s_wtrace_ranges[i + 1];
  --s_wtrace_range_count;
  mem_trace_ranges_changed();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_wtrace_disarm_all(int id, const char*) {
  // Only the ranges go; records already in the ring stay until it is cleared.
  s_wtrace_range_count = 0;
  mem_trace_ranges_changed();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---- statistics and clearing ----

uint64_t oldest_seq(const TraceRing& r, uint32_t capacity) { return r.total > capacity ? r.total - capacity : 0; }
// An empty ring gives 0, the same as a ring holding only record 0, so a reader must look at total
// to tell them apart.
uint64_t newest_seq(const TraceRing& r) { return r.total ? r.total - 1 : 0; }

uint32_t ring_capacity(int ring) {
  // Indexed by ring number, so the entries must stay in the order of the kRing constants. The
  // statistics use this table instead of the ring's own capacity field.
  static const uint32_t kCaps[kRingCount] = {262144, 262144, 4194304, 1048576, 262144, 262144,
                                             1048576, 4096,   262144,  524288,  262144, 262144};
  return kCaps[ring];
}

// Leaves the JSON object open for the caller to add fields and the closing brace. With total
// 300000 and capacity 262144, oldest_seq is 37856 and newest_seq 299999.
void ring_stats_head(std::string& out, int id, int ring) {
  const TraceRing& r = s_trace_rings[ring];
  const uint32_t cap = ring_capacity(ring);
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu", id,
                (unsigned long long)r.total, cap, (unsigned long long)oldest_seq(r, cap),
                (unsigned long long)newest_seq(r));
}

void env_fields(std::string& out) {
  char err[200];
  // The text goes inside a JSON string, where an unescaped quote would end the string early.
  json_escape_string(err, sizeof err, s_wtrace_env_error);
  debug_appendf(out, ",\"env_ranges\":%d,\"env_error\":\"%s\"", s_wtrace_env_ranges, err);
}

void cmd_rtrace_stats(int id, const char*) {
  std::string out;
  ring_stats_head(out, id, kRingRtrace);
  debug_appendf(out, ",\"ranges\":%d}", s_rtrace_range_count);
  debug_server_send_line(out.c_str());
}
void cmd_wtrace_stats(int id, const char*) {
  std::string out;
  ring_stats_head(out, id, kRingWtrace);
  debug_appendf(out, ",\"ranges\":%d}", s_wtrace_range_count);
  debug_server_send_line(out.c_str());
}
void cmd_wtrace_trans_stats(int id, const char*) {
  std::string out;
  ring_stats_head(out, id, kRingWtraceTransition);
  debug_appendf(out, ",\"ranges\":%d", s_wtrace_trans_range_count);
  env_fields(out);
  out += '}';
  debug_server_send_line(out.c_str());
}
void cmd_wtrace_all_stats(int id, const char*) {
  std::string out;
  ring_stats_head(out, id, kRingWtraceAll);
  out += '}';
  debug_server_send_line(out.c_str());
}
void cmd_wtrace_boot_stats(int id, const char*) {
  const TraceRing& r = s_trace_rings[kRingWtraceBoot];
  const uint32_t cap = ring_capacity(kRingWtraceBoot);
  std::string out;
  // Here total counts all matching writes and stored those kept. No oldest_seq is given, because
  // this ring does not wrap and its oldest record is number 0.
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%llu,\"capacity\":%u,\"newest_seq\":%llu,"
                "\"ranges\":%d,\"full\":%s",
                id, (unsigned long long)s_wtrace_boot_seen, (unsigned long long)r.total, cap,
                (unsigned long long)newest_seq(r), s_wtrace_boot_range_count, r.total >= cap ? "true" : "false");
  env_fields(out);
  out += '}';
  debug_server_send_line(out.c_str());
}

void clear_ring(int ring) {
  TraceRing& r = s_trace_rings[ring];
  // Also in the order of the kRing constants. A size of 0 marks a ring whose buffer is left as it
  // is; only its total is reset.
  static const size_t kRecord[kRingCount] = {sizeof(WtraceRecord), sizeof(WtraceRecord), sizeof(WtraceAllRecord),
                                             sizeof(WtraceRecord), 0, 0, 0, 0, 0, 0, sizeof(ReadRecord),
                                             sizeof(ReadRecord)};
  if (r.buf && kRecord[ring]) std::memset(r.buf, 0, size_t(r.capacity) * kRecord[ring]);
  // Sequence numbers start again from 0, so a seq_lo a client kept from before the clear no longer
  // points to the same records.
  r.total = 0;
  // Both boot counters must be reset together, or total would still include writes from before the
  // clear.
  if (ring == kRingWtraceBoot) s_wtrace_boot_seen = 0;
}

template <int Ring>
void cmd_clear(int id, const char*) {
  // The ring is a template argument, so each instance is a plain function with the command
  // signature and can stand directly in the command table.
  clear_ring(Ring);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---- dumps ----

// Optional filters of a dump (hexadecimal addresses masked to physical,
// frames as numbers, -1 for none).
struct Filters {
  // Separate flags are needed because 0 is a valid address bound and cannot stand for an absent
  // one.
  bool has_addr = false, has_addr_lo = false, has_addr_hi = false, has_pc_lo = false, has_pc_hi = false;
  uint32_t addr = 0, addr_lo = 0, addr_hi = 0, pc_lo = 0, pc_hi = 0;
  // 64-bit signed, so -1 can mean no bound while a 32-bit unsigned frame number still compares by
  // its true value.
  int64_t frame_lo = -1, frame_hi = -1;
  int count = 256;
  bool newest = false;
  bool has_seq_lo = false;
  uint64_t seq_lo = 0;
};

Filters read_filters(const char* req) {
  Filters f;
  f.has_addr = phys_field(req, "addr", &f.addr);
  f.has_addr_lo = phys_field(req, "addr_lo", &f.addr_lo);
  f.has_addr_hi = phys_field(req, "addr_hi", &f.addr_hi);
  // The pc bounds are not masked to physical, unlike the address bounds, so they must be given in
  // the form in which the records hold pc.
  f.has_pc_lo = debug_read_addr(req, "pc_lo", &f.pc_lo);
  f.has_pc_hi = debug_read_addr(req, "pc_hi", &f.pc_hi);
  f.frame_lo = json_get_int(req, "frame_lo", -1);
  f.frame_hi = json_get_int(req, "frame_hi", -1);
  // A negative count becomes 0, which selects no records in the dumps that use it.
  f.count = std::max(0, json_get_int(req, "count", 256));
  f.newest = json_get_int(req, "newest", 0) != 0;
  if (debug_has_field(req, "seq_lo")) {
    f.has_seq_lo = true;
    f.seq_lo = debug_field_u64(req, "seq_lo", 0);
  }
  return f;
}

// Bounds: addr matches an access that covers it; addr_lo and pc_lo are
// inclusive, addr_hi and pc_hi exclusive; frames inclusive.
bool keep(const Filters& f, uint64_t seq, uint32_t addr, uint32_t width, uint32_t pc, uint32_t frame) {
  // A word at 0x1000 matches addr 0x1002, since it covers that byte. A width of 0 is treated as 1,
  // so such a record still matches its own address.
  if (f.has_addr && !(addr <= f.addr && f.addr < addr + std::max(width, 1u))) return false;
  // Unlike addr, the bounds look only at the first byte of the access: a word at 0xFFC is dropped
  // by addr_lo 0xFFE although it covers that byte.
  if (f.has_addr_lo && addr < f.addr_lo) return false;
  if (f.has_addr_hi && addr >= f.addr_hi) return false;
  if (f.has_pc_lo && pc < f.pc_lo) return false;
  if (f.has_pc_hi && pc >= f.pc_hi) return false;
  if (f.frame_lo >= 0 && frame < f.frame_lo) return false;
  if (f.frame_hi >= 0 && frame > f.frame_hi) return false;
  if (f.has_seq_lo && seq < f.seq_lo) return false;
  return true;
}

// The sequence numbers to emit, oldest first: the first count matches from
// the oldest held entry, or with newest the last count.
template <class R, class Match>
std::vector<uint64_t> pick(const TraceRing& r, uint64_t held_from, uint64_t held_to, int count, bool newest,
                           Match match) {
  std::vector<uint64_t> seqs;
  const R* buf = static_cast<const R*>(r.buf);
  if (newest) {
    // s stays one above the record being tested, so the unsigned counter can stop at held_from 0
    // without wrapping. Holding records 10 to 19 with count 3, this collects 19, 18, 17 and the
    // reverse below gives 17, 18, 19.
    for (uint64_t s = held_to; s > held_from && int(seqs.size()) < count; --s)
      if (match(buf[(s - 1) % r.capacity])) seqs.push_back(s - 1);
    std::reverse(seqs.begin(), seqs.end());
  } else {
    // The count limits matches, not records visited, so a filter that seldom matches can walk the
    // whole ring.
    for (uint64_t s = held_from; s < held_to && int(seqs.size()) < count; ++s)
      if (match(buf[s % r.capacity])) seqs.push_back(s);
  }
  return seqs;
}

void append_read(std::string& out, const ReadRecord& e, bool comma) {
  debug_appendf(out,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                comma ? "," : "", (unsigned long long)e.seq, e.addr, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0,
                e.a1, e.a2, e.a3, e.sr, e.epc, e.i_stat, e.i_mask, e.frame, e.width);
}

void read_dump(int id, const char* req, int ring, const char* not_init) {
  const TraceRing& r = s_trace_rings[ring];
  if (!r.buf) {
    debug_reply_error(id, not_init);
    return;
  }
  // Of these filters, count and newest have no effect here: all matches are written until the text
  // reaches its limit. A client whose reply was cut short can go on with seq_lo set one past the
  // last seq it received.
  Filters f = read_filters(req);
  const uint64_t from = oldest_seq(r, r.capacity);
  std::string out;
  if (!debug_reserve(out, 1u << 20)) {
    debug_reply_oom(id);
    return;
  }
  // available is the number of records held before filtering; emitted, at the end, is the number
  // that passed.
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                (unsigned long long)r.total, (unsigned long long)(r.total - from));
  const ReadRecord* buf = static_cast<const ReadRecord*>(r.buf);
  int emitted = 0;
  // The loop starts at the oldest record still held; a lower number would map to a slot that now
  // belongs to a newer record.
  for (uint64_t s = from; s < r.total && out.size() < kDumpLimit; ++s) {
    const ReadRecord& e = buf[s % r.capacity];
    if (!keep(f, s, e.addr, e.width, e.pc, e.frame)) continue;
    append_read(out, e, emitted++ > 0);
  }
  debug_appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_rtrace_dump(int id, const char* req) { read_dump(id, req, kRingRtrace, "rtrace not initialized"); }
void cmd_mmio_dump(int id, const char* req) { read_dump(id, req, kRingMmioRead, "mmio trace not initialized"); }

// Writes the fields common to two dumps and leaves the object open; each caller must add its own
// tail and the closing brace.
void append_write(std::string& out, const WtraceRecord& e, bool comma) {
  debug_appendf(out,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                comma ? "," : "", (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.ra, e.func, e.pc, e.cpu_pc,
                e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1);
}

void cmd_wtrace_dump(int id, const char* req) {
  const TraceRing& r = s_trace_rings[kRingWtrace];
  if (!r.buf) {
    debug_reply_error(id, "trace not initialized");
    return;
  }
  Filters f = read_filters(req);
  // seq_lo is switched off for this dump, so sending it changes nothing.
  f.has_seq_lo = false;
  const uint64_t from = oldest_seq(r, r.capacity);
  // Matches are picked before any text is written, so the reservation fits the real count: 256
  // records reserve 157,696 bytes.
  auto seqs = pick<WtraceRecord>(r, from, r.total, f.count, f.newest, [&](const WtraceRecord& e) {
    return keep(f, e.seq, e.addr, e.width, e.pc, e.frame);
  });
  std::string out;
  if (!debug_reserve(out, 4096 + seqs.size() * 600)) {
    debug_reply_oom(id);
    return;
  }
  // The pc bounds in force are sent back; without them the reply shows 0x00000000 and 0xFFFFFFFF.
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                "\"entries\":[",
                id, (unsigned long long)r.total, (unsigned long long)(r.total - from), f.pc_lo,
                f.has_pc_hi ? f.pc_hi : 0xFFFFFFFFu);
  const WtraceRecord* buf = static_cast<const WtraceRecord*>(r.buf);
  int emitted = 0;
  for (uint64_t s : seqs) {
    const WtraceRecord& e = buf[s % r.capacity];
    append_write(out, e, emitted++ > 0);
    debug_appendf(out, ",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                  "\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                  e.s[0], e.s[1], e.s[2], e.s[3], e.s[4], e.s[5], e.frame, e.width, e.dma_ch);
  }
  debug_appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_wtrace_trans_dump(int id, const char* req) {
  const TraceRing& r = s_trace_rings[kRingWtraceTransition];
  if (!r.buf) {
    debug_reply_error(id, "wtrace_trans not initialized");
    return;
  }
  Filters f = read_filters(req);
  // pc and frame filters are switched off, which is why keep can be given 0 for both below. seq_lo
  // still works, so a client can ask only for records newer than those it has.
  f.has_pc_lo = f.has_pc_hi = false;
  f.frame_lo = f.frame_hi = -1;
  const uint64_t from = oldest_seq(r, r.capacity);
  auto seqs = pick<WtraceRecord>(r, from, r.total, f.count, f.newest,
                                 [&](const WtraceRecord& e) { return keep(f, e.seq, e.addr, e.width, 0, 0); });
  std::string out;
  if (!debug_reserve(out, 4096 + seqs.size() * 400)) {
    debug_reply_oom(id);
    return;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                (unsigned long long)r.total, (unsigned long long)(r.total - from));
  const WtraceRecord* buf = static_cast<const WtraceRecord*>(r.buf);
  int emitted = 0;
  for (uint64_t s : seqs) {
    const WtraceRecord& e = buf[s % r.capacity];
    debug_appendf(out,
                  "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                  "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                  emitted++ ? "," : "", (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.pc, e.func, e.ra,
                  e.sp, e.s[0], e.s[1], e.s[2], e.s[3], e.stk20, e.stk40, e.frame, e.width);
  }
  debug_appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_wtrace_all_dump(int id, const char* req) {
  const TraceRing& r = s_trace_rings[kRingWtraceAll];
  if (!r.buf) {
    debug_reply_error(id, "wtrace_all not initialized");
    return;
  }
  Filters f = read_filters(req);
  const uint64_t from = oldest_seq(r, r.capacity);
  // Only the address bounds, count and newest apply here. The records keep their segment bits
  // while the bounds were masked, so each address is masked first: 0x80010000 is compared as
  // 0x00010000.
  auto seqs = pick<WtraceAllRecord>(r, from, r.total, f.count, f.newest, [&](const WtraceAllRecord& e) {
    return (!f.has_addr_lo || (e.addr & kPhys) >= f.addr_lo) && (!f.has_addr_hi || (e.addr & kPhys) < f.addr_hi);
  });
  std::string out;
  if (!debug_reserve(out, 4096 + seqs.size() * 160)) {
    debug_reply_oom(id);
    return;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                (unsigned long long)r.total, (unsigned long long)(r.total - from));
  const WtraceAllRecord* buf = static_cast<const WtraceAllRecord*>(r.buf);
  int emitted = 0;
  for (uint64_t s : seqs) {
    const WtraceAllRecord& e = buf[s % r.capacity];
    debug_appendf(out,
                  "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                  "\"frame\":%u,\"w\":%u}",
                  emitted++ ? "," : "", (unsigned long long)e.seq, e.addr, e.new_val, e.pc, e.ra, e.frame, e.width);
  }
  debug_appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_wtrace_boot_dump(int id, const char* req) {
  const TraceRing& r = s_trace_rings[kRingWtraceBoot];
  if (!r.buf) {
    debug_reply_error(id, "boot trace not initialized");
    return;
  }
  Filters f = read_filters(req);
  // Only the address filters, count and newest remain in force for the boot log.
  f.has_pc_lo = f.has_pc_hi = f.has_seq_lo = false;
  f.frame_lo = f.frame_hi = -1;
  // Starts at 0 rather than at oldest_seq, because nothing in this ring is overwritten.
  auto seqs = pick<WtraceRecord>(r, 0, r.total, f.count, f.newest,
                                 [&](const WtraceRecord& e) { return keep(f, e.seq, e.addr, e.width, 0, 0); });
  std::string out;
  if (!debug_reserve(out, 4096 + seqs.size() * 600)) {
    debug_reply_oom(id);
    return;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%llu,\"entries\":[", id,
                (unsigned long long)s_wtrace_boot_seen, (unsigned long long)r.total);
  const WtraceRecord* buf = static_cast<const WtraceRecord*>(r.buf);
  int emitted = 0;
  for (uint64_t s : seqs) {
    // No modulo is needed: in a ring that stops when full, the sequence number is the slot.
    const WtraceRecord& e = buf[s];
    append_write(out, e, emitted++ > 0);
    debug_appendf(out, ",\"frame\":%u,\"w\":%u}", e.frame, e.width);
  }
  debug_appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

// The boot log grouped by address, in the order addresses were first written.
struct BootAddr {
  uint32_t addr;
  uint64_t writes, nonzero;
  // These point into the ring's buffer and do not own the records. They hold for the length of the
  // command, since recorders and clears run on the same thread.
  const WtraceRecord* first;
  const WtraceRecord* last;
  const WtraceRecord* first_nonzero;
  uint32_t min_new, max_new, or_new;
  bool has_ff, has_ffff;
  // The written values in order, with runs of the same value reduced to one entry.
  std::vector<uint32_t> transitions;
};

void cmd_wtrace_boot_summary(int id, const char* req) {
  const TraceRing& r = s_trace_rings[kRingWtraceBoot];
  if (!r.buf) {
    debug_reply_error(id, "boot trace not initialized");
    return;
  }
  Filters f = read_filters(req);
  // Limits the number of distinct addresses, and with it the linear search done for each record.
  const int max_addrs = std::max(0, json_get_int(req, "max_addrs", 256));
  std::vector<BootAddr> groups;
  bool overflow = false;
  const WtraceRecord* buf = static_cast<const WtraceRecord*>(r.buf);
  for (uint64_t s = 0; s < r.total; ++s) {
    const WtraceRecord& e = buf[s];
    if ((f.has_addr_lo && e.addr < f.addr_lo) || (f.has_addr_hi && e.addr >= f.addr_hi)) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const BootAddr& g) { return g.addr == e.addr; });
    if (it == groups.end()) {
      // At the limit new addresses are skipped and overflow is reported, but writes to addresses
      // already listed still count, so their figures stay complete.
      if (int(groups.size()) >= max_addrs) {
        overflow = true;
        continue;
      }
      // Minimum and maximum start from the first value, as a start of 0 would pin the minimum to
      // 0. The write count starts at 0 because the shared code below also counts this first write.
      groups.push_back(BootAddr{e.addr, 0, 0, &e, &e, nullptr, e.new_val, e.new_val, 0, false, false, {}});
      // push_back may move the vector's storage, which would leave the old iterator invalid, so it
      // is taken again.
      it = groups.end() - 1;
    }
    BootAddr& g = *it;
    ++g.writes;
    g.last = &e;
    g.min_new = std::min(g.min_new, e.new_val);
    g.max_new = std::max(g.max_new, e.new_val);
    g.or_new |= e.new_val;
    // Compares the whole value: a byte store of 0xFF counts, a halfword 0x12FF does not.
    g.has_ff |= e.new_val == 0xFFu;
    g.has_ffff |= e.new_val == 0xFFFFu;
    if (e.new_val) {
      ++g.nonzero;
      if (!g.first_nonzero) g.first_nonzero = &e;
    }
    // Writes of 0, 0, 5, 5, 0 give the list 0, 5, 0 and a transition_count of 3. The first value
    // is listed even if RAM already held it.
    if (g.transitions.empty() || g.transitions.back() != e.new_val) g.transitions.push_back(e.new_val);
  }
  std::string out;
  // An estimate per address, not a bound: a long list of transitions makes the string grow
  // further.
  if (!debug_reserve(out, 4096 + groups.size() * 1024)) {
    debug_reply_oom(id);
    return;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%llu,\"distinct\":%zu,\"overflow\":%s,\"entries\":[",
                id, (unsigned long long)s_wtrace_boot_seen, (unsigned long long)r.total, groups.size(),
                overflow ? "true" : "false");
  for (size_t i = 0; i < groups.size(); ++i) {
    const BootAddr& g = groups[i];
    debug_appendf(out,
                  "%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
                  "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
                  "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
                  "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%llu,\"min_new\":\"0x%08X\","
                  "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
                  i ? "," : "", g.addr, (unsigned long long)g.writes, (unsigned long long)g.first->seq,
                  (unsigned long long)g.last->seq, g.first->new_val, g.last->new_val, g.first->pc, g.last->pc,
                  g.first->ra, g.last->ra, g.first->func, g.last->func, g.first->frame, g.last->frame, g.first->width,
                  g.last->width, (unsigned long long)g.nonzero, g.min_new, g.max_new, g.or_new,
                  g.has_ff ? "true" : "false", g.has_ffff ? "true" : "false");
    // An address that received only zeros has no such record, so these four fields are left out of
    // its entry.
    if (g.first_nonzero)
      debug_appendf(out, ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                    "\"first_nonzero_frame\":%u",
                    (unsigned long long)g.first_nonzero->seq, g.first_nonzero->new_val, g.first_nonzero->pc,
                    g.first_nonzero->frame);
    out += ",\"transitions\":[";
    for (size_t k = 0; k < g.transitions.size(); ++k) debug_appendf(out, "%s\"0x%08X\"", k ? "," : "", g.transitions[k]);
    debug_appendf(out, "],\"transition_count\":%zu}", g.transitions.size());
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

}  // namespace

// Maps command names to handlers. Some names share one, such as wtrace_arm and wtrace_add. The
// null pair marks the end of the table, so new entries belong before it.
const DebugCommand g_debug_mem_trace_commands[] = {
    {"rtrace_arm", cmd_rtrace_arm},
    {"rtrace_ranges", cmd_rtrace_ranges},
    {"rtrace_stats", cmd_rtrace_stats},
    {"rtrace_clear", cmd_clear<kRingRtrace>},
    {"rtrace_dump", cmd_rtrace_dump},
    {"mmio_clear", cmd_clear<kRingMmioRead>},
    {"mmio_dump", cmd_mmio_dump},
    {"wtrace_arm", cmd_wtrace_arm},
    {"wtrace_add", cmd_wtrace_arm},
    {"wtrace_range", cmd_wtrace_range},
    {"wtrace_ranges", cmd_wtrace_ranges},
    {"wtrace_disarm", cmd_wtrace_del},
    {"wtrace_del", cmd_wtrace_del},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all},
    {"wtrace_stats", cmd_wtrace_stats},
    {"wtrace_reset", cmd_clear<kRingWtrace>},
    {"wtrace_clear", cmd_clear<kRingWtrace>},
    {"wtrace_dump", cmd_wtrace_dump},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats},
    {"wtrace_trans_reset", cmd_clear<kRingWtraceTransition>},
    {"wtrace_trans_dump", cmd_wtrace_trans_dump},
    {"wtrace_all_stats", cmd_wtrace_all_stats},
    {"wtrace_all_reset", cmd_clear<kRingWtraceAll>},
    {"wtrace_all_dump", cmd_wtrace_all_dump},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats},
    {"wtrace_boot_reset", cmd_clear<kRingWtraceBoot>},
    {"wtrace_boot_dump", cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", cmd_wtrace_boot_summary},
    {nullptr, nullptr},
};
