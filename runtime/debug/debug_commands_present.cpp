// Presentation diagnostics commands: the host span and frame-stamp rings,
// the host profile, the capture mark, the latency ring, the frame trace,
// the present-image ring and the GPU timeline.
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_png.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/debug/frame_trace.h"
#include "runtime/debug/host_span.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/debug/present_rings.h"
#include "runtime/gpu/gpu.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Appends printf output to s.
void addf(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 512-byte buffer, so a single call adds at most 511 characters. Text that can be
// longer, such as a summary or a trace, must be appended to the string directly, as cmd_latency
// and cmd_frame_trace do.
void addf(std::string& s, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had. A result of 600 therefore appends
  // the 511 characters present in buf, and a negative result, an encoding error, appends nothing.
  if (n > 0) s.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

// A sequence field (u64); def when absent or negative.
uint64_t read_seq(const char* req, const char* key, uint64_t def) {
  // Reads the field as text, because json_get_int returns an int and a sequence can need 64 bits.
  char buf[32];
  if (!json_get_str(req, key, buf, sizeof buf)) return def;
  // strtoull accepts a minus sign and wraps the value, so "-1" would become the largest 64-bit
  // number instead of the default.
  if (buf[0] == '-') return def;
  // Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. Text
  // without digits gives 0.
  return std::strtoull(buf, nullptr, 0);
}

// The first sequence a ring dump reads: "from" while the ring holds it,
// else the oldest one it holds.
uint64_t read_from(const char* req, uint64_t oldest) {
  const uint64_t from = read_seq(req, "from", oldest);
  // With oldest at 100, a "from" of 40 becomes 100 and 150 stays 150. A value past the newest
  // record is left alone, and the dump that follows is empty.
  return from < oldest ? oldest : from;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void cmd_host_span_ring(int id, const char* req) {
  // Read once, so spans recorded while the reply is being built do not extend the loop.
  const uint64_t total = host_span_total();
  const uint64_t oldest = debug_ring_oldest(total, kHostSpanSlots);
  const uint64_t from = read_from(req, oldest);
  const int n = clamp(json_get_int(req, "n", 4096), 1, int(kHostSpanSlots));
  // The reply is sent after it is complete, so running out of memory on the way leads to one error
  // reply instead of a cut one.
  try {
    std::string s;
    s.reserve(256 + size_t(n) * 48);
    addf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id,
         (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)host_clock_us());
    bool first = true;
    int emitted = 0;
    for (uint64_t q = from; q < total && emitted < n; ++q) {
      HostSpan sp;
      // A span that can no longer be fetched is skipped without counting towards n. Entries carry
      // their own sequence number, so a client can see the gap.
      if (!host_span_get(q, &sp)) continue;
      addf(s, "%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", first ? "" : ",", (unsigned long long)sp.seq,
           host_span_kind_name(sp.kind), (unsigned long long)sp.start_us, sp.duration_us, sp.frame, sp.arg,
           unsigned(sp.on_emu_thread));
      first = false;
      ++emitted;
    }
    s += "]}";
    debug_server_send_line(s.c_str());
  } catch (const std::bad_alloc&) {
    debug_reply_error(id, "oom");
  }
}

void cmd_frame_wall_ring(int id, const char* req) {
  const uint64_t total = host_frame_stamp_total();
  const uint64_t oldest = debug_ring_oldest(total, kHostFrameStampSlots);
  const uint64_t from = read_from(req, oldest);
  const int n = clamp(json_get_int(req, "n", 20000), 1, int(kHostFrameStampSlots));
  try {
    std::string s;
    s.reserve(256 + size_t(n) * 40);
    // The stamps form one flat array of numbers to keep the reply small. A record takes six
    // places, so record k starts at index 6 * k; adding a value means changing "stride" with it.
    addf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[",
         id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)from,
         (unsigned long long)host_clock_us());
    bool first = true;
    int emitted = 0;
    for (uint64_t q = from; q < total && emitted < n; ++q) {
      HostFrameStamp st;
      // A missing stamp is left out whole, so the stride still holds. The frame number at the
      // start of each record shows the gap.
      if (!host_frame_stamp_get(q, &st)) continue;
      addf(s, "%s%u,%llu,%u,%u,%u,%u", first ? "" : ",", st.frame, (unsigned long long)st.time_us, st.v1, st.v2,
           st.page_faults, st.read_kib);
      first = false;
      ++emitted;
    }
    s += "]}";
    debug_server_send_line(s.c_str());
  } catch (const std::bad_alloc&) {
    debug_reply_error(id, "oom");
  }
}

// The host sampler is not built: nothing to bin.
void cmd_host_profile(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":0,\"unbinned\":0,"
      "\"top\":[],\"modules\":[]}",
      id, host_sampler_supported(), (unsigned long long)host_sampler_sequence(),
      (unsigned long long)(uintptr_t)host_sampler_image_base());
}

