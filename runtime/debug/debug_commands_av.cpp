// Inspection commands of the MDEC decoder and the geometry coprocessor: the
// decoder's command state and event ring, the GTE registers and the rings
// and NCLIP statistics the GTE module keeps.
#include "runtime/core/core_hooks.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/widescreen/widescreen.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- MDEC -------------------------------------------------------------------------------

const char* mdec_kind_name(uint32_t kind) {
  switch (kind) {
    case kMdecEventCommand: return "cmd_begin";
    case kMdecEventDmaIn: return "dma_in_end";
    case kMdecEventDecode: return "decode_done";
    case kMdecEventUnderflow: return "read_underflow";
    default: return "unknown";
  }
}

void cmd_mdec_state(int id, const char*) {
  MdecDebugState s{};
  mdec_debug_get_state(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
      "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
      "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
      "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
      "\"decode_input_end\":%u,\"dma_in_words\":%llu,\"dma_out_words\":%llu,\"dma_read_underflows\":%llu,"
      "\"trace_total\":%llu}",
      id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
      s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
      s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
      (unsigned long long)s.dma_in_words, (unsigned long long)s.dma_out_words,
      (unsigned long long)s.dma_read_underflows, (unsigned long long)s.trace_total);
}

constexpr uint32_t kMdecRing = 4096;

void cmd_mdec_trace(int id, const char* req) {
  const uint64_t total = mdec_debug_get_event_total();
  const uint64_t oldest = total > kMdecRing ? total - kMdecRing : 0;
  const uint64_t seq_lo = debug_field_u64(req, "seq_lo", total > 256 ? total - 256 : 0);
  const uint64_t seq_hi = debug_field_u64(req, "seq_hi", total);
  const int count = clamp_int(json_get_int(req, "count", 256), 1, int(kMdecRing));
  std::unique_ptr<MdecDebugEvent[]> ev(new (std::nothrow) MdecDebugEvent[kMdecRing]);
  if (!ev) return debug_reply_error(id, "oom");
  const uint32_t n = mdec_debug_copy_events(ev.get(), kMdecRing);
  std::string out;
  try {
    char head[192];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                  "\"entries\":[",
                  id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)seq_lo,
                  (unsigned long long)seq_hi);
    out = head;
    int emitted = 0;
    for (uint32_t i = 0; i < n && emitted < count; ++i) {
      const MdecDebugEvent& e = ev[i];
      if (e.seq < seq_lo || e.seq > seq_hi) continue;
      char line[384];
      std::snprintf(line, sizeof line,
                    "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                    "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                    "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                    emitted ? "," : "", (unsigned long long)e.seq, e.frame, mdec_kind_name(e.kind), e.value,
                    e.command, e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks,
                    e.blocks, e.stop_reason, e.underruns);
      out += line;
      ++emitted;
    }
    char tail[48];
    std::snprintf(tail, sizeof tail, "],\"emitted\":%d}", emitted);
    out += tail;
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "oom");
  }
  debug_server_send_line(out.c_str());
}

void cmd_mdec_trace_clear(int id, const char*) {
  mdec_debug_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---- GTE --------------------------------------------------------------------------------

void cmd_gte_state(int id, const char*) {
  if (!debug_cpu_ptr) return debug_reply_error(id, "no cpu");
  char buf[1024];
  size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":", id,
                                    (unsigned long long)gte_get_exec_count()));
  append_word_array(buf, sizeof buf, &pos, debug_cpu_ptr->gte_ctrl, 32);
  pos += size_t(std::snprintf(buf + pos, sizeof buf - pos, ",\"gte_data\":"));
  append_word_array(buf, sizeof buf, &pos, debug_cpu_ptr->gte_data, 32);
  std::snprintf(buf + pos, sizeof buf - pos, "}");
  debug_server_send_line(buf);
}

// The GTE module's dumps write comma-joined entry objects into a buffer and
// return how many they wrote.
constexpr size_t kGteDumpBytes = 1u << 20;
typedef int (*GteDumpFn)(char*, size_t);

