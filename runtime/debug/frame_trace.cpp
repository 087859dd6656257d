// Frame trace (see frame_trace.h).
#include "runtime/debug/frame_trace.h"

#include "runtime/debug/debug_server.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool s_configured = false;
int s_enabled = 0;
// Must stay a power of two, because slots are found by masking with s_cap - 1.
uint32_t s_cap = 2048;
FrameTraceRecord s_ring[kFrameTraceMaxCap];
FrameTraceRecord s_pending;
bool s_have_open = false;
// Sequence numbers start at 1. Only one record can be open at a time, so s_opened equals
// s_committed or is one ahead, and s_committed is also the newest sequence in the ring.
// s_mono_high is the latest open time handed out.
uint64_t s_opened = 0, s_committed = 0, s_missing = 0, s_mono_high = 0;
bool s_have_publish = false;
uint64_t s_last_publish_ms = 0;
FrameTraceClock s_clock = nullptr;
char s_runtime[128];
uint32_t s_target_period_us = 0;

// Indexed by stage number, so the order must match the stage numbering used by callers of
// psx_frame_trace_add. These strings are also the JSON keys, the CSV column names and the event
// names of the Chrome export.
const char* const kStageNames[kFrameTraceStages] = {
    "guest_sim",    "pair_total",   "eye_begin_l",    "eye_guest_l", "eye_end_l",  "eye_restore_l", "eye_begin_r",
    "eye_guest_r",  "eye_end_r",    "eye_restore_r",  "xr_wait_frame", "xr_begin_frame", "xr_acquire", "xr_wait_image",
    "xr_copy",      "xr_release",   "xr_end_frame",   "pose_age",    "hud_capture", "hud_draw",     "hud_readback",
    "game_env",     "game_world",   "game_text",      "game_traverse", "game_icon", "game_submit", "game_laser",
    "game_select"};
// Entry i names bit i of a record's flags.
const char* const kFlagNames[10] = {"published", "stale", "shed",     "failed",          "xr_empty",
                                    "scene",     "io",    "no_telemetry", "baseline_reused", "xr_repeat"};

void configure_once() {
  if (!s_configured) psx_frame_trace_configure_from_env();
}

// Keeps at most 23 characters and always terminates the copy.
void copy_text(char dst[24], const char* src) {
  std::snprintf(dst, 24, "%s", src);
}

// Text builder that counts the whole length and writes what fits.
struct Out {
  char* buf;
  int size;
  int len;
  // With no buffer, or once it is full, vsnprintf gets a null target and zero room and only
  // reports the length. len can therefore grow past size, which tells finish that the text was cut
  // and the caller how much it needs.
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    char* dst = nullptr;
    size_t room = 0;
    if (buf && len < size) {
      dst = buf + len;
      room = size_t(size - len);
    }
    int n = std::vsnprintf(dst, room, fmt, ap);
    va_end(ap);
    if (n > 0) len += n;
  }
};

// The export window: first sequence number and count.
uint64_t window(int max, uint64_t* first) {
  // With 5000 committed, a capacity of 2048 and max 100, n is 100 and the window runs from 4901 to
  // 5000. A max of zero or less means the whole ring, here 2953 to 5000.
  uint64_t n = s_committed < s_cap ? s_committed : s_cap;
  if (max > 0 && uint64_t(max) < n) n = uint64_t(max);
  *first = s_committed - n + 1;
  return n;
}

// Sequence 1 sits in slot 0, and at a capacity of 2048 sequence 2049 replaces it. The stored
// number is compared because a slot may hold something else, for example after the capacity
// changed and the mask maps numbers differently. An empty slot has sequence 0 and never matches.
const FrameTraceRecord* slot_for(uint64_t seq) {
  const FrameTraceRecord& r = s_ring[(seq - 1) & (s_cap - 1)];
  return r.seq == seq ? &r : nullptr;
}

