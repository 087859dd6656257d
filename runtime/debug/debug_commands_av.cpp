// Inspection commands of the sound unit and the audio taps (with the WAV
// dump), the MDEC decoder and the geometry coprocessor: the SPU registers,
// voices, sound RAM and event ring, the tap counters and audio event ring,
// the decoder's command state and event ring, the GTE registers and the
// rings and NCLIP statistics the GTE module keeps; the texture filter
// switch; GPU drawing statistics, VRAM, shaded-quad capture and the frames
// of the display ring. The host's video settings, scanlines, present ring
// and display timing answer from runtime/host (host_debug_commands.cpp).
#include "runtime/core/core_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/debug_png.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/spu/audio_out.h"
#include "runtime/spu/spu.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Tests the low bound first, then the high one, and returns anything between unchanged. The
// commands below use it on request numbers before they size an allocation, so with limits 1 and
// 4096 a count of 0 becomes 1, -5 becomes 1 and 9000 becomes 4096.
int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- sound ------------------------------------------------------------------------------

// The sound commands answer errors under "err".
void reply_err(int id, const char* text) {
  // The text is escaped because it is not limited to the literals in this file: cmd_audio_wav also
  // passes on the reason it gets from debug_open_output, and a quote in it would end the JSON
  // string early.
  char esc[256];
  json_escape_string(esc, sizeof esc, text);
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, esc);
}

// Takes two separate snapshots, one from spu_debug_info and one from spu_get_global_state, and
// merges them into one flat reply. The register-like fields from pmon onward come from the second,
// the volumes and counters from the first.
void cmd_spu_status(int id, const char*) {
  SpuDebugInfo d{};
  SpuGlobalState g{};
  spu_debug_info(&d);
  spu_get_global_state(&g);
  // d.peak carries two numbers in one 64-bit value: the low half is printed as last_peak and the
  // high half as peak. A value of 0x0000700000001234 gives last_peak 4660 and peak 28672. The
  // voice mask is cut to 24 bits, one for each voice.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ctrl\":%u,\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
      "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%u,"
      "\"peak\":%u,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
      "\"cd_underflow_frames\":%llu,\"pmon\":%u,\"non\":%u,\"eon\":%u,\"endx\":%u,\"irq_flag\":%u,"
      "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":%u,\"reverb_cur\":%u,\"capture_pos\":\"0x%03X\","
      "\"noise_lfsr\":%u,\"sweep_l_mask\":%u,\"sweep_r_mask\":%u,\"sweep_main\":%u}",
      id, d.spucnt, d.voices_on & 0xFFFFFFu, d.main_vol_left, d.main_vol_right, d.cd_vol_left, d.cd_vol_right,
      d.key_on_count, (unsigned long long)d.render_frames, (unsigned long long)d.nonzero_frames,
      uint32_t(d.peak & 0xFFFFFFFFu), uint32_t(d.peak >> 32), d.cd_frame_count,
      (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
      (unsigned long long)d.cd_underflow_frames, g.pmon, g.non, g.eon, g.endx, g.irq_flag, g.irq_addr_bytes,
      g.reverb_enabled, g.reverb_base_bytes, g.rev_cur, g.capture_pos, g.noise_lfsr, g.sweep_left_mask,
      g.sweep_right_mask, g.main_sweep_bits);
}

// Leaves about 680 bytes for each of the 24 voices, well above what one voice entry takes even
// with every number at its widest, with the head included.
constexpr size_t kSpuVoicesBytes = 16384;

// Builds one reply in a heap buffer: a head with the global registers, then an array of 24 voice
// objects. The global state is read once before the loop, so the active flag of each voice and the
// active_mask in the head come from the same value.
void cmd_spu_voices(int id, const char*) {
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kSpuVoicesBytes]);
  if (!buf) return reply_err(id, "alloc");
  SpuGlobalState g{};
  spu_get_global_state(&g);
  char* b = buf.get();
  size_t pos = 0;
  // snprintf returns the length it wanted, not the length it wrote, so the sum is held at the last
  // byte of the buffer. With pos 16300 and a result of 200, pos becomes 16383; the next call then
  // gets a size of 1 and writes just a terminator. Without the limit, the size kSpuVoicesBytes -
  // pos would wrap to a huge number. A negative result leaves pos where it was.
  auto put = [&](int n) { pos = n < 0 ? pos : pos + size_t(n) < kSpuVoicesBytes ? pos + size_t(n) : kSpuVoicesBytes - 1; };
  put(std::snprintf(b, kSpuVoicesBytes,
                    "{\"id\":%d,\"ok\":true,\"ctrl\":%u,\"main_l\":%u,\"main_r\":%u,\"kon\":%u,\"koff\":%u,"
                    "\"pmon\":%u,\"non\":%u,\"eon\":%u,\"endx\":%u,\"active_mask\":\"0x%06X\",\"voices\":[",
                    id, g.spucnt, g.main_vol_left, g.main_vol_right, g.kon_latch, g.koff_latch, g.pmon, g.non, g.eon,
                    g.endx, g.voices_on & 0xFFFFFFu));
  // Every voice is listed, active or not, so the array position always equals the voice number.
  // The active flag is bit v of voices_on: with voices_on 0x000005, voices 0 and 2 show 1.
  for (int v = 0; v < 24; ++v) {
    SpuVoiceState s{};
    spu_get_voice_state(v, &s);
    put(std::snprintf(b + pos, kSpuVoicesBytes - pos,
                      "%s{\"v\":%d,\"active\":%d,\"vol_l\":%u,\"vol_r\":%u,\"pitch\":%u,\"start\":%u,\"loop\":%u,"
                      "\"adsr_lo\":%u,\"adsr_hi\":%u,\"cur_addr\":%u,\"repeat_addr\":%u,\"flags\":%u,"
                      "\"sample_idx\":%u,\"phase\":%u,\"env\":%d,\"env_phase\":%u,\"vol_cur_l\":%d,"
                      "\"vol_cur_r\":%d}",
                      v ? "," : "", v, (g.voices_on >> v) & 1, s.vol_left, s.vol_right, s.pitch, s.start, s.repeat,
                      s.adsr1, s.adsr2, s.current_addr, s.repeat_addr, s.block_flags, s.sample_index,
                      s.pitch_counter, s.env_level, s.env_phase, s.eff_left, s.eff_right));
  }
  // put keeps pos at 16383 or less, so at least one byte is left here and the buffer stays
  // terminated.
  std::snprintf(b + pos, kSpuVoicesBytes - pos, "]}");
  debug_server_send_line(b);
}

