// Run-time status and control commands: save-state requests and status,
// idle-loop skipping, game options, launch timings, the per-frame
// fingerprint ring, the text translation's status and the netplay match's
// status. The video cadence, window size and display aspect answer from
// runtime/host (host_debug_commands.cpp).
#include "runtime/config/game_options.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/idle_skip.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/platform/launch_timing.h"
#include "runtime/mods/mod_interface.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/mods/mod_services.h"
#include "runtime/platform/json_out.h"
#include "runtime/state/savestate.h"
#include "runtime/text/text_xlate.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The rewind history: on, browser open, blocked for the title, entries held.
void cmd_rewind_status(int id, const char*) {
  const auto flag = [](int v) { return v ? "true" : "false"; };
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%d}", id,
                        flag(psx_rewind_enabled()), flag(psx_rewind_is_open()), flag(psx_rewind_title_blocked()),
                        psx_rewind_snap_count());
}

// The match's status, as netplay writes it. A program without netplay
// answers as netplay does outside a match, with every field present.
void cmd_netplay_status(int id, const char*) {
  // The hook writes JSON members without outer braces, and the format at the end of this command
  // wraps them. A missing hook and a result of zero or less both lead to the fixed text, which
  // rewrites the fragment from its first byte, so nothing the hook left half written is sent.
  char fragment[1024];
  if (!g_psx_netplay_hooks.status_json || g_psx_netplay_hooks.status_json(fragment, sizeof fragment) <= 0)
    std::snprintf(fragment, sizeof fragment,
                  "\"active\":false,\"host\":false,\"rollback\":false,\"architecture\":\"\",\"max_players\":0,"
                  "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"inactive\",\"remote_lead\":0,"
                  "\"desync\":false,\"desync_tick\":0,\"local_hash\":\"0x00000000\",\"remote_hash\":\"0x00000000\","
                  "\"keyed\":false,\"dropped\":{\"unauthenticated\":0,\"replayed\":0,\"stranger\":0,\"unasked_state\":0}");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

// Asks for a save or a load of one slot. Slot and op are checked before the match is looked at, so
// a malformed request gets the same error inside and outside a match. The reply says that the
// request was accepted, not that the state has been written or loaded.
void cmd_savestate(int id, const char* req) {
  if (!debug_has_field(req, "slot")) return debug_reply_error(id, "missing slot");
  const int slot = json_get_int(req, "slot", -1);
  // Slots count from 0, so kSavestateSlots itself is the first number refused.
  if (slot < 0 || slot >= kSavestateSlots) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "slot %d out of range (0..%d)", slot, kSavestateSlots - 1);
    return debug_reply_error(id, msg);
  }
  char op[16];
  if (!json_get_str(req, "op", op, sizeof op)) return debug_reply_error(id, "missing op");
  const bool save = !std::strcmp(op, "save");
  // Past this check a false save can only mean load, which the choices below rely on.
  if (!save && std::strcmp(op, "load") != 0) return debug_reply_error(id, "op must be save|load");
  // A guest is turned away before any request is made: loading or saving on one seat alone would
  // break the rule that the seats act on a state at the same tick.
  if (psx_sim_locked() && !psx_core_netplay_is_host())
    return debug_reply_error(id, "savestate refused (netplay guest; host-only)");
  // During a match the host's request goes to every seat at one tick.
  int ok = 0;
  // Outside a match ok stays 0. Inside one the netplay layer is asked first, and a result other
  // than zero, busy or refused counts as accepted, which skips the local request below.
  if (psx_sim_locked()) {
    ok = save ? psx_core_netplay_request_save(slot) : psx_core_netplay_request_load(slot);
    // Nothing was started: another save or load of the match still settles.
    if (ok == kNetplayRequestBusy) return debug_reply_error(id, "busy");
    if (ok == kNetplayRequestRefused)
      return debug_reply_error(id, "savestate request refused (this match cannot use the slot)");
  }
  // Reached with 0 outside a match, or when the netplay call returned 0 without naming busy or
  // refused. After an accepted netplay request this must not run, or the same slot would be
  // requested a second time by this seat alone.
  if (!ok) ok = save ? savestate_request_save(slot) : savestate_request_load(slot);
  if (!ok)
    return debug_reply_error(
        id, "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void cmd_savestate_status(int id, const char*) {
  char fragment[256];
  savestate_status_json(fragment, sizeof fragment);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fragment);
}