// Returns the full length without the terminator, as snprintf does: a result of size or more means
// the text was cut.
int finish(const Out& o, char* out, int size) {
  if (out && size > 0 && o.len >= size) out[size - 1] = 0;
  return o.len;
}

}  // namespace

void psx_frame_trace_configure_from_env() {
  s_configured = true;
  const char* v = std::getenv("PSX_FRAME_TRACE");
  // Unset, empty or starting with '0' means off; any other text turns the trace on.
  s_enabled = v && v[0] && v[0] != '0';
  const char* c = std::getenv("PSX_FRAME_TRACE_CAP");
  if (c && c[0]) {
    // Base 0 also accepts hexadecimal. Values below 64, or text that is no number, leave the
    // capacity as it was; others are rounded up to a power of two, so 100 becomes 128, with
    // kFrameTraceMaxCap ending the growth.
    long long cap = std::strtoll(c, nullptr, 0);
    if (cap >= 64) {
      uint32_t p = 64;
      while (p < kFrameTraceMaxCap && uint64_t(p) < uint64_t(cap)) p <<= 1;
      s_cap = p;
    }
  }
}

int psx_frame_trace_enabled() {
  configure_once();
  return s_enabled;
}

void psx_frame_trace_set_enabled(int on) {
  // The environment is read first; otherwise the first later call that configures would overwrite
  // the value set here.
  configure_once();
  // Switching off only stops new records from opening. One that is already open can still be
  // filled and committed, since those calls test s_have_open alone.
  s_enabled = on != 0;
}

void psx_frame_trace_set_clock(FrameTraceClock clock) { s_clock = clock; }

// An open record is discarded and numbering restarts at 1. The enabled state, the capacity and the
// clock are kept.
void psx_frame_trace_reset() {
  std::memset(s_ring, 0, sizeof s_ring);
  std::memset(&s_pending, 0, sizeof s_pending);
  s_runtime[0] = 0;
  s_mono_high = s_missing = s_committed = s_opened = 0;
  s_have_publish = s_have_open = false;
  s_last_publish_ms = 0;
  s_target_period_us = 0;
}

void psx_frame_trace_session(const char* runtime, uint32_t target_period_us) {
  if (!s_enabled) return;
  s_target_period_us = target_period_us;
  // A null runtime keeps the earlier name while the period above is still updated.
  if (runtime && std::strcmp(runtime, s_runtime) != 0) std::snprintf(s_runtime, sizeof s_runtime, "%s", runtime);
}

int psx_frame_trace_open() {
  configure_once();
  // A second open before the commit is refused and leaves the open record untouched.
  if (!s_enabled || s_have_open) return 0;
  std::memset(&s_pending, 0, sizeof s_pending);
  s_pending.seq = s_opened + 1;
  // Zero would name an eye, so "no eye failed" needs its own value after the memset.
  s_pending.eye_failed = -1;
  uint64_t now = s_clock ? s_clock() : 0;
  // Open times never run backwards: if the clock reads 990 after a record at 1000, this one also
  // gets 1000. The unsigned age subtraction in the commit depends on it. Without a clock the time
  // stays at the last value.
  s_pending.open_ms = now > s_mono_high ? now : s_mono_high;
  s_mono_high = s_pending.open_ms;
  s_opened = s_pending.seq;
  s_have_open = true;
  return 1;
}

// Repeated calls for one stage add up within the record, so a stage that runs several times per
// frame shows its total. An unknown stage is ignored.
void psx_frame_trace_add(unsigned stage, uint64_t us) {
  if (!s_have_open || stage >= unsigned(kFrameTraceStages)) return;
  uint64_t v = uint64_t(s_pending.stage_us[stage]) + us;
  // Saturates instead of wrapping: 0xFFFFFFF0 plus 0x20 is stored as 0xFFFFFFFF. The test v < us
  // catches a sum that overflowed 64 bits.
  s_pending.stage_us[stage] = v > 0xFFFFFFFFull || v < us ? 0xFFFFFFFFu : uint32_t(v);
}

