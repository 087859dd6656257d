// Trace commands: the function-entry ring of armed targets, the function
// entry and exit rings with their counters and filter, the phase profile,
// dispatch statistics and the runtime accelerators' switches, and the
// interpreter's counters, last records and instruction freeze.
#include "runtime/core/data_shards.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/vsync_query_hle.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/disc/cdrom.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/platform_time.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Masks off the top three address bits, so that the mirrors of one location compare equal:
// 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

constexpr auto appendf = debug_appendf;
constexpr auto reserve = debug_reserve;

// Hexadecimal address field, or def when absent or not a number.
uint32_t hex_or(const char* req, const char* key, uint32_t def) {
  uint32_t v;
  return debug_read_addr(req, key, &v) ? v : def;
}

// Number field with base detection ("0x10", "010", "12"); false when absent or bad.
bool u64_field(const char* req, const char* key, uint64_t* out) {
  // On failure *out is left untouched. Callers rely on this by storing their default there before
  // the call.
  char buf[32];
  if (!json_get_str(req, key, buf, sizeof buf)) return false;
  char* end = nullptr;
  // strtoull reports overflow through errno and does not clear it on success, so a value left by
  // an earlier call would make a good number look bad.
  errno = 0;
  unsigned long long v = std::strtoull(buf, &end, 0);
  // Refuses text without digits, text with something after the number, and overflow. The minus
  // sign needs its own test because strtoull accepts it and wraps: "-1" would become the largest
  // 64-bit number.
  if (end == buf || *end || errno || buf[0] == '-') return false;
  *out = v;
  return true;
}

// MIPS register names in the order of their numbers, so the index is also the index into a saved
// register array: 29 is sp and 31 is ra.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Appends one JSON object with the 32 registers. regs must have 32 entries, and the caller has
// already written the key in front of it.
void append_regs(std::string& out, const uint32_t* regs) {
  out += "{";
  for (int i = 0; i < 32; ++i) appendf(out, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], regs[i]);
  out += "}";
}

// ---- function-entry ring of armed targets ---------------------------------------------

void cmd_fntrace_arm(int id, const char* req) {
  uint32_t t;
  if (!debug_read_addr(req, "target", &t)) return debug_reply_error(id, "missing target");
  fntrace_arm(t);
  // A target of 0 is passed on like the others but gets a bare reply, without the target and the
  // number of armed ones.
  if (t == 0) return debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, t,
                        unsigned(fntrace_arm_count()));
}

