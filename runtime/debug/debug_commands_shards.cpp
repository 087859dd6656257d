// Debug commands of the native overlay shard loader: its status, the
// candidate and lazy-manifest views, the native-call ring, and the switches
// for native execution, blocked entries and interrupt checks from native code;
// shadow checks and their views, the fingerprint file and the cache rescan;
// overlay capture and the compile job: a capture dump, their status and a
// compile request to the code provider.
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/overlay/autocompile.h"
#include "runtime/overlay/code_provider.h"
#include "runtime/overlay/overlay_capture.h"
#include "runtime/overlay/overlay_loader.h"

#include <new>
#include <string>

namespace {

// Replies {"id","ok",<key>:<fragment>} with the fragment a view writes into cap bytes.
void reply_view(int id, const char* key, size_t cap, int (*view)(char*, size_t, uint32_t), uint32_t arg) {
  // The buffer starts uninitialised and the view's return value is not used, so a view must leave
  // a terminated JSON value in it even when it has nothing to list. Allocation without exceptions
  // turns a shortage of memory into an error reply.
  char* buf = new (std::nothrow) char[cap];
  std::string out;
  // The extra 64 bytes hold the envelope. With the longest key, candidates, and an id of 11
  // characters it takes 42. Deleting a null pointer does nothing, so one branch serves both
  // failures.
  if (!buf || !debug_reserve(out, cap + 64)) {
    delete[] buf;
    return debug_reply_oom(id);
  }
  view(buf, cap, arg);
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"%s\":", id, key);
  // The fragment is already JSON, so it is added without quotes or escaping.
  out += buf;
  out += "}";
  delete[] buf;
  debug_server_send_line(out.c_str());
}

// Unlike the fragments of reply_view, this one is a list of members without braces of its own. It
// is spliced straight into the reply object after the comma, so it must not be empty.
void cmd_overlay_loader_status(int id, const char*) {
  char buf[4096];
  overlay_loader_status_json(buf, sizeof buf);
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,", id);
  out += buf;
  out += "}";
  debug_server_send_line(out.c_str());
}

// Chooses among three views. Without a readable pc the whole candidate list is shown and "lazy" is
// ignored. With a pc, a nonzero "lazy" selects the lazy manifest at that address, and otherwise
// the candidates there are listed.
void cmd_overlay_candidates(int id, const char* req) {
  uint32_t pc = 0;
  if (!debug_read_addr(req, "pc", &pc))
    return reply_view(id, "candidates", 64u << 10, [](char* b, size_t n, uint32_t) {
      // The lambda captures nothing, so it converts to the plain function pointer reply_view
      // takes. It drops the address argument, for which the 0 below is a filler.
      return overlay_loader_dump_candidates(b, n);
    }, 0);
  if (json_get_int(req, "lazy", 0)) return reply_view(id, "candidates", 64u << 10, overlay_loader_dump_lazy_at, pc);
  reply_view(id, "candidates", 64u << 10, overlay_loader_dump_candidates_at, pc);
}

void cmd_overlay_native_ring(int id, const char*) {
  // 2u << 20 is 2097152 bytes, far more than suits a stack buffer.
  reply_view(id, "ring", 2u << 20, [](char* b, size_t n, uint32_t) { return overlay_loader_dump_native_ring(b, n); },
             0);
}

void cmd_overlay_native_on(int id, const char*) {
  // The reply shows what the setter returned, not the value asked for, so a client can tell
  // whether the switch took effect.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", id, overlay_loader_set_native_exec(1));
}
void cmd_overlay_native_off(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", id, overlay_loader_set_native_exec(0));
}