// Dumps sound RAM as one run of hex digits, at most 4096 bytes a request. The len in the reply is
// the number of bytes spu_ram_peek returned, not the number asked for, and the digits match that
// number.
void cmd_spu_ram(int id, const char* req) {
  const uint32_t addr = uint32_t(json_get_int(req, "addr", 0));
  const int len = clamp_int(json_get_int(req, "len", 16), 1, 4096);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(len)]);
  // Two digits for each byte, plus 96 bytes that hold the head, the closing quote and brace, and
  // the terminator.
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(len) * 2 + 96]);
  if (!bytes || !text) return reply_err(id, "alloc");
  const size_t got = spu_ram_peek(addr, bytes.get(), size_t(len));
  static const char kHex[] = "0123456789ABCDEF";
  char* t = text.get();
  int p = std::snprintf(t, 96, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%zu,\"hex\":\"", id, addr, got);
  for (size_t i = 0; i < got; ++i) {
    // The high half of the byte goes first, so 0x3F is written as "3F". These stores add no
    // terminator.
    t[p++] = kHex[bytes[i] >> 4];
    t[p++] = kHex[bytes[i] & 15];
  }
  // Copies three bytes: the quote, the brace and the zero that ends the string. The zero is needed
  // because the digit loop leaves the text open.
  std::memcpy(t + p, "\"}", 3);
  debug_server_send_line(t);
}

// Copies the events into an array sized by the clamped count, then prints them. The reply's count
// is what spu_event_get returned, while total is the event counter of the ring, so a reader can
// tell when the list is just a part.
void cmd_spu_events(int id, const char* req) {
  const int count = clamp_int(json_get_int(req, "count", 256), 1, 4096);
  std::unique_ptr<SpuEvent[]> ev(new (std::nothrow) SpuEvent[size_t(count)]);
  if (!ev) return reply_err(id, "alloc");
  const size_t n = spu_event_get(ev.get(), size_t(count));
  std::string out;
  // Growing the string can throw when memory runs out; the handler turns that into an error reply.
  // The text is sent only after it is complete, so an error never follows half a reply. The other
  // commands that build a std::string keep the same order.
  try {
    char head[96];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"events\":[", id,
                  (unsigned long long)spu_event_total(), n);
    out = head;
    for (size_t i = 0; i < n; ++i) {
      const SpuEvent& e = ev[i];
      char line[256];
      // One 32-bit adsr value is split into its register halves: 0x1FC080FF prints adsr_lo 33023
      // (0x80FF) and adsr_hi 8128 (0x1FC0).
      std::snprintf(line, sizeof line,
                    "%s{\"seq\":%llu,\"frame\":%u,\"kind\":%u,\"v\":%u,\"pitch\":%u,\"addr\":%u,\"adsr_lo\":%u,"
                    "\"adsr_hi\":%u,\"vol_l\":%u,\"vol_r\":%u}",
                    i ? "," : "", (unsigned long long)e.seq, e.frame, e.kind, e.voice, e.pitch, e.arg,
                    e.adsr & 0xFFFFu, e.adsr >> 16, e.vol_left, e.vol_right);
      out += line;
    }
    out += "]}";
  } catch (const std::bad_alloc&) {
    return reply_err(id, "alloc");
  }
  debug_server_send_line(out.c_str());
}

void cmd_spu_events_reset(int id, const char*) {
  spu_event_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Indexed by tap number, so the order must match the tap_* arrays of AudioTraceStats.
// cmd_audio_wav takes the same numbers, 0 to 2, as its tap key.
const char* const kTapNames[3] = {"spu_out", "cd_in", "host"};

// Joins two sources. The tap, pump, queue and mute counters come from the audio trace; the "out"
// object comes from psx_audio_out_stats, with g_audio_out_volume added. Both have an underruns
// value: the outer one belongs to the trace, the one inside "out" to the audio output.
void cmd_audio_stats(int id, const char*) {
  AudioTraceStats st{};
  audio_trace_get_stats(&st);
  double fill = 0, target = 0, correction = 0;
  uint64_t underruns = 0, drops = 0;
  int legacy = 0, host_rate = 0;
  const int active = psx_audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &host_rate);
  // Three entries with every number at its widest take less than 500 bytes, so pos stays inside
  // the array and the remaining size passed to snprintf cannot wrap. A fourth tap or more fields
  // need this checked again.
  char taps[768];
  size_t pos = 0;
  for (int t = 0; t < 3; ++t)
    pos += size_t(std::snprintf(taps + pos, sizeof taps - pos,
                                "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,"
                                "\"rate\":%d}",
                                t ? "," : "", kTapNames[t], (unsigned long long)st.tap_total[t],
                                (unsigned long long)st.tap_nonzero[t], (unsigned long long)st.tap_audible[t],
                                st.tap_peak[t], audio_trace_tap_rate(t)));
  // The finished tap list is inserted as text, so it must already be valid JSON. The out mode is a
  // choice of two names: a nonzero legacy flag prints "legacy-push", zero prints "bridge-pull".
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"taps\":[%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
      "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
      "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"volume\":%d,\"fill_ms\":%.3f,\"target_ms\":%.3f,"
      "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%d,\"drops\":%lld}}",
      id, taps, (unsigned long long)st.pump_calls, (unsigned long long)st.pump_skips,
      (unsigned long long)st.underruns, st.queue_high, st.queue_low, (unsigned long long)st.mutes,
      (unsigned long long)st.unmutes, (unsigned long long)st.events_total, active,
      legacy ? "legacy-push" : "bridge-pull", host_rate, g_audio_out_volume, fill, target, (unsigned long long)underruns,
      (unsigned long long)drops, correction, spu_output_available(), (long long)spu_output_overflow_drops());
}