void cmd_fntrace_armed(int id, const char*) {
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"targets\":[", id, fntrace_arm_count());
  for (int i = 0; i < fntrace_arm_count(); ++i) appendf(out, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_fntrace_clear(int id, const char*) {
  fntrace_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_fntrace_arm_clear(int id, const char*) {
  fntrace_arm_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Dumps the ring in one of two orders. With seq_lo or seq_hi it goes upwards through that range,
// otherwise it starts at the newest entry and goes back. In both cases count limits the entries
// that pass the address filter, not the ones looked at.
void cmd_fntrace_dump(int id, const char* req) {
  constexpr size_t kLimit = 4u << 20;
  // The range includes target_lo and excludes target_hi, so to select a single function target_hi
  // has to be above its address.
  const uint32_t lo = hex_or(req, "target_lo", 0), hi = hex_or(req, "target_hi", 0xFFFFFFFFu);
  int count = json_get_int(req, "count", 256);
  count = count < 1 ? 1 : count > int(kFntraceRing) ? int(kFntraceRing) : count;
  // Without a ring the total is taken as 0, which leaves both loops below with nothing to visit,
  // so the null ring is not read.
  const uint64_t total = g_fntrace_ring ? g_fntrace_seq : 0;
  const uint64_t available = total < kFntraceRing ? total : kFntraceRing;
  uint64_t slo = 0, shi = 0;
  const bool has_lo = u64_field(req, "seq_lo", &slo), has_hi = u64_field(req, "seq_hi", &shi);
  const bool ranged = has_lo || has_hi;
  if (ranged) {
    // Entries older than the held ones have been overwritten, so the lower bound is raised to the
    // oldest still present. If the ring held 4096 entries and the total were 5000, a seq_lo of 100
    // would become 904.
    if (slo < total - available) slo = total - available;
    // A missing seq_hi is still 0 here and means up to the newest. The bound itself is excluded,
    // so total is the highest useful value.
    if (shi == 0 || shi > total) shi = total;
  }
  std::string out;
  // The full limit is reserved up front. The loops stop once fewer than 256 bytes would be left,
  // which keeps room for one more entry and the tail, so the string does not grow past it.
  if (!reserve(out, kLimit)) return debug_reply_error(id, "oom");
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
          "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
          id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)(ranged ? slo : 0),
          (unsigned long long)(ranged ? shi : 0), lo, hi, unsigned(fntrace_arm_count()));
  int emitted = 0;
  // Emits the entry with sequence number s if its target passes the filter. The number is not
  // stored in the entry; it follows from the position, which is why s must lie among the held
  // entries.
  auto emit = [&](uint64_t s) {
    const FntraceEntry& e = g_fntrace_ring[s % kFntraceRing];
    if (e.target < lo || e.target >= hi) return;
    appendf(out,
            "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
            emitted ? "," : "", (unsigned long long)s, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
    ++emitted;
  };
  if (ranged) {
    for (uint64_t s = slo; s < shi && emitted < count && out.size() + 256 < kLimit; ++s) emit(s);
  } else {
    // total - 1 is the newest entry, and k counts back from it, up to the number held.
    for (uint64_t k = 0; k < available && emitted < count && out.size() + 256 < kLimit; ++k) emit(total - 1 - k);
  }
  appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

// ---- function entry and exit rings -------------------------------------------------------

void cmd_fn_stats(int id, const char*) {
  // The two capacities are part of the format text and not read from the rings, so a change of
  // ring size has to be repeated here.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
      "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":262144,\"exit_capacity\":262144,"
      "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
      "\"direct_filtered\":%llu}",
      id, (unsigned long long)s_trace_rings[kRingFnEntry].total, (unsigned long long)s_trace_rings[kRingFnExit].total,
      s_fn.stack_top, (unsigned long long)s_fn.unmatched_returns, (unsigned long long)s_fn.stack_overflows,
      (unsigned long long)s_fn.tail_calls, s_fn_filter_lo, s_fn_filter_hi, s_fn.active,
      (unsigned long long)s_fn.direct_seen, (unsigned long long)s_fn.direct_no_cpu,
      (unsigned long long)s_fn.direct_filtered);
}

void cmd_fn_clear(int id, const char*) {
  fn_trace_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// A missing bound keeps its current value, and the trace is switched on in either case. A request
// without fields therefore resumes tracing with the old filter after cmd_fn_disable, which leaves
// the bounds alone.
void cmd_fn_filter(int id, const char* req) {
  s_fn_filter_lo = hex_or(req, "lo", s_fn_filter_lo);
  s_fn_filter_hi = hex_or(req, "hi", s_fn_filter_hi);
  s_fn.active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id, s_fn_filter_lo,
                        s_fn_filter_hi);
}

void cmd_fn_disable(int id, const char*) {
  s_fn.active = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

// The window of a ring dump. Sequence numbers and addresses both include the lower bound and
// exclude the upper one; count limits the records emitted.
struct DumpRange {
  uint64_t lo, hi;
  uint32_t addr_lo, addr_hi;
  int count;
};

DumpRange dump_range(const char* req, const TraceRing& r) {
  DumpRange d;
  const uint64_t newest = r.total;
  // The default window covers the last 1048576 sequence numbers. It may reach further back than
  // the ring does; ring_dump narrows it to the records still held.
  d.lo = newest > 1048576 ? newest - 1048576 : 0;
  d.hi = newest;
  // A missing or bad field leaves the default that was stored just before.
  u64_field(req, "seq_lo", &d.lo);
  u64_field(req, "seq_hi", &d.hi);
  d.addr_lo = hex_or(req, "addr_lo", 0);
  d.addr_hi = hex_or(req, "addr_hi", 0xFFFFFFFFu);
  int c = json_get_int(req, "count", 256);
  d.count = c < 1 ? 1 : c > 2048 ? 2048 : c;
  return d;
}

// Sequence number of the oldest record still held, 0 until the ring has wrapped. With a capacity
// of 262144 and a total of 300000 it is 37856. The comparison guards the unsigned subtraction.
uint64_t ring_oldest(const TraceRing& r) { return r.total > r.capacity ? r.total - r.capacity : 0; }

// The records of one ring within the request's sequence and address windows,
// oldest first; emit appends one record.
template <class Rec, class Emit>
void ring_dump(int id, const char* req, int ring, size_t per_record, Emit emit) {
  // Rec must be the record type this ring was filled with: the buffer is untyped and is cast below
  // without a check.
  const TraceRing& r = s_trace_rings[ring];
  if (!r.buf) return debug_reply_error(id, "not initialized");
  DumpRange d = dump_range(req, r);
  std::string out;
  // per_record is the room allowed for one record as text. The entry dump with count 2048 and 640
  // bytes a record asks for 1310976 bytes.
  const size_t want = size_t(d.count) * per_record + 256;
  if (want > (128u << 20) || !reserve(out, want)) return debug_reply_error(id, "oom");
  const uint64_t oldest = ring_oldest(r);
  // seq_lo and seq_hi go back as requested or defaulted, not as narrowed to the held records. A
  // client sees from "oldest" and "total" what could be searched.
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          (unsigned long long)r.total, (unsigned long long)oldest, (unsigned long long)d.lo, (unsigned long long)d.hi);
  int emitted = 0;
  const uint64_t end = d.hi < r.total ? d.hi : r.total;
  // Starts at the later of the requested and the oldest held number, since an older number would
  // land on the slot of a newer record.
  for (uint64_t s = d.lo > oldest ? d.lo : oldest; s < end && emitted < d.count; ++s) {
    const Rec& e = static_cast<const Rec*>(r.buf)[s % r.capacity];
    // The stored number must match the expected one. A mismatch means the slot holds some other
    // record, which would otherwise be reported under the wrong position.
    if (e.seq != s || e.func < d.addr_lo || e.func >= d.addr_hi) continue;
    // The old value of emitted is 0 for the first record, so a comma precedes the later ones only.
    if (emitted++) out += ",";
    emit(out, e);
  }
  appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_fn_entry_dump(int id, const char* req) {
  // A call with no recorded exit carries kFnNoExit, which is written as -1, so a reader need not
  // know the internal marker. Otherwise exit_seq is the number to look for in the exit dump.
  ring_dump<FnEntryRecord>(id, req, kRingFnEntry, 640, [](std::string& out, const FnEntryRecord& e) {
    appendf(out,
            "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
            "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
            "\"depth\":%u,\"frame\":%u,\"exit_seq\":%lld}",
            (unsigned long long)e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2, e.s3, e.depth,
            e.frame, e.exit_seq == kFnNoExit ? -1LL : (long long)e.exit_seq);
  });
}

void cmd_fn_exit_dump(int id, const char* req) {
  // entry_seq leads back to the matching record of the entry ring. The two rings fill on their
  // own, so that entry may already have been overwritten.
  ring_dump<FnExitRecord>(id, req, kRingFnExit, 512, [](std::string& out, const FnExitRecord& e) {
    appendf(out,
            "{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"depth\":%u,"
            "\"frame\":%u}",
            (unsigned long long)e.seq, (unsigned long long)e.entry_seq, e.func, e.v0, e.v1, e.depth, e.frame);
  });
}

// The newest records without an address filter, oldest first. Unlike the full dump it takes no
// window from the request and leaves out depth and exit_seq.
void cmd_fn_entry_tail(int id, const char* req) {
  const TraceRing& r = s_trace_rings[kRingFnEntry];
  if (!r.buf) return debug_reply_error(id, "not initialized");
  int count = json_get_int(req, "count", 64);
  count = count < 1 ? 1 : count > 256 ? 256 : count;
  std::string out;
  if (!reserve(out, size_t(count) * 512 + 256)) return debug_reply_error(id, "oom");
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)r.total);
  const uint64_t held = r.total - ring_oldest(r);
  // Limits the request to what is held: with 10 records in the ring and a count of 64, n is 10 and
  // the loop starts at the first one.
  const uint64_t n = uint64_t(count) < held ? uint64_t(count) : held;
  int emitted = 0;
  for (uint64_t s = r.total - n; s < r.total; ++s) {
    const FnEntryRecord& e = static_cast<const FnEntryRecord*>(r.buf)[s % r.capacity];
    // A slot with another number is skipped and not made up for by an older record, so fewer than
    // n entries may come out.
    if (e.seq != s) continue;
    appendf(out,
            "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
            "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
            "\"frame\":%u}",
            emitted ? "," : "", (unsigned long long)e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2,
            e.s3, e.frame);
    ++emitted;
  }
  appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

// ---- phase profile ----------------------------------------------------------------------------

void cmd_phase_profile(int id, const char* req) {
  // Sums the per-second sample buckets of the last "window" seconds, held between 1 and 62, and
  // gives each phase as a number and as a share of the samples.
  int window = json_get_int(req, "window", 10);
  window = window < 1 ? 1 : window > 62 ? 62 : window;
  // Nanoseconds to whole seconds, the unit that numbers the buckets.
  const uint64_t now = plat_time_ns() / 1000000u / 1000u;
  uint64_t sum[6] = {0, 0, 0, 0, 0, 0};
  // Starts at 1 because the current second is still being filled and would count as a short one.
  // The second condition keeps now - k from going below zero when the clock itself has run for
  // less than the window.
  for (int k = 1; k <= window && uint64_t(k) <= now; ++k) {
    uint32_t b[6];
    // A second without a bucket adds nothing, and the window is not stretched to make up for it.
    if (!debug_phase_bucket(now - uint64_t(k), b)) continue;
    for (int i = 0; i < 6; ++i) sum[i] += b[i];
  }
  // Slot 0 holds the total and slots 1 to 4 the interpreter, native, static and GPU samples. Slot
  // 5, the exception samples, stays out of the sum, so its share is not part of the split that
  // adds up to one.
  const uint64_t total = sum[0], known = sum[1] + sum[2] + sum[3] + sum[4];
  // What the four phases do not explain. With 1000 samples and 400 + 300 + 100 + 50 known, 150
  // remain, a share of 0.15. Should the known ones exceed the total, the result is 0 instead of a
  // wrapped number.
  const uint64_t other = total > known ? total - known : 0;
  // With no samples in the window the shares are 0 and not the result of a division by zero, which
  // JSON cannot express.
  auto share = [&](uint64_t v) { return total ? double(v) / double(total) : 0.0; };
  PhaseCounters c;
  // These totals are not limited to the window, unlike the sums above.
  debug_phase_counters(&c);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%llu,\"interp_samples\":%llu,\"interp_share\":%.4f,"
      "\"native_samples\":%llu,\"native_share\":%.4f,\"static_samples\":%llu,\"static_share\":%.4f,"
      "\"gpu_samples\":%llu,\"gpu_share\":%.4f,\"other_samples\":%llu,\"other_share\":%.4f,\"exc_samples\":%llu,"
      "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
      id, window, (unsigned long long)total, (unsigned long long)sum[1], share(sum[1]), (unsigned long long)sum[2],
      share(sum[2]), (unsigned long long)sum[3], share(sum[3]), (unsigned long long)sum[4], share(sum[4]),
      (unsigned long long)other, share(other), (unsigned long long)sum[5], share(sum[5]),
      (unsigned long long)c.samples_all, (unsigned long long)c.interp_all);
}

void cmd_phase_hot(int id, const char* req) {
  int top = json_get_int(req, "top", 20);
  if (top < 0) top = 0;
  char set[16] = "native";
  json_get_str(req, "set", set, sizeof set);
  // Only the first letter counts: a set starting with s selects the static table, and other text
  // falls back to native. The reply names the table that was used.
  const int table = set[0] == 's' ? 1 : 0;
  PhaseCounters c;
  debug_phase_counters(&c);
  const uint64_t total = table ? c.static_total : c.native_total;
  const uint32_t drops = table ? c.static_drops : c.native_drops;
  // Copy the slots (the sampler thread keeps counting) and pick the largest.
  static uint32_t addr[kPhaseHotSlots], cnt[kPhaseHotSlots];
  // Each call returns a slot's count and stores its address. The arrays are static, so they stay
  // off the stack but are shared between calls of this command.
  for (uint32_t s = 0; s < kPhaseHotSlots; ++s) cnt[s] = debug_phase_hot_slot(table, s, &addr[s]);
  char buf[4096];
  int n = std::snprintf(buf, sizeof buf,
                        "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%u,\"top\":[",
                        id, table ? "static" : "native", (unsigned long long)total, drops);
  // Picks the largest count by a full scan for each entry and then clears it in the copy, so the
  // next scan finds the runner-up. Counts of 5, 9 and 7 come out as 9, 7, 5. Among equal counts
  // the lowest slot wins, because the comparison is strict.
  for (int k = 0, first = 1; k < top && n < 3999; ++k) {
    uint32_t best = 0, slot = 0;
    for (uint32_t s = 0; s < kPhaseHotSlots; ++s)
      if (cnt[s] > best) best = cnt[s], slot = s;
    // No count is left above zero, so a top larger than the number of used slots ends here.
    if (!best) break;
    cnt[slot] = 0;
    int m = std::snprintf(buf + n, sizeof buf - size_t(n), "%s{\"addr\":\"0x%08X\",\"samples\":%u,\"share\":%.4f}",
                          first ? "" : ",", addr[slot], best, total ? double(best) / double(total) : 0.0);
    // An entry that would pass the limit is dropped whole: n does not advance, so the closing text
    // written after the loop replaces the partial entry. The bytes kept free above 3999 are there
    // for that closing text.
    if (m < 0 || n + m >= 3999) break;
    n += m;
    first = 0;
  }
  std::snprintf(buf + n, sizeof buf - size_t(n), "]}");
  debug_server_send_line(buf);
}

// ---- dispatch statistics --------------------------------------------------------------------

// Addresses the dispatcher was asked for; nothing inserts into it in this build.
uint32_t s_dispatch_set[4096];

void cmd_dispatch_tail(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[]}", id);
}