// Applies mark or release first and then reports the state, so the three operations share one
// reply and mark answers with its own result. An unknown op is refused before anything changes.
void cmd_capture_mark(int id, const char* req) {
  char op[16] = "status";
  json_get_str(req, "op", op, sizeof op);
  if (!std::strcmp(op, "mark")) debug_server_capture_mark();
  else if (!std::strcmp(op, "release")) debug_server_capture_release();
  else if (std::strcmp(op, "status") != 0) return debug_reply_error(id, "op must be status|mark|release");
  uint32_t lo = 0, hi = 0;
  // Marks whether a valid slot has been seen. Without it lo would stay at its starting 0: frames
  // 120, 118 and 125 must give [118,125], and a ring without valid slots gives [0,0].
  bool any = false;
  for (const DispRingSlot& d : s_disp_ring) {
    if (!d.valid) continue;
    if (!any || d.frame < lo) lo = d.frame;
    if (!any || d.frame > hi) hi = d.frame;
    any = true;
  }
  uint64_t g_first = 0, g_last = 0;
  gpu_gp0_ring_frame_span(&g_first, &g_last);
  char path[1100];
  // A path can hold backslashes or quotes, which would break the JSON string if printed as they
  // are.
  json_escape_string(path, sizeof path, s_capture_wide_path);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%d,"
      "\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
      id, s_capture_frozen, (unsigned long long)s_capture_mark_frame, (unsigned long long)s_capture_mark_count, path,
      s_capture_wide_ok, lo, hi, unsigned(g_first), unsigned(g_last), (unsigned long long)s_frame_count);
}

void cmd_latency(int id, const char* req) {
  char summary[2048];
  latency_ring_summary_json(summary, int(sizeof summary), json_get_int(req, "window", 240));
  // Without a nonzero "raw" the reply is the summary alone, and the larger frame dump is not
  // built.
  if (!json_get_int(req, "raw", 0))
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
  // Static to keep 16 KiB off the stack. Calls share the buffer, so this handler must not run on
  // two threads at once.
  static char frames[16384];
  latency_ring_dump_json(frames, int(sizeof frames), json_get_int(req, "count", 120));
  std::string s;
  addf(s, "{\"id\":%d,\"ok\":true,\"summary\":", id);
  // Both texts are appended directly because addf would cut them at 511 characters.
  s += summary;
  s += ",\"frames\":";
  s += frames;
  s += "}";
  debug_server_send_line(s.c_str());
}

void cmd_frame_trace(int id, const char* req) {
  int max = json_get_int(req, "max", 240);
  if (max < 0) max = 0;
  char format[16] = "json";
  json_get_str(req, "format", format, sizeof format);
  const bool chrome = !std::strcmp(format, "chrome");
  // The first call has no buffer and measures the text; the second one below writes it. Both must
  // use the same exporter and the same max, or the length would not fit the text.
  const int len = chrome ? psx_frame_trace_to_chrome_json(nullptr, 0, max) : psx_frame_trace_to_json(nullptr, 0, max);
  if (len <= 0) return debug_reply_error(id, "frame trace export failed");
  // Holds one character more than the measured length for the terminator. The allocation is
  // outside the try block, so it uses nothrow and a null test.
  std::unique_ptr<char[]> buf(new (std::nothrow) char[size_t(len) + 1]);
  if (!buf) return debug_reply_error(id, "out of memory");
  if (chrome) psx_frame_trace_to_chrome_json(buf.get(), len + 1, max);
  else psx_frame_trace_to_json(buf.get(), len + 1, max);
  // The reply repeats the format as the client sent it, even where an unknown name fell back to
  // plain JSON, so it has to be escaped.
  char fmt_esc[64];
  json_escape_string(fmt_esc, sizeof fmt_esc, format);
  try {
    std::string s;
    s.reserve(size_t(len) + 256);
    addf(s, "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
            "\"format\":\"%s\",\"max\":%d,\"trace\":",
         id, psx_frame_trace_enabled(), psx_frame_trace_capacity(), (unsigned long long)psx_frame_trace_committed(),
         (unsigned long long)psx_frame_trace_dropped(), (unsigned long long)psx_frame_trace_missing(), fmt_esc, max);
    // Appends exactly the measured length, leaving out the terminator and avoiding addf's limit.
    s.append(buf.get(), size_t(len));
    s += "}";
    debug_server_send_line(s.c_str());
  } catch (const std::bad_alloc&) {
    debug_reply_error(id, "out of memory");
  }
}