// Works like cmd_spu_events but allows up to 8192 events. Each event's smp is its tap0_total, a
// position on the count of tap 0 (spu_out), which lets a reader line events up with a WAV dump of
// that tap.
void cmd_audio_events(int id, const char* req) {
  const int count = clamp_int(json_get_int(req, "count", 256), 1, 8192);
  std::unique_ptr<AudioTraceEvent[]> ev(new (std::nothrow) AudioTraceEvent[size_t(count)]);
  if (!ev) return reply_err(id, "alloc");
  const size_t n = audio_trace_events_get(ev.get(), size_t(count));
  std::string out;
  try {
    char head[96];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"events\":[", id,
                  (unsigned long long)audio_trace_events_total(), n);
    out = head;
    for (size_t i = 0; i < n; ++i) {
      const AudioTraceEvent& e = ev[i];
      char line[192];
      std::snprintf(line, sizeof line,
                    "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":%u,\"a\":%d,\"b\":\"0x%X\"}", i ? "," : "",
                    (unsigned long long)e.seq, (unsigned long long)e.tap0_total, e.frame, e.kind, e.value, e.extra);
      out += line;
    }
    out += "]}";
  } catch (const std::bad_alloc&) {
    return reply_err(id, "alloc");
  }
  debug_server_send_line(out.c_str());
}

// Writes part of one tap's ring to a file. The order is: check the request, open the output, dump,
// close, answer. An absent start arrives as -1 and an absent count as 0, and both are handed to
// audio_trace_dump_wav as they are.
void cmd_audio_wav(int id, const char* req) {
  static const char kDumpFailed[] = "dump failed (bad tap/path or empty ring)";
  char path[512];
  if (!json_get_str(req, "path", path, sizeof path) || !path[0]) return reply_err(id, "missing path");
  const int tap = json_get_int(req, "tap", 0);
  const int64_t start = json_get_int(req, "start", -1);
  const int count = json_get_int(req, "count", 0);
  // Read once and used for both the range check and the tap_total of the reply. A start must lie
  // below it: with a total of 1000, start 999 is accepted and start 1000 is refused, while a
  // negative start skips that comparison.
  const uint64_t total = audio_trace_tap_total(tap);
  // Nothing is created for a bad tap or a tap with nothing from start.
  if (tap < 0 || tap > 2 || count < 0 || total == 0 || (start >= 0 && uint64_t(start) >= total))
    return reply_err(id, kDumpFailed);
  const char* why = nullptr;
  std::FILE* f = debug_open_output(path, &why);
  // The reason may be left null, so a general text stands in for it; reply_err needs a real
  // string.
  if (!f) return reply_err(id, why ? why : kDumpFailed);
  const int64_t frames = audio_trace_dump_wav(tap, f, start, uint64_t(count));
  // The file is closed on success and on failure alike. A negative frame count goes in as a false
  // flag, and the close has its own result, so a dump counts as done only when both steps
  // succeeded.
  if (!debug_close_output(f, frames >= 0)) return reply_err(id, kDumpFailed);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%d,\"tap_total\":%llu}", id,
                        tap, (long long)frames, audio_trace_tap_rate(tap), (unsigned long long)total);
}

// ---- MDEC -------------------------------------------------------------------------------

const char* mdec_kind_name(uint32_t kind) {
  // A kind outside the list still gives a string, since the result goes straight to a %s in
  // cmd_mdec_trace.
  switch (kind) {
    case kMdecEventCommand: return "cmd_begin";
    case kMdecEventDmaIn: return "dma_in_end";
    case kMdecEventDecode: return "decode_done";
    case kMdecEventUnderflow: return "read_underflow";
    default: return "unknown";
  }
}

// The whole reply is formatted from one copy of the decoder's state. The word and underflow totals
// are 64-bit and cast to match %llu; the status and command words are printed as hex.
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

// One number serves as the window for the oldest sequence number, the upper limit of count and the
// size of the copy buffer. Keeping them together means that a request can never ask for more
// events than the buffer holds.
constexpr uint32_t kMdecRing = 4096;

// Copies the ring, then picks events by sequence number. Both seq_lo and seq_hi are inclusive, and
// count limits the events listed, not the events looked at.
void cmd_mdec_trace(int id, const char* req) {
  const uint64_t total = mdec_debug_get_event_total();
  const uint64_t oldest = debug_ring_oldest(total, kMdecRing);
  // Without a seq_lo the list starts 256 events back: a total of 1000 gives 744. The test avoids
  // an unsigned wrap while fewer events exist, so a total of 100 gives 0.
  const uint64_t seq_lo = debug_field_u64(req, "seq_lo", total > 256 ? total - 256 : 0);
  const uint64_t seq_hi = debug_field_u64(req, "seq_hi", total);
  const int count = clamp_int(json_get_int(req, "count", 256), 1, int(kMdecRing));
  // Sized for the full ring even when count is small, because the sequence filter runs after the
  // copy and the wanted events may lie anywhere in it.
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
    // Ends after count matches. Since the walk goes from the start of the copied array, a small
    // count with a wide range keeps the first matches and drops the later ones.
    for (uint32_t i = 0; i < n && emitted < count; ++i) {
      const MdecDebugEvent& e = ev[i];
      if (e.seq < seq_lo || e.seq > seq_hi) continue;
      char line[384];
      // The comma depends on emitted, not on i: when the first events are skipped by the filter,
      // the first one listed must still have no comma before it.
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
    // The number listed is only known after the loop, which is why it stands behind the array and
    // not in the head.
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
  // The registers are read through the registered CPU pointer, which can be null; the command then
  // answers an error instead of reading them.
  if (!debug_cpu_ptr) return debug_reply_error(id, "no cpu");
  char buf[1024];
  size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":", id,
                                    (unsigned long long)gte_get_exec_count()));
  // append_word_array moves pos on through its pointer, and the next snprintf continues from
  // there. The control registers come first, then the data registers, 32 words each.
  append_word_array(buf, sizeof buf, &pos, debug_cpu_ptr->gte_ctrl, 32);
  pos += size_t(std::snprintf(buf + pos, sizeof buf - pos, ",\"gte_data\":"));
  append_word_array(buf, sizeof buf, &pos, debug_cpu_ptr->gte_data, 32);
  std::snprintf(buf + pos, sizeof buf - pos, "}");
  debug_server_send_line(buf);
}