void cmd_dispatch_check(int id, const char* req) {
  uint64_t a = 0;
  u64_field(req, "addr", &a);
  const uint32_t addr = uint32_t(a);
  bool found = false;
  for (uint32_t i = 0, slot = (addr >> 2) & 0xFFF; i < 4096; ++i, slot = (slot + 1) & 0xFFF) {
    if (!s_dispatch_set[slot]) break;
    if (s_dispatch_set[slot] == addr) {
      found = true;
      break;
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}", id, addr,
                        found ? "true" : "false");
}

void cmd_dispatch_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,\"segment_miss_total\":%llu,"
      "\"segment_miss_unique\":%llu}",
      id, (unsigned long long)g_dispatch_static_hits, (unsigned long long)s_unknown_seq, s_unknown_unique_count,
      (unsigned long long)psx_segment_miss_total(), (unsigned long long)psx_segment_miss_unique());
}

// Answers in two forms. With tail of 1 or more it lists the newest records of the ring, oldest
// first, and changes nothing. Otherwise it gives up to 200 addresses with the most misses, which
// uses up the table of counts; the table is rebuilt afterwards.
void cmd_unknown_dispatch_log(int id, const char* req) {
  constexpr size_t kLimit = 2u << 20;
  const int tail = json_get_int(req, "tail", 0);
  std::string out;
  if (!reserve(out, kLimit)) return debug_reply_error(id, "oom");
  const uint64_t total = s_unknown_seq;
  // The unique count is written before the summary rebuilds the table, so it belongs to the counts
  // listed in this same reply.
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,", id, (unsigned long long)total,
          s_unknown_unique_count);
  // The number of records still in the ring; older ones are gone although total goes on counting
  // them.
  const uint64_t held = total < kUnknownRing ? total : kUnknownRing;
  if (tail >= 1) {
    const uint64_t n = uint64_t(tail) < held ? uint64_t(tail) : held;
    appendf(out, "\"tail\":%llu,\"entries\":[", (unsigned long long)n);
    bool first = true;
    for (uint64_t s = total - n; s < total && out.size() + 255 < kLimit; ++s) {
      const DebugUnknownDispatch* e = crash_trace_unknown_get(uint32_t(s));
      // A number with no record behind it is skipped, so fewer entries than "tail" announces may
      // follow.
      if (!e) continue;
      appendf(out,
              "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
              "\"a1\":\"0x%08X\",\"frame\":%u}",
              first ? "" : ",", (unsigned long long)e->seq, e->target, e->from, e->ra, e->a0, e->a1, e->frame);
      first = false;
    }
    out += "]}";
    return debug_server_send_line(out.c_str());
  }
  out += "\"summary\":[";
  // Repeated selection of the largest count, as in cmd_phase_hot, but on the live table: a count
  // is set to 0 once it has been listed.
  for (int k = 0; k < 200 && out.size() + 128 < kLimit; ++k) {
    uint64_t best = 0;
    uint32_t slot = 0;
    for (uint32_t s = 0; s < kUnknownUnique; ++s)
      if (s_unknown_unique[s].count > best) best = s_unknown_unique[s].count, slot = s;
    if (!best) break;
    appendf(out, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", k ? "," : "", s_unknown_unique[slot].phys,
            (unsigned long long)best);
    s_unknown_unique[slot].count = 0;
  }
  out += "]}";
  // The next summary counts only what the ring still holds.
  std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
  // The count of distinct addresses has to go back to 0 together with the table, before the ring's
  // records are entered again. An address missed 500 times with 30 records still held is listed
  // with 500 now, and its next count starts from 30.
  s_unknown_unique_count = 0;
  for (uint64_t s = total - held; s < total; ++s)
    if (const DebugUnknownDispatch* e = crash_trace_unknown_get(uint32_t(s))) debug_unknown_unique_count(e->from);
  debug_server_send_line(out.c_str());
}

