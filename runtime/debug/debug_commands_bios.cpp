// BIOS, HLE and kernel structure commands, and the profiling commands: the
// BIOS image, the HLE and BIOS table call rings, the guest TTY, the
// kernel-bless counters, event control blocks, the thread context ring, the
// kernel trace rings, the guest cycle profile, exception statistics, the RAM
// word watch ring, the GPU copy histories and the host stack profile.
#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/debug/debug_host_hooks.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/debug/guest_cycle_profile.h"
#include "runtime/debug/kernel_trace.h"
#include "runtime/debug/starvation_ring.h"
#include "runtime/gpu/gpu.h"
#include "runtime/overlay/psx_bios_backend.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Reply text with a size budget; false from reserve when it cannot be had.
struct Reply {
  std::string s;
  // Turns a failed allocation into false, so a command can answer with an error instead of letting
  // the exception escape. n is a starting capacity and not a cap: the string still grows past it,
  // so loops that need a limit test s.size() themselves.
  bool reserve(size_t n) {
    try {
      s.reserve(n);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // Appends printf-style text. The attribute counts the hidden this pointer as argument 1, so the
  // format is argument 2 and the checked values start at 3.
  void f(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A negative result is a formatting error; nothing is appended and the reply text stays as it
    // was.
    if (n < 0) return;
    // vsnprintf returns the length without the terminator, so 1023 characters still fit in buf,
    // while 1024 would be cut and must take the heap path below.
    if (size_t(n) < sizeof buf) {
      s.append(buf, size_t(n));
      return;
    }
    std::vector<char> big(size_t(n) + 1);
    // The first vsnprintf used up ap, so the argument list has to be started again before the
    // second pass.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    s.append(big.data(), size_t(n));
  }
  // The text goes out as a C string, so a zero byte inside s would end the reply early.
  void send() { debug_server_send_line(s.c_str()); }
};

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- BIOS image, HLE and table calls, TTY, kernel bless --------------------------------------------

void cmd_bios_info(int id, const char*) {
  const BiosImageDesc& b = psx_bios_image;
  // Word sum of the BIOS in memory. It is reported beside the sum recorded in the image
  // description, and match is 1 when the two are equal.
  uint32_t loaded = memory_get_bios_checksum();
  char iid[64], sha[160];
  // A null id or hash is sent as an empty string, since neither the escaper nor %s should be
  // handed a null pointer here.
  json_escape_string(iid, sizeof iid, b.image_id ? b.image_id : "");
  json_escape_string(sha, sizeof sha, b.sha256 ? b.sha256 : "");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%u,"
      "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\","
      "\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}",
      id, iid, sha, b.crc32, b.size, b.bundled, b.kernel_ram_lo, b.kernel_ram_hi, b.kernel_rom_offset, b.shell_entry,
      b.deliver_event_ret, b.word_sum, loaded, b.word_sum == loaded ? 1 : 0);
}

// How many of the newest calls the dump treats as still held; sequence numbers older than total
// minus this are not visited.
constexpr uint64_t kHleRing = 16384;
// Text size after which no further record is started. The reply reserves 1024 bytes more than
// this, which leaves room for the record that crosses the limit and for the closing text.
constexpr size_t kHleLimit = 8u * 1024 * 1024 - 512;

// Has two modes. With tail missing or below 1 it reports only the backend state and the call
// total; with a positive tail it lists records. When since is given it decides the start, and tail
// then serves only to select the listing mode.
void cmd_hle_dump(int id, const char* req) {
  int tail = json_get_int(req, "tail", 0);
  int since = json_get_int(req, "since", -1);
  int fn = json_get_int(req, "fn", -1);
  int route = json_get_int(req, "route", -1);
  uint64_t total = psx_hle_ring_seq();
  if (tail < 1) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                          "\"total\":%llu}",
                          id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled() ? 1 : 0,
                          psx_bios_hle_boot_turbo_active() ? 1 : 0, (unsigned long long)total);
    return;
  }
  // Calls still in the ring: all of them until it has filled once, then the ring size.
  uint64_t held = total < kHleRing ? total : kHleRing;
  uint64_t start;
  if (since < 0) {
    // The range is chosen before the fn and route filters run, so tail 100 means the last 100
    // calls looked at and may yield fewer entries.
    uint64_t n = uint64_t(tail) < held ? uint64_t(tail) : held;
    start = total - n;
  } else {
    // A since older than the ring is moved up to the oldest held call. With total 20000 the oldest
    // is 3616, so since 100 starts at 3616 and since 19000 stays as it is. A since at or past
    // total gives an empty list.
    start = uint64_t(since) < total - held ? total - held : uint64_t(since);
  }
  Reply r;
  if (!r.reserve(kHleLimit + 1024)) return debug_reply_error(id, "oom");
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, (unsigned long long)total,
      (unsigned long long)start);
  int truncated = 0;
  bool first = true;
  for (uint64_t q = start; q < total; q++) {
    const HleCallRecord* e = psx_hle_ring_entry(q);
    // A negative fn or route means no filter on that field. Records the ring cannot supply are
    // passed over.
    if (!e || (fn >= 0 && e->fn != uint32_t(fn)) || (route >= 0 && e->kind != route)) continue;
    // Tested after the filters, so truncated is set only when another matching record was really
    // left out.
    if (r.s.size() > kHleLimit) {
      truncated = 1;
      break;
    }
    r.f("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
        "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
        first ? "" : ",", (unsigned long long)e->seq, (unsigned long long)e->first_cycle,
        (unsigned long long)e->last_cycle, e->table, e->fn, e->a0, e->a1, e->a2, e->a3, e->ra, e->result, e->repeat,
        e->tcb, e->in_exception, e->kind);
    first = false;
  }
  r.f("],\"truncated\":%d}", truncated);
  r.send();
}