void cmd_present_image_ring_stats(int id, const char*) {
  uint32_t oldest = 0, newest = 0, oseq = 0, nseq = 0;
  int count = 0;
  // The ring is described twice, by frame number and by sequence, matching the two ways
  // present_image_ring_get can look up an image.
  present_image_ring_span(&oldest, &newest, &count);
  present_image_ring_sequence_span(&oseq, &nseq);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,\"newest_sequence\":%u,"
      "\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
      id, oldest, newest, count, oseq, nseq, present_image_ring_frozen() ? 1 : 0, kPresentImageSlots,
      kPresentImageHeight);
}

void cmd_present_image_ring_get(int id, const char* req) {
  char path[512];
  const bool by_frame = debug_has_field(req, "frame"), by_seq = debug_has_field(req, "sequence");
  if ((!by_frame && !by_seq) || !json_get_str(req, "path", path, sizeof path) || !path[0])
    return debug_reply_error(id, "need frame or sequence and path");
  const char* err = nullptr;
  // Checks the path before fetching the image, so a refused path costs no image copy.
  if (!debug_output_path_ok(path, &err)) return debug_reply_error(id, err);
  int w = 0, h = 0;
  uint32_t frame = 0, seq = 0;
  // Owns the pixel array handed over by the getter and frees it with delete[] on every return
  // path. Null means the image is not in the ring.
  std::unique_ptr<uint8_t[]> rgb;
  // A frame takes precedence when both keys are sent. Either getter fills in the other key, so the
  // reply can name both.
  if (by_frame) {
    frame = uint32_t(read_seq(req, "frame", 0));
    rgb.reset(present_image_ring_get_rgb(frame, &w, &h, &seq));
  } else {
    seq = uint32_t(read_seq(req, "sequence", 0));
    rgb.reset(present_image_ring_get_sequence_rgb(seq, &w, &h, &frame));
  }
  if (!rgb) return debug_reply_error(id, "image not in presented-image ring");
  // A null result means the file was written; otherwise it is the error text for the client.
  if (const char* e = debug_write_rgb_png(path, rgb.get(), w, h, "png write failed")) return debug_reply_error(id, e);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id, frame,
                        int(seq), w, h);
}

void cmd_gpu_timeline(int id, const char* req) {
  const uint64_t total = gpu_timeline_total();
  const uint64_t lo_seq = debug_ring_oldest(total, kGpuTimelineSlots);
  GpuTimelineEvent first_ev{}, last_ev{};
  // True when the ring has events and both its oldest and newest can be read. Otherwise the reply
  // gives [0,0] as its frame span.
  const bool any = total > 0 && gpu_timeline_get(lo_seq, &first_ev) && gpu_timeline_get(total - 1, &last_ev);
  const int64_t to = debug_has_field(req, "to") ? int64_t(json_get_int(req, "to", 0)) : int64_t(last_ev.frame);
  // The default window is the eight frames ending at "to": a newest frame of 500 gives 493 to 500.
  // Signed 64-bit values let an early frame such as 3 give -4, which the next line raises to 0,
  // where unsigned arithmetic would wrap.
  int64_t from = debug_has_field(req, "from") ? int64_t(json_get_int(req, "from", 0)) : to - 7;
  if (from < 0) from = 0;
  if (to < from) return debug_reply_error(id, "to < from");
  try {
    std::string s;
    addf(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id, (unsigned long long)total,
         any ? first_ev.frame : 0u, any ? last_ev.frame : 0u);
    int emitted = 0;
    // Scans the ring from its oldest event and filters by frame, so when more than 4096 events
    // match, the later ones are left out.
    for (uint64_t q = lo_seq; q < total && emitted < 4096; ++q) {
      GpuTimelineEvent e;
      if (!gpu_timeline_get(q, &e) || int64_t(e.frame) < from || int64_t(e.frame) > to) continue;
      addf(s, "%s[%llu,%llu,%u,\"%s\",%u,%u]", emitted ? "," : "", (unsigned long long)q,
           (unsigned long long)e.cycle, e.frame, gpu_timeline_kind_name(e.kind), e.value, e.aux);
      ++emitted;
    }
    // True tells the client that the cap of 4096 was reached, and a narrower frame range may be
    // needed to see the rest.
    addf(s, "],\"truncated\":%s}", emitted >= 4096 ? "true" : "false");
    debug_server_send_line(s.c_str());
  } catch (const std::bad_alloc&) {
    debug_reply_error(id, "alloc failed");
  }
}

}  // namespace

// The null pair ends the table, so a new command must be added above it.
const DebugCommand g_debug_present_commands[] = {
    {"host_span_ring", cmd_host_span_ring},
    {"frame_wall_ring", cmd_frame_wall_ring},
    {"host_profile", cmd_host_profile},
    {"capture_mark", cmd_capture_mark},
    {"latency", cmd_latency},
    {"frame_trace", cmd_frame_trace},
    {"present_image_ring_stats", cmd_present_image_ring_stats},
    {"present_image_ring_get", cmd_present_image_ring_get},
    {"gpu_timeline", cmd_gpu_timeline},
    {nullptr, nullptr},
};
