// Crash module: exit origin, the last-run report and the fatal halt.
//
// The report is built in one static 8 MiB buffer with this file's own
// number formatting and written with open, write and rename, so the same
// writer serves the fault handlers (on their alternate signal stack, where
// nothing may allocate, print, lock or format through the C library), the
// fatal halt and the normal exit. A piece that would not fit is dropped
// whole, so the text is valid JSON up to the last piece that fitted.
//
// The report is written twice: first with "native_stack": null, so that a
// fault inside the stack walk that follows (the walk reads raw stack words
// and text bytes) still leaves a report; then whole. The sections other
// modules format (re-entry probes, stack profile, call-entry profile) use
// snprintf and are left out of a report written from a signal handler.
//
// Threads: the handlers run on whatever thread faults; the report reads the
// emulation thread's counters without synchronisation. One report is built
// at a time (an atomic busy flag; a second writer gives up).
#include "runtime/debug/debug_host_hooks.h"
#include "runtime/debug/crash_trace.h"

#include "runtime/core/dispatch.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/debug/freeze_heartbeat.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/core/core_hooks.h"
#include "runtime/platform/platform_crash.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_time.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef KESTROVA_SOURCE_REV
#define KESTROVA_SOURCE_REV "unknown"
#endif

std::atomic<const char*> g_psx_fatal_reason{nullptr};