// {"id":N,"ok":true,...} with the statistics fragment write(buf, size) gives.
template <typename Write>
void reply_stats(int id, Write write) {
  char frag[2048];
  // Set first so that the format below finds a terminated string even if write stores nothing.
  frag[0] = 0;
  write(frag, int(sizeof frag));
  // write supplies JSON members without braces; they are added here.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, frag);
}

void cmd_data_shards(int id, const char* req) {
  const int en = json_get_int(req, "enable", -1);
  // Only 0 and 1 switch; an absent field reads as -1 and leaves the setting alone. The statistics
  // are fetched after the switch, so they show its new state. The two commands that follow work
  // the same way.
  if (en == 0 || en == 1) ds_set_enabled(en);
  reply_stats(id, ds_stats_json);
}

void cmd_vsync_query_hle(int id, const char* req) {
  const int en = json_get_int(req, "enable", -1), hz = json_get_int(req, "horizon", -1),
            ex = json_get_int(req, "extra", -1);
  // The three switches are independent: a request may set one and leave the others as they are.
  if (en == 0 || en == 1) psx_vsync_query_hle_set_enabled(en);
  if (hz == 0 || hz == 1) psx_vsync_query_hle_set_horizon_enabled(hz);
  if (ex == 0 || ex == 1) psx_vsync_query_hle_set_extra_horizon_enabled(ex);
  reply_stats(id, psx_vsync_query_hle_stats_json);
}