// The GTE module's dumps write comma-joined entry objects into a buffer and
// return how many they wrote.
constexpr size_t kGteDumpBytes = 1u << 20;
// One signature for the dump functions lets send_gte_dump own the buffer, the error replies and
// the JSON frame, while each command supplies just its selection and labels.
typedef int (*GteDumpFn)(char*, size_t, const GteDumpSelect&);

// The selection keys of a GTE ring dump; absent keys keep their defaults.
GteDumpSelect gte_dump_select(const char* req, const char* count_key, int count_default) {
  GteDumpSelect sel;
  // The key for the count is a parameter, as is its default; the other keys have fixed names. A
  // request without any of them gives newest 1, frame -1, offset 0 and render -1.
  sel.count = json_get_int(req, count_key, count_default);
  sel.newest = json_get_int(req, "newest", 1);
  sel.frame = json_get_int(req, "frame", -1);
  sel.offset = json_get_int(req, "offset", 0);
  sel.render = json_get_int(req, "render", -1);
  return sel;
}

// Sends {"id":N,"ok":true,<head>,"emitted":n,"<list>":[...]<tail>}.
void send_gte_dump(int id, const char* head, GteDumpFn dump, const GteDumpSelect& sel, const char* list,
                   const char* tail) {
  // Runs the dump into a heap buffer of 1 MiB and wraps its text into the reply. head and tail are
  // pasted in unescaped, so they must be ready JSON: head without a comma at its start, tail with
  // its own.
  std::unique_ptr<char[]> body(new (std::nothrow) char[kGteDumpBytes]);
  if (!body) return debug_reply_error(id, "oom");
  // Makes the body an empty string before the call, so a dump that writes nothing yields an empty
  // array.
  body[0] = 0;
  int n = dump(body.get(), kGteDumpBytes, sel);
  // A negative result is reported as zero entries, not as an error.
  if (n < 0) n = 0;
  // Forces a terminator into the last byte, because the body is appended below as a C string and
  // the append must stop inside the buffer.
  body[kGteDumpBytes - 1] = 0;
  std::string out;
  try {
    char pre[256];
    // The comma before head appears only when head has text. cmd_gte_frame_stats passes an empty
    // one and gets "ok":true,"emitted":..., where a fixed comma would leave two in a row.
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

// Reads only the count from the request. The rest of the selection keeps the defaults of
// GteDumpSelect itself, not those set by gte_dump_select.
void cmd_gte_latch_dump(int id, const char* req) {
  GteDumpSelect sel;
  sel.count = json_get_int(req, "count", 64);
  char head[64];
  std::snprintf(head, sizeof head, "\"latch_total\":%u", gte_latch_total());
  send_gte_dump(id, head, gte_latch_dump_json, sel, "entries", "");
}

// Here the count comes under the key "frames", which is also the name of the list in the reply. No
// total is sent, so head stays empty.
void cmd_gte_frame_stats(int id, const char* req) {
  GteDumpSelect sel;
  sel.count = json_get_int(req, "frames", 120);
  send_gte_dump(id, "", gte_fstat_dump_json, sel, "frames", "");
}

void cmd_gte_intpl_dump(int id, const char* req) {
  GteDumpSelect sel = gte_dump_select(req, "count", 64);
  // Starts from the common selection and then overrides two parts: a render key in the request has
  // no effect, and a negative offset becomes 0. The tail reports the offset after that change, so
  // a request with -3 is answered with 0.
  sel.render = -1;
  if (sel.offset < 0) sel.offset = 0;
  const int offset = sel.offset;
  char head[64], tail[32];
  std::snprintf(head, sizeof head, "\"total\":%u", gte_intpl_ring_total());
  std::snprintf(tail, sizeof tail, ",\"offset\":%d", offset);
  send_gte_dump(id, head, gte_intpl_ring_dump_json, sel, "entries", tail);
}

void cmd_gte_ring_dump(int id, const char* req) {
  // Passes the selection on as the request gave it, so here frame, offset and render all reach the
  // dump.
  const GteDumpSelect sel = gte_dump_select(req, "count", 64);
  char head[64];
  std::snprintf(head, sizeof head, "\"total\":%u", gte_rtp_ring_total());
  send_gte_dump(id, head, gte_rtp_ring_dump_json, sel, "entries", "");
}

// The most entries that each of the two lists in cmd_nclip_stats can have, and the size of the
// array they share.
constexpr int kNclipItems = 256;

// Writes each entry as a bare five-part array in the order key, total, second, third, frame, for
// example ["0x80012340",10,3,2,77]. An n of zero or less gives []. Growing the string may throw;
// cmd_nclip_stats catches it.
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
  // -1 stands for no change, so that an explicit 0 can turn the exact mode off. A request without
  // the key leaves the mode alone.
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
    // Both lists go through the same array. The function entries are turned into text before the
    // next call overwrites the array with the site entries, so the two steps must not be merged or
    // reordered.
    append_nclip_items(&out, items.get(), gte_nclip_func_stats(items.get(), kNclipItems));
    out += ",\"sites\":";
    append_nclip_items(&out, items.get(), gte_nclip_site_stats(items.get(), kNclipItems));
    out += "}";
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "alloc failed");
  }
  // The reply shows the values from before the reset or the mode change.
  if (reset) gte_nclip_stats_reset();
  // Reached only when the whole reply was built: a request that fails for lack of memory returns
  // earlier and changes neither the counters nor the mode.
  if (exact >= 0) gte_nclip_exact_set_enabled(exact);
  debug_server_send_line(out.c_str());
}

