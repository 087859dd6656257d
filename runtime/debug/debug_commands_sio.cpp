// Serial port and memory-card commands: the byte trace of the controller
// port and a window around one byte, the time walk's bursts, the memory-card
// slots and their image bytes, the card bytes of the trace, the card sector
// reads, the guest's writes to card data and the card-manager ring. Only
// the reset and clear commands change anything.
#include "runtime/core/core_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/debug/debug_server.h"
#include "runtime/platform/platform_memory.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/sio.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr auto appendf = debug_appendf;
constexpr auto reserve = debug_reserve;

// The byte trace's ring size (entries are kept by sequence modulo it).
constexpr uint32_t kSioTraceRing = kSioTraceEntries;

void cmd_sio_state(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
      "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,"
      "\"mc_read_done\":%u,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%u,\"mc_abort_state\":%u,"
      "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%u,\"tx_writes\":%u,\"tx_gated\":%u,"
      "\"last_ctrl_on_tx\":\"0x%04X\"}",
      id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), sio_get_mc_probe_count(),
      sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(), sio_get_mc_read_done(),
      sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(),
      sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

void cmd_pace_state(int id, const char*) {
  SioPaceState p;
  sio_get_pace_state(&p);
  // The state is an array of 16 numbers known by position alone. Element 0 serves twice, as the
  // model's name and as timing_active, and element 7 is turned into the owner's name. The casts
  // match %lld, since int64_t is a plain long on some platforms.
  const int64_t* v = p.v;
  const char* owner = v[7] == 0 ? "none" : v[7] == 1 ? "card" : v[7] == 2 ? "pad" : "unknown";
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%lld,\"timing_active\":%lld,"
      "\"shift_active\":%lld,\"shift_remaining\":%lld,\"tx_buffered\":%lld,\"ack_active\":%lld,"
      "\"ack_remaining\":%lld,\"bus_owner\":\"%s\",\"bus_byte_index\":%lld,\"tx_writes_buffered\":%lld,"
      "\"tx_writes_dropped_busy\":%lld,\"tx_writes_dropped_cross_device\":%lld,\"tx_buffer_promoted\":%lld,"
      "\"tx_buffer_promoted_during_card\":%lld,\"pad_byte_processed_in_card_data\":%lld,"
      "\"cross_device_pad_during_card\":%lld}",
      id, v[0] ? "cycle_paced" : "access_legacy", (long long)v[1], (long long)v[0], (long long)v[2],
      (long long)v[3], (long long)v[4], (long long)v[5], (long long)v[6], owner, (long long)v[8], (long long)v[9],
      (long long)v[10], (long long)v[11], (long long)v[12], (long long)v[13], (long long)v[14], (long long)v[15]);
}

// Transmit writes by the device that held the port: how many armed the
// acknowledge interrupt, and the latest registers.
void cmd_sio_arm_audit(int id, const char*) {
  // Three devices with seven values each make the 21 elements, and device i starts at element i *
  // 7.
  uint32_t a[21];
  sio_get_card_arm_audit(a);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%u,\"by_device\":{", id,
          sio_get_card_arm_countdown_after());
  // The owner lists card, pad, none; the reply lists none, pad, card.
  const char* const names[3] = {"card", "pad", "none"};
  for (int k = 0; k < 3; ++k) {
    // Reverses the order: k = 0 gives none at element 14, k = 1 gives pad at element 7, and k = 2
    // gives card at element 0.
    const int i = 2 - k;
    const uint32_t* o = a + i * 7;
    appendf(out,
            "%s\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
            "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
            k ? "," : "", names[i], o[0], o[1], o[2], o[3], o[4], o[5], o[6]);
  }
  out += "}}";
  debug_server_send_line(out.c_str());
}

// The caller says whether this is the first entry written, not the first one visited. The loops
// skip entries, so a comma based on the loop index could open the array with one. The fields
// parked1 and parked2 appear as slot0 and slot1.
void append_trace_entry(std::string& out, const SioTraceEntry& e, bool first) {
  appendf(out,
          "%s{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
          "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,\"in_exc\":%u,"
          "\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
          first ? "" : ",", e.seq, e.byte_in, e.byte_out, e.mc_state_before, e.mc_state_after, e.device_before,
          e.device_after, e.ctrl, e.func, e.card_abort, e.countdown, e.in_exception, e.ram_7514, e.sr, e.parked1,
          e.parked2);
}