constexpr size_t kBioscallLimit = 2u * 1024 * 1024;

// With tail below 1 it lists how often each distinct table and index pair was called; otherwise it
// lists the latest calls from the ring. The table and index filters apply in both modes.
void cmd_bioscall_dump(int id, const char* req) {
  int tail = json_get_int(req, "tail", 0);
  int index = json_get_int(req, "index", -1);
  char tbuf[32];
  // The table arrives as a string and is parsed with base 0, so "0xB0" and "176" select the same
  // table. Whether the field was present is kept apart from its value, which lets table 0 work as
  // a filter.
  bool has_table = json_get_str(req, "table", tbuf, sizeof tbuf) != nullptr;
  uint32_t table = has_table ? uint32_t(std::strtoul(tbuf, nullptr, 0)) : 0;
  // Shared filter: a negative index or an absent table accepts everything.
  auto keep = [&](uint32_t t, uint32_t i) {
    return (index < 0 || i == uint32_t(index)) && (!has_table || t == table);
  };
  Reply r;
  if (!r.reserve(kBioscallLimit)) return debug_reply_error(id, "oom");
  if (tail < 1) {
    r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, (unsigned long long)s_bioscall_seq,
        s_bioscall_unique_count);
    bool first = true;
    // If the table of distinct calls was not allocated, the loop does not run and the reply has an
    // empty list. Entries come out in slot order, not sorted by count.
    for (uint32_t k = 0; s_bioscall_unique && k < kBioscallUnique; k++) {
      const BioscallUnique& u = s_bioscall_unique[k];
      // A zero count marks a slot that holds no call.
      if (!u.count || !keep(u.k0, u.k1)) continue;
      // Stops with 256 bytes to spare, so the last entry and the closing brackets stay within the
      // reserved size.
      if (r.s.size() > kBioscallLimit - 256) break;
      r.f("%s{\"table\":\"0x%X\",\"index\":\"0x%X\",\"count\":%llu}", first ? "" : ",", u.k0, u.k1,
          (unsigned long long)u.count);
      first = false;
    }
    r.s += "]}";
    return r.send();
  }
  uint64_t total = s_bioscall_seq;
  uint64_t n = uint64_t(tail);
  // n ends up as the smallest of the requested tail, the calls ever made and the ring capacity, so
  // total - n below cannot wrap and no overwritten slot is read as an older call.
  if (n > total) n = total;
  if (n > kBioscallRing) n = kBioscallRing;
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id, (unsigned long long)total,
      (unsigned long long)n);
  bool first = true;
  // q is the call's running number, from oldest to newest. It is also printed as seq, because the
  // entry itself is not asked for one.
  for (uint64_t q = total - n; s_bioscall_ring && q < total; q++) {
    const BioscallEntry& e = s_bioscall_ring[q % kBioscallRing];
    if (!keep(e.w[0], e.w[1])) continue;
    if (r.s.size() > kBioscallLimit - 512) break;
    r.f("%s{\"seq\":%llu,\"table\":\"0x%X\",\"index\":\"0x%X\",\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
        "\"in_exc\":%u,\"frame\":%u}",
        first ? "" : ",", (unsigned long long)q, e.w[0], e.w[1], e.w[2], e.w[3], e.w[4], e.w[5], e.w[6], e.w[7],
        e.func, e.in_exc, e.frame);
    first = false;
  }
  r.s += "]}";
  r.send();
}

// Sends the last bytes of guest console output as hex, because the guest may print bytes that are
// not valid inside a JSON string.
void cmd_guest_tty_dump(int id, const char* req) {
  int tail = clamp(json_get_int(req, "tail", 4096), 0, 65536);
  std::vector<uint8_t> buf;
  Reply r;
  try {
    buf.resize(size_t(tail) + 1);
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "oom");
  }
  // Two hex digits for each byte, plus room for the surrounding fields.
  if (!r.reserve(size_t(tail) * 2 + 128)) return debug_reply_error(id, "oom");
  uint64_t total = 0;
  // n is the number of bytes actually copied, which can be less than tail.
  uint64_t n = tail ? psx_guest_tty_snapshot(buf.data(), size_t(tail), &total) : 0;
  // With tail 0 the snapshot is called without a buffer, just to learn the total.
  if (!tail) psx_guest_tty_snapshot(nullptr, 0, &total);
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, (unsigned long long)total,
      (unsigned long long)n);
  static const char kHex[] = "0123456789abcdef";
  for (uint64_t i = 0; i < n; i++) {
    // High half first, so byte 0x4F becomes "4f".
    r.s.push_back(kHex[buf[i] >> 4]);
    r.s.push_back(kHex[buf[i] & 15]);
  }
  r.s += "\"}";
  r.send();
}

void cmd_kernel_bless(int id, const char*) {
  // The counters have no names of their own: their positions must agree with the order in which
  // the reply prints them, so a change in psx_kernel_bless_stats has to be matched here.
  uint64_t st[8];
  psx_kernel_bless_stats(st);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                        "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
                        id, (unsigned long long)st[0], (unsigned long long)st[1], (unsigned long long)st[2],
                        (unsigned long long)st[3], (unsigned long long)st[4], (unsigned long long)st[5],
                        (unsigned long long)st[6], (unsigned long long)st[7]);
}

// ---- event control blocks --------------------------------------------------------------------------

