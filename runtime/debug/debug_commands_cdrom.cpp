// CD-ROM drive commands: the drive's registers and read state, its timing
// statistics and records, load bursts and the fast-load limit, the register
// trace, the command and sector histories, the last sector's bytes and the
// log of data reads into RAM. Only the clear commands and
// cdrom_instant_rate change anything. The disc tray and the fallback disc
// menu answer from runtime/host (host_debug_commands.cpp).
#include "runtime/core/dma.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/disc/cdrom.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr auto appendf = debug_appendf;
constexpr auto reserve = debug_reserve;

// Both ends are inclusive and a negative bound leaves its side open, which is why the filters
// default to -1: with lo -1 and hi 100, 100 passes and 101 does not. The int64_t parameter takes
// signed LBAs and unsigned 32-bit frame numbers without changing their value.
bool in_range(int64_t v, int lo, int hi) { return (lo < 0 || v >= lo) && (hi < 0 || v <= hi); }

// Writes two lowercase digits per byte, high nibble first and without separators, so 0x3A 0x07
// becomes 3a07. The caller supplies the JSON quotes and bounds n.
void append_hex_bytes(std::string& out, const uint8_t* p, uint32_t n) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
}

// Gives [] when n is 0. The caller has to cut n to the length of the source array.
void append_byte_array(std::string& out, const uint8_t* p, uint32_t n) {
  out += '[';
  for (uint32_t i = 0; i < n; ++i) appendf(out, "%s\"0x%02X\"", i ? "," : "", p[i]);
  out += ']';
}

// The codes are case-sensitive and some differ by case alone: S is a sector, s a skipped one. A
// code without a case still gives valid JSON, as unknown.
const char* trace_kind(uint8_t k) {
  switch (k) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
  }
}

const char* command_kind(uint8_t k) {
  switch (k) {
    case 'C': return "exec";
    case 'Q': return "queued";
    default: return "unknown";
  }
}

// One snapshot feeds the three pieces of the reply; has_disc alone is asked for separately. Some
// keys differ from the field behind them: sector_available is fifo_unread, and the delay and phase
// under pending are pending_due_in and pending_second.
void cmd_cdrom_state(int id, const char*) {
  CdDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  std::string out;
  // The first two pieces end in a comma with the object still open, so a field added at the end of
  // either has to keep that comma.
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\","
          "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
          "\"param_count\":%d,\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,"
          "\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\","
          "\"read_delay\":%d,",
          id, (unsigned long long)s.trace_seq, cdrom_has_disc(), s.index_reg, s.stat_reg, s.request_reg,
          s.irq_enable, s.irq_flag, s.mode_reg, s.param_count, s.response_read, s.response_count, s.fifo_unread,
          s.fifo_pos, s.fifo_size, s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay);
  appendf(out,
          "\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,"
          "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
          "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
          "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},",
          (unsigned long long)s.read_hold_cycles, (unsigned long long)s.read_hold_events,
          (unsigned long long)s.int1_pended, (unsigned long long)s.int1_lost,
          s.pending_dataready, (unsigned long long)s.accel_consumer_waits,
          (unsigned long long)s.accel_consumer_wait_cycles, (unsigned long long)s.ring_starved,
          (unsigned long long)s.ring_dropped, s.filter_file, s.filter_channel, s.cd_muted, s.seek_min, s.seek_sec,
          s.seek_sect, s.pending_cmd, s.pending_active, s.pending_due_in, s.pending_second);
  appendf(out,
          "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
          "\"i_stat\":\"0x%08X\"}",
          s.last_sector_lba, s.last_sector_size, s.last_sector_frame, s.last_sector_mode, s.last_sector_have_raw,
          s.i_stat);
  debug_server_send_line(out.c_str());
}