namespace {

constexpr const char* kReportName = "psx_last_run_report.json";
constexpr size_t kReportBytes = 8u * 1024 * 1024;
constexpr size_t kReentryScratch = 8 * 1024;
constexpr size_t kStackProfileScratch = 24 * 1024;
constexpr size_t kCeProfileScratch = 48 * 1024;
constexpr int kMaxMaps = 2048;
constexpr size_t kMapPool = 128 * 1024;

std::atomic<const char*> s_exit_origin{"unknown"};
std::atomic<int> s_halted{0};
std::atomic<int> s_busy{0};
std::atomic<int> s_dir{-1};
int s_installed = 0;
int s_walk_fault = 0;
char s_fatal_copy[384];
char s_signal_reason[64];
size_t s_last_length = 0;

char s_report[kReportBytes];
size_t s_pos = 0;
char s_reentry[kReentryScratch];
char s_stack_profile[kStackProfileScratch];
char s_ce_profile[kCeProfileScratch];
PlatMapping s_maps[kMaxMaps];
char s_map_pool[kMapPool];
int s_map_count = 0;

uint64_t s_module_base = 0, s_text_lo = 0, s_text_hi = 0;
int s_have_text = 0;

// ---- appends: a piece goes in whole or not at all ----------------------------------------

size_t s_piece_start = 0;
bool s_piece_over = false;

void piece_begin() {
  s_piece_start = s_pos;
  s_piece_over = false;
}
void piece_end() {
  if (s_piece_over) s_pos = s_piece_start;
  s_report[s_pos] = 0;
}
void put(const char* s, size_t n) {
  if (s_piece_over) return;
  if (s_pos + n + 1 > kReportBytes) {
    s_piece_over = true;
    return;
  }
  std::memcpy(s_report + s_pos, s, n);
  s_pos += n;
}
void put(const char* s) { put(s, std::strlen(s)); }
void put_ch(char c) { put(&c, 1); }

void put_u64(uint64_t v) {
  char d[24];
  int n = 0;
  do {
    d[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  char out[24];
  for (int i = 0; i < n; ++i) out[i] = d[n - 1 - i];
  put(out, size_t(n));
}
void put_i64(int64_t v) {
  if (v < 0) {
    put_ch('-');
    put_u64(uint64_t(0) - uint64_t(v));
  } else {
    put_u64(uint64_t(v));
  }
}
// Upper-case hexadecimal with at least digits digits, "0x" first.
void put_hex(uint64_t v, int digits) {
  char out[20];
  int n = 0;
  char tmp[16];
  int k = 0;
  do {
    tmp[k++] = "0123456789ABCDEF"[v & 15];
    v >>= 4;
  } while (v && k < 16);
  while (k < digits && k < 16) tmp[k++] = '0';
  out[n++] = '0';
  out[n++] = 'x';
  while (k) out[n++] = tmp[--k];
  put(out, size_t(n));
}
void put_addr(uint32_t v) {
  put_ch('"');
  put_hex(v, 8);
  put_ch('"');
}
void put_addr64(uint64_t v) {
  put_ch('"');
  put_hex(v, 16);
  put_ch('"');
}
// Control characters: 0 dropped, 1 turned into blanks.
void put_escaped(const char* s, size_t max, int blanks) {
  put_ch('"');
  size_t written = 0;
  for (; s && *s && written < max; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c == 0x7F) {
      if (!blanks) continue;
      c = ' ';
    }
    if (c == '"' || c == '\\') {
      if (written + 2 > max) break;
      put_ch('\\');
      ++written;
    }
    put_ch(char(c));
    ++written;
  }
  put_ch('"');
}
void key(const char* indent, const char* name) {
  put(indent);
  put_ch('"');
  put(name);
  put("\": ");
}
void line_u64(const char* name, uint64_t v) {
  piece_begin();
  key("  ", name);
  put_u64(v);
  put(",\n");
  piece_end();
}
void line_addr(const char* name, uint32_t v) {
  piece_begin();
  key("  ", name);
  put_addr(v);
  put(",\n");
  piece_end();
}
// Within an object on one line: "name":value, ...
void member_u64(const char* name, uint64_t v, bool comma = true) {
  put_ch('"');
  put(name);
  put("\":");
  put_u64(v);
  if (comma) put_ch(',');
}
void member_addr(const char* name, uint32_t v, bool comma = true) {
  put_ch('"');
  put(name);
  put("\":");
  put_addr(v);
  if (comma) put_ch(',');
}

// ---- pieces of the report ------------------------------------------------------------------

void put_timestamp() {
  PlatUtcTime t;
  plat_utc_now(&t);
  char out[24];
  auto two = [&](int at, int v) {
    out[at] = char('0' + v / 10 % 10);
    out[at + 1] = char('0' + v % 10);
  };
  out[0] = char('0' + t.year / 1000 % 10);
  out[1] = char('0' + t.year / 100 % 10);
  two(2, t.year % 100);
  out[4] = '-';
  two(5, t.month);
  out[7] = '-';
  two(8, t.day);
  out[10] = 'T';
  two(11, t.hour);
  out[13] = ':';
  two(14, t.minute);
  out[16] = ':';
  two(17, t.second);
  out[19] = 'Z';
  put_ch('"');
  put(out, 20);
  put_ch('"');
}

// One word of a stack the report scans: read on purpose wherever it lies
// (between frames, inside a sanitizer's guard bytes), so sanitizer builds
// leave this read unchecked.
PLAT_NO_SANITIZE_ADDRESS uint64_t stack_word(uint64_t at) {
  return *reinterpret_cast<const volatile uint64_t*>(uintptr_t(at));
}

const PlatMapping* map_of(uint64_t addr) {
  for (int i = 0; i < s_map_count; ++i)
    if (addr >= s_maps[i].start && addr < s_maps[i].end) return &s_maps[i];
  return nullptr;
}

const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') b = p + 1;
  return b;
}

void put_seh(const PlatFaultInfo* f) {
  piece_begin();
  put("  \"seh\": {");
  put("\"code\":\"");
  put_hex(f->code, 8);
  put("\",\"address\":");
  put_addr64(f->rip);
  put(",\"access\":\"");
  put(f->code != 0xC0000005u ? "?" : f->access == 0 ? "read" : f->access == 1 ? "write" : f->access == 8 ? "execute" : "?");
  put("\",\"fault_addr\":");
  put_addr64(f->code == 0xC0000005u ? f->fault_addr : 0);
  put(",\"rip\":");
  put_addr64(f->rip);
  put(",\"rsp\":");
  put_addr64(f->rsp);
  put(",\"stack_base\":");
  put_addr64(f->stack_base);
  put(",\"stack_limit\":");
  put_addr64(f->stack_limit);
  put(",\"thread_id\":");
  put_u64(f->thread_id);
  put(",\"registers\":{\"rax\":");
  put_addr64(f->rax);
  put(",\"rcx\":");
  put_addr64(f->rcx);
  put(",\"rdx\":");
  put_addr64(f->rdx);
  put(",\"r8\":");
  put_addr64(f->r8);
  put(",\"r9\":");
  put_addr64(f->r9);
  put("},\"module\":");
  const PlatMapping* m = map_of(f->rip);
  const uint64_t base = m ? m->start - m->offset : 0;
  put_escaped(m ? m->path : "", 519, 0);
  put(",\"module_base\":");
  put_addr64(base);
  put(",\"module_offset\":");
  put_addr64(m ? f->rip - base : 0);
  put(",\"stack_scan\":[");
  // Return addresses left on the stack: words that point into an
  // executable image mapping, read while the stack mapping lasts.
  const PlatMapping* stack = map_of(f->rsp);
  int found = 0;
  if (stack && stack->readable && (f->rsp & 7) == 0) {
    for (int slot = 0; slot < 512 && found < 24; ++slot) {
      uint64_t at = f->rsp + uint64_t(slot) * 8;
      if (at + 8 > stack->end) break;
      uint64_t v = stack_word(at);
      if (v <= 0xFFFF) continue;
      const PlatMapping* im = map_of(v);
      if (!im || !im->executable || !im->path[0] || im->path[0] == '[') continue;
      if (found) put_ch(',');
      put("{\"module\":");
      put_escaped(base_name(im->path), 519, 0);
      put(",\"offset\":");
      put_addr64(v - (im->start - im->offset));
      put_ch('}');
      ++found;
    }
  }
  put("]},\n");
  piece_end();
}

void put_cpu() {
  piece_begin();
  const CPUState* c = debug_cpu_ptr;
  if (!c) {
    put("  \"cpu\": null,\n");
    piece_end();
    return;
  }
  const uint32_t sr = c->cop0[kCop0Sr];
  put("  \"cpu\": {");
  member_addr("pc", c->pc);
  member_addr("hi", c->hi);
  member_addr("lo", c->lo);
  member_addr("sr", sr);
  member_addr("cause", c->cop0[kCop0Cause]);
  member_addr("epc", c->cop0[kCop0Epc]);
  member_u64("iec", sr & 1);
  member_u64("im2", (sr >> 10) & 1);
  put("\"gpr\":[");
  for (int i = 0; i < 32; ++i) {
    if (i) put_ch(',');
    put_addr(c->r[i]);
  }
  put("]},\n");
  piece_end();
}

// Bytes of guest memory for a peek: main RAM through its mask and size, the
// scratchpad directly, nothing elsewhere; clipped at the region's end.
void put_peek(const char* name, uint32_t addr, uint32_t len, bool last) {
  const uint8_t* src = nullptr;
  uint32_t avail = 0;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  uint8_t* ram = memory_get_ram_ptr();
  const uint32_t ram_size = memory_get_ram_size();
  if (ram && ram_size && phys < 0x00800000u) {
    const uint32_t off = phys & (ram_size - 1);
    src = ram + off;
    avail = ram_size - off;
  } else if (phys >= 0x1F800000u && phys < 0x1F800400u && memory_get_scratchpad_ptr()) {
    src = memory_get_scratchpad_ptr() + (phys - 0x1F800000u);
    avail = 0x1F800400u - phys;
  }
  if (!src) len = 0;
  if (len > avail) len = avail;
  put("    \"");
  put(name);
  put("\": {\"addr\":");
  put_addr(addr);
  put(",\"len\":");
  put_u64(len);
  put(",\"hex\":\"");
  for (uint32_t i = 0; i < len; ++i) {
    char h[2] = {"0123456789abcdef"[src[i] >> 4], "0123456789abcdef"[src[i] & 15]};
    put(h, 2);
  }
  put(last ? "\"}\n" : "\"},\n");
}

}  // namespace