void evcb_json(Reply& r, const EvcbSnapshot& s) {
  // Writes one snapshot as a complete JSON object. The single live snapshot and the walk dump both
  // use it, so a field added here appears in both replies.
  r.f("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
      "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":\"0x%08X\","
      "\"flag_755A\":%u,\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
      (unsigned long long)s.seq, (unsigned long long)s.fn_entry_seq, s.exit ? "exit" : "entry", s.base, s.bytes,
      s.count, s.a0, s.a1, s.v0, s.counter_7514, s.flag_755a, s.flag_75c0, s.frame);
  // entry_count reports s.count as recorded, but the array stops at kEvcbMaxEntries, the bound of
  // s.e. A larger count therefore gives a list shorter than entry_count.
  for (uint32_t i = 0; i < s.count && i < kEvcbMaxEntries; i++)
    r.f("%s{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
        "\"fhandler\":\"0x%08X\"}",
        i ? "," : "", i, s.e[i][0], s.e[i][1], s.e[i][2], s.e[i][3], s.e[i][4]);
  r.s += "]}";
}

void cmd_evcb_snapshot(int id, const char*) {
  // The snapshot is read from the running guest through this pointer, so the command cannot work
  // before it has been set.
  if (!debug_cpu_ptr) return debug_reply_error(id, "no cpu ptr");
  EvcbSnapshot s;
  evcb_read_snapshot(debug_cpu_ptr, &s);
  Reply r;
  r.f("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
  evcb_json(r, s);
  r.s += "}";
  r.send();
}

void cmd_evcb_walk_stats(int id, const char*) {
  const EvcbWalk& w = g_evcb_walk;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                        "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%u}",
                        id, (unsigned long long)w.total, (unsigned long long)w.entries, (unsigned long long)w.exits,
                        (unsigned long long)w.unwound, w.pending, kEvcbRingCap, kEvcbMaxEntries);
}

// Lists the newest recorded snapshots, oldest of them first. Filled slots are limited both by what
// was recorded and by the ring size.
void cmd_evcb_walk_dump(int id, const char* req) {
  const EvcbWalk& w = g_evcb_walk;
  // The ring is allocated separately from the counters, so the statistics command still answers
  // while this one refuses.
  if (!w.ring) return debug_reply_error(id, "evcb ring not allocated");
  uint64_t count = uint64_t(clamp(json_get_int(req, "count", 8), 1, int(kEvcbRingCap)));
  // Becomes the smallest of total, ring capacity and the requested count, which keeps the start
  // index w.total - shown from wrapping.
  uint64_t shown = w.total < kEvcbRingCap ? w.total : kEvcbRingCap;
  if (count < shown) shown = count;
  Reply r;
  // 1400 bytes for each snapshot is a sizing estimate; a longer one only makes the string grow.
  if (!r.reserve(shown * 1400 + 256)) return debug_reply_error(id, "oom");
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%llu,\"snapshots\":[",
      id, (unsigned long long)w.total, (unsigned long long)w.entries, (unsigned long long)w.exits,
      (unsigned long long)shown);
  for (uint64_t q = w.total - shown; q < w.total; q++) {
    if (q != w.total - shown) r.s += ",";
    evcb_json(r, w.ring[q % kEvcbRingCap]);
  }
  r.s += "]}";
  r.send();
}

// ---- thread context ring and the kernel trace rings -----------------------------------------------

void cmd_thread_ctx_ring(int id, const char* req) {
  // A count of 0 is allowed and returns just the totals with an empty list.
  int count = clamp(json_get_int(req, "count", 64), 0, int(kThreadCtxRingEntries));
  uint64_t total = g_thread_ctx_ring_seq;
  uint64_t avail = total < kThreadCtxRingEntries ? total : kThreadCtxRingEntries;
  uint64_t n = uint64_t(count) < avail ? uint64_t(count) : avail;
  Reply r;
  if (!r.reserve(n * 256 + 128)) return debug_reply_error(id, "oom");
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
      (unsigned long long)avail);
  for (uint64_t q = total - n; q < total; q++) {
    // The mask picks the right slot only while kThreadCtxRingEntries is a power of two.
    const PsxThreadCtxRecord& e = g_thread_ctx_ring[q & (kThreadCtxRingEntries - 1)];
    r.f("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
        q == total - n ? "" : ",", e.seq, e.frame, e.kind ? "restore" : "save", e.tcb, e.resume_pc, e.sp, e.ra, e.sr,
        e.epc);
  }
  r.s += "]}";
  r.send();
}

// Formats one thread record as an object without a separator. The caller adds commas, which lets
// the command reply and the freeze dump share it. The arguments must stay in step with the long
// format string.
void thread_json(Reply& r, const ThreadTraceRecord& e) {
  r.f("{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
      "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\","
      "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
      "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
      "\"s3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"frame\":%u,\"saved_pc\":\"0x%08X\","
      "\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\",\"saved_sr\":\"0x%08X\"}",
      (unsigned long long)e.seq, e.kind, thread_trace_kind_name(e.kind), e.current_tcb, e.target_tcb, e.current_state,
      e.target_state, e.current_ptr, e.target_pc, e.func, e.store_pc, e.ra, e.sp, e.a[0], e.a[1], e.a[2], e.a[3],
      e.s[0], e.s[1], e.s[2], e.s[3], e.sr, e.epc, e.frame, e.saved_pc, e.saved_sp, e.saved_ra, e.saved_sr);
}

// Formats one restore record, likewise without a separator, for the plain listing, the byte_seq
// window and the freeze dump.
void restore_json(Reply& r, const RestoreTraceRecord& e) {
  r.f("{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
      "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%llu,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
      "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
      "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
      "\"epc\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
      (unsigned long long)e.seq, e.kind, restore_trace_kind_name(e.kind), e.jmp, e.target, e.cpu_pc, e.func,
      e.store_pc, (unsigned long long)e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a[0], e.a[1], e.a[2], e.a[3], e.s0, e.s1,
      e.sr, e.istat, e.imask, e.epc, e.frame, e.in_exc);
}