// Passes 0 as the rate, a value cmd_overlay_irq_ratelimit never passes because it raises n to at
// least 1.
void cmd_overlay_irq_suppress_on(int id, const char*) {
  overlay_loader_irq_suppress(1, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}
void cmd_overlay_irq_ratelimit(int id, const char* req) {
  int n = json_get_int(req, "n", 1);
  // Zero and negative values become 1. Without this, -5 would turn into 4294967291 in the unsigned
  // conversion below.
  if (n < 1) n = 1;
  overlay_loader_irq_suppress(1, uint32_t(n));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}
void cmd_overlay_irq_suppress_off(int id, const char*) {
  uint64_t was = 0;
  // The count is fetched before the switch is changed, so the reply gives the figure as it stood
  // under suppression. The null pointers stand for the settings not needed here.
  overlay_loader_irq_settings(nullptr, nullptr, nullptr, &was);
  overlay_loader_irq_suppress(0, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                        (unsigned long long)was);
}

void cmd_overlay_native_block(int id, const char* req) {
  // Clearing comes before adding, so one request with both "clear" and "addr" replaces the list by
  // that single address. A request with neither just reads it.
  if (json_get_int(req, "clear", 0)) overlay_loader_native_block_clear();
  uint32_t addr = 0;
  if (debug_read_addr(req, "addr", &addr)) overlay_loader_native_block_add(addr);
  uint32_t list[64];
  const int n = overlay_loader_native_block_list(list, 64);
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n,
                (unsigned long long)overlay_loader_native_block_hits());
  // The second bound keeps the loop inside the 64-element array even if the returned count is
  // larger. In that case "count" exceeds the number of addresses shown.
  for (int i = 0; i < n && i < 64; i++) debug_appendf(out, "%s\"0x%08X\"", i ? "," : "", list[i]);
  out += "]}";
  debug_server_send_line(out.c_str());
}

// With "addr" the probe is set first and then read back, so the reply already belongs to the new
// address. Without it the current probe is read and left as it is.
void cmd_overlay_cps_probe(int id, const char* req) {
  uint32_t addr = 0;
  if (debug_read_addr(req, "addr", &addr)) overlay_loader_cps_probe_set(addr);
  uint32_t pc = 0, chosen = 0;
  uint64_t hits = 0;
  int32_t ci = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
  overlay_loader_cps_probe_get(&pc, &hits, &chosen, &ci, &nranges, &matched, &outcome, &in_range);
  // The reply puts in_range before matched, while the getter fills them in another order. Keep the
  // arguments in step with the format, since all of these are plain integers and a swap would go
  // unnoticed.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                        "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
                        id, pc, (unsigned long long)hits, chosen, ci, nranges, in_range, matched, outcome);
}

void cmd_overlay_diff_on(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", id, overlay_loader_set_diff_mode(1));
}
void cmd_overlay_diff_off(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", id, overlay_loader_set_diff_mode(0));
}

void cmd_overlay_shadow_dump(int id, const char*) {
  reply_view(id, "shadow", 256u << 10, [](char* b, size_t n, uint32_t) { return overlay_loader_dump_shadow(b, n); }, 0);
}
void cmd_overlay_shadow_detail(int id, const char*) {
  reply_view(id, "detail", 8u << 10, [](char* b, size_t n, uint32_t) { return overlay_loader_dump_shadow_detail(b, n); },
             0);
}

// The fingerprint file goes to the debug output folder, as every file this server writes.
void cmd_overlay_fp_dump(int id, const char* req) {
  char path[512];
  // A missing or empty path falls back to a fixed file name, so this command works without
  // arguments.
  if (!json_get_str(req, "path", path, sizeof path) || !path[0]) snprintf(path, sizeof path, "overlay_fp.json");
  const char* why = nullptr;
  FILE* f = debug_open_output(path, &why);
  if (!f) return debug_reply_error(id, why ? why : "cannot open the fingerprint file");
  const int n = overlay_loader_write_fp_stream(f);
  // The write's result is passed to the close, so the file is closed on both paths and a failure
  // of either step gives the same error reply.
  if (!debug_close_output(f, n >= 0)) return debug_reply_error(id, "writing the fingerprint file failed");
  // A path has at most 511 characters. If each needed a two-character escape, as quotes and
  // backslashes do, that makes 1022 plus the terminator.
  char esc[1100];
  json_escape_string(esc, sizeof esc, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, esc, n);
}