void cmd_warm_cd_route(int id, const char* req) {
  const int en = json_get_int(req, "enable", -1);
  if (en == 0 || en == 1) cdrom_warm_route_set_enabled(en);
  reply_stats(id, cdrom_warm_route_stats_json);
}

// ---- interpreter counters and records -------------------------------------------------------

void cmd_dirty_ram_stats(int id, const char* req) {
  // The bounds are reduced to physical addresses like the table's pcs, so a range may be given in
  // any mirror. The default upper bound becomes 0x1FFFFFFF and is itself excluded. A range whose
  // ends lie in different mirrors may come out reversed and match nothing.
  const uint32_t lo = hex_or(req, "lo", 0) & kPhys, hi = hex_or(req, "hi", 0xFFFFFFFFu) & kPhys;
  int skip = json_get_int(req, "skip", 0);
  if (skip < 0) skip = 0;
  std::string out;
  if (!reserve(out, 200u * 1024)) return debug_reply_error(id, "oom");
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
          "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
          id, (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
          (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
          (unsigned long long)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap_word(0));
  uint64_t matching = 0;
  int emitted = 0;
  for (uint32_t s = 0; s < kDirtyRamPcTableEntries; ++s) {
    const DirtyRamPcEntry& e = g_dirty_ram_pc_table[s];
    const uint32_t pc = e.pc & kPhys;
    // A pc of 0 marks an unused slot, and slots that have not been dispatched are left out as
    // well.
    if (!e.pc || !e.dispatches || pc < lo || pc >= hi) continue;
    // The count goes up for each match, including those skipped or left out once the text reaches
    // 63488 bytes, so it gives the full number. That allows paging: if 900 match and 400 were
    // emitted with skip 0, the next request uses skip 400.
    if (matching++ < uint64_t(skip) || out.size() >= 63488) continue;
    appendf(out,
            "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\",\"occ_ok\":%u,"
            "\"ext_ra\":\"0x%08X\"}",
            emitted ? "," : "", pc, (unsigned long long)e.dispatches, (unsigned long long)e.insns,
            (unsigned long long)e.fresh_entries, 0u, 0u, e.last_ra);
    ++emitted;
  }
  uint64_t mism = 0;
  // Zeroed so that the fields below read as 0 if the call has no mismatch to report.
  DirtyRamMismatch m{};
  dirty_ram_text_exact_mismatch_stats(&mism, &m);
  appendf(out, "],\"per_pc_matching\":%llu,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,", (unsigned long long)matching,
          skip, emitted);
  // Appends one bitmap as a named array of words, read through the given function. All three
  // bitmaps use the same word count.
  auto words = [&](const char* name, uint32_t (*get)(uint32_t)) {
    appendf(out, "\"%s\":[", name);
    const size_t start = out.size();
    const uint32_t n = dirty_ram_get_bitmap_word_count();
    // The limit applies to each array by itself, measured from its own start. A word takes 13
    // characters with its comma, so an array stops after about 5000 words.
    for (uint32_t i = 0; i < n && out.size() - start + 16 < 65536; ++i)
      appendf(out, "%s\"0x%08X\"", i ? "," : "", get(i));
    out += "]";
  };
  words("dirty_bitmap_words", dirty_ram_get_bitmap_word);
  appendf(out,
          ",\"text_native_blocked\":%llu,\"text_diverged_pages\":%d,\"text_exact_mismatches\":%llu,"
          "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
          "\"text_exact_last_live\":\"0x%08X\",\"text_exact_last_ref\":\"0x%08X\",",
          (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
          (unsigned long long)mism, m.range_start, m.range_length, m.addr, m.live, m.ref);
  words("text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word);
  out += ",";
  words("text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word);
  out += "}";
  debug_server_send_line(out.c_str());
}

void cmd_dirty_ram_unsupported(int id, const char*) {
  char reason[256];
  // The reason is free text and is escaped first, so that a quote in it cannot end the JSON
  // string.
  json_escape_string(reason, sizeof reason, g_dirty_ram_last_unsupported_reason);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
      "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}",
      id, (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_unsupported_midblock,
      g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
      g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

// Appends one instruction record as a JSON object, opened by the first call and closed by the
// second. The log command and the file dump both use it, so a field added here appears in both.
void append_insn(std::string& out, const DirtyInsnRecord& e) {
  appendf(out,
          "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
          "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
          "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",",
          (unsigned long long)e.seq, e.pc, e.insn, e.next_pc, e.target, e.before_s0, e.after_s0, e.sp, e.ra, e.v0, e.v1,
          e.a0, e.a1, e.a2, e.a3);
  appendf(out,
          "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\","
          "\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":%u,\"task_submode\":%u,\"frame\":%u,"
          "\"transferred\":%u}",
          e.t0, e.t1, e.t2, e.at, e.k0, e.k1, e.current_tcb, e.task_ptr, e.task_mode, e.task_submode, e.frame,
          e.transferred);
}

// Shared by the block log and the block file dump. debug_server_freeze_dump_dirty_block_json
// writes its own, slightly shorter set of fields and does not follow changes made here.
void append_block(std::string& out, const DirtyBlockRecord& e) {
  appendf(out,
          "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
          "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
          (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.sp, e.frame);
}

// Just the latest instruction record is kept, so "available" and "emitted" are 0 or 1, while
// "total" counts the instructions recorded. An available of 1 with an emitted of 0 means that the
// filter turned the record down.
void cmd_dirty_insn_log(int id, const char* req) {
  const uint32_t lo = hex_or(req, "pc_lo", 0), hi = hex_or(req, "pc_hi", 0xFFFFFFFFu);
  const int changed = json_get_int(req, "changed_only", 0) ? 1 : 0;
  std::string out;
  if (!reserve(out, 2048)) return debug_reply_error(id, "oom");
  const uint64_t total = g_dirty_insn_total;
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
          "\"changed_only\":%d,\"entries\":[",
          id, (unsigned long long)total, total ? 1 : 0, lo, hi, changed);
  const DirtyInsnRecord& e = g_dirty_insn_rec;
  int emitted = 0;
  // The total is tested first, because before the first instruction the record holds no data.
  // changed_only keeps the record only if the instruction altered s0.
  if (total && e.pc >= lo && e.pc < hi && (!changed || e.before_s0 != e.after_s0)) {
    append_insn(out, e);
    emitted = 1;
  }
  appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

// A log of one record whose target lies in [target_lo, target_hi).
void target_log(int id, const char* req, uint64_t total, uint32_t target, const std::string& record) {
  const uint32_t lo = hex_or(req, "target_lo", 0), hi = hex_or(req, "target_hi", 0xFFFFFFFFu);
  const bool emit = total && target >= lo && target < hi;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
      "\"entries\":[%s],\"emitted\":%d}",
      id, (unsigned long long)total, total ? 1 : 0, lo, hi, emit ? record.c_str() : "", emit ? 1 : 0);
}

void cmd_dirty_flow_log(int id, const char* req) {
  const DirtyFlowRecord& e = g_dirty_flow_rec;
  std::string rec;
  appendf(rec,
          "{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
          (unsigned long long)e.seq, e.pc, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.frame);
  target_log(id, req, g_dirty_flow_total, e.target, rec);
}

void cmd_dirty_block_log(int id, const char* req) {
  std::string rec;
  append_block(rec, g_dirty_block_rec);
  target_log(id, req, g_dirty_block_total, g_dirty_block_rec.target, rec);
}

// Writes "[" record "]\n" to path inside the output folder.
void dump_file(int id, const char* req, const char* def, bool have, const std::string& record) {
  char path[512];
  if (!json_get_str(req, "path", path, sizeof path)) std::snprintf(path, sizeof path, "%s", def);
  const char* err = nullptr;
  // The path comes from the request, so it is checked before a file is opened. This check's own
  // reason goes into the reply, while a failure to open gets a general one.
  if (!debug_output_path_ok(path, &err)) return debug_reply_error(id, err ? err : "open failed");
  FILE* f = debug_open_output(path, &err);
  if (!f) return debug_reply_error(id, "open failed");
  std::fputc('[', f);
  if (have) std::fputs(record.c_str(), f);
  std::fputs("]\n", f);
  // The writes above are not checked one by one. stdio buffers them, so a full disk may show up
  // only when the file is closed, and this is the test that decides between success and error.
  if (!debug_close_output(f)) return debug_reply_error(id, "write failed");
  char esc[1024];
  // The path is escaped because it may contain backslashes.
  json_escape_string(esc, sizeof esc, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, esc, have ? 1 : 0);
}

void cmd_dirty_insn_dump_file(int id, const char* req) {
  std::string rec;
  // Formatted only if an instruction has been recorded; the same condition is passed on as have.
  if (g_dirty_insn_total) append_insn(rec, g_dirty_insn_rec);
  dump_file(id, req, "dirty_insn_log.json", g_dirty_insn_total != 0, rec);
}

void cmd_dirty_block_dump_file(int id, const char* req) {
  std::string rec;
  if (g_dirty_block_total) append_block(rec, g_dirty_block_rec);
  dump_file(id, req, "dirty_block_log.json", g_dirty_block_total != 0, rec);
}

// ---- instruction freeze and the watches without a reader ---------------------------------------

struct RegSnapshot {
  int valid;
  uint32_t pc, insn, tcb, target, aux, aux2;
  uint32_t regs[32];
};
uint32_t s_freeze_target;
RegSnapshot s_freeze_snap;
uint32_t s_ra_watch;
RegSnapshot s_ra_snap;  // aux = before_ra, aux2 = src_addr
struct {
  uint32_t lo, hi, excl;
  int valid;
  uint32_t pc, insn, s3_old, s3_new, call_target, frame;
} s_s3;

void cmd_insn_freeze(int id, const char* req) {
  // Without an address the current one is kept, so a request can change nth alone. A missing nth
  // does not keep its old value but goes back to 1.
  const uint32_t addr = hex_or(req, "addr", g_insn_freeze_addr) & kPhys;
  int nth = json_get_int(req, "nth", 1);
  if (nth < 1) nth = 1;
  insn_freeze_set(addr, uint32_t(nth));
  // The reply reads the globals after the call, so it shows what was stored.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                        g_insn_freeze_nth);
}

void cmd_insn_freeze_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}",
      id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen ? 1 : 0,
      (unsigned long long)g_dirty_insn_total);
}

void cmd_insn_freeze_target(int id, const char* req) {
  s_freeze_target = hex_or(req, "target", s_freeze_target);
  // Setting a target also lifts the freeze and drops the earlier snapshot, so that a later query
  // does not take an old catch for a new one. This happens even when the request names no target
  // and the old one stays.
  g_insn_log_frozen = 0;
  s_freeze_snap.valid = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, s_freeze_target);
}

void cmd_insn_freeze_snapshot(int id, const char*) {
  const RegSnapshot& s = s_freeze_snap;
  std::string out;
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"valid\":%s,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
          "\"target\":\"0x%08X\",\"regs\":",
          id, s.valid ? "true" : "false", s.pc, s.insn, s.tcb, s.target);
  append_regs(out, s.regs);
  out += "}";
  debug_server_send_line(out.c_str());
}

void cmd_ra_load_watch(int id, const char* req) {
  uint32_t v;
  // With a value the watch is set and its old snapshot is dropped; without one the command only
  // reports. The values in the reply belong to a catch only if "valid" is true.
  if (debug_read_addr(req, "value", &v)) {
    s_ra_watch = v;
    s_ra_snap.valid = 0;
  }
  const RegSnapshot& s = s_ra_snap;
  std::string out;
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%s,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
          "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":",
          id, s_ra_watch, s.valid ? "true" : "false", s.pc, s.insn, s.aux, s.aux2);
  append_regs(out, s.regs);
  out += "}";
  debug_server_send_line(out.c_str());
}