// ---- GPU ----------------------------------------------------------------------------------

void cmd_gpu_state(int id, const char*) {
  // Collects the display, CRTC, GP0, drawing area, widescreen and split values through separate
  // calls, then sends them as one reply. The widescreen part is large enough to be formatted on
  // its own first.
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  int x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
  GpuGp0Stats g{};
  gpu_get_gp0_stats(&g);
  int l = 0, t = 0, r = 0, b = 0, ox = 0, oy = 0;
  gpu_get_draw_area(&l, &t, &r, &b, &ox, &oy);
  WsDebugInfo w{};
  gpu_ws_get_debug(&w);
  // Holds a complete JSON object that the final format inserts unescaped as the value of "ws". The
  // arguments below follow the format strictly by position, so a new field must be added at the
  // same place in both.
  char ws[3072];
  std::snprintf(
      ws, sizeof ws,
      "{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
      "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,\"view_left\":%d,"
      "\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],\"cur_frame\":%llu,\"bg2d_generations\":%u,"
      "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
      "\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,"
      "\"candidates\":%llu,\"transforms\":%llu},\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,"
      "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
      "\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{"
      "\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},\"backdrop\":{\"veto\":%d,"
      "\"eval_frame\":%u,\"rects\":%u,\"last_short\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],\"reveal\":%d,"
      "\"canon_pct\":%d,\"left_pct\":%d,\"right_pct\":%d,\"evaluations\":%llu,\"short_frames\":%llu}}",
      w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.squash[0],
      w.squash[1], w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right, w.view_shift, w.view_padding[0],
      w.view_padding[1], (unsigned long long)w.cur_frame, w.bg2d_generations, w.last_tag_frame, w.last_3d_frame,
      w.gte_verts, w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame, w.auto_ui.configured, w.auto_ui.in_place,
      w.auto_ui.dense, w.auto_ui.ot_rank, (unsigned long long)w.auto_ui.candidates,
      (unsigned long long)w.auto_ui.transforms, (unsigned long long)w.aspect_cone.calls,
      (unsigned long long)w.aspect_cone.identity_43, (unsigned long long)w.aspect_cone.vanilla_keep,
      (unsigned long long)w.aspect_cone.visible_keep, (unsigned long long)w.aspect_cone.guard_keep,
      (unsigned long long)w.aspect_cone.hysteresis_keep, (unsigned long long)w.aspect_cone.outside_reject,
      (unsigned long long)w.aspect_cone.queue_reject, w.aspect_cone.queue_highwater[0],
      w.aspect_cone.queue_highwater[1], w.aspect_cone.queue_highwater[2], (unsigned long long)w.terrain_angle.calls,
      (unsigned long long)w.terrain_angle.identity_43, w.terrain_angle.max_vanilla, w.terrain_angle.max_widened,
      w.backdrop.veto, w.backdrop.eval_frame, w.backdrop.rects, w.backdrop.last_short, w.backdrop.full,
      w.backdrop.short_rects, w.backdrop.x[0], w.backdrop.x[1], w.backdrop.reveal, w.backdrop.canon_pct,
      w.backdrop.left_pct, w.backdrop.right_pct, (unsigned long long)w.backdrop.evaluations,
      (unsigned long long)w.backdrop.short_frames);
  int split = 0, left_age = 0, right_age = 0;
  gpu_vertical_split_debug(&split, &left_age, &right_age);
  // The colour depth is given twice, as 24 or 15 and as a 1 or 0 flag, both from the same depth24
  // value.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
      "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%d,%d],\"v_display\":[%d,%d],\"hres1\":%d,"
      "\"hres2\":%d,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,"
      "\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
      "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},\"ws\":%s}",
      id, d.x, d.y, d.width, d.height, d.screen_y, d.depth24 ? 24 : 15, d.depth24 ? 1 : 0, d.display_disabled, x1,
      x2, y1, y2, hres1, hres2, gpu_read_gpustat(), (unsigned long long)gpu_get_gp0_count(),
      (unsigned long long)g.nop, (unsigned long long)g.fill, (unsigned long long)g.draw, (unsigned long long)g.env,
      (unsigned long long)g.copy, l, t, r, b, ox, oy, split, left_age, right_age, ws);
}

void cmd_gpu_opcodes(int id, const char*) {
  // Large enough for all 256 opcodes: an entry takes at most 28 characters, a comma, a quoted
  // 0xNN, a colon and 20 digits, which makes 7168 plus a short head. So pos never passes the end.
  char buf[8192];
  size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id));
  bool comma = false;
  for (int op = 0; op < 256; ++op) {
    const uint64_t n = gpu_get_opcode_count(uint8_t(op));
    // Opcodes never counted are left out, which is why the comma hangs on a flag and not on op:
    // the first entry listed may be any opcode.
    if (!n) continue;
    pos += size_t(std::snprintf(buf + pos, sizeof buf - pos, "%s\"0x%02X\":%llu", comma ? "," : "", op,
                                (unsigned long long)n));
    comma = true;
  }
  std::snprintf(buf + pos, sizeof buf - pos, "}}");
  debug_server_send_line(buf);
}