void cmd_overlay_rescan(int id, const char*) {
  overlay_loader_rescan();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Writes the capture file now (while capture is active).
void cmd_overlay_capture_dump(int id, const char*) {
  overlay_capture_write_json();
  // The count is read after the write, and the reply does not say whether the write succeeded.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id, overlay_capture_count());
}

// Autocapture's state and the compile job's status object.
void cmd_autocompile_status(int id, const char*) {
  // The zeros are what the reply shows for a value that a getter leaves untouched.
  int enabled = 0, active = 0, write_state = 0, write_job = 0, provider_pending = 0;
  uint32_t triggers = 0, backoff = 0, futile = 0, write_attempts = 0, provider_attempts = 0;
  uint64_t delta = 0;
  overlay_autocapture_get_status(&enabled, &triggers, &delta);
  overlay_autocapture_get_futility(&backoff, &futile);
  overlay_autocapture_get_gates(&active, &write_state, &write_job, &write_attempts, &provider_pending,
                                &provider_attempts);
  // Read once and kept, so that wedged and ms_since_sample in the reply rest on the same reading.
  const uint64_t since = overlay_autocapture_ms_since_sample();
  char* compile = new (std::nothrow) char[4096];
  if (!compile) return debug_reply_oom(id);
  // The size is written out again because sizeof on the pointer would give the size of a pointer,
  // not of the buffer.
  autocompile_status_json(compile, 4096);
  std::string out;
  // The wedged flag needs autocapture enabled and more than 30000 ms since the last sample: 30000
  // gives 0, 30001 gives 1, and a disabled autocapture always gives 0. The text ends after the
  // "compile" key, whose value is added next.
  debug_appendf(out,
                "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,"
                "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{"
                "\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,"
                "\"write_job_pending\":%d,\"write_job_attempts\":%u,\"provider_pending\":%d,"
                "\"provider_attempts\":%u},\"compile\":",
                id, enabled, triggers, futile, backoff, (unsigned long long)delta,
                (unsigned long long)overlay_autocapture_last_insns_delta(), enabled && since > 30000 ? 1 : 0,
                overlay_autocapture_gate_name(), (unsigned long long)since, active, write_state, write_job,
                write_attempts, provider_pending, provider_attempts);
  out += compile;
  out += "}";
  delete[] compile;
  debug_server_send_line(out.c_str());
}

// Asks the active code provider for a compile now.
void cmd_autocompile_run(int id, const char*) {
  const CodeProvider* p = code_provider_active();
  // A provider need not have a request function, and then started is 0. The reply still says ok,
  // so a client must look at started to learn whether a job began.
  const int started = p->request ? p->request() : 0;
  char name[64];
  json_escape_string(name, sizeof name, p->name ? p->name : "");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started, name);
}

}  // namespace

// The order of the entries is free except for the null pair, which must remain last.
const DebugCommand g_debug_shard_commands[] = {
    {"overlay_diff_on", cmd_overlay_diff_on},
    {"overlay_diff_off", cmd_overlay_diff_off},
    {"overlay_shadow_dump", cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail},
    {"overlay_fp_dump", cmd_overlay_fp_dump},
    {"overlay_rescan", cmd_overlay_rescan},
    {"autocompile_run", cmd_autocompile_run},
    {"autocompile_status", cmd_autocompile_status},
    {"overlay_capture_dump", cmd_overlay_capture_dump},
    {"overlay_loader_status", cmd_overlay_loader_status},
    {"overlay_candidates", cmd_overlay_candidates},
    {"overlay_native_ring", cmd_overlay_native_ring},
    {"overlay_native_on", cmd_overlay_native_on},
    {"overlay_native_off", cmd_overlay_native_off},
    {"overlay_native_block", cmd_overlay_native_block},
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit},
    {"overlay_cps_probe", cmd_overlay_cps_probe},
    {nullptr, nullptr},
};