// Builds the object in pieces: the first call opens it, the loops add the numbered registers and
// the last call closes it, so every piece in between starts with a comma.
void sreg_json(Reply& r, const SregTraceRecord& e) {
  r.f("{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"",
      (unsigned long long)e.seq, e.tcb, e.func, e.ra, e.sp);
  for (int i = 0; i < 8; i++) r.f(",\"s%d\":\"0x%08X\"", i, e.s[i]);
  // Only s0 to s3 have previous values in the output, while all eight current s registers are
  // shown above.
  for (int i = 0; i < 4; i++) r.f(",\"prev_s%d\":\"0x%08X\"", i, e.prev_s[i]);
  for (int i = 0; i < 4; i++) r.f(",\"a%d\":\"0x%08X\"", i, e.a[i]);
  r.f(",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\","
      "\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\","
      "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":\"%s\"}",
      e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk28, e.stk40, e.task_ptr, e.task_state, e.task_mode,
      e.task_submode, e.frame, e.reason ? "restore" : "save");
}

// Record number q lives in slot q % capacity. The buffer is untyped, so T must be the record type
// this ring really stores, and q must lie between total minus held and total - 1, or another
// record is returned. An empty ring must not be indexed.
template <typename T>
const T& ring_at(const TraceRing& k, uint64_t q) {
  return static_cast<const T*>(k.buf)[q % k.capacity];
}

// Records still readable: the total until the ring wraps, then its capacity. k.total minus this is
// the number of the oldest one.
uint64_t held(const TraceRing& k) { return k.total < k.capacity ? k.total : k.capacity; }

// Walks the held records oldest first (or newest first), keeping those the
// filter takes, until count were emitted.
// The walk stops once the text passes kTraceTextLimit, below the server's
// reply limit, so a large count still gets an answer (emitted says how many).
constexpr size_t kTraceTextLimit = 32u * 1024 * 1024;

// emit receives the record and how many were emitted before it, so callers can write a comma for
// every record but the first. Passing r turns on the text limit; without it only count and the
// ring size end the walk. An unallocated buffer gives 0.
template <typename T, typename Keep, typename Emit>
uint64_t walk_ring(const TraceRing& k, bool newest, uint64_t count, Keep keep, Emit emit, const Reply* r = nullptr) {
  uint64_t h = held(k), emitted = 0;
  for (uint64_t i = 0; k.buf && i < h && emitted < count; i++) {
    // Tested before a record is added, so the text can pass the limit by one record but the JSON
    // is never cut in the middle.
    if (r && r->s.size() > kTraceTextLimit) break;
    // With total 10 and capacity 4, the held records are 6 to 9: newest visits 9, 8, 7, 6 and the
    // other order visits 6, 7, 8, 9.
    uint64_t q = newest ? k.total - 1 - i : k.total - h + i;
    const T& e = ring_at<T>(k, q);
    // A rejected record does not use up count, so the walk goes on until enough matches are found
    // or the ring ends.
    if (!keep(e)) continue;
    emit(e, emitted);
    emitted++;
  }
  return emitted;
}

// Filters are combined with "and". Range fields default to the whole range, and for the
// exact-match fields the all-ones value stands for "not given".
void cmd_thread_trace(int id, const char* req) {
  uint64_t count = uint64_t(clamp(json_get_int(req, "count", 200), 0, 2048));
  uint64_t seq_lo = debug_field_u64(req, "seq_lo", 0), frame_lo = debug_field_u64(req, "frame_lo", 0);
  uint64_t frame_hi = debug_field_u64(req, "frame_hi", ~0ull), kind = debug_field_u64(req, "kind", ~0ull);
  uint64_t cur = debug_field_u64(req, "current_tcb", ~0ull), tgt = debug_field_u64(req, "target_tcb", ~0ull);
  // Matches a thread on either side of the switch, while current_tcb and target_tcb above each
  // test one side.
  uint64_t tcb = debug_field_u64(req, "tcb", ~0ull);
  bool newest = json_get_int(req, "newest", 0) != 0;
  const TraceRing& k = g_thread_trace;
  Reply r;
  if (!r.reserve(count * 900 + 256)) return debug_reply_error(id, "oom");
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)k.total,
      (unsigned long long)held(k));
  uint64_t n = walk_ring<ThreadTraceRecord>(
      k, newest, count,
      [&](const ThreadTraceRecord& e) {
        // The 32-bit record fields are compared with 64-bit filter values, so the all-ones marker
        // cannot collide with a real 32-bit address.
        return e.seq >= seq_lo && e.frame >= frame_lo && e.frame <= frame_hi && (kind == ~0ull || e.kind == kind) &&
               (cur == ~0ull || e.current_tcb == cur) && (tgt == ~0ull || e.target_tcb == tgt) &&
               (tcb == ~0ull || e.current_tcb == tcb || e.target_tcb == tcb);
      },
      [&](const ThreadTraceRecord& e, uint64_t i) {
        if (i) r.s += ",";
        thread_json(r, e);
      },
      &r);
  // emitted is known only after the walk, so it follows the array. oldest_seq gives the start of
  // what the ring still holds.
  r.f("],\"emitted\":%llu,\"oldest_seq\":%llu}", (unsigned long long)n, (unsigned long long)(k.total - held(k)));
  r.send();
}

// Lists the newest count records without filters, in the order they were recorded.
void cmd_restore_trace(int id, const char* req) {
  uint64_t count = uint64_t(clamp(json_get_int(req, "count", 200), 0, 65536));
  const TraceRing& k = g_restore_trace;
  uint64_t h = held(k), n = count < h ? count : h;
  Reply r;
  // Reserves for at most 4096 records, about 2.8 MB, even when more are asked for; a longer reply
  // grows as needed.
  if (!r.reserve((n < 4096 ? n : 4096) * 700 + 256)) return debug_reply_error(id, "oom");
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)k.total,
      (unsigned long long)h);
  // The walk runs from old to new, so when the text limit ends it early the newest records are the
  // ones left out.
  for (uint64_t q = k.total - n; k.buf && q < k.total && r.s.size() <= kTraceTextLimit; q++) {
    if (q != k.total - n) r.s += ",";
    restore_json(r, ring_at<RestoreTraceRecord>(k, q));
  }
  r.s += "]}";
  r.send();
}