void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle) {
  if (!s_have_open) return;
  s_pending.guest_frame = guest_frame;
  s_pending.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms) {
  if (!s_have_open) return;
  s_pending.attempt = attempt;
  s_pending.shed = shed;
  s_pending.shed_ms = shed_ms;
  // The commit reads this flag: a shed frame without stage times is not counted as lacking
  // telemetry.
  if (shed) s_pending.flags |= kFrameTraceShed;
}

void psx_frame_trace_result(int published, uint64_t pair_id, int failed_eye, const char* reason) {
  if (!s_have_open) return;
  s_pending.pair_id = pair_id;
  s_pending.eye_failed = failed_eye < 0 ? -1 : failed_eye;
  if (published) {
    // Publishing sets source 1 over whatever was there, while psx_frame_trace_source fills only a
    // source that is still 0. The published value therefore wins in either order of calls.
    s_pending.source = 1;
    s_pending.flags |= kFrameTracePublished;
  } else {
    s_pending.flags |= kFrameTraceStale;
    // A stale result without a reason is merely stale; only a non-empty reason marks it as failed.
    if (reason && reason[0]) {
      s_pending.flags |= kFrameTraceFailed;
      copy_text(s_pending.failure, reason);
    }
  }
}

void psx_frame_trace_source(uint8_t source) {
  if (s_have_open && s_pending.source == 0) s_pending.source = source;
}