// Sends {"id":N,"ok":true,<head>,"emitted":n,"<list>":[...]<tail>}.
void send_gte_dump(int id, const char* head, GteDumpFn dump, const char* list, const char* tail) {
  std::unique_ptr<char[]> body(new (std::nothrow) char[kGteDumpBytes]);
  if (!body) return debug_reply_error(id, "oom");
  body[0] = 0;
  int n = dump(body.get(), kGteDumpBytes);
  if (n < 0) n = 0;
  body[kGteDumpBytes - 1] = 0;
  std::string out;
  try {
    char pre[256];
    std::snprintf(pre, sizeof pre, "{\"id\":%d,\"ok\":true%s%s,\"emitted\":%d,\"%s\":[", id, head[0] ? "," : "",
                  head, n, list);
    out = pre;
    out += body.get();
    out += "]";
    out += tail;
    out += "}";
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "oom");
  }
  debug_server_send_line(out.c_str());
}

void cmd_gte_latch_dump(int id, const char*) {
  char head[64];
  std::snprintf(head, sizeof head, "\"latch_total\":%u", gte_latch_total());
  send_gte_dump(id, head, gte_latch_dump_json, "entries", "");
}

void cmd_gte_frame_stats(int id, const char*) { send_gte_dump(id, "", gte_fstat_dump_json, "frames", ""); }

void cmd_gte_intpl_dump(int id, const char* req) {
  int offset = json_get_int(req, "offset", 0);
  if (offset < 0) offset = 0;
  char head[64], tail[32];
  std::snprintf(head, sizeof head, "\"total\":%u", gte_intpl_ring_total());
  std::snprintf(tail, sizeof tail, ",\"offset\":%d", offset);
  send_gte_dump(id, head, gte_intpl_ring_dump_json, "entries", tail);
}

void cmd_gte_ring_dump(int id, const char*) {
  char head[64];
  std::snprintf(head, sizeof head, "\"total\":%u", gte_rtp_ring_total());
  send_gte_dump(id, head, gte_rtp_ring_dump_json, "entries", "");
}

constexpr int kNclipItems = 256;

bool append_nclip_items(std::string* out, const GteNclipStat* items, int n) {
  *out += "[";
  for (int i = 0; i < n; ++i) {
    char e[96];
    std::snprintf(e, sizeof e, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", items[i].key, items[i].total,
                  items[i].second, items[i].third, items[i].frame);
    *out += e;
  }
  *out += "]";
  return true;
}

void cmd_nclip_stats(int id, const char* req) {
  const int reset = json_get_int(req, "reset", 0);
  const int exact = json_get_int(req, "exact", -1);
  std::unique_ptr<GteNclipStat[]> items(new (std::nothrow) GteNclipStat[kNclipItems]);
  if (!items) return debug_reply_error(id, "alloc failed");
  uint64_t hits = 0, fallbacks = 0, disagreements = 0;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  std::string out;
  try {
    char head[256];
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                  "\"disagreements\":%llu,\"funcs\":",
                  id, gpu_ws_precise_nclip_enabled() ? 1 : 0, gte_nclip_exact_enabled(), (unsigned long long)hits,
                  (unsigned long long)fallbacks, (unsigned long long)disagreements);
    out = head;
    append_nclip_items(&out, items.get(), gte_nclip_func_stats(items.get(), kNclipItems));
    out += ",\"sites\":";
    append_nclip_items(&out, items.get(), gte_nclip_site_stats(items.get(), kNclipItems));
    out += "}";
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "alloc failed");
  }
  // The reply shows the values from before the reset or the mode change.
  if (reset) gte_nclip_stats_reset();
  if (exact >= 0) gte_nclip_exact_set_enabled(exact);
  debug_server_send_line(out.c_str());
}

}  // namespace

const DebugCommand g_debug_av_commands[] = {
    {"mdec_state", cmd_mdec_state},
    {"mdec_trace", cmd_mdec_trace},
    {"mdec_trace_clear", cmd_mdec_trace_clear},
    {"gte_state", cmd_gte_state},
    {"gte_latch_dump", cmd_gte_latch_dump},
    {"gte_frame_stats", cmd_gte_frame_stats},
    {"gte_intpl_dump", cmd_gte_intpl_dump},
    {"gte_ring_dump", cmd_gte_ring_dump},
    {"nclip_stats", cmd_nclip_stats},
    {nullptr, nullptr},
};