// Finds restore records by their byte_seq, not by their position in the ring. before and after are
// distances in byte_seq units, so the number of records returned can be anything from none to
// many.
void cmd_restore_trace_window(int id, const char* req) {
  if (!debug_has_field(req, "byte_seq")) return debug_reply_error(id, "missing byte_seq");
  // Signed arithmetic keeps a window near the start correct: byte_seq 3 with before 8 gives a
  // lower bound of -5, where unsigned values would wrap to a huge number and match nothing.
  int64_t bs = int64_t(debug_field_u64(req, "byte_seq", 0));
  int64_t before = json_get_int(req, "before", 8), after = json_get_int(req, "after", 16);
  if (before < 0) before = 0;
  if (after < 0) after = 0;
  int64_t lo = bs - before, hi = bs + after;
  const TraceRing& k = g_restore_trace;
  Reply r;
  if (!r.reserve(64 * 1024)) return debug_reply_error(id, "oom");
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%lld,\"entries\":[", id,
      (unsigned long long)k.total, (unsigned long long)held(k), (long long)bs);
  // No count limit here: every held record is tested, oldest first, until the ring or the text
  // limit ends the walk.
  uint64_t n = walk_ring<RestoreTraceRecord>(
      k, false, ~0ull,
      [&](const RestoreTraceRecord& e) { return int64_t(e.byte_seq) >= lo && int64_t(e.byte_seq) <= hi; },
      [&](const RestoreTraceRecord& e, uint64_t i) {
        if (i) r.s += ",";
        restore_json(r, e);
      },
      &r);
  r.f("],\"emitted\":%llu}", (unsigned long long)n);
  r.send();
}

void cmd_sreg_trace_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                        (unsigned long long)g_sreg_trace.total, (unsigned long long)held(g_sreg_trace), kSregTraceCap);
}

void cmd_sreg_trace_dump(int id, const char* req) {
  int c = json_get_int(req, "count", 256);
  // A negative count would turn into a huge unsigned number, so it becomes 0. There is no upper
  // clamp; the ring size and the text limit bound the walk.
  uint64_t count = c < 0 ? 0 : uint64_t(c);
  bool newest = json_get_int(req, "newest", 0) != 0;
  uint64_t seq_lo = debug_field_u64(req, "seq_lo", 0), frame_lo = debug_field_u64(req, "frame_lo", 0);
  uint64_t frame_hi = debug_field_u64(req, "frame_hi", ~0ull), func_lo = debug_field_u64(req, "func_lo", 0);
  uint64_t func_hi = debug_field_u64(req, "func_hi", ~0ull), tcb = debug_field_u64(req, "tcb", ~0ull);
  const TraceRing& k = g_sreg_trace;
  uint64_t h = held(k);
  Reply r;
  // Reserves for the smallest of count, held records and 4096. With count 256 and 10000 held, that
  // is 256 * 1100 + 256 = 281856 bytes.
  if (!r.reserve((count < h ? (count < 4096 ? count : 4096) : (h < 4096 ? h : 4096)) * 1100 + 256))
    return debug_reply_error(id, "oom");
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
      (unsigned long long)k.total, (unsigned long long)h, (unsigned long long)(k.total - h));
  uint64_t n = walk_ring<SregTraceRecord>(
      k, newest, count,
      [&](const SregTraceRecord& e) {
        // func_lo and func_hi are both inclusive, so giving the same address twice selects a
        // single function.
        return e.seq >= seq_lo && e.frame >= frame_lo && e.frame <= frame_hi && e.func >= func_lo &&
               e.func <= func_hi && (tcb == ~0ull || e.tcb == tcb);
      },
      [&](const SregTraceRecord& e, uint64_t i) {
        if (i) r.s += ",";
        sreg_json(r, e);
      },
      &r);
  r.f("],\"emitted\":%llu}", (unsigned long long)n);
  r.send();
}