void cmd_s3_smear_watch(int id, const char* req) {
  uint32_t lo;
  // lo is the field that sets the watch: without it hi and excl are ignored and the command only
  // reports. With it an absent hi becomes 0, and since armed needs lo below hi, giving lo alone
  // switches the watch off.
  if (debug_read_addr(req, "lo", &lo)) {
    s_s3.lo = lo;
    s_s3.hi = hex_or(req, "hi", 0);
    s_s3.excl = hex_or(req, "excl", 0);
    s_s3.valid = 0;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%s,"
      "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
      "\"frame\":%u}",
      id, s_s3.lo < s_s3.hi ? "true" : "false", s_s3.lo, s_s3.hi, s_s3.excl, s_s3.valid ? "true" : "false", s_s3.pc,
      s_s3.insn, s_s3.s3_old, s_s3.s3_new, s_s3.call_target, s_s3.frame);
}

void cmd_dirty_insn_gate(int id, const char* req) {
  // A missing bound keeps its current value, so one end can be moved alone, and a request without
  // fields changes neither.
  dirty_insn_gate_set(hex_or(req, "lo", g_dirty_insn_gate_lo), hex_or(req, "hi", g_dirty_insn_gate_hi));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id,
                        g_dirty_insn_gate_lo, g_dirty_insn_gate_hi);
}

}  // namespace