void cmd_idle_skip(int id, const char* req) {
  const int enable = json_get_int(req, "enable", -1);
  // An absent field reads as -1, and that or another value besides 0 and 1 leaves the switch
  // alone, so a request without "enable" is a plain query.
  if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
  // The enabled state is asked from psx_idle_skip_is_enabled after the change instead of echoing
  // the request, so the reply gives the state in effect.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
      "\"last_quantum\":%u}",
      id, psx_idle_skip_is_enabled(), (unsigned long long)g_idle_skip_count, (unsigned long long)g_idle_skip_cycles,
      g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

void cmd_game_options(int id, const char*) {
  char go[3072];
  const int n = game_options_debug_json(go, sizeof go);
  // A length equal to or above the buffer size means the text was cut, by the snprintf convention.
  // Cut JSON would spoil the whole reply, so it is replaced by an empty object, as is a failed or
  // empty result.
  if (n <= 0 || size_t(n) >= sizeof go) std::snprintf(go, sizeof go, "{}");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, go);
}

// The newest `count` records of the launch timing ring, oldest first.
void cmd_host_launch_timings(int id, const char* req) {
  using TolvaneV4::HostLaunchTimingRecord;
  int count = json_get_int(req, "count", int(TolvaneV4::kHostLaunchTimingCapacity));
  // A count of 0 or less becomes 1 and a count above the ring's capacity becomes the capacity, so
  // the vector below has at least one element and a bounded size.
  count = count < 1 ? 1 : count > int(TolvaneV4::kHostLaunchTimingCapacity) ? int(TolvaneV4::kHostLaunchTimingCapacity)
                                                                             : count;
  std::string out;
  try {
    // The vector starts with room for the wanted records and is then shrunk to the number the
    // snapshot returned, so the loop below sees filled records only.
    std::vector<HostLaunchTimingRecord> records(static_cast<size_t>(count));
    size_t capacity = 0;
    uint64_t total = 0;
    records.resize(host_launch_timing_snapshot(records.data(), records.size(), &capacity, &total));
    out.reserve(192 + records.size() * 400);
    // total counts records since the ring began, so what no longer fits is total minus capacity: a
    // capacity of 64 and a total of 100 give 36 overwritten. The comparison comes first because
    // the numbers are unsigned and 10 - 64 would wrap.
    debug_appendf(out,
                  "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
                  "\"capacity\":%zu,\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                  id, capacity, (unsigned long long)total,
                  (unsigned long long)(total > capacity ? total - capacity : 0));
    for (size_t i = 0; i < records.size(); i++) {
      const HostLaunchTimingRecord& r = records[i];
      // Six characters at most per byte (\u00XX): the escape is never cut.
      char label[6 * TolvaneV4::kHostLaunchTimingLabelBytes];
      // This opens the record's object, and the append with the feature closes it. The two labels
      // go in separately because they share one escape buffer: the package has to be appended
      // before the feature overwrites it.
      debug_appendf(out,
                    "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":%d,\"start_us\":%llu,"
                    "\"duration_us\":%llu,\"ok\":%s,",
                    i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.scope_id,
                    (unsigned long long)r.parent_id, r.stage, (unsigned long long)r.start_us,
                    (unsigned long long)r.duration_us, r.ok ? "true" : "false");
      json_escape_string(label, sizeof label, r.package);
      debug_appendf(out, "\"package\":\"%s\",", label);
      json_escape_string(label, sizeof label, r.feature);
      debug_appendf(out, "\"feature\":\"%s\",\"labels_truncated\":%s}", label,
                    r.labels_truncated ? "true" : "false");
    }
    out += "]}";
  } catch (const std::bad_alloc&) {
    // The text is built in full before anything is sent, so an allocation failure gives one error
    // reply and not a broken one followed by an error.
    return debug_reply_error(id, "alloc failed");
  }
  debug_server_send_line(out.c_str());
}

// The mods' named counters: the current frame, each counter with its count
// and the frame of its last addition, and the additions that found no slot.
void cmd_mod_counters(int id, const char*) {
  // Static storage keeps the array off the stack. It is shared by the calls of this command, so
  // two of them must not run at the same time.
  static PsxModCounter counters[kPsxModCounterCap];
  uint64_t frame = 0, overflow = 0;
  const int n = psx_mod_counters_snapshot(counters, kPsxModCounterCap, &frame, &overflow);
  std::string out;
  // The size is worked out from the counters found: twice the name length for escapes plus 96
  // bytes for the keys and numbers of an entry, and 256 for the head and tail.
  if (!debug_reserve(out, 256 + size_t(n) * (2 * kPsxModCounterNameBytes + 96))) return debug_reply_error(id, "alloc failed");
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, (unsigned long long)frame);
  for (int i = 0; i < n; i++) {
    char name[2 * kPsxModCounterNameBytes + 8];
    json_escape_string(name, sizeof name, counters[i].name);
    debug_appendf(out, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name,
                  (unsigned long long)counters[i].count, (unsigned long long)counters[i].last_frame);
  }
  debug_appendf(out, "],\"overflow\":%llu}", (unsigned long long)overflow);
  debug_server_send_line(out.c_str());
}

