// Control and frame recorder commands: ping, quit, the frame counter, the
// frame ring, the RAM snapshot slots and the per-frame access recorder.
#include "runtime/debug/debug_host_hooks.h"
#include "runtime/debug/crash_trace.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/overlay/overlay_stubs.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Adds the totals of dispatch and segment misses to the frame number, so a client that polls with
// ping can also see these counters rise.
void cmd_ping(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d,"
      "\"segment_miss_total\":%llu}",
      id, (unsigned long long)s_frame_count, (unsigned long long)s_unknown_seq, s_unknown_unique_count,
      (unsigned long long)psx_segment_miss_total());
}

// The order matters: the reply is flushed while the server is still up, the exit origin is
// recorded before the shutdown work begins, and the host hook runs before the process exits. The
// function does not return.
void cmd_quit(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
  debug_server_flush_reply();
  psx_crash_trace_set_exit_origin("tcp_quit");
  debug_server_shutdown();
  // The runtime's orderly shutdown writes the memory cards out.
  if (g_debug_host_hooks.shutdown) g_debug_host_hooks.shutdown();
  // Puts the buffered output out before std::exit starts running exit handlers and static
  // destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  // A halted run ends non-zero however it is ended.
  std::exit(psx_fatal_halted() ? 1 : 0);
}