// Searches for the first record that fits the filters, then returns it with up to window
// neighbours on each side. The neighbours are not filtered, so they show what happened around the
// match.
void cmd_sreg_trace_find(int id, const char* req) {
  uint64_t tcb = debug_field_u64(req, "tcb", ~0ull);
  uint64_t frame_lo = debug_field_u64(req, "frame_lo", 0), frame_hi = debug_field_u64(req, "frame_hi", 0xFFFFFFFFull);
  // Both tests are on by default, so a bare request looks for a record of one of the three yield
  // functions with s0 and s1 both zero. Sending zero 0 or yield_only 0 drops that test.
  bool zero = json_get_int(req, "zero", 1) != 0, yield_only = json_get_int(req, "yield_only", 1) != 0;
  bool newest = json_get_int(req, "newest", 0) != 0;
  int window = clamp(json_get_int(req, "window", 24), 0, 80);
  const TraceRing& k = g_sreg_trace;
  uint64_t h = held(k), oldest = k.total - h;
  // All ones means no match yet; it is tested again below to choose between the empty reply and
  // the window.
  uint64_t match = ~0ull;
  // A count of 1 ends the walk at the first hit, so newest decides whether that is the latest or
  // the earliest match. No Reply is passed, because nothing is written during the search.
  walk_ring<SregTraceRecord>(
      k, newest, 1,
      [&](const SregTraceRecord& e) {
        // Yield functions are recognised by exact guest address, so a record from anywhere else is
        // rejected while yield_only is on.
        bool yield = e.func == 0x800223E0u || e.func == 0x800171D4u || e.func == 0x8005B40Cu;
        return (tcb == ~0ull || e.tcb == tcb) && e.frame >= frame_lo && e.frame <= frame_hi && (!yield_only || yield) &&
               (!zero || (e.s[0] == 0 && e.s[1] == 0));
      },
      [&](const SregTraceRecord& e, uint64_t) { match = e.seq; });
  Reply r;
  // The match plus both sides: the default window of 24 reserves room for 49 records.
  if (!r.reserve(size_t(2 * window + 1) * 1100 + 256)) return debug_reply_error(id, "oom");
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":%s", id,
      (unsigned long long)k.total, (unsigned long long)h, (unsigned long long)oldest,
      match == ~0ull ? "false" : "true");
  if (match == ~0ull) {
    r.s += ",\"entries\":[]}";
    return r.send();
  }
  // The match's seq is used as its position in the ring, so this relies on records being numbered
  // by the same count that total keeps.
  const SregTraceRecord& m = ring_at<SregTraceRecord>(k, match);
  r.f(",\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[", (unsigned long long)match, m.frame);
  // Clips the window to the held records. Comparing the distance from oldest avoids unsigned wrap:
  // with oldest 0, match 10 and window 24, lo is 0 and hi is 34. At the other end, match 990 of
  // total 1000 gives hi 999.
  uint64_t lo = match - oldest > uint64_t(window) ? match - uint64_t(window) : oldest;
  uint64_t hi = match + uint64_t(window) < k.total ? match + uint64_t(window) : k.total - 1;
  // hi is the last record shown, not one past it.
  for (uint64_t q = lo; q <= hi; q++) {
    if (q != lo) r.s += ",";
    sreg_json(r, ring_at<SregTraceRecord>(k, q));
  }
  r.s += "]}";
  r.send();
}

void cmd_thread_trace_clear(int id, const char*) {
  // Each trace has its own clear command, so one ring can be reset while the other two keep their
  // records.
  kernel_trace_clear(&g_thread_trace);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}
void cmd_restore_trace_clear(int id, const char*) {
  kernel_trace_clear(&g_restore_trace);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}