void cmd_cdrom_timing(int id, const char* req) {
  // The reset runs before the statistics are read, so a request with reset 1 is answered with the
  // figures after the reset.
  if (json_get_int(req, "reset", 0) == 1) cdrom_timing_reset();
  char stats[2048];
  // Covers a writer that leaves the buffer alone. The text is spliced in as bare key/value pairs,
  // and the comma before it is printed only when something follows.
  stats[0] = 0;
  cdrom_timing_stats_json(stats, int(sizeof stats));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

// Lists timing records from older to newer. The lba range is applied within the last tail records,
// not to the whole ring, so older matches appear only with a larger tail.
void cmd_cdrom_timing_dump(int id, const char* req) {
  constexpr uint32_t kRing = 4096;
  const uint32_t tail = uint32_t(std::clamp(json_get_int(req, "tail", 1024), 1, int(kRing)));
  const int lo = json_get_int(req, "lba_lo", -1), hi = json_get_int(req, "lba_hi", -1);
  const uint64_t total = cdrom_timing_total();
  std::string out;
  // Space is reserved before any text is written: the default tail of 1024 asks for 128 + 1024 *
  // 220 = 225408 bytes. On failure the client gets the out-of-memory reply instead of a list.
  if (!reserve(out, 128 + size_t(tail) * 220)) return debug_reply_oom(id);
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
  bool first = true;
  for (uint64_t s = debug_ring_first(total, kRing, tail); s < total; ++s) {
    CdTimingRecord r;
    // A record has to carry the number asked for. A ring slot can be reused by a newer record, and
    // then r.sequence differs from s and the slot is passed over.
    if (!cdrom_timing_record(s, &r) || r.sequence != s || !in_range(r.lba, lo, hi)) continue;
    // The flags are unpacked from bit 0 upward. Flags 0x05 has bits 0 and 2 set, so data and
    // pended print 1 and the other four fields print 0.
    appendf(out,
            "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
            "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
            first ? "" : ",", (unsigned long long)r.sequence, r.lba, r.frame, (unsigned long long)r.due,
            (unsigned long long)r.produced, (unsigned long long)r.armed, (unsigned long long)r.exposed,
            r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u, (r.flags >> 4) & 1u,
            (r.flags >> 5) & 1u);
    first = false;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_cdrom_bursts(int id, const char* req) {
  // The upper limit equals the size of the array below; raising one means raising the other.
  const int count = std::clamp(json_get_int(req, "count", 32), 1, 128);
  CdLoadBurst bursts[128];
  const int n = cdrom_get_bursts(bursts, count);
  std::string out;
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%d,\"instant_max_per_frame\":%d,\"bursts\":[", id,
          cdrom_get_burst_total(), cdrom_get_instant_rate());
  for (int i = 0; i < n; ++i) {
    const CdLoadBurst& b = bursts[i];
    // Frames are counted inclusively: a burst from frame 100 to 129 gives 30, and one within a
    // single frame gives 1. ms is the plain difference of the two ticks, without scaling.
    appendf(out,
            "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%d,"
            "\"divisor\":%d}",
            i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
            (unsigned long long)(b.last_tick - b.first_tick), b.sectors, b.rate, b.divisor);
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_cdrom_instant_rate(int id, const char* req) {
  // There is no query form: a request without n sets the limit to 1. 0 becomes 1 and 10000 becomes
  // 4096, and the reply reads the setting back instead of echoing the request. cdrom_bursts shows
  // the limit without changing it.
  cdrom_set_instant_rate(std::clamp(json_get_int(req, "n", 1), 1, 4096));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

void cmd_cdrom_trace_dump(int id, const char* req) {
  const uint32_t count = uint32_t(std::clamp(json_get_int(req, "count", 256), 1, int(kCdTraceEntries)));
  // The frame range filters the window that count has already picked, so emitted may be smaller
  // than count.
  const int lo = json_get_int(req, "frame_lo", -1), hi = json_get_int(req, "frame_hi", -1);
  const CdTraceEntry* ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  std::string out;
  // The helper leaves the entries array open for the loop, and the closing bracket is added after
  // it. When it returns false, the command ends without sending anything itself.
  if (!debug_ring_reply_begin(out, id, total, kCdTraceEntries, 256 + size_t(count) * 560)) return;
  uint32_t emitted = 0;
  for (uint64_t s = debug_ring_first(total, kCdTraceEntries, count); s < total; ++s) {
    // A sequence number maps to its slot by the remainder of the ring size; the comparison below
    // drops a slot whose entry has another number.
    const CdTraceEntry& e = ring[s % kCdTraceEntries];
    if (e.sequence != s || !in_range(e.frame, lo, hi)) continue;
    appendf(out,
            "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
            "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
            "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,",
            emitted ? "," : "", (unsigned long long)e.sequence, trace_kind(e.kind), e.a, e.b, e.c, e.func_addr,
            e.last_store_pc, e.frame, e.i_stat, e.index_reg, e.stat_reg, e.request_reg, e.irq_enable, e.irq_flag,
            e.mode_reg, e.param_count, e.response_read, e.response_count);
    appendf(out,
            "\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,"
            "\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
            e.fifo_unread, e.fifo_pos, e.fifo_size, e.pending_cmd, e.pending_active, e.pending_due_in, e.reading,
            e.read_cmd, e.read_delay);
    // Also decides the leading comma, so it must not rise for skipped entries.
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_cdrom_trace_clear(int id, const char*) {
  cdrom_debug_clear_trace();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_cdrom_command_history(int id, const char* req) {
  const uint32_t count = uint32_t(std::clamp(json_get_int(req, "count", 128), 1, int(kCdCommandHistoryEntries)));
  const int lo = json_get_int(req, "frame_lo", -1), hi = json_get_int(req, "frame_hi", -1);
  const CdCommandHistoryEntry* ring = nullptr;
  const uint64_t total = cdrom_debug_get_command_history(&ring);
  std::string out;
  if (!debug_ring_reply_begin(out, id, total, kCdCommandHistoryEntries, 256 + size_t(count) * 900)) return;
  uint32_t emitted = 0;
  for (uint64_t s = debug_ring_first(total, kCdCommandHistoryEntries, count); s < total; ++s) {
    const CdCommandHistoryEntry& e = ring[s % kCdCommandHistoryEntries];
    if (e.sequence != s || !in_range(e.frame, lo, hi)) continue;
    appendf(out,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
            "\"params\":",
            emitted ? "," : "", (unsigned long long)e.sequence, (unsigned long long)e.cycle, e.frame,
            command_kind(e.kind), e.command, e.param_count);
    // param_count is printed as recorded, while the array stops at 16 bytes: a recorded 20 shows
    // as 20 beside 16 values. The response below is capped the same way.
    append_byte_array(out, e.params, e.param_count > 16 ? 16 : e.param_count);
    appendf(out,
            ",\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
            "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
            "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":",
            e.stat, e.request, e.irq_enable, e.irq_flag, e.mode, e.seek_min, e.seek_sec, e.seek_sect, e.read_min,
            e.read_sec, e.read_sect, e.read_cmd, e.reading, e.pending_cmd, e.pending_active, e.queued_cmd,
            e.queued_valid, e.func_addr, e.last_store_pc, e.i_stat);
    append_byte_array(out, e.response, e.response_count > 16 ? 16 : e.response_count);
    out += '}';
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_cdrom_command_history_clear(int id, const char*) {
  cdrom_debug_clear_command_history();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// The lba key: a number, or text read as hexadecimal (with or without 0x).
bool lba_field(const char* req, int64_t* out) {
  // False means that no LBA was given or its text could not be read. out is then left untouched,
  // and cdrom_sector_history runs without an LBA filter.
  if (!debug_has_field(req, "lba")) return false;
  const char* p = req;
  const char* key = std::strstr(p, "\"lba\"");
  if (key) {
    const char* v = key + 5;
    while (*v == ' ' || *v == ':') ++v;
    // An unquoted value is taken as a number and a quoted one falls through to the address reader:
    // 1000 means LBA 1000, but "1000" means 0x1000, which is 4096.
    if (*v != '"') {
      *out = json_get_int(req, "lba", -1);
      return true;
    }
  }
  uint32_t v = 0;
  if (!debug_read_addr(req, "lba", &v)) return false;
  *out = v;
  return true;
}

// Unlike the ring dumps above, this one goes from the newest entry back, and count limits the
// matches, not the entries looked at. A search by LBA can therefore reach back through the whole
// kept ring, and its first result is the latest entry for that sector.
void cmd_cdrom_sector_history(int id, const char* req) {
  const uint32_t count = uint32_t(std::clamp(json_get_int(req, "count", 64), 1, int(kCdSectorHistoryEntries)));
  int64_t want = -1;
  const bool by_lba = lba_field(req, &want);
  const CdSectorHistoryEntry* ring = nullptr;
  const uint64_t total = cdrom_debug_get_sector_history(&ring);
  const uint64_t oldest = debug_ring_oldest(total, kCdSectorHistoryEntries);
  std::string out;
  if (!debug_ring_reply_begin(out, id, total, kCdSectorHistoryEntries, 256 + size_t(count) * 620)) return;
  uint32_t emitted = 0;
  // s stands one above the entry it visits because it is unsigned: with total 10 and oldest 0,
  // entries 9 down to 0 are visited and the loop ends at s equal to 0. Counting on the entry
  // number itself would wrap below 0.
  for (uint64_t s = total; s > oldest && emitted < count; --s) {
    const CdSectorHistoryEntry& e = ring[(s - 1) % kCdSectorHistoryEntries];
    if (e.sequence != s - 1 || (by_lba && e.lba != want)) continue;
    appendf(out,
            "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
            "\"raw_mode\":%u,\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
            "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
            emitted ? "," : "", (unsigned long long)e.sequence, e.lba, e.size, e.frame, e.mode, e.raw_ok,
            e.info.header_mode, e.info.file, e.info.channel, e.info.submode, e.info.coding, e.info.delivered,
            e.info.xa_result, e.info.not_data, e.stored);
    // Prints at most 128 bytes, or 256 digits, while bytes_len gives the stored length uncut.
    append_hex_bytes(out, e.bytes, e.stored > 128 ? 128 : e.stored);
    out += "\"}";
    ++emitted;
  }
  appendf(out, "],\"emitted\":%u}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_cdrom_sector_history_clear(int id, const char*) {
  cdrom_debug_clear_sector_history();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_cdrom_sector_dump(int id, const char* req) {
  const int offset = std::clamp(json_get_int(req, "offset", 0), 0, 2340);
  // Holds len to the size of the buffer below. The len in the reply is the count that the copy
  // returned, not the one requested.
  const uint32_t len = uint32_t(std::clamp(json_get_int(req, "len", 128), 1, 2340));
  uint8_t bytes[2340];
  // Value-initialised, so the reply has defined fields even if the copy fills in nothing.
  CdLastSectorInfo info{};
  const uint32_t got = cdrom_debug_copy_last_sector(uint32_t(offset), len, bytes, &info);
  std::string out;
  appendf(out,
          "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
          "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,"
          "\"len\":%u,\"hex\":\"",
          id, info.fifo_unread, info.fifo_pos, info.fifo_size, info.lba, info.size, info.frame, info.mode,
          info.have_raw, offset, got);
  append_hex_bytes(out, bytes, got > len ? len : got);
  out += "\"}";
  debug_server_send_line(out.c_str());
}

// Walks the tail window forward, with the LBA range applied inside it. When max_entries is smaller
// than tail, the output stops at the older matches of that window, not the newest.
void cmd_cd_read_log(int id, const char* req) {
  const uint32_t tail = uint32_t(std::clamp(json_get_int(req, "tail", 256), 1, int(kCdDmaLogRecords)));
  const uint32_t max_entries = uint32_t(std::clamp(json_get_int(req, "max_entries", 65536), 1, int(kCdDmaLogRecords)));
  const int lo = json_get_int(req, "lba_lo", -1), hi = json_get_int(req, "lba_hi", -1);
  const uint32_t total = cd_dma_log_get_total();
  const uint32_t kept = total < kCdDmaLogRecords ? total : kCdDmaLogRecords;
  // Taking the smaller of tail and kept stops the unsigned subtraction from going below zero. In a
  // log of at least 1000 records and with tail 256, a total of 100 gives start 0 and a total of
  // 1000 gives 744.
  const uint32_t start = total - (tail < kept ? tail : kept);
  const uint32_t cap = tail < max_entries ? tail : max_entries;
  std::string out;
  if (!reserve(out, 128 + size_t(cap) * 64)) return debug_reply_oom(id);
  std::string entries;
  uint32_t n = 0;
  for (uint32_t i = start; i < total && n < cap; ++i) {
    int32_t lba = 0;
    uint32_t addr = 0, size = 0;
    cd_dma_log_get_entry(i, &lba, &addr, &size);
    if (!in_range(lba, lo, hi)) continue;
    appendf(out, "%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", n ? "," : "", lba, addr, size);
    ++n;
  }
  // The header carries the number of matches, known only after the loop, so the entries are built
  // first and moved aside without a copy.
  entries.swap(out);
  out.clear();
  appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
  out += entries;
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_cd_overwrite(int id, const char*) {
  CdIrqOverwrite first, last;
  const uint64_t n = cdrom_get_irq_overwrites(&first, &last);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"overwrites\":%llu,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
      "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}",
      id, (unsigned long long)n, first.prev_int, first.new_int, first.frame, last.prev_int, last.new_int, last.frame);
}

}  // namespace

// The null pair is the end mark, as the table carries no length; new commands go above it.
const DebugCommand g_debug_cdrom_commands[] = {
    {"cdrom_state", cmd_cdrom_state},
    {"cd_overwrite", cmd_cd_overwrite},
    {"cdrom_timing", cmd_cdrom_timing},
    {"cdrom_timing_dump", cmd_cdrom_timing_dump},
    {"cdrom_bursts", cmd_cdrom_bursts},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear},
    {"cdrom_command_history", cmd_cdrom_command_history},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear},
    {"cdrom_sector_history", cmd_cdrom_sector_history},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump},
    {"cd_read_log", cmd_cd_read_log},
    {nullptr, nullptr},
};
