// Debug commands of the seams between interpreted and native guest code:
// the lockstep block and function checks, segment misses, guest function
// overrides and the cross-call probe.
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/overlay/dirty_ram_xprobe.h"
#include "runtime/overlay/func_override.h"
#include "runtime/overlay/lockstep.h"
#include "runtime/overlay/psx_segment_miss.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Shared by lockstep and lockstep_func: record_only and the window, then
// the check's object.
void lockstep_reply(int id, const char* req, const char* key, void (*set_window)(uint32_t, uint32_t),
                    void (*set_record_only)(int), int (*json)(char*, size_t), size_t cap) {
  // The defaults of -1 mean not given, so a request without parameters changes nothing and just
  // reads the state.
  const int lo = json_get_int(req, "lo", -1), hi = json_get_int(req, "hi", -1);
  const int record_only = json_get_int(req, "record_only", -1);
  // 0 is a real value here and is passed on; leaving the key out keeps the setting.
  if (record_only >= 0) set_record_only(record_only);
  // The window needs both ends: lo without hi is ignored. Both settings are applied before the
  // object is built, so the reply is made after the change.
  if (lo >= 0 && hi >= 0) set_window(uint32_t(lo), uint32_t(hi));
  // One byte more than cap leaves room for the terminating NUL: 4095 gives a buffer of 4096 bytes.
  std::string obj(cap + 1, '\0');
  const int n = json(&obj[0], cap + 1);
  // Cuts the unused zero bytes off. Left in, they would end the line at c_str() before the closing
  // brace. With cap 4095, a returned length of 300 keeps 300 characters and 5000 keeps 4095.
  obj.resize(size_t(n) < cap ? size_t(n) : cap);
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"%s\":", id, key);
  out += obj;
  out += "}";
  debug_server_send_line(out.c_str());
}

void cmd_lockstep(int id, const char* req) {
  lockstep_reply(id, req, "lockstep", ls_set_window, ls_set_record_only, ls_get_diverge_json, 4095);
}

void cmd_lockstep_func(int id, const char* req) {
  lockstep_reply(id, req, "lockstep_func", ls_func_set_window, ls_func_set_record_only, ls_get_func_json, 8191);
}