void cmd_gp1_dump(int id, const char* req) {
  // The ring that debug_gp1_record fills. Without a buffer there is nothing to index, so the
  // command answers an error.
  const TraceRing& r = s_trace_rings[kRingGp1];
  if (!r.buf) return debug_reply_error(id, "gp1 trace not initialized");
  // Both frame limits are inclusive, and without them all but extremely high frame numbers pass.
  const uint64_t lo = debug_field_u64(req, "frame_lo", 0), hi = debug_field_u64(req, "frame_hi", 0x7FFFFFFF);
  const int count = clamp_int(json_get_int(req, "count", 4096), 1, int(r.capacity));
  const bool newest = json_get_int(req, "newest", 0) != 0;
  // Until the ring has filled once only total records exist; after that the oldest have been
  // overwritten and capacity records remain.
  const uint64_t available = r.total < r.capacity ? r.total : r.capacity;
  const Gp1Record* ring = static_cast<const Gp1Record*>(r.buf);
  std::string out;
  try {
    // Reserves about 200 bytes for each entry up front, for at most 4096 entries, to save repeated
    // growth. It is an estimate and no limit: the string still grows past it when needed.
    out.reserve(96 + size_t(count < 4096 ? count : 4096) * 200);
    char head[128];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[",
                  id, (unsigned long long)r.total, (unsigned long long)available);
    out = head;
    int emitted = 0;
    for (uint64_t i = 0; i < available && emitted < count; ++i) {
      // With a capacity of 8 and a total of 10, records 2 to 9 are held. The default order runs
      // from 2 up to 9, newest runs from 9 down to 2. Because available never exceeds total,
      // neither form wraps.
      const uint64_t seq = newest ? r.total - 1 - i : r.total - available + i;
      // Masking gives the slot only when the capacity is a power of two: with 8 slots, record 9
      // lies in slot 1. debug_gp1_record uses the same mask, and the two must stay alike.
      const Gp1Record& e = ring[seq & (r.capacity - 1)];
      // Records outside the frame range do not use up count, so the limit applies to the matches.
      if (e.frame < lo || e.frame > hi) continue;
      char line[320];
      std::snprintf(line, sizeof line,
                    "%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                    "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
                    "\"epc\":\"0x%08X\",\"frame\":%u}",
                    emitted ? "," : "", (unsigned long long)e.seq, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0,
                    e.a1, e.sr, e.epc, e.frame);
      out += line;
      ++emitted;
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, "],\"emitted\":%d}", emitted);
    out += tail;
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "oom");
  }
  debug_server_send_line(out.c_str());
}

void cmd_disp_ring(int id, const char* req) {
  const int count = clamp_int(json_get_int(req, "count", 64), 1, int(kDispTail));
  // Read once, so the start, the loop end and the total in the reply all agree.
  const uint64_t total = g_disp_tail_seq;
  const uint64_t held = total < kDispTail ? total : kDispTail;
  // Goes back by the smaller of count and the entries held. With a total of 100 and a count of 64
  // the list starts at 36; with a total of 10 it starts at 0, not below it.
  const uint64_t first = total - (uint64_t(count) < held ? uint64_t(count) : held);
  std::string out;
  try {
    char head[96];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                  (unsigned long long)total);
    out = head;
    for (uint64_t seq = first; seq < total; ++seq) {
      // The sequence number in the reply is the loop's own, and it also picks the slot by
      // remainder; the entry itself supplies only the cycle and the registers.
      const DispTailEntry& e = g_disp_tail[seq % kDispTail];
      char line[160];
      std::snprintf(line, sizeof line,
                    "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                    seq > first ? "," : "", (unsigned long long)seq, (unsigned long long)e.cycle, e.target, e.ra,
                    e.sp);
      out += line;
    }
    out += "]}";
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "oom");
  }
  debug_server_send_line(out.c_str());
}

// The GP0 packets of one frame. The GPU core keeps no GP0 history, so the
// list is always empty; the request is still checked and the ring asked.
void cmd_gpu_frame_dump(int id, const char* req) {
  // The key is checked for presence first because the default of 0 could not be told apart from a
  // request for frame 0.
  if (!debug_has_field(req, "frame")) return debug_reply_error(id, "missing frame");
  const uint32_t frame = uint32_t(debug_field_u64(req, "frame", 0));
  const int count = clamp_int(json_get_int(req, "count", 8192), 1, 65536);
  const uint32_t max_words = gpu_gp0_ring_max_words();
  if (gpu_gp0_ring_total()) {
    // Room for count packets of max_words words, with four more words for each. The same product
    // is passed as the limit of the copy.
    std::unique_ptr<uint32_t[]> words(new (std::nothrow) uint32_t[size_t(count) * (max_words + 4)]);
    if (!words) return debug_reply_error(id, "alloc failed");
    gpu_gp0_ring_dump_frame(frame, words.get(), uint32_t(count) * (max_words + 4));
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[]}", id,
                        frame, count, max_words);
}

void cmd_gpu_ring_stats(int id, const char*) {
  uint64_t first = 0, last = 0;
  gpu_gp0_ring_frame_span(&first, &last);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%llu,"
      "\"newest_frame\":%llu}",
      id, (unsigned long long)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(),
      (unsigned long long)first, (unsigned long long)last);
}

void cmd_vram_peek(int id, const char* req) {
  // x and y are echoed as given and wrapped only for the read. A start at x 1020 with w 8 reads
  // columns 1020 to 1023 and then 0 to 3; rows wrap the same way at 512.
  const int x = json_get_int(req, "x", 0), y = json_get_int(req, "y", 0);
  const int w = clamp_int(json_get_int(req, "w", 8), 1, 128), h = clamp_int(json_get_int(req, "h", 1), 1, 128);
  // Four digits for each 16-bit pixel, plus 128 bytes for the head and the end. The largest block,
  // 128 by 128, needs 65664 bytes.
  const size_t cap = size_t(w) * size_t(h) * 4 + 128;
  std::unique_ptr<char[]> buf(new (std::nothrow) char[cap]);
  if (!buf) return debug_reply_error(id, "alloc failed");
  char* b = buf.get();
  int p = std::snprintf(b, 128, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y,
                        w, h);
  static const char kHex[] = "0123456789abcdef";
  gpu_vram_sync_cpu();
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // VRAM wraps at its edges; unsigned sums keep a start near the int limit defined.
      const uint16_t v = gpu_vram_peek(int((uint32_t(x) + uint32_t(c)) & 0x3FFu), int((uint32_t(y) + uint32_t(r)) & 0x1FFu));
      // Takes the highest four bits first, so a pixel of 0x7C1F reads 7c1f. Nothing separates
      // pixels or rows; a reader splits the text into rows of w * 4 digits.
      for (int s = 12; s >= 0; s -= 4) b[p++] = kHex[(v >> s) & 15];
    }
  std::memcpy(b + p, "\"}", 3);
  debug_server_send_line(b);
}