// Runs a command an active mod plugin registered: its result and its reply,
// escaped (quote and backslash with a backslash, line feed as \n, other
// control characters dropped) into a bounded buffer.
void cmd_mod_cmd(int id, const char* req) {
  // These buffers are static for their size and are reused by the next call, so the command is not
  // reentrant: a mod command that led back here would overwrite its own name and arguments.
  static char name[256], args[4096], reply[2048], escaped[2048];
  if (!json_get_str(req, "name", name, sizeof name) || !name[0]) return debug_reply_error(id, "name required");
  // The request must carry args too, but unlike name it is not tested for being empty.
  if (!json_get_str(req, "args", args, sizeof args)) return debug_reply_error(id, "unknown mod command");
  // The mod's own outcome travels in "result". The "ok":true of the reply says only that the
  // command was handed over.
  const int result = psx_mod_run_command(name, args, reply, sizeof reply);
  size_t n = 0;
  // One step writes at most two characters and the terminator needs one more. The last step may
  // start at n = 2044, since 2044 + 3 is below 2048; it ends at 2046, where the terminator still
  // fits. A longer reply is cut there, but never between a backslash and the character it escapes.
  for (const char* p = reply; *p && n + 3 < sizeof escaped; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      escaped[n++] = '\\';
      escaped[n++] = char(c);
    } else if (c == '\n') {
      escaped[n++] = '\\';
      // Written as the letter n after the backslash, because a raw line feed is not allowed inside
      // a JSON string.
      escaped[n++] = 'n';
    } else if (c >= 0x20) {
      escaped[n++] = char(c);
    }
  }
  escaped[n] = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}", id, result, escaped);
}

// A fragment of the mod runtime spliced into the reply: the buffer grows
// fourfold while the fragment does not fit, up to a bound.
template <typename Fill>
void send_fragment(int id, const char* too_large, Fill fill) {
  // The sizes tried are 64 KiB, 256 KiB, 1 MiB, 4 MiB, 16 MiB and 64 MiB. The next step, 256 MiB,
  // exceeds the bound and ends in the too_large error.
  constexpr size_t kFirst = 64 * 1024, kMost = 64u * 1024 * 1024;
  std::vector<char> buf;
  for (size_t size = kFirst;; size *= 4) {
    if (size > kMost) return debug_reply_error(id, too_large);
    try {
      buf.resize(size);
    } catch (const std::bad_alloc&) {
      return debug_reply_error(id, "alloc failed");
    }
    // A nonzero result means the fragment fitted. Otherwise fill is called again with a larger
    // buffer and has to write its text from the start, so it must be repeatable and must not use
    // up what it reports.
    if (fill(buf.data(), buf.size())) break;
  }
  std::string out;
  // fill has to leave a terminated string, since its length is measured here. The 64 extra bytes
  // cover the head with the widest id and the closing brace, so the appends below need no further
  // allocation.
  if (!debug_reserve(out, std::strlen(buf.data()) + 64)) return debug_reply_error(id, "alloc failed");
  debug_appendf(out, "{\"id\":%d,\"ok\":true,", id);
  out += buf.data();
  out += '}';
  debug_server_send_line(out.c_str());
}

// The mods' resident calls in a frame range (the newest count of them).
void cmd_resident_events(int id, const char* req) {
  // A negative lower bound is raised to 0, while hi keeps its default of -1 when absent and is
  // passed on as it is.
  int64_t lo = json_get_int(req, "frame_lo", 0), hi = json_get_int(req, "frame_hi", -1);
  const int count = json_get_int(req, "count", 4096);
  if (count <= 0) return debug_reply_error(id, "count must be positive");
  if (lo < 0) lo = 0;
  // The lambda captures the locals by reference, which holds because send_fragment calls it before
  // returning and does not keep it.
  send_fragment(id, "resident events too large",
                [&](char* buf, size_t size) { return psx_resident_events_json(buf, size, lo, hi, count); });
}

void cmd_resident_status(int id, const char*) {
  send_fragment(id, "resident status too large",
                [&](char* buf, size_t size) { return psx_resident_status_json(buf, size); });
}