void cmd_frame(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

void cmd_synth_recurse(int, const char*) {}

// This command and the ones after it down to snapshot_status change nothing. They stay in the
// table so that a client which still sends them gets an error that explains why, in most cases
// with what to use instead.
void cmd_pause(int id, const char*) {
  debug_reply_error(id,
                    "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                    "instead of synthesizing a snapshot");
}
void cmd_step(int id, const char*) {
  debug_reply_error(
      id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously");
}
void cmd_continue(int id, const char*) {
  debug_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}
void cmd_run_to_frame(int id, const char*) {
  debug_reply_error(id,
                    "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer "
                    "instead");
}
void cmd_snapshot_status(int id, const char*) {
  debug_reply_error(id, "snapshot_status is not available in this build (no interrupt-resume context is kept)");
}

// With no frames recorded, newest is 0, the same as when frame 0 is the only one held; count tells
// the two cases apart.
void cmd_history(int id, const char*) {
  unsigned long long count = s_history_count;
  unsigned long long oldest = debug_ring_oldest(count, kFrameRingSize);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, count, oldest,
                        count ? count - 1 : 0);
}

void cmd_get_frame(int id, const char* req) {
  int f = json_get_int(req, "frame", -1);
  if (f < 0) return debug_reply_error(id, "missing frame");
  // Refuses frames not yet recorded and frames already overwritten. When the ring has taken 10
  // frames more than it holds, frames 0 to 9 are gone and 10 is the first served. Testing the
  // count against the ring size first keeps the unsigned subtraction from wrapping.
  if (!s_frame_history || uint64_t(f) >= s_history_count ||
      (s_history_count > kFrameRingSize && uint64_t(f) < s_history_count - kFrameRingSize))
    return debug_reply_error(id, "frame not in buffer");
  const FrameRecord* r = debug_frame_get(uint64_t(f));
  // A second check after the range test: the lookup can still return null for a frame whose number
  // is in range.
  if (!r) return debug_reply_error(id, "frame record mismatch");
  char buf[8192];
  // pos carries the write position from one step to the next: this call sets it, the register
  // array is appended there and moves it on, and the last call adds the closing brace.
  size_t pos = size_t(std::snprintf(
      buf, sizeof buf,
      "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
      "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
      "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
      "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
      "\"last_func\":\"%s\",\"gpr\":",
      id, r->frame, r->verify, r->diff_count, r->cop0_sr, r->cop0_cause, r->cop0_epc, r->i_stat, r->i_mask,
      r->disp_x, r->disp_y, r->disp_w, r->disp_h, r->disp_disabled, r->pad_buttons, r->sio_stat, r->sio_ctrl,
      r->dispatch_count, (unsigned long long)r->total_dispatches, r->last_func));
  append_word_array(buf, sizeof buf, &pos, r->gpr, 32);
  std::snprintf(buf + pos, sizeof buf - pos, "}");
  debug_server_send_line(buf);
}

// frame_range and frame_timeseries share their checks.
bool frame_window(int id, const char* req, int* start, int* end) {
  *start = json_get_int(req, "start", -1);
  *end = json_get_int(req, "end", -1);
  // The error is sent from here, so a caller that gets false just returns. A start above end is
  // let through: 20 to 10 gives a length of -9, the caller's loop does not run, and the reply
  // holds an empty list.
  if (*start < 0 || *end < 0) {
    debug_reply_error(id, "missing start/end");
    return false;
  }
  // 10..209 is refused and 10..208 served: at most 199 frames in practice.
  if (int64_t(*end) - *start + 1 >= 200) {
    debug_reply_error(id, "max 200 frames per request");
    return false;
  }
  return true;
}

// Frames that cannot be looked up keep their place as available false instead of being dropped, so
// item i of the list is frame start + i.
void cmd_frame_range(int id, const char* req) {
  int start, end;
  if (!frame_window(id, req, &start, &end)) return;
  std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"frames\":[";
  char item[160];
  for (int64_t f = start; f <= end; ++f) {  // 64-bit: end may be INT_MAX
    const FrameRecord* r = debug_frame_get(uint64_t(f));
    if (r)
      std::snprintf(item, sizeof item,
                    "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                    f > start ? "," : "", r->frame, r->verify, r->cop0_sr, r->i_stat, r->pad_buttons);
    else
      std::snprintf(item, sizeof item, "%s{\"frame\":%lld,\"available\":false}", f > start ? "," : "", (long long)f);
    out += item;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// A more compact form of frame_range with i_mask and the dispatch count added. A frame that is not
// available becomes a bare null, which keeps positions fixed: with start 100, ts[5] is frame 105.
void cmd_frame_timeseries(int id, const char* req) {
  int start, end;
  if (!frame_window(id, req, &start, &end)) return;
  std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"ts\":[";
  char item[200];
  for (int64_t f = start; f <= end; ++f) {  // 64-bit: end may be INT_MAX
    const FrameRecord* r = debug_frame_get(uint64_t(f));
    if (r)
      std::snprintf(item, sizeof item,
                    "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                    "\"dc\":%u}",
                    f > start ? "," : "", r->frame, r->verify, r->cop0_sr, r->i_stat, r->i_mask, r->pad_buttons,
                    r->dispatch_count);
    else
      std::snprintf(item, sizeof item, "%snull", f > start ? "," : "");
    out += item;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// Searches from the oldest frame still held, so the answer is the first failure in the ring, not
// necessarily of the run. Only verify equal to 0 counts as a failure; other values are passed
// over.
void cmd_first_failure(int id, const char*) {
  uint64_t count = s_history_count;
  for (uint64_t f = debug_ring_oldest(count, kFrameRingSize); f < count; ++f) {
    const FrameRecord* r = debug_frame_get(f);
    if (r && r->verify == 0)
      return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                   r->diff_count);
  }
  // Finding nothing is a successful reply with frame -1, so a client has to test frame and not ok.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void cmd_set_snapshot(int id, const char* req) {
  int slot = json_get_int(req, "slot", -1);
  if (slot < 0 || slot > 3) return debug_reply_error(id, "invalid slot (0-3)");
  uint32_t addr;
  // A request without addr is an error. Clearing a slot takes an explicit address of 0.
  if (!debug_read_addr(req, "addr", &addr)) return debug_reply_error(id, "missing addr");
  s_snapshot_addrs[slot] = addr;
  // Address 0 doubles as the off value, so a snapshot cannot be set at guest address 0.
  s_snapshot_active[slot] = addr != 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

// Shows the current slot settings. Frames already recorded keep the addresses stored in their own
// records, which read_frame_ram uses.
void cmd_get_snapshots(int id, const char*) {
  std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"snapshots\":[";
  char item[96];
  for (int s = 0; s < 4; ++s) {
    std::snprintf(item, sizeof item, "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", s ? "," : "", s,
                  s_snapshot_addrs[s], int(s_snapshot_active[s]));
    out += item;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void cmd_read_frame_ram(int id, const char* req) {
  int f = json_get_int(req, "frame", -1);
  if (f < 0) return debug_reply_error(id, "missing frame");
  if (!s_frame_history) return debug_reply_error(id, "ring buffer not allocated");
  uint32_t addr;
  if (!debug_read_addr(req, "addr", &addr)) return debug_reply_error(id, "missing addr");
  int len = json_get_int(req, "len", 1);
  // An unsuitable length is adjusted without an error: 0 becomes 1 and 500 becomes 128, and the
  // reply states the length used.
  len = len < 1 ? 1 : len > 128 ? 128 : len;
  const FrameRecord* r = debug_frame_get(uint64_t(f));
  if (!r) return debug_reply_error(id, "frame not in buffer");
  for (int s = 0; s < 4; ++s) {
    // The base comes from the frame's record, not from the current slots, so a later set_snapshot
    // does not affect what can be read from older frames.
    uint32_t base = r->snapshot_addr[s];
    // The whole request has to lie within one slot's 128 bytes. With base 0x80010000 and address
    // 0x80010070, a length of 16 ends exactly at the limit and passes, while 17 is refused. The
    // sums are 64-bit so that addresses near the top of the range do not wrap. If slots overlap,
    // the lowest one answers.
    if (!base || addr < base || uint64_t(addr) + uint64_t(len) > uint64_t(base) + 128) continue;
    // Room for 128 bytes at two digits each plus the terminating NUL.
    char hex[257];
    // The size of 3 covers two digits and a NUL, and the next pass overwrites that NUL.
    for (int i = 0; i < len; ++i) std::snprintf(hex + i * 2, 3, "%02x", r->snapshot_bytes[s][addr - base + uint32_t(i)]);
    hex[len * 2] = 0;
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}",
                                 id, f, addr, len, hex);
  }
  debug_reply_error(id, "address not in any snapshot region for this frame");
}

// Arms the recorder for one frame, or disarms it when frame is absent or negative. Either way the
// entries recorded so far are given up, so they have to be dumped before this is sent again.
void cmd_record_frame(int id, const char* req) {
  int f = json_get_int(req, "frame", -1);
  // Only RAM reads inside the read window are recorded in this build.
  if (f >= 0 && !g_ram_read_watch_active)
    return debug_reply_error(id,
                             "the access recorder has no read window in this run (PSX_READ_WATCH=lo,hi at start "
                             "sets one), so nothing would be recorded");
  s_rec_frame = f < 0 ? -1 : f;
  // Resetting the count is enough to empty the buffer, because the dumps read no further than
  // s_rec_count.
  s_rec_count = 0;
  s_rec_overflow = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                        (long long)s_rec_frame, (unsigned long long)s_frame_count);
}

// The kind number is the index into this table, so the order of the names is fixed by the recorded
// values. Numbers from 5 up print as a question mark.
const char* rec_kind_name(uint32_t k) {
  static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
  return k < 5 ? kNames[k] : "?";
}

// Brings the paging values into range for both dumps: a negative offset becomes 0, a count of 0
// becomes 1, and 9000 becomes 4000. Without a count, 1500 entries are allowed.
void dump_window(const char* req, int* offset, int* count) {
  *offset = json_get_int(req, "offset", 0);
  if (*offset < 0) *offset = 0;
  *count = json_get_int(req, "count", 1500);
  *count = *count < 1 ? 1 : *count > 4000 ? 4000 : *count;
}

// offset is a position in the buffer, counted before the kind filter. To fetch the next page, send
// the last i received plus 1.
void cmd_record_frame_dump(int id, const char* req) {
  int offset, count;
  dump_window(req, &offset, &count);
  int kind = json_get_int(req, "kind", -1);
  std::string out;
  char item[256];
  std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                id, (long long)s_rec_frame, s_rec_count, s_rec_overflow, offset);
  out = item;
  int emitted = 0;
  // A buffer that was not allocated gives an empty list, not an error. The cast is harmless
  // because dump_window has made offset non-negative.
  for (uint32_t i = uint32_t(offset); s_rec_buf && i < s_rec_count && emitted < count; ++i) {
    const RecEntry& e = s_rec_buf[i];
    if (kind >= 0 && e.kind != uint32_t(kind)) continue;
    std::snprintf(item, sizeof item,
                  "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                  "\"cyc\":%llu}",
                  emitted ? "," : "", i, rec_kind_name(e.kind), e.addr, e.val, e.pc, e.ra, (unsigned long long)e.cycle);
    out += item;
    ++emitted;
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

// offset works differently here from record_frame_dump: it counts entries that pass the kind test,
// so the next page starts at offset plus the number received, not at the last i plus 1.
void cmd_record_reads_dump(int id, const char* req) {
  int offset, count;
  dump_window(req, &offset, &count);
  std::string out;
  char item[160];
  std::snprintf(item, sizeof item, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                (long long)s_rec_frame, s_rec_count, offset);
  out = item;
  int skipped = 0, emitted = 0;
  for (uint32_t i = 0; s_rec_buf && i < s_rec_count && emitted < count; ++i) {
    const RecEntry& e = s_rec_buf[i];
    if (e.kind != 3) continue;
    // Walks past the first offset matches. With offset 2, the third matching entry is the first
    // one printed, and its i still gives its place in the whole buffer.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    std::snprintf(item, sizeof item, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                  emitted ? "," : "", i, e.addr, e.val, e.pc);
    out += item;
    ++emitted;
  }
  out += "]}\n";
  debug_server_send_line(out.c_str());
}

}  // namespace

// The names are what a client sends. The null pair at the end stops a walk over the table, so it
// has to stay last.
const DebugCommand g_debug_control_commands[] = {
    {"ping", cmd_ping},
    {"quit", cmd_quit},
    {"frame", cmd_frame},
    {"synth_recurse", cmd_synth_recurse},
    {"pause", cmd_pause},
    {"step", cmd_step},
    {"continue", cmd_continue},
    {"run_to_frame", cmd_run_to_frame},
    {"snapshot_status", cmd_snapshot_status},
    {"history", cmd_history},
    {"get_frame", cmd_get_frame},
    {"frame_range", cmd_frame_range},
    {"frame_timeseries", cmd_frame_timeseries},
    {"first_failure", cmd_first_failure},
    {"set_snapshot", cmd_set_snapshot},
    {"get_snapshots", cmd_get_snapshots},
    {"read_frame_ram", cmd_read_frame_ram},
    {"record_frame", cmd_record_frame},
    {"record_frame_dump", cmd_record_frame_dump},
    {"record_reads_dump", cmd_record_reads_dump},
    {nullptr, nullptr},
};