// Only arms the capture and answers at once. The quads are fetched by a later cmd_get_quads.
void cmd_capture_quads(int id, const char*) {
  gpu_arm_shaded_quad_capture();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_get_quads(int id, const char*) {
  const GpuShadedQuad* q = nullptr;
  // Gives the number captured and points q at the capture's own array, which is read here and not
  // freed. The loop below also stops at once if q is null.
  const uint32_t n = gpu_get_shaded_quad_capture(&q);
  char buf[8192];
  // Comes to 7936. The list may grow to 64 bytes less than that, which leaves more than 300 bytes
  // in buf for the head and the closing brackets.
  constexpr size_t kStopAt = sizeof buf - 256;  // room for one quad and the tail
  uint32_t listed = 0;
  size_t pos = 0;
  char quads[8192];
  for (uint32_t i = 0; i < n && q && pos < kStopAt - 64; ++i) {
    const GpuShadedQuad& e = q[i];
    char one[224];
    const int len = std::snprintf(one, sizeof one,
                                  "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                                  listed ? "," : "", e.x[0], e.y[0], e.x[1], e.y[1], e.x[2], e.y[2], e.x[3], e.y[3],
                                  e.colour[0] & 0xFFFFFFu, e.colour[1] & 0xFFFFFFu, e.colour[2] & 0xFFFFFFu,
                                  e.colour[3] & 0xFFFFFFu);
    // Stops before a quad that would not fit, so only whole quads are copied and the list stays
    // valid JSON. The reply's count is the number captured and can therefore be higher than the
    // number of quads listed.
    if (len <= 0 || pos + size_t(len) >= kStopAt - 64) break;
    std::memcpy(quads + pos, one, size_t(len));
    pos += size_t(len);
    ++listed;
  }
  // memcpy copies no terminator, so it is set here. With no quads pos is 0 and this makes the
  // empty string for an empty list.
  quads[pos] = 0;
  std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"count\":%u,\"quads\":[%s]}", id, n, quads);
  debug_server_send_line(buf);
}

void cmd_display_ring_stats(int id, const char*) {
  int valid = 0;
  uint32_t oldest = 0, newest = 0;
  for (const DispRingSlot& s : s_disp_ring) {
    // A slot counts only when it is marked valid and has a VRAM copy; either one alone is not
    // enough.
    if (!s.valid || !s.vram) continue;
    // The first slot counted sets both limits, whatever its frame. Without that test oldest would
    // stay at its starting 0: for frames 120 and 118 it must end at 118. With no slot counted,
    // both limits are reported as 0.
    if (!valid || s.frame < oldest) oldest = s.frame;
    if (!valid || s.frame > newest) newest = s.frame;
    ++valid;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"capacity\":%u,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
      kDispRingSlots, valid, oldest, newest);
}

// The slot of the request's frame, or null after answering the error.
const DispRingSlot* display_ring_slot(int id, const char* req, char* path, size_t path_size, uint64_t* frame) {
  // The comma expressions send the error and then yield null. A caller that gets null must return
  // without a reply of its own, since the request has been answered.
  if (!debug_has_field(req, "frame")) return debug_reply_error(id, "missing frame"), nullptr;
  if (!json_get_str(req, "path", path, path_size) || !path[0]) return debug_reply_error(id, "missing path"), nullptr;
  bool started = false;
  // A single slot with a VRAM copy shows that the ring was started. This separates a ring that
  // never ran from one that simply does not hold the wanted frame.
  for (const DispRingSlot& s : s_disp_ring) started = started || s.vram;
  if (!started) return debug_reply_error(id, "display ring not started"), nullptr;
  *frame = debug_field_u64(req, "frame", 0);
  const DispRingSlot* slot = debug_disp_ring_get(*frame);
  if (!slot) return debug_reply_error(id, "frame not in display ring"), nullptr;
  return slot;
}

void cmd_display_ring_get(int id, const char* req) {
  char path[512];
  uint64_t frame = 0;
  const DispRingSlot* slot = display_ring_slot(id, req, path, sizeof path, &frame);
  // No reply here: display_ring_slot has already sent the error.
  if (!slot) return;
  // Rebuilds the display settings from those saved with the slot, so an old frame is decoded with
  // its own position, size and colour depth even if the display has changed since.
  GpuDisplayInfo d{};
  d.x = slot->disp.x;
  d.y = slot->disp.y;
  // The limits keep both sides at least 1 and hold the picture buffer to 640 * 512 * 3 = 983040
  // bytes, whatever size was saved.
  d.width = clamp_int(slot->disp.width, 1, 640);
  d.height = clamp_int(slot->disp.height, 1, 512);
  d.depth24 = slot->disp.depth24;
  d.interlace = slot->disp.interlace;
  d.pal = slot->disp.pal;
  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[size_t(d.width) * size_t(d.height) * 3]);
  if (!rgb) return debug_reply_error(id, "alloc failed");
  for (int yy = 0; yy < d.height; ++yy)
    for (int xx = 0; xx < d.width; ++xx) {
      // Three bytes for each pixel, row after row without padding: in a 320 wide picture, pixel
      // (2, 1) starts at byte 966.
      uint8_t* p = &rgb[(size_t(yy) * size_t(d.width) + size_t(xx)) * 3];
      // Reads from the VRAM copy in the slot, not from the live VRAM, which may already show a
      // later frame.
      gpu_display_pixel_rgb_in(slot->vram, &d, uint32_t(xx), uint32_t(yy), p, p + 1, p + 2);
    }
  // Returns null on success and the error text otherwise, so a non-null result ends the command
  // with that text.
  if (const char* err = debug_write_rgb_png(path, rgb.get(), d.width, d.height, "png encode failed"))
    return debug_reply_error(id, err);
  // A path has at most 511 characters here, and escapes that double each of them need 1022 bytes.
  char esc[1100];
  json_escape_string(esc, sizeof esc, path);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"depth24\":%d}", id,
      (unsigned long long)frame, esc, d.width, d.height, d.depth24 ? 1 : 0);
}