// Has two reply forms: tail of 1 or more lists single misses by sequence number, while 0 or no
// tail gives a summary with counts. Both stop adding items near kLimit, 512 KiB, so the JSON can
// still be closed.
void cmd_segment_misses(int id, const char* req) {
  constexpr size_t kLimit = 512u << 10;
  const int tail = json_get_int(req, "tail", 0);
  std::string out;
  if (!debug_reserve(out, kLimit)) return debug_reply_oom(id);
  const uint64_t total = psx_segment_miss_total();
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%llu,", id, (unsigned long long)total,
                (unsigned long long)psx_segment_miss_unique());
  if (tail >= 1) {
    const uint64_t held = total < kPsxSegmentMissRing ? total : kPsxSegmentMissRing;
    // n cannot exceed total, so total - n below does not wrap: with 50 misses held and tail 200, n
    // is 50 and the list starts at 0.
    const uint64_t n = uint64_t(tail) < held ? uint64_t(tail) : held;
    debug_appendf(out, "\"tail\":%llu,\"entries\":[", (unsigned long long)n);
    bool first = true;
    // The walk goes from older to newer, so when the size limit stops it, the newest entries are
    // the ones left out and tail in the reply exceeds the entries listed.
    for (uint64_t s = total - n; s < total && out.size() + 160 < kLimit; ++s) {
      const PsxSegmentMiss m = psx_segment_miss_get(s);
      debug_appendf(out,
                    "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                    "\"frame\":%u,\"kind\":\"%s\"}",
                    first ? "" : ",", (unsigned long long)m.seq, m.pc, m.home, m.ra, m.sp, m.frame,
                    psx_segment_miss_kind_name(m.kind));
      first = false;
    }
    out += "]}";
    return debug_server_send_line(out.c_str());
  }
  // Four parallel arrays, where index i describes one summary row. Their length must match the 200
  // passed to the summary call.
  uint32_t pcs[200], homes[200], kinds[200];
  uint64_t counts[200];
  const int n = psx_segment_miss_summary(pcs, homes, counts, kinds, 200);
  out += "\"summary\":[";
  for (int i = 0; i < n && out.size() + 112 < kLimit; ++i)
    debug_appendf(out, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "",
                  pcs[i], homes[i], (unsigned long long)counts[i], psx_segment_miss_kind_name(kinds[i]));
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_func_override(int id, const char*) {
  std::string out;
  const int count = func_override_count();
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"overrides\":[", id, count);
  // Stops once the text has passed 16127 characters, so count can be larger than the number of
  // overrides listed.
  for (int i = 0; i < count && out.size() <= 16127; ++i) {
    char name[64], esc[160];
    uint32_t addr = 0, guards = 0;
    uint64_t calls = 0, misses = 0;
    int32_t credit = 0;
    if (!func_override_get_ex(i, name, sizeof name, &addr, &calls, &misses, &guards, &credit)) break;
    // The name goes inside a JSON string, where a raw quote or backslash would break the reply.
    json_escape_string(esc, sizeof esc, name);
    char credit_text[16];
    // credit has two JSON types: the string "self" for a negative value and a bare number
    // otherwise. The quotes are part of this text because the format below adds none.
    if (credit < 0) std::snprintf(credit_text, sizeof credit_text, "\"self\"");
    else std::snprintf(credit_text, sizeof credit_text, "%d", credit);
    debug_appendf(out,
                  "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,\"guarded\":%s,"
                  "\"credit\":%s}",
                  i ? "," : "", esc, addr, (unsigned long long)calls, (unsigned long long)misses,
                  guards ? "true" : "false", credit_text);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_xprobe(int id, const char*) {
  constexpr size_t kCap = 1u << 20;
  // 1 MiB is taken from the heap, not the stack, and nothrow turns a failed allocation into an
  // error reply instead of an exception.
  char* buf = new (std::nothrow) char[kCap];
  if (!buf) return debug_reply_oom(id);
  dirty_ram_xprobe_json(buf, kCap);
  // A reply is one line.
  for (char* p = buf; *p; ++p)
    if (*p == '\n') *p = ' ';
  std::string out;
  if (!debug_reserve(out, kCap + 64)) {
    delete[] buf;
    return debug_reply_oom(id);
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"xprobe\":", id);
  // The probe's text is inserted unquoted as the value, so it has to be JSON itself. The append
  // copies it, after which buf can be released.
  out += buf;
  out += "}";
  delete[] buf;
  debug_server_send_line(out.c_str());
}

// Parameters left out are passed as 0. The reply reads the thresholds back, so it shows what the
// probe holds afterwards.
void cmd_xprobe_arm(int id, const char* req) {
  dirty_ram_xprobe_arm(json_get_int(req, "frame_trip", 0), json_get_int(req, "stk_kb", 0),
                       json_get_int(req, "warmup", 0));
  int trip = 0, stk = 0, warm = 0;
  dirty_ram_xprobe_thresholds(&trip, &stk, &warm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, trip, stk,
                        warm);
}

// targets: a list of addresses (strings or numbers), or one text of them.
void cmd_xprobe_watch(int id, const char* req) {
  char raw[2048];
  if (json_get_str(req, "targets", raw, sizeof raw)) {
    // The list's JSON text, with brackets and quotes as separators.
    for (char* p = raw; *p; ++p)
      if (*p == '[' || *p == ']' || *p == '"') *p = ' ';
    dirty_ram_xprobe_watch_set(raw);
  } else {
    dirty_ram_xprobe_watch_set(nullptr);
  }
  // The list is read back after the change, so the reply shows what the probe is watching and not
  // the text that was sent.
  const int n = dirty_ram_xprobe_watch_count();
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[", id, n);
  for (int i = 0; i < n; ++i) {
    uint32_t a = 0;
    dirty_ram_xprobe_watch_get(i, &a);
    debug_appendf(out, "%s\"0x%08X\"", i ? "," : "", a);
  }
  out += "]";
  if (!n)
    out += ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what the game calls; "
           "pass targets=0x... to watch\"";
  out += "}";
  debug_server_send_line(out.c_str());
}

}  // namespace

// Ends with a null pair in place of a length, like the other command tables.
const DebugCommand g_debug_check_commands[] = {
    {"lockstep", cmd_lockstep},
    {"lockstep_func", cmd_lockstep_func},
    {"segment_misses", cmd_segment_misses},
    {"func_override", cmd_func_override},
    {"xprobe", cmd_xprobe},
    {"xprobe_arm", cmd_xprobe_arm},
    {"xprobe_watch", cmd_xprobe_watch},
    {nullptr, nullptr},
};
