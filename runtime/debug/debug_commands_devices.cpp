// Device inspection commands of the guest core: the DMA controller and its
// trace and hold rings, the root counters, the interrupt controller with
// its context and I_MASK write rings, the stack-region ring, the cycles to
// each device's next interrupt and the capture freeze frame. Only
// dma_trace_clear and capture_freeze change anything.
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/sio/sio.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

namespace {

// Builds one JSON line per request from snapshots and ring buffers that other modules keep. The
// table at the end maps command names to handlers; each handler puts the request id into its
// reply, and those with options parse them from the raw request text. Short replies are formatted
// straight to the server, while long ones grow in a std::string and go out in a single send.
// Handlers for rings with sequence numbers share one pattern: pick a range of numbers, map each to
// a slot by modulo, and skip slots whose stored number differs. The freeze frame is the only state
// held here, and outside code reads it through a getter.
constexpr auto appendf = debug_appendf;
constexpr auto reserve = debug_reserve;

// Frame filter: a negative bound is open.
bool frame_in(uint64_t frame, int lo, int hi) {
  // The sign tests must come before the casts: -1 as uint64_t is the largest value, so an open
  // lower bound would reject nearly every frame. Both bounds are inclusive, so lo = hi = 120
  // selects exactly frame 120, and lo = 10 with hi = -1 selects frame 10 onwards.
  return (lo < 0 || frame >= uint64_t(lo)) && (hi < 0 || frame <= uint64_t(hi));
}

// Codes outside the three cases still yield a string, so the %s in the trace dump has valid text
// for whatever a slot contains.
const char* dma_kind(uint32_t kind) {
  switch (kind) {
    case 83: return "start";
    case 87: return "write";
    case 67: return "complete";
    default: return "unknown";
  }
}

// Capture freeze frame (-1 = none): the frame at which the capture machinery stops.
int64_t s_capture_freeze_frame = -1;

// The reply has three parts: the controller registers with one object per channel, the running GPU
// ordering-table totals, and the most recent cancels. Several keys differ from the field names,
// for instance starts_dropped carries rekicks and cycles_accum carries credit, so check the
// argument order when editing a format string.
void cmd_dma_state(int id, const char*) {
  DmaDebugState st;
  dma_debug_get_state(&st);
  DmaGpuOtStats ot;
  dma_debug_get_gpu_ot_stats(&ot);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, st.dpcr,
          dma_get_dicr());
  for (uint32_t c = 0; c < kDmaChannels; ++c) {
    const DmaDebugChannel& ch = st.ch[c];
    appendf(out,
            "%s{\"ch\":%u,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
            "\"remaining_words\":%u,\"cycles_accum\":%u}",
            c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.job_active, ch.words_left, ch.credit);
  }
  appendf(out,
          "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
          "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
          "\"cycles_max\":%llu,\"active\":%u}",
          (unsigned long long)ot.walks, (unsigned long long)ot.rekicks, (unsigned long long)ot.completions,
          (unsigned long long)ot.cancels, ot.last_nodes, ot.max_nodes, ot.last_words, ot.max_words,
          (unsigned long long)ot.last_cycles, (unsigned long long)ot.max_cycles, ot.walker_active);
  // The cancel counter keeps running but the ring has 8 slots, so this is how many entries can be
  // read: 3 cancels give 3, 20 cancels give 8.
  const uint64_t kept = ot.cancels < 8 ? ot.cancels : 8;
  appendf(out,
          ",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%llu,"
          "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
          (unsigned long long)ot.chcr2_reads, (unsigned long long)ot.chcr2_reads_walking, (unsigned long long)kept,
          ot.initiator_pc);
  for (uint64_t i = 0; i < kept; ++i) {
    // Walks from oldest to newest, with cancel_idx taken as the slot after the newest entry.
    // Adding 8 before subtracting keeps the unsigned sum from dropping below zero. With 3 entries
    // kept and cancel_idx at 1, the slots are (1 + 8 - 3) % 8 = 6, then 7, then 0.
    const DmaGpuOtCancel& c = ot.cancel_ring[(ot.cancel_idx + 8 - kept + i) % 8];
    appendf(out,
            "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
            i ? "," : "", c.last_store_pc, c.chcr2, c.nodes, c.words, c.cycles, c.polls);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_dma_trace_clear(int id, const char*) {
  dma_debug_clear_trace();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_dma_trace_dump(int id, const char* req) {
  // Clamping happens on the signed value, before the cast, so a count of -5 becomes 1 rather than
  // a huge unsigned number. The upper limit is the ring size, which also bounds the reservation
  // below.
  const uint32_t count = uint32_t(std::clamp(json_get_int(req, "count", 256), 1, int(kDmaTraceRecords)));
  const DmaTraceRecord* ring = nullptr;
  const uint64_t total = dma_debug_get_trace(&ring);
  std::string out;
  // The reservation allows 400 bytes for each requested record plus a fixed part for the envelope.
  // On false the handler stops and sends nothing itself. The text appended after the loop closes
  // the array and the object that this call has to have opened.
  if (!debug_ring_reply_begin(out, id, total, kDmaTraceRecords, 256 + size_t(count) * 400)) return;
  // Counts records written, not slots visited. It also decides the comma, because a skipped first
  // record would otherwise leave a leading comma and make the JSON invalid.
  uint32_t emitted = 0;
  // Sequence numbers run up to but not including total, so an empty ring, with total 0, skips the
  // loop and gives an empty array.
  for (uint64_t s = debug_ring_first(total, kDmaTraceRecords, count); s < total; ++s) {
    const DmaTraceRecord& r = ring[s % kDmaTraceRecords];
    // A slot is reused each time the sequence advances by the ring size, so the stored number is
    // compared with the wanted one. In a ring of 1000 slots, for example, numbers 1005 and 2005
    // both map to slot 5, and only one of them can be there.
    if (r.seq != s) continue;
    // A channel number outside the controller's range is reported as -1 instead of being passed on
    // as if it named a real channel.
    appendf(out,
            "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\","
            "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
            "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            emitted ? "," : "", (unsigned long long)r.seq, r.frame, dma_kind(r.kind),
            r.channel < kDmaChannels ? int(r.channel) : -1, r.words, r.madr, r.bcr, r.chcr, r.dpcr, r.dicr_before,
            r.dicr_after, r.istat_before, r.istat_after, r.func_addr, r.last_store_pc);
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

// Reports only the accumulated totals; the ring pointer is fetched because the same call supplies
// both. The words key carries the nodes field, and the exc_ values come from counters of their
// own, not from a scan of the ring.
void cmd_dma_hold_stats(int id, const char*) {
  DmaHoldStats st;
  const DmaHoldRecord* ring = nullptr;
  dma_debug_get_gpu_hold(&st, &ring);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
      "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
      id, (unsigned long long)s_frame_count, (unsigned long long)st.holds, (unsigned long long)st.cycles,
      (unsigned long long)st.host_us, (unsigned long long)st.nodes, (unsigned long long)st.steps,
      (unsigned long long)st.exc_holds, (unsigned long long)st.exc_cycles, (unsigned long long)st.exc_host_us);
}

void cmd_dma_hold_ring(int id, const char* req) {
  const uint32_t count = uint32_t(std::clamp(json_get_int(req, "count", 256), 1, int(kDmaHoldRecords)));
  const int lo = json_get_int(req, "frame_lo", -1), hi = json_get_int(req, "frame_hi", -1);
  DmaHoldStats st;
  const DmaHoldRecord* ring = nullptr;
  const uint64_t total = dma_debug_get_gpu_hold(&st, &ring);
  std::string out;
  // Space is reserved once, at 300 bytes per record, before any text is written, so a failed
  // reservation can still be answered with a clean out-of-memory reply instead of half an object.
  if (!reserve(out, 256 + size_t(count) * 300)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  uint32_t emitted = 0;
  for (uint64_t s = debug_ring_first(total, kDmaHoldRecords, count); s < total; ++s) {
    const DmaHoldRecord& r = ring[s % kDmaHoldRecords];
    // The frame filter works inside the window already chosen by count and does not widen it. With
    // count 256 and a frame range that matches 10 of those records, 10 are emitted, even if older
    // matching records are still in the ring.
    if (r.seq != s || !frame_in(r.frame, lo, hi)) continue;
    appendf(out,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
            "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
            emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.start_cycle, r.frame, r.cycles,
            r.nodes, r.steps, r.host_us, r.initiator_pc, r.madr_after, r.in_exception, r.still_active);
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

// CD-ROM transfers: from the oldest kept record, or the newest `count` when
// `newest` is set.
void cmd_dma_cdrom_history(int id, const char* req) {
  const uint32_t count = uint32_t(std::clamp(json_get_int(req, "count", 256), 1, int(kDmaCdHistoryRecords)));
  const int lo = json_get_int(req, "frame_lo", -1), hi = json_get_int(req, "frame_hi", -1);
  const bool newest = json_get_int(req, "newest", 0) != 0;
  const DmaCdHistoryRecord* ring = nullptr;
  const uint64_t total = dma_debug_get_cdrom_history(&ring);
  const uint64_t first =
      newest ? debug_ring_first(total, kDmaCdHistoryRecords, count) : debug_ring_oldest(total, kDmaCdHistoryRecords);
  // Caps the range at the end of the history. With 50 records, none overwritten, and a count of
  // 20, the default range is 0 to 19 and newest gives 30 to 49; a count of 100 gives all 50 either
  // way.
  const uint64_t end = std::min(total, first + count);
  std::string out;
  // Sized by the actual range rather than by count, so a large count on a short history does not
  // reserve space for records that do not exist.
  if (!debug_ring_reply_begin(out, id, total, kDmaCdHistoryRecords, 256 + size_t(end - first) * 1100)) return;
  uint32_t emitted = 0;
  for (uint64_t s = first; s < end; ++s) {
    const DmaCdHistoryRecord& r = ring[s % kDmaCdHistoryRecords];
    // Only the starting frame is tested. A transfer that starts in frame 99 and ends in frame 100
    // is left out when frame_lo is 100.
    if (r.seq != s || !frame_in(r.frame, lo, hi)) continue;
    appendf(out,
            "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
            "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
            "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
            "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
            "\"sector_available_end\":%u,\"completed\":%u,\"first_words\":[",
            emitted ? "," : "", (unsigned long long)r.seq, r.frame, r.frame_end, r.start_addr, r.end_addr, r.words,
            r.words_seen, r.bcr, r.chcr, r.dpcr_start, r.dicr_start, r.dicr_end, r.istat_start, r.istat_end,
            r.func_addr, r.last_store_pc, r.lba, r.sector_size, r.read_pos_start, r.read_pos_end, r.mode,
            r.available_start, r.available_end, r.completed);
    // At most 16 words are held for each end of a transfer. The same n serves both lists, so a
    // transfer of up to 16 words shows identical contents in first_words and last_words.
    const uint32_t n = std::min(r.words_seen, 16u);
    for (uint32_t i = 0; i < n; ++i) appendf(out, "%s\"0x%08X\"", i ? "," : "", r.first[i]);
    out += "],\"last_words\":[";
    // The last words sit in a 16-entry ring indexed by word number, and this prints them in
    // transfer order. For 20 words seen, n is 16 and the slots run from 4 to 15 and then 0 to 3,
    // which are words 4 to 19.
    for (uint32_t i = 0; i < n; ++i) appendf(out, "%s\"0x%08X\"", i ? "," : "", r.last[(r.words_seen - n + i) % 16]);
    out += "]}";
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

// VBlank counts and the video timing in force. This build has no GPUSTAT
// polling aid, so pollhack_raise stays 0.
void cmd_vblank_rate(int id, const char*) {
  int doff_min = 0, doff_max = 0;
  uint32_t doff_cnt = 0;
  gpu_get_frame_draw_offset_y(&doff_min, &doff_max, &doff_cnt);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":0,"
      "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
      "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
      id, (unsigned long long)interrupts_vblank_raise_count(), (unsigned long long)interrupts_vblank_deliver_count(),
      doff_min, doff_max, doff_cnt, psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles,
      g_psx_hblank_cycles, g_psx_lines_per_frame, psx_video_timing_generation());
}

// Mode is cut to its low 16 bits for display, but the interrupt line flag is tested on the full
// 32-bit value, so it does not depend on that cut.
void cmd_timers_state(int id, const char*) {
  uint16_t counts[3], targets[3];
  uint32_t modes[3], toggles[3], fracs[3];
  timers_get_snapshot(counts, modes, targets, toggles, fracs);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
  for (int c = 0; c < 3; ++c)
    appendf(out, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}",
            c ? "," : "", c, counts[c], modes[c] & 0xFFFF, targets[c], (modes[c] & kTimerModeIrqLine) ? 1u : 0u,
            fracs[c]);
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_cycles_to_next_event(int id, const char*) {
  // Read once, so the four device queries, the VBlank test and the reply all work from the same
  // mask.
  const uint32_t imask = psx_irq_mask();
  const uint32_t t = timers_cycles_to_irq(imask), cd = cdrom_cycles_to_irq(imask), dma = dma_cycles_to_irq(imask),
                 sio = sio_cycles_to_irq(imask);
  uint32_t next = t;
  for (uint32_t v : {cd, dma, sio})
    if (v < next) next = v;
  // The VBlank query takes no mask, so its enable bit is checked here; a masked VBlank must not
  // shorten the result. VBlank has no key of its own in the reply, so cycles_to_next_event can be
  // lower than all four listed values: with 500, 300, 900 and 400 and an enabled VBlank in 250
  // cycles, it is 250.
  if (imask & (1u << kIrqVblank)) {
    const uint32_t vb = interrupts_cycles_to_vblank();
    if (vb < next) next = vb;
  }
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
      "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
      id, psx_irq_stat(), imask, next, t, cd, dma, sio);
}

// Pending is the set of raised sources that the mask lets through: status 0x05 with mask 0x04
// gives 0x04. The CPU takes such an interrupt only while both IEc (bit 0 of SR) and IM2 (bit 10)
// are set, so a non-zero pending value with either at 0 means the interrupt is waiting. BEV (bit
// 22) selects the boot exception vectors.
void cmd_irq_state(int id, const char*) {
  const uint32_t stat = psx_irq_stat(), mask = psx_irq_mask(), sr = memory_get_sr();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
      "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
      id, stat, mask, stat & mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u, dma_get_dpcr(), dma_get_dicr());
}

void cmd_irqctx_ring(int id, const char* req) {
  const uint32_t count = uint32_t(std::clamp(json_get_int(req, "count", 128), 1, int(kIrqCtxRingRecords)));
  const int lo = json_get_int(req, "frame_lo", -1), hi = json_get_int(req, "frame_hi", -1);
  const uint64_t total = g_irqctx_seq;
  std::string out;
  if (!reserve(out, 256 + size_t(count) * 700)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  uint32_t emitted = 0;
  for (uint64_t s = debug_ring_first(total, kIrqCtxRingRecords, count); s < total; ++s) {
    const IrqContextRecord& r = g_irqctx_ring[s % kIrqCtxRingRecords];
    if (r.seq != s || !frame_in(r.host_frame, lo, hi)) continue;
    // Each record is written by two appends. This one ends with a comma and leaves the object
    // open, so the next must always follow it, with no skip or early exit between them.
    appendf(out,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
            "\"dma_depth\":%u,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
            "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,",
            emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.entry_cycle, r.host_frame,
            r.vblank_pending, r.probe_word, r.cdrom_dma_active, r.dma_exec_depth, r.sr, r.i_stat, r.i_mask,
            r.candidate_pc, r.epc, r.exit_pc, r.reason, r.same_thread, r.restored);
    appendf(out,
            "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
            "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
            "\"pump_site\":%u,\"exit_cycle\":%llu}",
            r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved, r.ra_exit, r.ra_saved, r.restore_count, r.sp_entry,
            r.snapshot_site, (unsigned long long)r.exit_cycle);
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_imask_trace(int id, const char* req) {
  uint32_t idx = 0, kept = 0;
  const PsxImaskTraceRecord* ring = memory_get_imask_trace(&idx, &kept);
  // The index arithmetic below relies on count being no larger than the ring, and count is capped
  // by this value. It is also what the total key reports, so total here means entries available,
  // not writes ever made.
  if (kept > kPsxImaskTraceRecords) kept = kPsxImaskTraceRecords;
  int want = json_get_int(req, "count", 64);
  // Unlike the other ring commands, this accepts a count of 0, and negative values become 0, which
  // returns just the bit 7 counters. The sign is tested before the cast so that a negative number
  // cannot pass as a large one.
  const uint32_t count = want < 0 ? 0 : uint32_t(want) > kept ? kept : uint32_t(want);
  const bool only_b7c = json_get_int(req, "only_b7c", 0) != 0;
  std::string out;
  if (!reserve(out, 256 + size_t(count) * 160)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"bit7_sets\":%u,\"bit7_clears\":%u,\"total\":%u,\"count\":%u,\"entries\":[",
          id, memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), kept, count);
  bool first = true;
  for (uint32_t i = 0; i < count; ++i) {
    // These records have no sequence number to check, so position alone gives the order, oldest
    // first, with idx taken as the slot after the newest. In a ring of 100 slots with idx 2 and
    // count 5, the slots are 97, 98, 99, 0 and 1.
    const PsxImaskTraceRecord& r = ring[(idx + kPsxImaskTraceRecords - count + i) % kPsxImaskTraceRecords];
    // The filter runs after the window is chosen, so the count key can exceed the number of
    // entries listed.
    if (only_b7c && !r.bit7_cleared) continue;
    appendf(out,
            "%s{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,\"b7s\":%u,"
            "\"b7c\":%u,\"exc\":%u}",
            first ? "" : ",", r.old_mask, r.new_mask, r.func_addr, r.store_pc, r.width_bits, r.bit7_set,
            r.bit7_cleared, r.in_exception);
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_sp_ring(int id, const char* req) {
  const uint32_t count = uint32_t(std::clamp(json_get_int(req, "count", 64), 1, int(kSpDomRing)));
  const uint64_t total = g_spdom_seq;
  std::string out;
  if (!reserve(out, 128 + size_t(count) * 220)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  bool first = true;
  for (uint64_t s = debug_ring_first(total, kSpDomRing, count); s < total; ++s) {
    const SpDomEntry& e = g_spdom_ring[s % kSpDomRing];
    if (e.seq != s) continue;
    appendf(out,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
            "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
            first ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.prev_sp, e.new_sp,
            e.target, e.ra, e.tcb);
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// A missing or negative frame leaves the setting alone and makes the command a plain query. A
// frame of 0 or more replaces the earlier one, but no request restores the initial -1.
void cmd_capture_freeze(int id, const char* req) {
  const int frame = json_get_int(req, "frame", -1);
  if (frame >= 0) s_capture_freeze_frame = frame;
  const uint64_t cur = s_frame_count;
  const uint64_t ff = s_capture_freeze_frame < 0 ? 0 : uint64_t(s_capture_freeze_frame);
  // The freeze counts from the chosen frame itself: for a freeze frame of 100, the flag is 0 while
  // the current frame is 99 and becomes 1 at 100.
  const int frozen = s_capture_freeze_frame >= 0 && ff - 1 < cur;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%lld,\"cur_frame\":%llu,\"frozen\":%d}", id,
                        (long long)s_capture_freeze_frame, (unsigned long long)cur, frozen);
}

}  // namespace

// The variable is private to this translation unit, so code elsewhere polls it here and must treat
// a negative result as no freeze.
int64_t debug_capture_freeze_frame() { return s_capture_freeze_frame; }

// The null pair marks the end for code that walks the table without knowing its length, so new
// commands go above it.
const DebugCommand g_debug_device_commands[] = {
    {"dma_state", cmd_dma_state},
    {"dma_trace_clear", cmd_dma_trace_clear},
    {"dma_trace_dump", cmd_dma_trace_dump},
    {"dma_cdrom_history", cmd_dma_cdrom_history},
    {"vblank_rate", cmd_vblank_rate},
    {"dma_hold_stats", cmd_dma_hold_stats},
    {"dma_hold_ring", cmd_dma_hold_ring},
    {"timers_state", cmd_timers_state},
    {"cycles_to_next_event", cmd_cycles_to_next_event},
    {"irq_state", cmd_irq_state},
    {"irqctx_ring", cmd_irqctx_ring},
    {"imask_trace", cmd_imask_trace},
    {"sp_ring", cmd_sp_ring},
    {"capture_freeze", cmd_capture_freeze},
    {nullptr, nullptr},
};