// Lists the newest entries in order of age, oldest first. With a total of 1000 and a count of 64
// it walks the sequence numbers 936 to 999.
void cmd_sio_trace(int id, const char* req) {
  const SioTraceEntry* ring = nullptr;
  const uint32_t total = sio_get_trace(&ring, nullptr);
  // A null ring counts as empty, which keeps the loop below from touching it.
  const uint32_t kept = ring ? std::min(total, kSioTraceRing) : 0;
  const int want = json_get_int(req, "count", 64);
  // A negative count is caught before the conversion. As an unsigned number -1 would be
  // 4294967295, and the minimum would then select the whole ring.
  const uint32_t count = want < 0 ? 0 : std::min(uint32_t(want), kept);
  std::string out;
  if (!reserve(out, 128 + size_t(count) * 260)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, count);
  bool first = true;
  for (uint32_t s = total - count; s != total; ++s) {
    const SioTraceEntry& e = ring[s % kSioTraceRing];
    // A slot is used only if it holds the number expected there. Skipped slots are not made up
    // for, so the array can be shorter than the "count" shown.
    if (e.seq != s) continue;
    append_trace_entry(out, e, first);
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_sio_trace_window(int id, const char* req) {
  // Sequence number 0 is a real entry, so a missing field must be told apart from the default of
  // 0.
  if (!debug_has_field(req, "seq")) return debug_reply_error(id, "missing seq");
  // Signed 64-bit arithmetic lets seq - before fall below zero and seq + after pass the 32-bit
  // range without wrapping. The bounds are then clipped to the kept entries.
  const int64_t seq = json_get_int(req, "seq", 0);
  const int64_t before = std::max(0, json_get_int(req, "before", 8)), after = std::max(0, json_get_int(req, "after", 16));
  const SioTraceEntry* ring = nullptr;
  const uint32_t total = sio_get_trace(&ring, nullptr);
  const int64_t oldest = total > kSioTraceRing ? int64_t(total - kSioTraceRing) : 0;
  // Clipped to what the ring still holds, so the buffer is sized from the kept span only.
  const int64_t lo = std::max(oldest, seq - before), hi = ring ? std::min(int64_t(total) - 1, seq + after) : lo - 1;
  // With a total of 10, seq 5, before 8 and after 16, the range -3..21 is clipped to 0..9 and the
  // span is 10. A window wholly outside the ring, or a null ring, gives hi below lo and so a span
  // of 0 and an empty array.
  const size_t span = hi >= lo ? size_t(hi - lo + 1) : 0;
  std::string out;
  if (!reserve(out, 160 + span * 260)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%lld,\"seq\":%lld,\"entries\":[", id, total,
          (long long)oldest, (long long)seq);
  uint32_t emitted = 0;
  for (int64_t s = lo; s <= hi; ++s) {
    const SioTraceEntry& e = ring[uint64_t(s) % kSioTraceRing];
    if (e.seq != uint32_t(s)) continue;
    append_trace_entry(out, e, emitted == 0);
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_sio_burst_stats(int id, const char*) {
  SioBurstStats b;
  sio_get_burst_stats(&b);
  // Any value other than the two named ones is shown as capped.
  const char* reason = b.last_break_reason == kSioBurstIdle        ? "idle"
                       : b.last_break_reason == kSioBurstModeClear ? "mode_clear"
                                                                   : "capped";
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
      "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
      "\"last_break_reason\":\"%s\"}",
      id, (unsigned long long)b.calls, (unsigned long long)b.iters_total, (unsigned long long)b.iter_max,
      (unsigned long long)b.break_idle, (unsigned long long)b.break_mode_clear, (unsigned long long)b.break_capped,
      (unsigned long long)b.fires_in_burst, (unsigned long long)b.last_iters, reason);
}

// A missing field and one that cannot be read as an address both give the default, so a mistyped
// bound widens the search instead of causing an error.
uint32_t hex_field(const char* req, const char* key, uint32_t def) {
  uint32_t v;
  return debug_read_addr(req, key, &v) ? v : def;
}

// The card's bytes of the byte trace: the newest `count` exchanged with a
// memory card (the card held the bus before or after the byte) whose guest
// function lies in [addr_lo, addr_hi], oldest first. `filtered` counts the
// card bytes of the span searched that the address range left out.
void cmd_card_trace_dump(int id, const char* req) {
  // The trace's device fields use 2 for a card, whereas the owner in pace_state and the source in
  // the interrupt ring use 1 for a card and 2 for a pad.
  constexpr uint8_t kCardDevice = 2;
  const uint32_t lo = hex_field(req, "addr_lo", 0), hi = hex_field(req, "addr_hi", 0xFFFFFFFFu);
  const SioTraceEntry* ring = nullptr;
  const uint32_t total = sio_get_trace(&ring, nullptr);
  const uint32_t kept = ring ? std::min(total, kSioTraceRing) : 0;
  const int want = json_get_int(req, "count", 200);
  const uint32_t count = want < 0 ? 0 : std::min(uint32_t(want), kept);
  // The sequence check comes first, so a slot holding some other entry is not taken for a card
  // byte of this position.
  auto is_card = [&](const SioTraceEntry& e, uint32_t s) {
    return e.seq == s && (e.device_before == kCardDevice || e.device_after == kCardDevice);
  };
  uint32_t start = total, found = 0, filtered = 0;
  // Walks back from the newest entry until enough matches are found or the kept entries run out,
  // which leaves start at the last entry examined. With matching card bytes at 90, 95 and 97 of
  // 100 and a count of 2, start ends at 95. Card bytes older than that are not looked at and so
  // not counted in filtered.
  while (found < count && start != total - kept) {
    --start;
    const SioTraceEntry& e = ring[start % kSioTraceRing];
    if (!is_card(e, start)) continue;
    if (e.func >= lo && e.func <= hi) ++found;
    else ++filtered;
  }
  std::string out;
  if (!reserve(out, 128 + size_t(found) * 260)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"filtered\":%u,\"entries\":[", id, total,
          found, filtered);
  bool first = true;
  // The second pass repeats the first one's tests in forward order, so it writes exactly the
  // entries counted in found. A change to one test has to be made in both loops.
  for (uint32_t s = start; s != total; ++s) {
    const SioTraceEntry& e = ring[s % kSioTraceRing];
    if (!is_card(e, s) || e.func < lo || e.func > hi) continue;
    append_trace_entry(out, e, first);
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Interrupt ring of the port: sequence numbers start at 1.
constexpr uint32_t kSioIrqRing = 1u << 20;

// This numbering belongs to the interrupt ring and differs from the device numbers of the byte
// trace.
const char* irq_source(uint8_t src) { return src == 1 ? "card" : src == 2 ? "pad" : "unknown"; }

void append_irq_entry(std::string& out, const SioIrqEntry& e, bool first) {
  appendf(out,
          "%s{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
          "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
          first ? "" : ",", e.seq, irq_source(e.source), e.slot, e.delay, e.byte_seq, e.card_state,
          e.active_device, e.ctrl, e.func, e.ram_7514, e.istat_before, e.istat_after);
}

// The count selects the newest interrupts first and the source filter is applied afterwards. So
// "shown" is the number examined and "emitted" the number that passed, which may be smaller.
void cmd_sio_irq_dump(int id, const char* req) {
  const SioIrqEntry* ring = nullptr;
  const uint32_t total = sio_get_irq_ring(&ring, nullptr);
  const uint32_t kept = std::min(total, kSioIrqRing);
  const int want = json_get_int(req, "count", 64), src = json_get_int(req, "src", -1);
  const uint32_t count = want < 0 ? 0 : std::min(uint32_t(want), kept);
  std::string out;
  if (!reserve(out, 160 + size_t(count) * 300)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id, total,
          count, src);
  uint32_t emitted = 0;
  // Numbers start at 1, so a total of 10 and a count of 3 cover 8, 9 and 10. The test of count
  // matters when total is 4294967295: the start would wrap to 0 and the loop would run over
  // everything.
  for (uint32_t s = total - count + 1; count && s <= total; ++s) {
    // Entry s lies one slot lower than its number because numbering starts at 1, so number 1 is in
    // slot 0.
    const SioIrqEntry& e = ring[(s - 1) % kSioIrqRing];
    if (e.seq != s || (src >= 0 && e.source != src)) continue;
    append_irq_entry(out, e, emitted == 0);
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

// Interrupts raised for the bytes from byte_seq - before to byte_seq + after,
// oldest first, among those the ring still holds.
void cmd_sio_irq_window(int id, const char* req) {
  // Byte number 0 is a valid centre, so its absence has to be checked apart from the default.
  if (!debug_has_field(req, "byte_seq")) return debug_reply_error(id, "missing byte_seq");
  const int64_t centre = json_get_int(req, "byte_seq", 0);
  const int64_t before = std::max(0, json_get_int(req, "before", 8)), after = std::max(0, json_get_int(req, "after", 16));
  const int src = json_get_int(req, "src", -1);
  const SioIrqEntry* ring = nullptr;
  const uint32_t total = sio_get_irq_ring(&ring, nullptr);
  const uint32_t kept = std::min(total, kSioIrqRing);
  // Both bounds are signed and may lie outside the recorded bytes. A centre of 3 with 8 before
  // gives -5, which simply admits the oldest bytes.
  const int64_t lo = centre - before, hi = centre + after;
  // Byte sequence numbers only grow along the ring: walk back to the first one in range.
  uint32_t first = total + 1;
  // If interrupts hold the bytes 10, 12 and 15 and lo is 12, the walk stops at 10 and first names
  // the one for 12. If even the newest is too old, first stays one past total and the next loop
  // does nothing.
  for (uint32_t s = total; s > total - kept; --s) {
    const SioIrqEntry& e = ring[(s - 1) % kSioIrqRing];
    if (e.seq != s || int64_t(e.byte_seq) < lo) break;
    first = s;
  }
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%lld,\"src_filter\":%d,"
          "\"entries\":[", id, total, kept, (long long)centre, src);
  uint32_t emitted = 0;
  for (uint32_t s = first; s <= total; ++s) {
    const SioIrqEntry& e = ring[(s - 1) % kSioIrqRing];
    // Past the upper bound nothing later can match, so the loop ends. An entry from the wrong
    // source is merely skipped, as later ones may still fit.
    if (e.seq != s || int64_t(e.byte_seq) > hi) break;
    if (src >= 0 && e.source != src) continue;
    // The number of matches is not known in advance, so space is requested entry by entry and a
    // shortage can still be answered with an error.
    if (!reserve(out, out.size() + 400)) return debug_reply_oom(id);
    append_irq_entry(out, e, emitted == 0);
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

// This ring is addressed by a write position instead of by sequence number: idx is taken as the
// slot after the newest entry.
void cmd_card_handoff(int id, const char* req) {
  uint32_t idx = 0, total = 0;
  const CardHandoffEntry* ring = sio_get_card_handoff(&idx, &total);
  const uint32_t cap = sio_card_handoff_cap();
  const uint32_t kept = std::min(total, cap);
  const int want = json_get_int(req, "count", 64);
  const uint32_t count = want < 0 ? 0 : std::min(uint32_t(want), kept);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%u,\"entries\":[", id,
          sio_card_handoff_armed(), total, count);
  for (uint32_t i = 0; i < count; ++i) {
    // Adding cap before subtracting keeps the unsigned value from wrapping. With cap 8, idx 2 and
    // count 3 the slots are 7, 0 and 1. As count never exceeds cap, a cap of 0 means no iterations
    // and no division by zero.
    const CardHandoffEntry& e = ring[(idx + cap - count + i) % cap];
    appendf(out,
            "%s{\"kind\":%u,\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
            "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
            i ? "," : "", e.kind, e.byte, e.imask, e.last_store_pc, e.func, e.ctrl, e.stat, e.card_state,
            (unsigned long long)e.cycle);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

const char* txn_end(uint8_t reason, bool live) {
  // A running transaction is reported as open whatever its reason field holds, since it has not
  // ended yet.
  if (live) return "open";
  switch (reason) {
    case 1: return "success";
    case 2: return "abort_reselect";
    case 3: return "abort_reset";
    case 4: return "abort_slot";
    case 5: return "abort_bad_cmd";
    case 6: return "abort_other";
    default: return "unknown";
  }
}

void append_txn(std::string& out, const CardTxnRecord& r, bool live, bool first) {
  appendf(out,
          "%s{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
          "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
          "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
          first ? "" : ",", r.seq, r.slot, r.cmd, r.sector, r.byte_count, r.presence_acks, r.byte_seq_open,
          r.byte_seq_last, r.func_open, r.func_close, txn_end(r.end_reason, live), r.terminal_state,
          live ? "true" : "false");
  // At most 256 bytes are listed in each direction, while the "bytes" field gives the full count.
  // A record of 300 bytes therefore shows 300 and lists the first 256.
  const uint32_t n = std::min<uint32_t>(r.byte_count, 256);
  for (uint32_t i = 0; i < n; ++i) appendf(out, "%s\"0x%02X\"", i ? "," : "", r.sent[i]);
  out += "],\"rx\":[";
  for (uint32_t i = 0; i < n; ++i) appendf(out, "%s\"0x%02X\"", i ? "," : "", r.answered[i]);
  out += "]}";
}

void cmd_card_txn_dump(int id, const char* req) {
  constexpr uint32_t kTxnRing = 65536;
  const CardTxnRecord* ring = nullptr;
  uint32_t idx = 0;
  int open = 0;
  const uint32_t seq = sio_get_card_txns(&ring, &idx, &open);
  const CardTxnRecord* live = sio_get_card_txn_live();
  // An open transaction already has its number, so it is taken off the total: sequence 5 with one
  // open means 4 closed. The test of seq prevents 0 - 1 from wrapping.
  const uint32_t total_closed = open && seq ? seq - 1 : seq;
  const int want = json_get_int(req, "count", 16), slot = json_get_int(req, "slot", -1);
  const uint32_t count = want < 0 ? 0 : std::min({uint32_t(want), total_closed, kTxnRing});
  std::string out;
  // The extra record leaves room for the live transaction, which comes on top of the requested
  // count.
  if (!reserve(out, 200 + size_t(count + 1) * 3500)) return debug_reply_oom(id);
  const uint32_t closed = count;
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,"
          "\"entries\":[",
          id, total_closed, open ? "true" : "false", slot, count);
  uint32_t emitted = 0;
  // Counts down from the oldest wanted record to the newest, which is one slot before idx. With
  // idx 3 and two records wanted, it visits slot 1 and then slot 2.
  for (uint32_t i = closed; i > 0; --i) {
    const CardTxnRecord& r = ring[(idx + kTxnRing - i) % kTxnRing];
    // The slot filter works on the records already chosen by count, so fewer may come out than
    // were asked for. Older ones are not searched to fill the gap.
    if (slot >= 0 && r.slot != slot) continue;
    append_txn(out, r, false, emitted == 0);
    ++emitted;
  }
  // The live transaction goes last because it is the newest. It is shown even for a count of 0,
  // provided it passes the slot filter.
  if (live && (slot < 0 || live->slot == slot)) {
    append_txn(out, *live, true, emitted == 0);
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_mc_status(int id, const char*) {
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true", id);
  for (int slot = 0; slot < 2; ++slot) {
    const char* path = nullptr;
    uint8_t magic[2] = {0, 0};
    int present = 0, dirty = 0;
    memcard_debug_info(slot, &path, magic, &present, &dirty);
    char esc_path[1024], shown[3] = {0, 0, 0}, esc_magic[16];
    json_escape_string(esc_path, sizeof esc_path, path ? path : "");
    // Bytes outside 20h..7Eh are shown as dots, so 4D 43 gives MC and 00 FF gives two dots. The
    // raw values are kept in magic_hex, and the third element of shown ends the string.
    for (int i = 0; i < 2; ++i) shown[i] = (magic[i] >= 0x20 && magic[i] < 0x7F) ? char(magic[i]) : '.';
    json_escape_string(esc_magic, sizeof esc_magic, shown);
    appendf(out,
            ",\"slot%d\":{\"present\":%d,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02x%02x\","
            "\"flush_result\":%d}",
            slot, present, dirty ? "true" : "false", esc_path, esc_magic, magic[0], magic[1],
            memcard_last_flush_result(slot));
  }
  out += "}";
  debug_server_send_line(out.c_str());
}

void cmd_card_buffer_dump(int id, const char* req) {
  const int slot = json_get_int(req, "slot", 0), offset = json_get_int(req, "offset", 0),
            len = json_get_int(req, "len", 256);
  if (slot < 0 || slot > 1) return debug_reply_error(id, "bad slot");
  // This check has to come before the one on len, whose subtraction would wrap for an offset
  // beyond the image.
  if (offset < 0 || uint32_t(offset) >= kMemcardBytes) return debug_reply_error(id, "bad offset");
  // Comparing against the bytes left avoids the sum offset + len, which could overflow. At 16
  // bytes before the end of the image, 16 is the largest len accepted.
  if (len <= 0 || uint32_t(len) > kMemcardBytes - uint32_t(offset)) return debug_reply_error(id, "bad len");
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(len)]);
  std::string out;
  if (!bytes || !reserve(out, 128 + size_t(len) * 2)) return debug_reply_error(id, "alloc failed");
  // Fewer bytes than requested may come back. The reply's len and the hex text both follow the
  // number obtained, not the number asked for.
  const uint32_t got = memcard_debug_read_buffer(slot, uint32_t(offset), uint32_t(len), bytes.get());
  if (got == 0) return debug_reply_error(id, "slot empty or read failed");
  appendf(out, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"", id, slot, offset, got);
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < got; ++i) {
    // Each byte gives two digits, high half first, so 4Dh becomes 4d.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  out += "\"}";
  debug_server_send_line(out.c_str());
}

// Lists all records from index 0 in the order of the array. There is no count parameter, and the
// space reserved follows the number of records held.
void cmd_card_read_summary(int id, const char*) {
  const CardReadSummary* ring = nullptr;
  const uint32_t count = card_read_summary_get(&ring);
  std::string out;
  if (!reserve(out, 128 + size_t(count) * 300)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, count,
          card_read_summary_cap());
  for (uint32_t i = 0; i < count && ring; ++i) {
    const CardReadSummary& r = ring[i];
    appendf(out,
            "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
            "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
            "\"data_peek\":\"",
            i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.slot, r.cmd, r.sector,
            r.checksum, r.data_idx, r.func, r.last_store_pc, r.dest);
    // These digits are upper case, unlike those of card_buffer_dump, which matters to a client
    // comparing the two as text.
    for (uint8_t b : r.data) appendf(out, "%02X", b);
    out += "\"}";
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_card_read_summary_reset(int id, const char*) {
  card_read_summary_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_card_data_writes(int id, const char* req) {
  const CardDataWrite* ring = nullptr;
  uint64_t seq = 0;
  uint32_t head = 0;
  const uint32_t avail = card_data_writes_get(&ring, &seq, &head);
  const int want = json_get_int(req, "count", 256);
  const uint32_t count = want < 0 ? 0 : std::min(uint32_t(want), avail);
  std::string out;
  if (!reserve(out, 128 + size_t(count) * 240)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[", id,
          (unsigned long long)seq, avail, count);
  for (uint32_t i = 0; i < count && ring; ++i) {
    // Slots are taken modulo the number available, not the ring's capacity. With avail 5, head 5
    // and count 2 they are 3 and 4. With nothing available count is 0 as well, so the loop never
    // divides by zero.
    const CardDataWrite& w = ring[(head + avail - count + i) % avail];
    appendf(out,
            "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
            "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
            i ? "," : "", (unsigned long long)w.seq, (unsigned long long)w.cycle, w.addr, w.value, w.width,
            w.card_state, w.data_idx, w.slot, w.last_store_pc, w.func);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_card_data_writes_reset(int id, const char*) {
  card_data_writes_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

}  // namespace

// ---- guest writes to the port's registers ------------------------------------------------------
// Two rings fed by the serial port's write-log hook: every register write
// (the pc ring) and the writes to the control register with the CPU state
// around them. Entries are kept by sequence modulo the ring size; the
// sequence starts at 0 and counts every write ever logged.
namespace {

// Both sizes are powers of two, so they divide 2^32 and the slot order stays unbroken when the
// 32-bit sequence number wraps. A different size would lose that property.
constexpr uint32_t kSioPcRing = 1u << 16;
constexpr uint32_t kSioCtrlRing = 1u << 12;

// The byte_seq field links a register write to the port's byte trace, and the window commands
// search by it.
struct SioPcEntry {
  uint32_t seq, pc, func, addr, value, byte_seq;
};
// Needs the fields seq and byte_seq under these names, because byte_window_start reads them from
// either entry type.
struct SioCtrlEntry {
  uint32_t seq, pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
  uint8_t width, in_exc, ctr;
};

// Static storage starts out zeroed, so unused slots carry sequence number 0. The readers therefore
// also limit themselves to the number of entries written.
SioPcEntry s_pc_ring[kSioPcRing];
// This is the number the next entry will get. No command resets it, so the pc ring's numbering
// runs on across a clear of the control ring.
uint32_t s_pc_total;
SioCtrlEntry s_ctrl_ring[kSioCtrlRing];
// The number of the next control entry, which cmd_sio_ctrl_reg_clear sets back to 0.
uint32_t s_ctrl_total;

// The card-manager ring: at each guest write to the port while a card
// exchange is starting (address byte 81h) or running, the CPU registers and
// the work words the title's card manager keeps in low RAM. A write that
// finds everything as the newest record left it only counts a repeat
// there, so a polling loop takes one record.
constexpr uint32_t kCardMgrRing = 4096;
// These are offsets into guest RAM, and each also forms a key in the reply of card_mgr_trace.
// Adding one makes every record longer and adds a word that a repeat must match.
constexpr uint32_t kCardMgrWordAddrs[] = {0x9F20, 0x9F24, 0x9F28, 0x9F2C, 0x9F30, 0x9F34, 0x7258, 0x725C,
                                          0x7264, 0x74BC, 0x7500, 0x7504, 0x7508, 0x750C, 0x7510, 0x7514,
                                          0x7518, 0x751C, 0x7520, 0x7528, 0x752C, 0x7558, 0x7568, 0x756C};
// Taken from the table itself, so the record's array and both loops over it follow when an address
// is added. It is 24 at present.
constexpr int kCardMgrWords = int(sizeof kCardMgrWordAddrs / sizeof kCardMgrWordAddrs[0]);
enum : uint32_t { kCardMgrSrcData = 1, kCardMgrSrcCtrl = 2, kCardMgrSrcOther = 3 };
// Repeats are found by comparing raw bytes, which works because every field is a uint32_t and
// there is no padding. The record has 38 words, of which the 35 from src on are compared. A field
// that differs between repeats belongs before src.
struct CardMgrEntry {
  uint32_t seq, rep, frame;
  // From src on, the fields a repeat must match.
  uint32_t src, func, pc, ra, a[4], v0, t0, t1, words[kCardMgrWords];
};
// A slot is filled once for a run of identical writes, so the ring reaches further back in time
// than the plain write log of the same length would.
CardMgrEntry s_mgr_ring[kCardMgrRing];
uint32_t s_mgr_total;

// Called for each logged port write before the write enters the pc ring. It drops writes made
// outside a card exchange, and then either raises the repeat count of the newest record or adds a
// new one.
void card_mgr_record(uint32_t addr, uint32_t value, uint32_t func, uint32_t pc) {
  // The low five address bits select the register, and 0 is the data register. The start byte has
  // to be recognised here because the exchange may not yet count as active when it is written.
  const bool card_start = (addr & 0x1F) == 0 && (value & 0xFF) == 0x81;
  if (!card_start && !sio_card_protocol_active()) return;
  // Zeroing matters for the comparison: if the CPU state or RAM is not available, those fields
  // stay 0 in successive records and still match each other.
  CardMgrEntry e{};
  // The mask 1Eh ignores the lowest address bit, so a write to either byte of the control register
  // counts: 1F80104Ah and 1F80104Bh both give 0Ah.
  e.src = (addr & 0x1F) == 0 ? kCardMgrSrcData : (addr & 0x1E) == 0xA ? kCardMgrSrcCtrl : kCardMgrSrcOther;
  e.func = func;
  e.pc = pc;
  if (const CPUState* cpu = debug_cpu_ptr) {
    // The register numbers follow the MIPS convention: 31 is the return address, 4 to 7 the
    // arguments, 2 the result and 8 and 9 the first temporaries.
    e.ra = cpu->r[31];
    for (int i = 0; i < 4; ++i) e.a[i] = cpu->r[4 + i];
    e.v0 = cpu->r[2];
    e.t0 = cpu->r[8];
    e.t1 = cpu->r[9];
  }
  if (const uint8_t* ram = memory_get_ram_ptr())
    for (int i = 0; i < kCardMgrWords; ++i) std::memcpy(&e.words[i], ram + kCardMgrWordAddrs[i], 4);
  constexpr size_t kMatchFrom = offsetof(CardMgrEntry, src);
  // Looks at the newest record alone, so two states that alternate take a new record each time.
  // The written value is not part of the record, and writes that differ in nothing else count as
  // repeats.
  if (s_mgr_total) {
    CardMgrEntry& last = s_mgr_ring[(s_mgr_total - 1) % kCardMgrRing];
    if (last.seq == s_mgr_total - 1 &&
        std::memcmp(reinterpret_cast<const char*>(&last) + kMatchFrom, reinterpret_cast<const char*>(&e) + kMatchFrom,
                    sizeof e - kMatchFrom) == 0) {
      // The record keeps its sequence number and the frame of the first write, so frame says when
      // the run began, not when it ended.
      ++last.rep;
      return;
    }
  }
  e.seq = s_mgr_total;
  // Starts at 1, so rep is the number of writes the record stands for, itself included.
  e.rep = 1;
  e.frame = uint32_t(s_frame_count);
  s_mgr_ring[s_mgr_total % kCardMgrRing] = e;
  // Raised after the slot is filled, since the old value is both the slot's index and the record's
  // number.
  ++s_mgr_total;
}

}  // namespace

// The single entry point of all three rings. A write is offered to the card-manager ring, stored
// in the pc ring, and stored in the control ring as well if it went to the control register.
void debug_server_log_sio_write(uint32_t addr, uint32_t value, int width) {
  const uint32_t func = g_debug_current_func_addr, pc = g_debug_last_store_pc;
  // Read once for both rings, so that the entries made by one write carry the same byte number and
  // can be matched.
  const uint32_t byte_seq = uint32_t(sio_get_seq());
  // Done at the first write, before anything is stored in the ring.
  if (s_pc_total == 0) plat_memory_commit(s_pc_ring, sizeof(s_pc_ring));  // every pad poll writes here
  card_mgr_record(addr, value, func, pc);
  SioPcEntry& p = s_pc_ring[s_pc_total % kSioPcRing];
  p = SioPcEntry{s_pc_total, pc, func, addr, value, byte_seq};
  ++s_pc_total;
  // Writes to the other registers end here. The mask lets both byte addresses of the control
  // register through, as in card_mgr_record.
  if ((addr & 0x1E) != 0xA) return;
  SioCtrlEntry& c = s_ctrl_ring[s_ctrl_total % kSioCtrlRing];
  const CPUState* cpu = debug_cpu_ptr;
  const uint8_t* ram = memory_get_ram_ptr();
  // Clears what an earlier entry left in the slot, so a missing CPU state shows as zeros and not
  // as old registers.
  c = SioCtrlEntry{};
  c.seq = s_ctrl_total;
  c.pc = pc;
  c.func = func;
  c.value = value;
  c.byte_seq = byte_seq;
  if (cpu) {
    c.cpu_pc = cpu->pc;
    c.ra = cpu->r[31];
    c.sp = cpu->r[29];
    c.v0 = cpu->r[2];
    c.v1 = cpu->r[3];
    c.a0 = cpu->r[4];
    c.a1 = cpu->r[5];
    c.a2 = cpu->r[6];
    c.a3 = cpu->r[7];
    // Coprocessor 0 register 14 is the MIPS exception program counter.
    c.epc = cpu->cop0[14];
  }
  // The status and interrupt registers come from their own accessors, so they are filled in even
  // when there is no CPU state.
  c.sr = memory_get_sr();
  c.istat = psx_irq_stat();
  c.imask = psx_irq_mask();
  c.width = uint8_t(width);
  c.in_exc = uint8_t(psx_get_in_exception());
  // A single byte, while the card-manager ring copies the full word at the same address.
  c.ctr = ram ? ram[0x7514] : 0;
  ++s_ctrl_total;
}

// Writes a bare JSON array with no key and no line end, so the caller can place it inside a larger
// document. A null file is ignored, and a negative n or an empty ring gives [].
void debug_server_freeze_dump_sio_pc_json(FILE* f, int n) {
  if (!f) return;
  const uint32_t kept = std::min(s_pc_total, kSioPcRing);
  const uint32_t count = n < 0 ? 0 : std::min(uint32_t(n), kept);
  std::fputc('[', f);
  bool first = true;
  // With a total of 70000 and n of 100 this covers 69900 to 69999. The count never exceeds the
  // total, so the subtraction cannot wrap.
  for (uint32_t s = s_pc_total - count; s != s_pc_total; ++s) {
    const SioPcEntry& e = s_pc_ring[s % kSioPcRing];
    if (e.seq != s) continue;
    std::fprintf(f, "%s{\"seq\":%u,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"addr\":\"0x%08X\",\"value\":\"0x%04X\","
                 "\"byte_seq\":%u}", first ? "" : ",", e.seq, e.pc, e.func, e.addr, e.value, e.byte_seq);
    first = false;
  }
  std::fputc(']', f);
}

namespace {

// Uses the same fields and formats as the freeze dump above, so a new field should be added in
// both places for their output to stay alike.
void append_pc_entry(std::string& out, const SioPcEntry& e, bool first) {
  appendf(out, "%s{\"seq\":%u,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"addr\":\"0x%08X\",\"value\":\"0x%04X\","
          "\"byte_seq\":%u}", first ? "" : ",", e.seq, e.pc, e.func, e.addr, e.value, e.byte_seq);
}

// The newest `count` writes whose pc lies in [addr_lo, addr_hi], oldest first.
void cmd_sio_pc_trace(int id, const char* req) {
  const uint32_t lo = hex_field(req, "addr_lo", 0), hi = hex_field(req, "addr_hi", 0xFFFFFFFFu);
  const uint32_t kept = std::min(s_pc_total, kSioPcRing);
  const int want = json_get_int(req, "count", 200);
  const uint32_t count = want < 0 ? 0 : std::min(uint32_t(want), kept);
  // Walk back from the newest to find where the newest `count` matches start.
  uint32_t start = s_pc_total, found = 0;
  // Here the pc filter is applied before counting, so the search goes on past writes that don't
  // match until enough are found. With matches at 3, 7 and 8 and a count of 2, start ends at 7.
  while (found < count && start != s_pc_total - kept) {
    const SioPcEntry& e = s_pc_ring[(start - 1) % kSioPcRing];
    // Lowered after the slot at start - 1 is read, so from here on start is the number of the
    // entry just examined and can be compared with its seq.
    --start;
    if (e.seq == start && e.pc >= lo && e.pc <= hi) ++found;
  }
  std::string out;
  if (!reserve(out, 96 + size_t(found) * 120)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"entries\":[", id, s_pc_total, kept);
  bool first = true;
  for (uint32_t s = start; s != s_pc_total; ++s) {
    const SioPcEntry& e = s_pc_ring[s % kSioPcRing];
    // The same range test as in the backward walk, so the number of entries written equals found.
    if (e.seq != s || e.pc < lo || e.pc > hi) continue;
    append_pc_entry(out, e, first);
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Writes made while the bytes byte_seq - before .. byte_seq + after were on
// the wire, among those the ring still holds.
// Byte sequence numbers only grow along the ring: walk back from the newest
// to the first entry at or after byte `lo`.
template <class Entry, size_t Cap>
uint32_t byte_window_start(const Entry (&ring)[Cap], uint32_t total, int64_t lo) {
  // The type is named because total is 32 bits wide and Cap is a size_t, from which std::min could
  // not deduce a common type.
  const uint32_t kept = std::min<uint32_t>(total, Cap);
  // Stands for an empty window: callers loop from the returned number up to total and so do
  // nothing.
  uint32_t first = total;
  for (uint32_t s = total; s != total - kept; --s) {
    const Entry& e = ring[(s - 1) % Cap];
    // If entries 7, 8 and 9 belong to bytes 40, 41 and 41 and lo is 41, the walk stops at 7 and
    // returns 8. Entries that share a byte are thus all included. A slot with an unexpected number
    // also ends the walk.
    if (e.seq != s - 1 || int64_t(e.byte_seq) < lo) break;
    first = s - 1;
  }
  return first;
}

// Finds the window's start by byte number, then goes forward until a byte lies beyond it,
// filtering by pc on the way.
void cmd_sio_pc_window(int id, const char* req) {
  if (!debug_has_field(req, "byte_seq")) return debug_reply_error(id, "missing byte_seq");
  const int64_t centre = json_get_int(req, "byte_seq", 0);
  const int64_t before = std::max(0, json_get_int(req, "before", 8)), after = std::max(0, json_get_int(req, "after", 16));
  const uint32_t lo = hex_field(req, "addr_lo", 0), hi = hex_field(req, "addr_hi", 0xFFFFFFFFu);
  // Signed bounds, so a window that reaches back before byte 0 has a negative lower end and takes
  // in the oldest entries.
  const int64_t blo = centre - before, bhi = centre + after;
  const uint32_t first = byte_window_start(s_pc_ring, s_pc_total, blo);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%lld,\"entries\":[", id,
          s_pc_total, std::min(s_pc_total, kSioPcRing), (long long)centre);
  uint32_t emitted = 0;
  for (uint32_t s = first; s != s_pc_total; ++s) {
    const SioPcEntry& e = s_pc_ring[s % kSioPcRing];
    // Leaving the window ends the loop, while the pc test on the next line only skips the entry,
    // since a later write in the window may still match.
    if (e.seq != s || int64_t(e.byte_seq) > bhi) break;
    if (e.pc < lo || e.pc > hi) continue;
    if (!reserve(out, out.size() + 160)) return debug_reply_oom(id);
    append_pc_entry(out, e, emitted == 0);
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

// Zeros in the register fields can also mean that no CPU state was available when the write was
// logged.
void append_ctrl_entry(std::string& out, const SioCtrlEntry& e, bool first) {
  appendf(out,
          "%s{\"seq\":%u,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%04X\",\"byte_seq\":%u,"
          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
          "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
          first ? "" : ",", e.seq, e.pc, e.func, e.value, e.byte_seq, e.cpu_pc, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1,
          e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.width, e.in_exc, e.ctr);
}

// Takes the newest entries without any filter. After a clear the total is 0, and the array stays
// empty until the next control write.
void cmd_sio_ctrl_reg_trace(int id, const char* req) {
  const uint32_t kept = std::min(s_ctrl_total, kSioCtrlRing);
  const int want = json_get_int(req, "count", 200);
  const uint32_t count = want < 0 ? 0 : std::min(uint32_t(want), kept);
  std::string out;
  if (!reserve(out, 96 + size_t(count) * 420)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"entries\":[", id, s_ctrl_total, kept);
  bool first = true;
  for (uint32_t s = s_ctrl_total - count; s != s_ctrl_total; ++s) {
    const SioCtrlEntry& e = s_ctrl_ring[s % kSioCtrlRing];
    if (e.seq != s) continue;
    append_ctrl_entry(out, e, first);
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_sio_ctrl_reg_window(int id, const char* req) {
  if (!debug_has_field(req, "byte_seq")) return debug_reply_error(id, "missing byte_seq");
  const int64_t centre = json_get_int(req, "byte_seq", 0);
  const int64_t before = std::max(0, json_get_int(req, "before", 8)), after = std::max(0, json_get_int(req, "after", 16));
  const int64_t blo = centre - before, bhi = centre + after;
  // The same search as for the pc ring, with the entry type and ring size deduced from the array
  // passed.
  const uint32_t first = byte_window_start(s_ctrl_ring, s_ctrl_total, blo);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%lld,\"entries\":[", id,
          s_ctrl_total, std::min(s_ctrl_total, kSioCtrlRing), (long long)centre);
  uint32_t emitted = 0;
  for (uint32_t s = first; s != s_ctrl_total; ++s) {
    const SioCtrlEntry& e = s_ctrl_ring[s % kSioCtrlRing];
    if (e.seq != s || int64_t(e.byte_seq) > bhi) break;
    if (!reserve(out, out.size() + 480)) return debug_reply_oom(id);
    append_ctrl_entry(out, e, emitted == 0);
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

// Card-manager records, oldest first: from the oldest kept one, or with
// `newest` the newest ones; with `before` only those older than that
// sequence number.
void cmd_card_mgr_trace(int id, const char* req) {
  // Also the lower limit for paging: no request is served from before it.
  const uint32_t oldest = uint32_t(debug_ring_oldest(s_mgr_total, kCardMgrRing));
  const int want = json_get_int(req, "count", 256), before = json_get_int(req, "before", -1);
  // One reply holds at most a ring's worth of records, and a negative count gives none.
  const uint32_t count = want < 0 ? 0 : std::min(uint32_t(want), kCardMgrRing);
  // The bound is held between oldest and the total, so hi never falls below lo and the
  // subtractions below cannot wrap. A "before" older than everything kept gives an empty array.
  const uint32_t hi = before >= 0 ? std::max(oldest, std::min(s_mgr_total, uint32_t(before))) : s_mgr_total;
  uint32_t lo = oldest;
  // With oldest 904, total 5000 and count 256, the default range is 904 to 1159, and with "newest"
  // it is 4744 to 4999. Passing the lowest number received as the next "before" pages backwards.
  // The distance is compared first because hi - count could wrap.
  if (json_get_int(req, "newest", 0) != 0) lo = hi - oldest > count ? hi - count : oldest;
  const uint32_t end = std::min(hi, lo + count);
  std::string out;
  if (!reserve(out, 96 + size_t(end - lo) * 560)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"entries\":[", id, s_mgr_total, oldest);
  bool first = true;
  for (uint32_t s = lo; s < end; ++s) {
    const CardMgrEntry& e = s_mgr_ring[s % kCardMgrRing];
    if (e.seq != s) continue;
    appendf(out,
            "%s{\"seq\":%u,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
            "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"v0\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
            first ? "" : ",", e.seq, e.src, e.rep, e.frame, e.func, e.pc, e.ra, e.a[0], e.a[1], e.a[2], e.a[3], e.v0,
            e.t0, e.t1);
    // The key is the letter s and the address in lower-case hex, so the word at 9F20h appears as
    // s9f20.
    for (int i = 0; i < kCardMgrWords; ++i) appendf(out, ",\"s%x\":\"0x%08X\"", kCardMgrWordAddrs[i], e.words[i]);
    out += '}';
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_card_mgr_clear(int id, const char*) {
  // With the total at 0 the next write is not compared with an older record, so it opens a new one
  // as number 0.
  s_mgr_total = 0;
  // Filling with zeros would not do, because 0 is itself the number of the first record.
  std::memset(s_mgr_ring, 0xFF, sizeof s_mgr_ring);  // no slot matches a sequence number again
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Affects the control ring alone; the pc ring keeps its entries and numbering.
void cmd_sio_ctrl_reg_clear(int id, const char*) {
  s_ctrl_total = 0;
  std::memset(s_ctrl_ring, 0xFF, sizeof s_ctrl_ring);  // no slot matches a sequence number again
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

}  // namespace

// The clear and reset commands here act on recorded history, not on the port or the cards. The
// null pair ends the table and must stay last.
const DebugCommand g_debug_sio_commands[] = {
    {"sio_state", cmd_sio_state},
    {"pace_state", cmd_pace_state},
    {"sio_arm_audit", cmd_sio_arm_audit},
    {"sio_trace", cmd_sio_trace},
    {"sio_trace_window", cmd_sio_trace_window},
    {"sio_irq_dump", cmd_sio_irq_dump},
    {"sio_irq_window", cmd_sio_irq_window},
    {"sio_pc_trace", cmd_sio_pc_trace},
    {"sio_pc_window", cmd_sio_pc_window},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear},
    {"sio_burst_stats", cmd_sio_burst_stats},
    {"card_trace_dump", cmd_card_trace_dump},
    {"card_mgr_trace", cmd_card_mgr_trace},
    {"card_mgr_clear", cmd_card_mgr_clear},
    {"card_handoff", cmd_card_handoff},
    {"card_txn_dump", cmd_card_txn_dump},
    {"mc_status", cmd_mc_status},
    {"card_buffer_dump", cmd_card_buffer_dump},
    {"card_read_summary", cmd_card_read_summary},
    {"card_read_summary_reset", cmd_card_read_summary_reset},
    {"card_data_writes", cmd_card_data_writes},
    {"card_data_writes_reset", cmd_card_data_writes_reset},
    {nullptr, nullptr},
};