void cmd_frame_fingerprint(int id, const char* req) {
  // Arming is a request of its own: the flag is set and the reply carries no records, whatever the
  // other fields say.
  if (json_get_int(req, "reset_on_load", 0)) {
    s_fp_reset_on_load = 1;
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
  }
  int count = json_get_int(req, "count", 1024);
  count = count < 1 ? 1 : count > int(kFpRingSlots) ? int(kFpRingSlots) : count;
  const int lo = json_get_int(req, "frame_lo", -1), hi = json_get_int(req, "frame_hi", -1);
  // The number of records the ring holds, 0 while it has not been allocated. With 0 neither loop
  // below runs, so the null ring is not read.
  const uint64_t available = s_fp_ring ? (s_fp_total < kFpRingSlots ? s_fp_total : kFpRingSlots) : 0;
  auto selected = [&](const FpRecord& r) {
    // Both bounds are inclusive, and a negative or absent bound is open. The sign is tested before
    // the cast, because -1 as an unsigned frame would be the largest one.
    return (lo < 0 || r.frame >= uint32_t(lo)) && (hi < 0 || r.frame <= uint32_t(hi));
  };
  // The newest `count` records in the frame range, oldest first.
  uint64_t first = s_fp_head, taken = 0;
  // Walks back from the newest record until enough matches are found or the held records end. Say
  // positions 90 to 99 hold frames 5 to 14, the head is 100, and frames 10 to 12 are wanted with
  // count 2. Positions 99 and 98 do not match, 97 and 96 do, and first ends at 96.
  while (first > s_fp_head - available && taken < uint64_t(count)) {
    if (selected(s_fp_ring[(first - 1) % kFpRingSlots])) ++taken;
    --first;
  }
  std::string out;
  try {
    out.reserve(64 + size_t(taken) * 280);
    char head[128];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                  (unsigned long long)s_fp_total, (unsigned long long)available);
    out = head;
    bool comma = false;
    for (uint64_t s = first; s < s_fp_head; ++s) {
      const FpRecord& r = s_fp_ring[s % kFpRingSlots];
      // The filter is needed again because newer records outside the range may lie between first
      // and the head, such as positions 98 and 99 in the example above.
      if (!selected(r)) continue;
      char e[320];
      std::snprintf(e, sizeof e,
                    "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%u,\"ws\":\"0x%016llx\","
                    "\"mmio\":\"0x%016llx\",\"mc\":%u,\"sp\":\"0x%016llx\",\"sc\":%u,\"qc\":%u,\"cyc\":%llu}",
                    comma ? "," : "", r.frame, (unsigned long long)r.lanes[kFpRamWrites],
                    (unsigned long long)r.lanes[kFpPcs], r.counts[kFcRamWrites], (unsigned long long)r.lanes[kFpStores],
                    (unsigned long long)r.lanes[kFpMmio], r.counts[kFcMmio], (unsigned long long)r.lanes[kFpSpu],
                    r.counts[kFcSpu], r.counts[kFcPcs], (unsigned long long)r.cycle);
      out += e;
      comma = true;
    }
    out += "]}";
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "oom");
  }
  debug_server_send_line(out.c_str());
}

// The text translation's status value named by "sub" (default "stats").
// A reload may switch replacement on or off, so the function-entry hooks
// are refreshed after it.
void cmd_xlate(int id, const char* req) {
  char sub[32];
  // Without a "sub" the default is written over whatever the buffer holds.
  if (!json_get_str(req, "sub", sub, sizeof sub)) std::strcpy(sub, "stats");
  constexpr int kValueBytes = 1 << 20;
  std::string out;
  try {
    char head[48];
    const int h = std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"xlate\":", id);
    // The whole reply is allocated once, with room for a value of up to 1 MiB, and the value is
    // written straight into the string behind the head, so it is not copied again.
    out.resize(size_t(h) + kValueBytes + 2);
    std::memcpy(&out[0], head, size_t(h));
    const int n = text_xlate_debug_json(sub, &out[size_t(h)], kValueBytes);
    // The return value is taken as the length of the value, so it must lie between 0 and
    // kValueBytes. The string is cut to that length before the closing brace is added; otherwise
    // the brace would follow the unused zero bytes.
    out.resize(size_t(h) + size_t(n));
    out += '}';
  } catch (const std::bad_alloc&) {
    return debug_reply_oom(id);
  }
  // This runs for every "sub", not for a reload alone, and before the reply goes out, so a client
  // that has its answer finds the hooks already refreshed.
  fntrace_hooks_refresh();
  debug_server_send_line(out.c_str());
}

}  // namespace

// Pairs each command name with its handler. The null pair marks the end, so new commands go above
// it.
const DebugCommand g_debug_status_commands[] = {
    {"rewind_status", cmd_rewind_status},
    {"netplay_status", cmd_netplay_status},
    {"savestate", cmd_savestate},
    {"savestate_status", cmd_savestate_status},
    {"idle_skip", cmd_idle_skip},
    {"game_options", cmd_game_options},
    {"host_launch_timings", cmd_host_launch_timings},
    {"mod_counters", cmd_mod_counters},
    {"mod_cmd", cmd_mod_cmd},
    {"resident_events", cmd_resident_events},
    {"resident_status", cmd_resident_status},
    {"frame_fingerprint", cmd_frame_fingerprint},
    {"xlate", cmd_xlate},
    {nullptr, nullptr},
};