// Writes the latest block record as a JSON array to a file the caller opened and still has to
// close. One record is kept, so n works as a switch: 1 and 100 give the same output, 0 or less an
// empty array. No line feed is added, so the array can stand inside a larger JSON text.
void debug_server_freeze_dump_dirty_block_json(FILE* f, int n) {
  if (!f) return;
  std::fputc('[', f);
  if (n > 0 && g_dirty_block_total) {
    const DirtyBlockRecord& e = g_dirty_block_rec;
    std::fprintf(f,
                 "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                 (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.sp, e.frame);
  }
  std::fputc(']', f);
}

// Pairs the names with the handlers above; the null pair at the end marks where the table stops
// and has to stay last.
const DebugCommand g_debug_trace_commands[] = {
    {"fntrace_arm", cmd_fntrace_arm},
    {"fntrace_armed", cmd_fntrace_armed},
    {"fntrace_clear", cmd_fntrace_clear},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear},
    {"fntrace_dump", cmd_fntrace_dump},
    {"fn_stats", cmd_fn_stats},
    {"fn_clear", cmd_fn_clear},
    {"fn_filter", cmd_fn_filter},
    {"fn_disable", cmd_fn_disable},
    {"fn_entry_dump", cmd_fn_entry_dump},
    {"fn_entry_tail", cmd_fn_entry_tail},
    {"fn_exit_dump", cmd_fn_exit_dump},
    {"phase_profile", cmd_phase_profile},
    {"phase_hot", cmd_phase_hot},
    {"dispatch_tail", cmd_dispatch_tail},
    {"dispatch_check", cmd_dispatch_check},
    {"dispatch_stats", cmd_dispatch_stats},
    {"unknown_dispatch_log", cmd_unknown_dispatch_log},
    {"data_shards", cmd_data_shards},
    {"vsync_query_hle", cmd_vsync_query_hle},
    {"warm_cd_route", cmd_warm_cd_route},
    {"dirty_ram_stats", cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported},
    {"dirty_insn_log", cmd_dirty_insn_log},
    {"dirty_flow_log", cmd_dirty_flow_log},
    {"dirty_block_log", cmd_dirty_block_log},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file},
    {"insn_freeze", cmd_insn_freeze},
    {"insn_freeze_status", cmd_insn_freeze_status},
    {"insn_freeze_target", cmd_insn_freeze_target},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot},
    {"ra_load_watch", cmd_ra_load_watch},
    {"s3_smear_watch", cmd_s3_smear_watch},
    {"dirty_insn_gate", cmd_dirty_insn_gate},
    {nullptr, nullptr},
};