void cmd_sreg_trace_clear(int id, const char*) {
  kernel_trace_clear(&g_sreg_trace);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---- guest cycle profile and the profiling commands -------------------------------------------------

constexpr uint32_t kAggSlots = 16384;
// Longest run of slots searched for one value. It bounds the cost of each sample when the table
// fills up; what finds no place is counted in drops.
constexpr uint32_t kAggProbes = 64;
// One distinct value and the weight collected for it. used tells a free slot from one whose key is
// 0.
struct AggBucket {
  uint32_t key;
  uint64_t weight;
  bool used;
};

// Picks the sample field to group by from the first letter of the request's key. Every letter not
// listed, like an empty key, falls back to fn.
uint32_t sample_field(const GcpSample& s, char k) {
  switch (k) {
    case 'b': return s.block;
    case 'r': return s.ra;
    case 'n': return s.native;
    case 'd': return s.disp;
    default: return s.fn;
  }
}

// Always reports the state of the profile. A path also writes the samples to a CSV file, and a key
// also adds a ranking of the heaviest values; both use the same frame range and may be combined.
void cmd_gcp_ring(int id, const char* req) {
  int flo = json_get_int(req, "frame_lo", 0);
  int fhi = json_get_int(req, "frame_hi", -1);
  uint32_t frame_lo = flo < 0 ? 0 : uint32_t(flo);
  // A negative frame_hi, which is also the default, means no upper bound.
  uint32_t frame_hi = fhi < 0 ? 0xFFFFFFFFu : uint32_t(fhi);
  char path[512], key[16];
  bool has_path = json_get_str(req, "path", path, sizeof path) != nullptr;
  bool has_key = json_get_str(req, "key", key, sizeof key) != nullptr;
  int top = clamp(json_get_int(req, "top", 32), 1, 256);
  uint64_t total = guest_cycle_profile_total(), oldest = guest_cycle_profile_oldest();
  // Zeroed so that an empty profile reports frames and cycles as 0. The check on total also keeps
  // total - 1 from wrapping.
  GcpSample first{}, last{};
  if (total) {
    guest_cycle_profile_get(oldest, &first);
    guest_cycle_profile_get(total - 1, &last);
  }
  uint64_t csv_rows = 0, csv_weight = 0;
  if (has_path) {
    const char* err = nullptr;
    FILE* f = debug_open_output(path, &err);
    // Only messages that begin with "path" are passed on to the client; any other reason, or none,
    // becomes the general text.
    if (!f) return debug_reply_error(id, err && std::strncmp(err, "path", 4) == 0 ? err : "cannot open path");
    guest_cycle_profile_write_csv_file(f, frame_lo, frame_hi, &csv_rows, &csv_weight);
    // The result of closing is checked before success is reported, since buffered output may fail
    // only when it is flushed.
    if (!debug_close_output(f)) return debug_reply_error(id, "cannot write path");
  }
  Reply r;
  if (!r.reserve(64 * 1024)) return debug_reply_error(id, "oom");
  r.f("{\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,\"newest_frame\":%u,"
      "\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
      id, guest_cycle_profile_period(), (unsigned long long)total, guest_cycle_profile_capacity(), first.frame,
      last.frame, (unsigned long long)first.cycle, (unsigned long long)last.cycle);
  if (has_path) r.f(",\"rows\":%llu,\"weight\":%llu", (unsigned long long)csv_rows, (unsigned long long)csv_weight);
  if (has_key) {
    // Fixed-size hash table with open addressing, allocated on the heap because 16384 buckets are
    // too much for a local array.
    std::vector<AggBucket> agg;
    try {
      agg.assign(kAggSlots, AggBucket{0, 0, false});
    } catch (const std::bad_alloc&) {
      return debug_reply_error(id, "oom");
    }
    uint64_t rows = 0, weight = 0, drops = 0;
    GcpSample s;
    for (uint64_t q = oldest; q < total; q++) {
      // A sample that can no longer be fetched is skipped like one outside the frame range, and
      // counts in neither rows nor weight.
      if (!guest_cycle_profile_get(q, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
      rows++;
      weight += s.weight;
      uint32_t v = sample_field(s, key[0]);
      // Drops the two low bits, which are zero in word-aligned code addresses, then mixes by
      // multiplying. The modulo keeps the low 14 bits, so 0x80010000 and 0x80020000 both start at
      // slot 0 and the second one seen moves on to a later slot.
      uint32_t slot = ((v >> 2) * 0x9E3779B1u) % kAggSlots;
      bool placed = false;
      for (uint32_t p = 0; p < kAggProbes; p++, slot = (slot + 1) % kAggSlots) {
        AggBucket& b = agg[slot];
        // The first free slot is claimed with weight 0, and the key test right after it then
        // succeeds and adds the weight. This works because no bucket is freed while samples are
        // being added.
        if (!b.used) b = AggBucket{v, 0, true};
        if (b.key == v) {
          b.weight += s.weight;
          placed = true;
          break;
        }
      }
      // Counts lost weight, not lost samples. That weight is still part of weight, so the shares
      // below are fractions of everything in range and need not add up to 1.
      if (!placed) drops += s.weight;
    }
    char kesc[40];
    json_escape_string(kesc, sizeof kesc, key);
    r.f(",\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", kesc, (unsigned long long)rows,
        (unsigned long long)weight, (unsigned long long)drops);
    // Highest weight first; among equal weights the lower slot first.
    for (int t = 0; t < top; t++) {
      int best = -1;
      // Scans the whole table once for each rank instead of sorting it, which is acceptable
      // because top is at most 256.
      for (uint32_t k = 0; k < kAggSlots; k++)
        if (agg[k].used && agg[k].weight && (best < 0 || agg[k].weight > agg[uint32_t(best)].weight)) best = int(k);
      // There were fewer distinct weighted values than top asked for, so the list ends early.
      if (best < 0) break;
      AggBucket& b = agg[uint32_t(best)];
      r.f("%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", t ? "," : "", b.key, (unsigned long long)b.weight,
          weight ? double(b.weight) / double(weight) : 0.0);
      // Takes this bucket out of the later passes; its key stays in place, but a zero weight is
      // ignored.
      b.weight = 0;
    }
    r.s += "]";
  }
  r.s += "}";
  r.send();
}

void cmd_starv_ring(int id, const char* req) {
  json_get_int(req, "count", 128);
  json_get_int(req, "kind", -1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":0,\"entries\":[]}", id,
                        (unsigned long long)starvation_ring_total());
}

void cmd_irq_exc_stats(int id, const char*) {
  // Names by source number, in the order of the n and c arrays. The first eleven follow bits 0 to
  // 10 of the PlayStation interrupt status register, so reordering them would label the counts
  // wrongly.
  static const char* const kSources[12] = {"vblank", "gpu", "cdrom", "dma", "tmr0", "tmr1",
                                           "tmr2", "sio0", "sio1", "spu", "lightpen", "sw"};
  uint64_t del = 0, exits = 0, cyc = 0, n[12], c[12];
  psx_irq_exc_stats(&del, &exits, &cyc, n, c);
  Reply r;
  r.f("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,"
      "\"src\":{",
      id, (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count, (unsigned long long)del,
      (unsigned long long)exits, (unsigned long long)cyc);
  for (int i = 0; i < 12; i++)
    r.f("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i], (unsigned long long)n[i],
        (unsigned long long)c[i]);
  r.s += "}}";
  r.send();
}

void cmd_d44_ring(int id, const char*) {
  uint64_t total = g_d44_seq;
  uint64_t n = total < kPsxD44RingRecords ? total : kPsxD44RingRecords;
  Reply r;
  r.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  // Stops starting records once the text passes 7936 bytes. The oldest are written first, so total
  // can be higher than the number of entries suggests.
  for (uint64_t q = total - n; q < total && r.s.size() <= 7936; q++) {
    // As with the thread context ring, the mask needs a power-of-two ring size.
    const PsxD44StoreRecord& e = g_d44_ring[q & (kPsxD44RingRecords - 1)];
    r.f("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"dma_depth\":%u,"
        "\"dma_ch\":%u,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
        q == total - n ? "" : ",", (unsigned long long)e.seq, e.frame, e.before, e.value, e.store_pc, e.dma_depth,
        e.dma_channel, e.dma_madr, e.dma_bcr);
  }
  r.s += "]}";
  r.send();
}

void cmd_a0_history(int id, const char*) {
  Reply r;
  if (!r.reserve(64 * 1024)) return debug_reply_error(id, "OOM");
  int count = gpu_get_a0_count();
  r.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
  // The limit sits 500 bytes below the reserved 64 KiB. count is printed beforehand, so it can
  // exceed the number of uploads listed.
  for (int i = 0; i < count && r.s.size() <= 65036; i++) {
    GpuCopyRect c;
    GpuCopyGuest g;
    // The rectangle and the guest registers come from two lookups for the same index; if either
    // fails the list ends, so no half-filled entry is written.
    if (!gpu_get_a0_history(i, &c) || !gpu_get_a0_extra(i, &g)) break;
    // Points to ten saved words for this upload; they are written after the other fields as the
    // value of the open "stk" key.
    const uint32_t* stk = gpu_get_a0_src(i);
    r.f("%s{\"i\":%d,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%u,"
        "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
        "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":",
        i ? "," : "", i, c.x, c.y, c.w, c.h, c.fw0, c.fw1, c.words, g.func, g.sp, g.ra, g.s1, g.s2, g.a0, g.a1, g.frame);
    char words[160];
    size_t pos = 0;
    // pos starts at 0 for each record because the helper appends at that offset, and words is
    // reused from scratch.
    append_word_array(words, sizeof words, &pos, stk, 10);
    r.s += words;
    r.s += "}";
  }
  r.s += "]}";
  r.send();
}

void cmd_c0_history(int id, const char*) {
  Reply r;
  if (!r.reserve(64 * 1024)) return debug_reply_error(id, "oom");
  int count = gpu_get_c0_count();
  r.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count,
      (unsigned long long)gpu_get_c0_total());
  // Same pattern as the upload history, with 300 bytes left below the reserved size.
  for (int i = 0; i < count && r.s.size() <= 65236; i++) {
    GpuCopyRect c;
    GpuCopyGuest g;
    if (!gpu_get_c0_history(i, &c, &g)) break;
    // The words field of the shared rectangle type is printed as reads here, while the upload
    // history prints it as words.
    r.f("%s{\"i\":%d,\"frame\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%u}",
        i ? "," : "", i, gpu_get_c0_frame(i), c.x, c.y, c.w, c.h, g.func, g.sp, g.s1, c.fw0, c.fw1, c.words);
  }
  r.s += "]}";
  r.send();
}

void cmd_ce_profile(int id, const char*) {
  char buf[4096];
  ce_profile_json(buf, sizeof buf);
  // The text is inserted without quotes or escaping, so ce_profile_json has to leave one complete
  // JSON value in buf.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, buf);
}

void cmd_stack_profile(int id, const char*) {
  std::vector<char> buf;
  try {
    buf.resize(32 * 1024);
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "oom");
  }
  // Without the session loop there are no samples: the profile is null.
  const int n = g_debug_host_hooks.stack_profile_json
                    ? g_debug_host_hooks.stack_profile_json(buf.data(), int(buf.size()))
                    : 0;
  Reply r;
  r.f("{\"id\":%d,\"ok\":true,\"sp\":", id);
  // A positive return means the hook has filled the buffer. It is appended as a C string and
  // unquoted, so the hook must leave terminated, valid JSON.
  r.s += n > 0 ? buf.data() : "null";
  r.s += "}";
  r.send();
}

void cmd_chain_trace(int id, const char* req) {
  json_get_int(req, "count", 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

}  // namespace

// ---- freeze-dump emitters of the thread and restore traces ---------------------------------------------

namespace {
// Writes the newest n records as a bare JSON array straight to the file, oldest first, using the
// same formatters as the commands. The caller keeps ownership of f, which is not closed here.
template <typename T, typename Emit>
void freeze_dump(FILE* f, const TraceRing& k, int n, Emit emit) {
  if (!f) return;
  // n of 0 or less writes an empty array, and a large n is reduced to what the ring holds.
  uint64_t h = held(k), take = n > 0 ? (uint64_t(n) < h ? uint64_t(n) : h) : 0;
  std::fputc('[', f);
  for (uint64_t q = k.total - take; k.buf && q < k.total; q++) {
    // A fresh Reply for each record is used only as a text buffer and never sent. Writing it out
    // at once keeps memory small however many records are dumped.
    Reply r;
    if (q != k.total - take) r.s += ",";
    emit(r, ring_at<T>(k, q));
    std::fputs(r.s.c_str(), f);
  }
  std::fputc(']', f);
}
}  // namespace

void debug_server_freeze_dump_thread_trace_json(FILE* f, int n) {
  freeze_dump<ThreadTraceRecord>(f, g_thread_trace, n, thread_json);
}
void debug_server_freeze_dump_restore_trace_json(FILE* f, int n) {
  freeze_dump<RestoreTraceRecord>(f, g_restore_trace, n, restore_json);
}

// Maps the command name in a request to its handler. The null pair at the end marks the end of the
// table, so new commands go above it.
const DebugCommand g_debug_bios_commands[] = {
    {"bios_info", cmd_bios_info},
    {"hle_dump", cmd_hle_dump},
    {"bioscall_dump", cmd_bioscall_dump},
    {"guest_tty_dump", cmd_guest_tty_dump},
    {"kernel_bless", cmd_kernel_bless},
    {"evcb_snapshot", cmd_evcb_snapshot},
    {"evcb_walk_stats", cmd_evcb_walk_stats},
    {"evcb_walk_dump", cmd_evcb_walk_dump},
    {"thread_ctx_ring", cmd_thread_ctx_ring},
    {"thread_trace", cmd_thread_trace},
    {"restore_trace", cmd_restore_trace},
    {"restore_trace_window", cmd_restore_trace_window},
    {"sreg_trace_stats", cmd_sreg_trace_stats},
    {"sreg_trace_dump", cmd_sreg_trace_dump},
    {"sreg_trace_find", cmd_sreg_trace_find},
    {"thread_trace_clear", cmd_thread_trace_clear},
    {"restore_trace_clear", cmd_restore_trace_clear},
    {"sreg_trace_clear", cmd_sreg_trace_clear},
    {"gcp_ring", cmd_gcp_ring},
    {"starv_ring", cmd_starv_ring},
    {"irq_exc_stats", cmd_irq_exc_stats},
    {"d44_ring", cmd_d44_ring},
    {"a0_history", cmd_a0_history},
    {"c0_history", cmd_c0_history},
    {"ce_profile", cmd_ce_profile},
    {"stack_profile", cmd_stack_profile},
    {"chain_trace", cmd_chain_trace},
    {nullptr, nullptr},
};