// The peeks around the guest's return address, s0, the jump target before
// ra, the title's overlay and (in the report) the whole scratchpad; the
// freeze heartbeat and dumps print the same choice of peeks.
void psx_crash_ram_peeks(void (*peek)(const char* name, uint32_t addr, uint32_t len, void* ctx), void* ctx) {
  const CPUState* c = debug_cpu_ptr;
  const uint32_t ra = c ? c->r[31] & ~3u : 0;
  const uint32_t s0 = c ? c->r[16] & ~3u : 0;
  peek("ra", ra >= 32 ? ra - 32 : ra, 64, ctx);
  peek("s0", s0 >= 16 ? s0 - 16 : s0, 48, ctx);
  uint32_t jal_target = 0;
  bool have_jal = false;
  if (ra >= 8) {
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t ram_size = memory_get_ram_size();
    const uint32_t at = ra - 8;
    if (ram && ram_size && (at & 0x1FFFFFFFu) < 0x00800000u) {
      uint32_t word;
      const uint32_t off = (at & 0x1FFFFFFFu) & (ram_size - 1);
      if (off + 4 <= ram_size) {
        std::memcpy(&word, ram + off, 4);
        const uint32_t op = word >> 26;
        if (op == 2 || op == 3) {
          jal_target = (at & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
          have_jal = true;
        }
      }
    }
  }
  if (have_jal) peek("jal_target", jal_target, 64, ctx);
  else peek("jal_target", 0, 0, ctx);
  peek("overlay_80165000", 0x80165000u, 64, ctx);
}

namespace {

int s_peek_index = 0;
void report_peek(const char* name, uint32_t addr, uint32_t len, void*) {
  ++s_peek_index;
  put_peek(name, addr, len, false);
}

void put_ram_peeks() {
  piece_begin();
  put("  \"ram_peeks\": {\n");
  s_peek_index = 0;
  psx_crash_ram_peeks(report_peek, nullptr);
  put_peek("scratchpad", 0x1F800000u, 1024, true);
  put("  },\n");
  piece_end();
}

void put_overlay_loader() {
  OverlayLoaderStatus st;
  overlay_loader_status(&st);
  const int freeze = overlay_loader_load_freeze();
  const int resim = psx_sim_rerun();
  piece_begin();
  put("  \"overlay_loader\": {");
  member_addr("inprogress", overlay_loader_native_inprogress());
  member_u64("load_freeze", uint64_t(freeze));
  member_u64("resimulating", uint64_t(resim));
  member_u64("loads_allowed", (!freeze && !resim) ? 1 : 0);
  member_u64("active", uint64_t(st.active));
  member_u64("valid_count", uint64_t(st.valid));
  member_u64("registered", uint64_t(st.loaded_shards));
  member_u64("regions_checked", st.checked_regions);
  member_addr("last_crc", st.last_crc);
  member_u64("last_file_found", uint64_t(st.last_file_found));
  member_u64("loads", st.lazy_loads);
  member_u64("invalidations", st.invalidations);
  member_u64("revalidations", st.revalidations);
  member_u64("stale_blocked", st.stale_blocked);
  member_u64("disp_native", st.disp_native);
  member_u64("disp_interp", st.disp_interp, false);
  put("},\n");
  piece_end();
}

// A producer's JSON inserted as it comes (its own members or one object).
void put_section(const char* name, const char* text, int len) {
  if (len <= 0 || !text[0]) return;
  piece_begin();
  if (name) {
    key("  ", name);
    put(text, size_t(len));
    put(",\n");
  } else {
    put(text, size_t(len));
  }
  piece_end();
}

bool is_call_before(uint64_t v) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(uintptr_t(v));
  if (p[-5] == 0xE8) return true;                                    // call rel32
  if (p[-6] == 0xFF && p[-5] == 0x15) return true;                   // call [rip+disp32]
  if (p[-2] == 0xFF && p[-1] >= 0xD0 && p[-1] <= 0xD7) return true;  // call reg
  if (p[-2] == 0xFF && p[-1] >= 0x10 && p[-1] <= 0x17) return true;  // call [reg]
  if (p[-3] == 0xFF && p[-2] >= 0x50 && p[-2] <= 0x57) return true;  // call [reg+disp8]
  return false;
}

// The native stack: return addresses into this program's text found on the
// stack from sp up to its mapping's end, as runs of equal offsets and a
// histogram of the offsets.
void put_native_stack(uint64_t sp) {
  piece_begin();
  put("  \"native_stack\": {\"module_base\":");
  put_addr64(s_module_base);
  put(",\"text_lo_rva\":");
  put_addr64(s_text_lo);
  put(",\"text_hi_rva\":");
  put_addr64(s_text_hi);
  put(",\"frames\":[");
  constexpr int kMaxRuns = 256, kMaxHist = 24, kMaxExamined = 300000;
  uint64_t hist_off[kMaxHist];
  uint64_t hist_n[kMaxHist];
  int hist = 0, runs = 0;
  uint64_t total = 0, run_off = 0, run_n = 0;
  auto flush_run = [&] {
    if (!run_n || runs >= kMaxRuns) return;
    if (runs) put_ch(',');
    put("{\"rva\":");
    put_addr64(run_off);
    put(",\"n\":");
    put_u64(run_n);
    put_ch('}');
    ++runs;
  };
  sp &= ~uint64_t(7);
  const PlatMapping* stack = map_of(sp);
  if (s_walk_fault) sp = 8;  // tests: the walk faults at once
  const uint64_t lo = s_module_base + s_text_lo + 7, hi = s_module_base + s_text_hi;
  if (s_have_text && (s_walk_fault || (stack && stack->readable))) {
    const uint64_t end = stack ? stack->end : sp + 8;
    int examined = 0;
    for (uint64_t at = sp; at + 8 <= end && examined < kMaxExamined; at += 8, ++examined) {
      const uint64_t v = stack_word(at);
      if (v < lo || v >= hi || !is_call_before(v)) continue;
      const uint64_t off = v - s_module_base;
      ++total;
      if (run_n && off == run_off) {
        ++run_n;
      } else {
        flush_run();
        run_off = off;
        run_n = 1;
      }
      int h = 0;
      while (h < hist && hist_off[h] != off) ++h;
      if (h < hist) ++hist_n[h];
      else if (hist < kMaxHist) {
        hist_off[hist] = off;
        hist_n[hist++] = 1;
      }
    }
    flush_run();
  }
  put("],\"total_frames\":");
  put_u64(total);
  put(",\"runs_emitted\":");
  put_u64(uint64_t(runs));
  put(",\"histogram\":[");
  for (int h = 0; h < hist; ++h) {
    if (h) put_ch(',');
    put("{\"rva\":");
    put_addr64(hist_off[h]);
    put(",\"n\":");
    put_u64(hist_n[h]);
    put_ch('}');
  }
  put("]},\n");
  piece_end();
}

void put_tails() {
  piece_begin();
  const uint64_t dseq = crash_trace_dispatch_seq_get();
  const uint64_t dcount = dseq < 256 ? dseq : 256;
  put("  \"dispatch_tail\": {");
  member_u64("total", dseq);
  member_u64("count", dcount);
  put("\"addrs\":[");
  for (uint64_t i = dseq - dcount; i < dseq; ++i) {
    if (i != dseq - dcount) put_ch(',');
    put_addr(crash_trace_dispatch_ring_get(uint32_t(i)));
  }
  put("]},\n");
  piece_end();

  piece_begin();
  const uint64_t useq = crash_trace_unknown_seq_get();
  put("  \"unknown_dispatch_tail\": {");
  member_u64("total", useq);
  const uint64_t first = useq > 50 ? useq - 50 : 0;
  uint64_t count = 0;
  for (uint64_t s = first; s < useq; ++s)
    if (crash_trace_unknown_get(uint32_t(s))) ++count;
  member_u64("count", count);
  put("\"entries\":[");
  bool any = false;
  for (uint64_t s = first; s < useq; ++s) {
    const DebugUnknownDispatch* e = crash_trace_unknown_get(uint32_t(s));
    if (!e) continue;
    if (any) put_ch(',');
    any = true;
    put_ch('{');
    member_u64("seq", e->seq);
    member_addr("addr", e->target);
    member_addr("phys", e->from);
    member_addr("ra", e->ra);
    member_addr("a0", e->a0);
    member_addr("a1", e->a1);
    member_u64("frame", e->frame, false);
    put_ch('}');
  }
  put("]},\n");
  piece_end();

  piece_begin();
  put("  \"segment_misses\": {");
  member_u64("total", psx_segment_miss_total());
  member_u64("unique", psx_segment_miss_unique());
  put("\"top\":[]},\n");
  piece_end();

  piece_begin();
  const uint64_t btotal = g_dirty_block_total;
  put("  \"dirty_block_tail\": {");
  member_u64("total", btotal);
  member_u64("count", btotal ? 1 : 0);
  put("\"entries\":[");
  if (btotal) {
    const DirtyBlockRecord& b = g_dirty_block_rec;
    put_ch('{');
    member_u64("seq", b.seq);
    member_addr("target", b.target);
    member_addr("ra", b.ra);
    member_addr("a0", b.a0);
    member_addr("a1", b.a1);
    member_u64("frame", b.frame, false);
    put_ch('}');
  }
  put("]}\n");
  piece_end();
}

void write_report() {
  const int dir = s_dir.load();
  if (dir < 0) return;
  s_last_length = s_pos;
  plat_file_replace_at(dir, kReportName, s_report, s_pos, kPlatReplaceSync | kPlatReplaceKeepSpecial);
}

// Builds (and with write set, writes) the report. in_signal: called from a
// signal handler, where the other modules' formatted sections stay out.
void build_report(const char* reason, const PlatFaultInfo* fault, int in_signal, int write) {
  int expected = 0;
  if (!s_busy.compare_exchange_strong(expected, 1)) return;
  s_pos = 0;
  s_report[0] = 0;
  // Read again each time: threads and libraries mapped since the last read.
  const int maps = plat_memory_map_read(s_maps, kMaxMaps, s_map_pool, kMapPool);
  if (maps >= 0) s_map_count = maps;

  piece_begin();
  put("{\n");
  key("  ", "reason");
  put_escaped(reason && reason[0] ? reason : "(unknown)", 383, 0);
  put(",\n");
  key("  ", "exit_origin");
  put_escaped(s_exit_origin.load(), 383, 0);
  put(",\n");
  const char* degraded = autocompile_degraded_reason();
  key("  ", "autocompile_degraded");
  put(degraded && degraded[0] ? "1" : "0");
  put(",\n");
  key("  ", "autocompile_degraded_reason");
  put_escaped(degraded ? degraded : "", 639, 1);
  put(",\n");
  key("  ", "build");
  put_escaped(KESTROVA_SOURCE_REV " " __DATE__ " " __TIME__, 383, 0);
  put(",\n");
  key("  ", "timestamp");
  put_timestamp();
  put(",\n");
  piece_end();
  line_u64("frame", s_frame_count);
  piece_begin();
  key("  ", "dispatch_depth");
  put_i64(g_psx_dispatch_depth);
  put(",\n");
  piece_end();
  line_addr("last_func_addr", g_debug_current_func_addr);
  line_addr("last_store_pc", g_debug_last_store_pc);
  piece_begin();
  put("  \"interp_unsupported\": {");
  member_u64("midblock_count", g_dirty_ram_unsupported_midblock);
  member_addr("pc", g_dirty_ram_last_unsupported_pc);
  member_addr("insn", g_dirty_ram_last_unsupported_insn);
  put("\"reason\":");
  put_escaped(g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)", 383, 0);
  put_ch(',');
  member_addr("block_entry", g_dirty_ram_last_unsupported_entry);
  member_addr("entry_ra", g_dirty_ram_last_unsupported_entry_ra);
  member_addr("entry_sp", g_dirty_ram_last_unsupported_entry_sp);
  member_u64("insns_into_block", g_dirty_ram_last_unsupported_insns, false);
  put("},\n");
  piece_end();
  if (fault) put_seh(fault);
  put_cpu();
  put_ram_peeks();
  put_overlay_loader();
  piece_begin();
  put("  \"recursion_func\": ");
  put_addr(0);
  put(",\n  \"recent_fn\": {\"total\":0,\"count\":0,\"addrs\":[]},\n");
  piece_end();
  if (!in_signal) {
    int n = dirty_ram_re954_json(s_reentry, sizeof s_reentry);
    if (n > 0 && size_t(n) < sizeof s_reentry) put_section(nullptr, s_reentry, n);
    n = g_debug_host_hooks.stack_profile_json
            ? g_debug_host_hooks.stack_profile_json(s_stack_profile, int(sizeof s_stack_profile))
            : 0;
    if (n > 0 && size_t(n) < sizeof s_stack_profile) put_section("stack_profile", s_stack_profile, n);
    n = ce_profile_json(s_ce_profile, sizeof s_ce_profile);
    if (n > 0 && size_t(n) < sizeof s_ce_profile) put_section("ce_profile", s_ce_profile, n);
  }
  // First file: the stack walk below reads raw memory.
  const size_t before_stack = s_pos;
  piece_begin();
  put("  \"native_stack\": null\n}\n");
  piece_end();
  if (write) write_report();
  s_pos = before_stack;
  s_report[s_pos] = 0;
  const uint64_t sp = fault ? fault->rsp : uint64_t(uintptr_t(__builtin_frame_address(0)));
  put_native_stack(sp);
  put_tails();
  piece_begin();
  put("}\n");
  piece_end();
  if (write) write_report();
  else s_last_length = s_pos;
  s_busy.store(0);
}

void format_signal_reason(int sig) {
  char* p = s_signal_reason;
  std::memcpy(p, "signal_", 7);
  p += 7;
  char d[12];
  int n = 0;
  unsigned v = unsigned(sig);
  do {
    d[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = d[--n];
  *p = 0;
}

// Signal handlers (async-signal-safe from here on).
void on_fault(const PlatFaultInfo* info) {
  build_report("seh", info, 1, 1);
  psx_crash_set_fatal_reason("seh");
}

void on_abort(int sig) {
  format_signal_reason(sig);
  build_report(s_signal_reason, nullptr, 1, 1);
  psx_crash_set_fatal_reason(s_signal_reason);
}

// The first SIGINT or SIGTERM: only the origin is recorded here; the host
// frame (or the halt loop) ends the session.
void on_stop(PlatStopRequest request) {
  s_exit_origin.store(request == kPlatStopInterrupt ? "signal_sigint" : "signal_sigterm");
}

// Registered with atexit before any other handler, so it runs last.
void on_exit() {
  if (!g_psx_fatal_reason.load()) build_report("atexit", nullptr, 0, 1);
  if (s_halted.load()) {
    // A halted run ends non-zero whatever ended it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
}

}  // namespace

int psx_crash_set_fatal_reason(const char* reason) {
  const char* src = reason ? reason : "(fatal)";
  if (g_psx_fatal_reason.load()) return 0;
  size_t n = 0;
  while (src[n] && n < sizeof s_fatal_copy - 1) ++n;
  // The copy is filled before it is published; a second setter loses the exchange.
  static std::atomic<int> s_claim{0};
  if (s_claim.exchange(1)) return 0;
  std::memcpy(s_fatal_copy, src, n);
  s_fatal_copy[n] = 0;
  g_psx_fatal_reason.store(s_fatal_copy);
  return 1;
}

void psx_crash_trace_install_handlers() {
  if (s_installed) return;
  s_installed = 1;
  plat_stop_signals_install(on_stop);
  plat_fault_handlers_install(on_fault, on_abort);
  if (s_dir.load() < 0) s_dir.store(plat_dir_open(""));
  s_have_text = plat_self_text_bounds(&s_module_base, &s_text_lo, &s_text_hi) ? 1 : 0;
  // The map read once now, so that a handler has one even when procfs
  // cannot be read later; each report reads it again.
  s_map_count = plat_memory_map_read(s_maps, kMaxMaps, s_map_pool, kMapPool);
  if (s_map_count < 0) s_map_count = 0;
  plat_stack_capture_install();
  std::atexit(on_exit);
}

int psx_crash_output_dir() { return s_dir.load(); }

void psx_crash_set_output_dir_for_test(int dir) {
  int old = s_dir.exchange(dir);
  if (old >= 0 && old != dir) plat_dir_close(old);
  if (!s_have_text) s_have_text = plat_self_text_bounds(&s_module_base, &s_text_lo, &s_text_hi) ? 1 : 0;
}

void psx_crash_trace_set_exit_origin(const char* origin) {
  if (origin) s_exit_origin.store(origin);
}

const char* psx_crash_trace_exit_origin() { return s_exit_origin.load(); }

int psx_fatal_halted() { return s_halted.load(); }

void psx_crash_trace_dump(const char* reason, const void* extra) {
  const PlatFaultInfo* fault = static_cast<const PlatFaultInfo*>(extra);
  build_report(reason, fault, fault ? 1 : 0, 1);
}

size_t psx_crash_report_length() { return s_last_length; }

void psx_crash_report_build(const char* reason, int write) { build_report(reason, nullptr, 0, write); }

void psx_crash_test_fault_in_walk(int on) { s_walk_fault = on; }

// The guest never resumes; the server keeps answering so a tool can read the
// rings and memory after the fault. The first fatal event is the one kept; a
// fault raised while halted (from a debug request, say) ends the process
// instead of halting twice.
void psx_fatal_halt(const char* message) {
  const char* reason = message ? message : "(fatal)";
  if (s_halted.exchange(1)) {
    std::fprintf(stderr, "FATAL: %s\n", reason);
    std::fflush(stderr);
    std::exit(1);
  }
  psx_crash_set_fatal_reason(reason);
  build_report(g_psx_fatal_reason.load(), nullptr, 0, 1);
  freeze_heartbeat_fatal_dump(g_psx_fatal_reason.load());
  int listening = 0, port = 0;
  debug_server_get_status(&listening, &port, nullptr);
  if (!listening) {
    std::fprintf(stderr, "FATAL: %s\n", reason);
    std::fflush(stderr);
    std::exit(1);
  }
  std::fprintf(stderr,
               "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
               "queries.\n",
               g_psx_fatal_reason.load(), port);
  std::fflush(stderr);
  for (;;) {
    debug_server_poll();
    if (plat_stop_requested() != kPlatStopNone) {
      std::fprintf(stderr, "tolvane: stop requested while halted; ending with the fault's status\n");
      std::exit(1);
    }
    plat_sleep_us(1000);
  }
}