void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims) {
  if (!s_have_open || (eye != 0 && eye != 1)) return;
  (eye ? s_pending.prims_r : s_pending.prims_l) = prims;
  (eye ? s_pending.tex_prims_r : s_pending.tex_prims_l) = tex_prims;
  // The fields without an eye hold the latest call, not a sum: 100 for the left eye and then 120
  // for the right leave 120.
  s_pending.prims = prims;
  s_pending.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(int eye, uint32_t cycles) {
  if (!s_have_open || (eye != 0 && eye != 1)) return;
  (eye ? s_pending.cycles_r : s_pending.cycles_l) = cycles;
}

void psx_frame_trace_gpu(uint64_t tex_bytes, uint32_t leaks) {
  if (!s_have_open) return;
  s_pending.tex_bytes += tex_bytes;
  // Summed in 64 bits so that the cap at the 32-bit maximum can be tested before storing.
  uint64_t v = uint64_t(s_pending.vram_leaks) + leaks;
  s_pending.vram_leaks = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

void psx_frame_trace_xr_cadence(uint32_t display_delta_us, int fresh) {
  if (!s_have_open) return;
  s_pending.xr_display_delta_us = display_delta_us;
  s_pending.xr_submit_fresh = fresh ? 1 : 0;
  if (!fresh) s_pending.flags |= kFrameTraceXrRepeat;
}

// Bits are only added, never cleared. The result tells the caller whether a record was open to
// take them.
int psx_frame_trace_flag(uint32_t bits) {
  if (s_have_open) s_pending.flags |= bits;
  return s_have_open ? 1 : 0;
}

void psx_frame_trace_note(const char* text) {
  if (s_have_open && text) copy_text(s_pending.note, text);
}

// Shares the note field with psx_frame_trace_note, so the later text replaces the earlier one.
// Null text still sets the flag and keeps the note.
void psx_frame_trace_io(const char* text) {
  if (!s_have_open) return;
  s_pending.flags |= kFrameTraceIo;
  if (text) copy_text(s_pending.note, text);
}

void psx_frame_trace_commit() {
  if (!s_have_open) return;
  bool any = false;
  for (uint32_t v : s_pending.stage_us) any |= v != 0;
  // A record with no stage time at all is stored but flagged and counted, unless the frame was
  // shed, where no work is expected.
  if (!any && !(s_pending.flags & kFrameTraceShed)) {
    s_pending.flags |= kFrameTraceNoTelemetry;
    ++s_missing;
  }
  if (s_pending.flags & kFrameTracePublished) {
    s_pending.pair_age_ms = 0;
    s_last_publish_ms = s_pending.open_ms;
    s_have_publish = true;
  } else if (s_have_publish) {
    // Age runs between open times: with the last published frame opened at 1000, a stale one
    // opened at 1033 gets 33. Before the first publication it stays 0, the same value a published
    // frame has.
    s_pending.pair_age_ms = s_pending.open_ms - s_last_publish_ms;
  }
  s_ring[(s_pending.seq - 1) & (s_cap - 1)] = s_pending;
  ++s_committed;
  s_have_open = false;
}

uint32_t psx_frame_trace_capacity() { return s_cap; }
uint64_t psx_frame_trace_committed() { return s_committed; }
// Records already overwritten: 3000 committed at a capacity of 2048 gives 952.
uint64_t psx_frame_trace_dropped() { return s_committed > s_cap ? s_committed - s_cap : 0; }
uint64_t psx_frame_trace_missing() { return s_missing; }

// Copies the newest max records, oldest first. Slots that no longer match their sequence are
// skipped, so the count can be smaller than the window.
int psx_frame_trace_read(FrameTraceRecord* dst, int max) {
  if (!dst || max <= 0 || !s_committed) return 0;
  uint64_t first = 0;
  uint64_t n = window(max, &first);
  int got = 0;
  for (uint64_t s = first; s < first + n; ++s)
    if (const FrameTraceRecord* r = slot_for(s)) dst[got++] = *r;
  return got;
}

const char* psx_frame_trace_flag_names(uint32_t flags, char* out, int size) {
  if (!out || size <= 0) return "";
  out[0] = 0;
  int len = 0;
  for (int i = 0; i < 10; ++i) {
    if (!(flags & (1u << i))) continue;
    int n = std::snprintf(out + len, size_t(size - len), "%s%s", len ? "|" : "", kFlagNames[i]);
    // A name that does not fit is cut at the end of the buffer and the remaining flags are left
    // out.
    if (n < 0 || n >= size - len) {
      out[size - 1] = 0;
      break;
    }
    len += n;
  }
  return out;
}

const char* psx_frame_trace_stage_name(unsigned index) {
  return index < unsigned(kFrameTraceStages) ? kStageNames[index] : "?";
}

int psx_frame_trace_to_json(char* out, int size, int max) {
  // A null out with size 0 is allowed and measures the text, so a caller can size its buffer
  // first. The CSV and Chrome exports work the same way.
  if (size < 0 || (out && size == 0)) return 0;
  Out o{out, size, 0};
  char rt[256];
  json_escape_string(rt, sizeof rt, s_runtime);
  o.add("{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
        "\"target_period_us\":%u,\"records\":[",
        s_enabled, s_cap, (unsigned long long)s_committed, (unsigned long long)psx_frame_trace_dropped(),
        (unsigned long long)s_missing, rt, s_target_period_us);
  uint64_t first = 0;
  uint64_t n = s_committed ? window(max, &first) : 0;
  bool sep = false;
  for (uint64_t s = first; s < first + n; ++s) {
    const FrameTraceRecord* r = slot_for(s);
    if (!r) continue;
    char failure[56], note[56];
    json_escape_string(failure, sizeof failure, r->failure);
    json_escape_string(note, sizeof note, r->note);
    o.add("%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,\"pair_id\":%llu,"
          "\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,\"prims\":%u,\"tex_prims\":%u,"
          "\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,\"cycles_l\":%u,\"cycles_r\":%u,"
          "\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,"
          "\"failure\":\"%s\",\"note\":\"%s\",\"stages_us\":{",
          sep ? "," : "", (unsigned long long)r->seq, (unsigned long long)r->open_ms,
          (unsigned long long)r->guest_frame, (unsigned long long)r->guest_cycle, (unsigned long long)r->attempt,
          (unsigned long long)r->pair_id, (unsigned long long)r->pair_age_ms, unsigned(r->source), r->eye_failed,
          r->shed, r->shed_ms, r->prims, r->tex_prims, r->prims_l, r->prims_r, r->tex_prims_l, r->tex_prims_r,
          r->cycles_l, r->cycles_r, r->vram_leaks, (unsigned long long)r->tex_bytes, r->flags,
          r->xr_display_delta_us, unsigned(r->xr_submit_fresh), failure, note);
    for (int i = 0; i < kFrameTraceStages; ++i) o.add("%s\"%s\":%u", i ? "," : "", kStageNames[i], r->stage_us[i]);
    o.add("}}");
    // Set only after a record was written, so a skipped slot never leaves a stray comma.
    sep = true;
  }
  o.add("]}");
  return finish(o, out, size);
}

int psx_frame_trace_to_csv(char* out, int size, int max) {
  if (size < 0 || (out && size == 0)) return 0;
  Out o{out, size, 0};
  // The column order must match the row format below, with the stages in between and failure and
  // note last. The streak_ms column carries shed_ms.
  o.add("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,prims,"
        "tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,xr_display_delta_us,"
        "xr_submit_fresh");
  for (const char* name : kStageNames) o.add(",%s", name);
  o.add(",failure,note\n");
  uint64_t first = 0;
  uint64_t n = s_committed ? window(max, &first) : 0;
  for (uint64_t s = first; s < first + n; ++s) {
    const FrameTraceRecord* r = slot_for(s);
    if (!r) continue;
    // All ten names joined with '|' take 84 characters, so the list fits uncut.
    char flags[96];
    psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
    o.add("%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u",
          (unsigned long long)r->seq, (unsigned long long)r->open_ms, (unsigned long long)r->guest_frame,
          (unsigned long long)r->guest_cycle, (unsigned long long)r->attempt, (unsigned long long)r->pair_id,
          (unsigned long long)r->pair_age_ms, unsigned(r->source), r->eye_failed, flags, r->shed, r->shed_ms, r->prims,
          r->tex_prims, r->prims_l, r->prims_r, r->tex_prims_l, r->tex_prims_r, r->cycles_l, r->cycles_r,
          r->vram_leaks, (unsigned long long)r->tex_bytes, r->xr_display_delta_us, unsigned(r->xr_submit_fresh));
    for (uint32_t v : r->stage_us) o.add(",%u", v);
    o.add(",\"%s\",\"%s\"\n", r->failure, r->note);
  }
  return finish(o, out, size);
}

int psx_frame_trace_to_chrome_json(char* out, int size, int max) {
  if (size < 0 || (out && size == 0)) return 0;
  Out o{out, size, 0};
  o.add("{\"traceEvents\":[");
  uint64_t first = 0;
  uint64_t n = s_committed ? window(max, &first) : 0;
  bool sep = false;
  for (uint64_t s = first; s < first + n; ++s) {
    const FrameTraceRecord* r = slot_for(s);
    if (!r) continue;
    char flags[96];
    psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
    // Chrome trace times are in microseconds, and open_ms is in milliseconds.
    uint64_t ts = r->open_ms * 1000;
    for (int i = 0; i < kFrameTraceStages; ++i) {
      if (r->stage_us[i]) {
        o.add("%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{\"seq\":%llu,"
              "\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
              sep ? "," : "", kStageNames[i], (unsigned long long)ts, (unsigned long long)r->stage_us[i],
              (unsigned long long)r->seq, (unsigned long long)r->attempt, (unsigned long long)r->pair_id, flags);
        sep = true;
      }
      // Only durations are recorded, not start times, so the stages are laid end to end in index
      // order. A record opened at 5 ms with 300 us in stage 0 shows stage 1 starting at 5300.
      // Stages with zero time produce no event and do not move the position.
      ts += r->stage_us[i];
    }
  }
  o.add("]}");
  return finish(o, out, size);
}