void cmd_display_ring_aux(int id, const char* req) {
  char path[512];
  uint64_t frame = 0;
  const DispRingSlot* slot = display_ring_slot(id, req, path, sizeof path, &frame);
  // As in cmd_display_ring_get, the error has already been answered.
  if (!slot) return;
  const char* why = nullptr;
  std::FILE* f = debug_open_output(path, &why);
  if (!f) return debug_reply_error(id, why ? why : "cannot open file");
  // The full 1024 by 512 VRAM in 16-bit words, which makes a raw file of exactly 1 MiB without a
  // header.
  constexpr uint32_t kWords = 1024u * 512u;
  uint8_t chunk[4096];
  uint32_t written = 0;
  bool ok = true;
  // Each pass handles 2048 words, and 524288 words divide into 256 passes without a rest, so i + k
  // never runs past the VRAM copy. Another chunk size must keep that division even. A failed write
  // ends the loop.
  for (uint32_t i = 0; i < kWords && ok; i += sizeof chunk / 2) {
    for (uint32_t k = 0; k < sizeof chunk / 2; ++k) {
      // Stores the low byte first, so 0x1234 becomes 34 12 in the file whatever the byte order of
      // the host.
      chunk[k * 2] = uint8_t(slot->vram[i + k]);
      chunk[k * 2 + 1] = uint8_t(slot->vram[i + k] >> 8);
    }
    ok = std::fwrite(chunk, 1, sizeof chunk, f) == sizeof chunk;
    if (ok) written += sizeof chunk / 2;
  }
  // The close runs even after a failed write, and its result replaces ok. The success reply is
  // sent only when both the writes and the close went through.
  ok = debug_close_output(f, ok);
  if (!ok) return debug_reply_error(id, "cannot open file");
  char esc[1100];
  json_escape_string(esc, sizeof esc, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"path\":\"%s\",\"vram_words\":%u}", id,
                        (unsigned long long)frame, esc, written);
}

// ---- render switches and the present ring -------------------------------------------------

void cmd_texture_filter(int id, const char* req) {
  // Without a mode key the command only reports. The test matters because the default of 0 would
  // otherwise set mode 0 on a plain query. The reply reads the mode back instead of echoing the
  // request.
  if (debug_has_field(req, "mode")) gr_set_texture_filter(json_get_int(req, "mode", 0));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

}  // namespace

// Appends one record to the ring that cmd_gp1_dump reads. Once the ring is full, each new record
// overwrites the oldest. Without a buffer the word is dropped silently.
void debug_gp1_record(uint32_t word) {
  TraceRing& r = s_trace_rings[kRingGp1];
  if (!r.buf) return;
  Gp1Record& e = static_cast<Gp1Record*>(r.buf)[r.total & (r.capacity - 1)];
  const CPUState* c = debug_cpu_ptr;
  // The values are given by position and must follow the field order of Gp1Record. Registers 31,
  // 29, 4 and 5 are ra, sp, a0 and a1; coprocessor 0 registers 12 and 14 are the status register
  // and EPC. Without a CPU they are all recorded as 0, but the word, function, store pc and frame
  // are still kept.
  e = Gp1Record{r.total, word, g_debug_current_func_addr, g_debug_last_store_pc, c ? c->pc : 0u,
                c ? c->r[31] : 0u, c ? c->r[29] : 0u, c ? c->r[4] : 0u, c ? c->r[5] : 0u,
                c ? c->cop0[12] : 0u, c ? c->cop0[14] : 0u, uint32_t(s_frame_count)};
  // Counts up after the record is stored, so a record's seq is its own index and total is one more
  // than the last seq. cmd_gp1_dump relies on this when it starts at total - 1.
  ++r.total;
}

// Pairs the command name of a request with its handler. The null pair marks the end, so new
// commands go above it.
const DebugCommand g_debug_av_commands[] = {
    {"spu_status", cmd_spu_status},
    {"spu_voices", cmd_spu_voices},
    {"spu_ram", cmd_spu_ram},
    {"spu_events", cmd_spu_events},
    {"spu_events_reset", cmd_spu_events_reset},
    {"audio_stats", cmd_audio_stats},
    {"audio_events", cmd_audio_events},
    {"audio_wav", cmd_audio_wav},
    {"mdec_state", cmd_mdec_state},
    {"mdec_trace", cmd_mdec_trace},
    {"mdec_trace_clear", cmd_mdec_trace_clear},
    {"gte_state", cmd_gte_state},
    {"gte_latch_dump", cmd_gte_latch_dump},
    {"gte_frame_stats", cmd_gte_frame_stats},
    {"gte_intpl_dump", cmd_gte_intpl_dump},
    {"gte_ring_dump", cmd_gte_ring_dump},
    {"nclip_stats", cmd_nclip_stats},
    {"gpu_state", cmd_gpu_state},
    {"gpu_opcodes", cmd_gpu_opcodes},
    {"gpu_ring_stats", cmd_gpu_ring_stats},
    {"gpu_frame_dump", cmd_gpu_frame_dump},
    {"gp1_dump", cmd_gp1_dump},
    {"disp_ring", cmd_disp_ring},
    {"vram_peek", cmd_vram_peek},
    {"capture_quads", cmd_capture_quads},
    {"get_quads", cmd_get_quads},
    {"display_ring_stats", cmd_display_ring_stats},
    {"display_ring_get", cmd_display_ring_get},
    {"display_ring_aux", cmd_display_ring_aux},
    {"texture_filter", cmd_texture_filter},
    {nullptr, nullptr},
};
