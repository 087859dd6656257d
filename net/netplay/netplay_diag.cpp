// Opt-in netplay diagnostics (see netplay_diag.h).
#include "net/netplay/netplay_diag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_frame.h"
#include "net/netplay/netplay_internal.h"
#include "runtime/state/netplay_digest.h"
#include "net/rollback/netplay_rb.h"
#include "net/vask/vask_ice.h"
#include "net/vask/vask_session.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/platform/host_time.h"

namespace {

// Writes opt-in traces of a match: a JSON-lines file of link statistics, and stderr lines for pad
// edges, Start samples and CD state. Environment switches are cached on first use, so changing a
// variable later has no effect on one already read. psx_netplay_diag_tick drives the file and the
// per-tick CD line, while the pad and Start functions are called with samples and keep the
// previous one to find edges. np_diag_cold_reset forgets those samples and disarms the CD bisect
// but keeps the switches, and np_diag_close ends the file.
constexpr char kDiagFolder[] = "saves/netplay";
constexpr char kDiagFile[] = "saves/netplay/net_diag.jsonl";
// Pads are active low, so Start alone held down reads as 0xFFFF with bit 3 cleared, which is
// 0xFFF7.
constexpr uint16_t kStartBit = 1u << 3;
// Marks "no tick recorded" in the tick fields below; tick 0 is a real tick and could not serve.
constexpr uint32_t kNoTick = 0xFFFFFFFFu;

// Any text counts as on unless it is empty or starts with '0', so "yes" is on and "0" is off.
// Switches read with exact_one accept nothing but "1".
bool on_rule(const char* v) { return v && v[0] && v[0] != '0'; }

// A switch read once: -1 until its first use.
int cached(int* slot, const char* name, bool exact_one) {
  // The slot doubles as the has-been-read flag. Callers that announce a switch must look for a
  // negative slot before calling this, since it is 0 or 1 afterwards.
  if (*slot < 0) {
    const char* v = std::getenv(name);
    *slot = exact_one ? np_diag_exact_one(v) : on_rule(v) ? 1 : 0;
  }
  return *slot;
}

void announce(int on, const char* text) {
  if (!on) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

int s_diag = -1, s_pad_log = -1, s_pad_trace = -1, s_bisect = -1, s_consumer = -1;
int s_no_gc = -1, s_no_tiphold = -1, s_no_catchup = -1, s_no_replay = -1, s_spin = -1, s_delay_diag = -1;

// The diagnostics file.
FILE* s_file;
// The start counter of the match that s_file belongs to; a different value in g_np means a new
// match has begun.
unsigned s_file_counter;
int s_summary_written;
uint64_t s_last_line_ms;
bool s_folders_made;

// Pad diagnostics.
uint16_t s_edge_prev[3] = {0xFFFF, 0xFFFF, 0xFFFF};  // local, stage, sio
uint16_t s_dev_prev = 0xFFFF;
int s_dev_seen;
// Shared by the "dev", "local" and "stage" sources, so a release seen by one can be paired with a
// press seen by another.
uint32_t s_start_up_tick = kNoTick;  // last recorded Start release
uint32_t s_last_stage_down = kNoTick;

// Start bisect and consumer.
uint32_t s_bisect_n, s_consumer_n, s_offline_frame;
int s_consumer_start[5] = {-1, -1, -1, -1, -1};
uint64_t s_consumer_tick[5];

// CD bisect.
int s_cd_init;
int s_cd_on;
uint32_t s_cd_low = 150, s_cd_high = 250, s_cd_arm_span = 48;
uint32_t s_cd_arm_limit;
int s_cd_armed;
uint32_t s_cd_last_tick = kNoTick;

// Digest-fork recovery.
int64_t s_fork_first = -1, s_fork_last = -1, s_fork_tick = -1;

void cd_init() {
  // Entry points call this freely; the guard keeps the environment reads and the stderr banner to
  // a single time.
  if (s_cd_init) return;
  s_cd_init = 1;
  s_cd_on = np_cd_bisect_window_from(std::getenv("PSX_RB_CD_BISECT"), &s_cd_low, &s_cd_high);
  const char* arm = std::getenv("PSX_RB_CD_BISECT_ARM");
  if (arm && arm[0]) {
    char* end = nullptr;
    const long v = std::strtol(arm, &end, 10);
    // The whole text must be a number from 1 to 4095. "48x", 0 or 5000 leaves the span at 48
    // ticks.
    if (end && !*end && v >= 1 && v <= 4095) s_cd_arm_span = uint32_t(v);
  }
  if (s_cd_on) {
    std::fprintf(stderr,
                 "tolvane: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + cd-cmd "
                 "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
                 s_cd_low, s_cd_high, s_cd_arm_span);
    std::fflush(stderr);
  }
}

const char* ice_state_text(uint32_t state) {
  // Without ICE the session's state number is not looked at, and a missing name also falls back to
  // "idle".
  if (!g_np.ice && !g_np.ice_hub) return "idle";
  const char* n = vask_ice_state_name(int(state));
  return n && n[0] ? n : "idle";
}

const char* ice_path_text(const vask_session_stats& st) {
  if (!g_np.ice && !g_np.ice_hub) return "lan";
  // Failure is tested before the path name, because a path chosen earlier may still be present in
  // the statistics.
  if (st.ice_state == 5) return "failed";
  if (st.path[0] && std::strcmp(st.path, "pending") != 0 && std::strcmp(st.path, "unknown") != 0) return st.path;
  // Reached when the session names no usable path. A connected or completed agent then gives
  // "unknown", since there is nothing left to wait for, and an earlier state gives "pending".
  return st.ice_state == 3 || st.ice_state == 4 ? "unknown" : "pending";
}

void open_file() {
  if (!s_folders_made) {
    std::error_code ec;
    std::filesystem::create_directories(kDiagFolder, ec);
    s_folders_made = true;
  }
  // Opening with "w" empties the file, so it holds only the latest match. If this fails s_file
  // stays null, and the next psx_netplay_diag_tick tries again.
  s_file = std::fopen(kDiagFile, "w");
  if (!s_file) return;
  // Line buffering lets a finished JSON line leave the buffer at its newline, so a crash should
  // cost little of the log.
  std::setvbuf(s_file, nullptr, _IOLBF, 4096);
  s_file_counter = g_np.start_counter;
  s_summary_written = 0;
  s_last_line_ms = 0;
  std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", kDiagFile,
               np_diag_interval_from(std::getenv("PSX_NET_DIAG_HZ")));
  std::fflush(stderr);
}

void write_summary(const vask_session_stats& st) {
  // np_diag_escape cuts text that does not fit, so a long or heavily escaped name is shortened and
  // the JSON stays well formed. The TURN user and password are left out on purpose: only
  // turn_configured, the host and the port are written.
  char match[80], server[280], lobby[80], bind[80], peer[80], stun[120], turn[120], path[80], local[120], remote[120];
  np_diag_escape(g_np.match, match, sizeof match);
  np_diag_escape(g_np.lobby_server, server, sizeof server);
  np_diag_escape(g_np.lobby_id, lobby, sizeof lobby);
  np_diag_escape(g_np.bind, bind, sizeof bind);
  np_diag_escape(g_np.peer, peer, sizeof peer);
  np_diag_escape(g_np.stun_host, stun, sizeof stun);
  np_diag_escape(g_np.turn_host, turn, sizeof turn);
  np_diag_escape(ice_path_text(st), path, sizeof path);
  np_diag_escape(st.path_local, local, sizeof local);
  np_diag_escape(st.path_remote, remote, sizeof remote);
  std::fprintf(s_file,
               "{\"type\":\"summary\",\"t_ms\":%u,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
               "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
               "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
               "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
               "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
               unsigned(psx_host_mono_ms()), match, server, lobby, g_np.is_host, g_np.local_slot, g_np.session_id,
               g_np.input_delay, g_np.force_input_relay, g_np.ice || g_np.ice_hub ? "ice" : "lan", bind, peer,
               g_np.turn_configured, stun, unsigned(g_np.stun_port), turn, unsigned(g_np.turn_port),
               ice_state_text(st.ice_state), path, np_diag_ice_nat(ice_path_text(st)), local, remote);
  s_summary_written = 1;
}

void write_periodic(const vask_session_stats& st) {
  char path[80], local[120], remote[120], stall[80];
  const char* p = ice_path_text(st);
  np_diag_escape(p, path, sizeof path);
  np_diag_escape(st.path_local, local, sizeof local);
  np_diag_escape(st.path_remote, remote, sizeof remote);
  // The name may be null for a code without one, hence the fallback before escaping.
  const char* sn = vask_admit_stall_name(st.stall_code);
  np_diag_escape(sn ? sn : "unknown", stall, sizeof stall);
  uint64_t rx_age = 0;
  // Takes the longest silence among the other slots and skips negative ages. With ages -1, 40 and
  // 900 the line reports 900, so one quiet peer shows even while the rest are talking.
  for (int n = 0; n < kVaskSlots; ++n)
    if (n != g_np.local_slot && st.peer_rx_age_ms[n] >= 0 && uint64_t(st.peer_rx_age_ms[n]) > rx_age)
      rx_age = uint64_t(st.peer_rx_age_ms[n]);
  std::fprintf(s_file,
               "{\"t_ms\":%u,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\","
               "\"ice_nat\":\"%s\",\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,"
               "\"sim_tick\":%u,\"frames_finished\":%u,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,"
               "\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,\"remote_lead\":%d,"
               "\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,\"desync_tick\":%u,"
               "\"state_busy\":%d,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
               unsigned(psx_host_mono_ms()), g_np.local_slot, psx_netplay_transport_name(),
               ice_state_text(st.ice_state), path, np_diag_ice_nat(p), std::strcmp(p, "relay") == 0 ? 1 : 0, local,
               remote, st.running ? 1 : 0, st.sim_tick, unsigned(np_frames_finished()), unsigned(st.committed_delay),
               stall, st.stall_ms, st.stall_max_ms, st.stall_episodes, st.stall_count, st.admitted, st.remote_lead,
               st.remote_frontier, (unsigned long long)rx_age, st.gone_mask ? 1 : 0, st.desync ? 1 : 0,
               st.desync_tick, st.state_busy ? 1 : 0, unsigned(st.state_op), st.rx_count, st.bundles_sent);
}

void cd_tick_line(uint32_t tick) {
  // A tick gets one line, even when the frame loop comes round again while the simulation stands
  // still. The tick is remembered only inside the active window.
  if (tick == s_cd_last_tick || !psx_netplay_cd_bisect_active()) return;
  s_cd_last_tick = tick;
  CdDebugSnapshot cd{};
  cdrom_debug_snapshot(&cd);
  MdecDebugState md{};
  mdec_debug_get_state(&md);
  NetplayCoreDigestParts parts{};
  // Without a bound CPU the digest parts stay zero from their initialiser, and the line prints clk
  // as 0.
  if (g_np.cpu) netplay_core_digest_parts(g_np.cpu, &parts);
  // Turns minutes, seconds and sectors into a logical sector number: 75 sectors to a second, less
  // the 150 sectors before sector 0. A position of 00:02:00 gives 0, and 00:03:10 gives 225 + 10 -
  // 150 = 85.
  const int lba = cd.read_min * 60 * 75 + cd.read_sec * 75 + cd.read_sect - 150;
  std::fprintf(stderr,
               "tolvane: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d reading=%d "
               "present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x irq_f=%02x "
               "irq_e=%02x sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u depth24=%d xa=%d "
               "fmv_pend=%d\n",
               tick, (unsigned long long)psx_cycle_count, interrupts_get_cycles_since_vblank(),
               g_np.cpu ? g_np.cpu->pc : 0u, cd.i_stat, parts.clk, netplay_cdrom_digest(), cd.read_delay, cd.reading,
               cd.present_in, cd.pending_active, cd.pending_due_in, unsigned(cd.pending_cmd), cd.speed_divisor, lba,
               cd.read_min, cd.read_sec, cd.read_sect, unsigned(cd.mode_reg), unsigned(cd.irq_flag),
               unsigned(cd.irq_enable), cd.fifo_unread, cd.fifo_pos, (unsigned long long)mdec_color_age_cycles(),
               md.busy, md.input_count, md.output_pos, md.output_size, gpu_display_is_depth24() ? 1 : 0,
               cdrom_xa_stream_active(), cdrom_fmv_stream_pending());
  std::fflush(stderr);
}

// Looks for a Start press that closely follows a release. A release only stores its tick; the next
// press at or after that tick is measured against it. With a release at 100, a press at 102 is a
// pulse (gap 2), one at 130 a multipress (gap 30), and one at 200 prints nothing.
void start_verdict(const char* src, uint32_t tick, bool press, bool release) {
  if (!cached(&s_pad_trace, "PSX_RB_PAD_TRACE", true)) return;
  if (release) {
    s_start_up_tick = tick;
    return;
  }
  if (!press) return;
  // A rollback can replay ticks older than the stored release. Such a press is not measured,
  // because the unsigned subtraction would wrap, and the release stays stored.
  if (s_start_up_tick != kNoTick && tick >= s_start_up_tick) {
    const uint32_t gap = tick - s_start_up_tick;
    char state[96];
    std::snprintf(state, sizeof state, "tip_hold=%d resim=%d episode=%d D=%d", psx_netplay_rb_tip_holding(),
                  psx_netplay_is_resimulating(), g_np.rollback ? psx_netplay_rb_active() : 0,
                  g_np.session ? psx_netplay_input_delay() : 0);
    if (gap < 3)
      std::fprintf(stderr, "tolvane: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u (bounce/debounce hole ≤2) %s\n",
                   src, tick, gap, state);
    else if (gap <= 60)
      std::fprintf(stderr,
                   "tolvane: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u (capture saw multiple Start "
                   "periods) %s\n",
                   src, tick, gap, state);
    std::fflush(stderr);
    // Cleared even when the gap was too long to report, so one release is never paired with two
    // presses.
    s_start_up_tick = kNoTick;
  }
  if (!std::strcmp(src, "stage")) s_last_stage_down = tick;
}

}  // namespace

// ---- switch rules -----------------------------------------------------------

uint32_t np_diag_interval_from(const char* value) {
  if (!value || !value[0]) return 500;
  char* end = nullptr;
  const long v = std::strtol(value, &end, 10);
  // Trailing text makes the value invalid, so "10hz" falls back to 500 ms, just as a negative
  // number does.
  if (!end || *end || v < 0) return 500;
  if (v == 0) return 1000;
  // Rates are capped at 30 per second. 4 gives 250 ms, while 30 and 100 both give 33 ms after
  // integer division.
  return uint32_t(1000 / (v < 30 ? v : 30));
}

int np_diag_exact_one(const char* value) { return value && !std::strcmp(value, "1") ? 1 : 0; }

int np_cd_bisect_window_from(const char* value, uint32_t* low, uint32_t* high) {
  uint32_t lo = 150, hi = 250;
  const int on = on_rule(value) ? 1 : 0;
  unsigned a = 0, b = 0;
  // Both numbers must parse and be in order. "100-200" sets that window, while "1" or "200-100"
  // switches the bisect on with the default 150..250.
  if (on && std::sscanf(value, "%u-%u", &a, &b) == 2 && a <= b) {
    lo = a;
    hi = b;
  }
  if (low) *low = lo;
  if (high) *high = hi;
  return on;
}

void np_diag_escape(const char* text, char* out, size_t size) {
  if (!out || !size) return;
  size_t n = 0;
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) continue;
    const bool esc = c == '"' || c == '\\';
    // Tests room for the whole escape pair and the terminator, so a cut never leaves a lone
    // backslash. In a buffer of 4, the text ab" becomes ab, since the quote would need two more
    // bytes.
    if (n + (esc ? 2 : 1) >= size) break;
    if (esc) out[n++] = '\\';
    out[n++] = char(c);
  }
  out[n] = '\0';
}

// ---- the diagnostics file ------------------------------------------------------

void psx_netplay_diag_tick() {
  // Stands before the PSX_NET_DIAG test, so the CD bisect works without the diagnostics file.
  if (g_np.session && vask_session_is_running(g_np.session)) {
    cd_init();
    if (s_cd_on) cd_tick_line(psx_netplay_sim_tick());
  }
  if (!cached(&s_diag, "PSX_NET_DIAG", false) || !g_np.active || !g_np.session ||
      !vask_session_is_running(g_np.session))
    return;
  vask_session_stats st{};
  vask_session_get_stats(g_np.session, &st);
  // A new start counter closes the previous match's file first, so two matches never share one.
  if (!s_file || s_file_counter != g_np.start_counter) {
    if (s_file) std::fclose(s_file);
    s_file = nullptr;
    open_file();
    if (!s_file) return;
  }
  if (!s_summary_written) {
    if (g_np.ice || g_np.ice_hub) {
      const char* p = ice_path_text(st);
      // Over ICE the summary waits until the agent has connected, completed or failed, or a path
      // is known; written sooner it would record only "pending". Returning here also holds back
      // the periodic lines, which keeps the summary first in the file.
      const bool settled = st.ice_state == 5 || st.ice_state == 3 || st.ice_state == 4 ||
                           (std::strcmp(p, "pending") != 0 && std::strcmp(p, "unknown") != 0);
      if (!settled) return;
    }
    write_summary(st);
    // The summary starts the interval, so the first periodic line follows one full interval later.
    s_last_line_ms = psx_host_mono_ms();
    return;
  }
  static const uint32_t interval = np_diag_interval_from(std::getenv("PSX_NET_DIAG_HZ"));
  const uint64_t now = psx_host_mono_ms();
  // With an interval of 500 a call 499 ms after the last line writes nothing. The next due time
  // counts from the line actually written, so a late call does not cause a burst of lines.
  if (now - s_last_line_ms < interval) return;
  s_last_line_ms = now;
  write_periodic(st);
}

// Leaves the state as it was before any file was opened, so a later tick of a running match opens
// and empties the file again.
void np_diag_close() {
  if (s_file) std::fclose(s_file);
  s_file = nullptr;
  s_summary_written = 0;
  s_last_line_ms = 0;
}

void np_diag_cold_reset() {
  // 0xFFFF is a pad with nothing pressed, so a button held across the reset shows up as a new
  // press.
  for (uint16_t& v : s_edge_prev) v = 0xFFFF;
  s_dev_prev = 0xFFFF;
  s_dev_seen = 0;
  s_start_up_tick = kNoTick;
  s_last_stage_down = kNoTick;
  for (int& v : s_consumer_start) v = -1;
  s_cd_arm_limit = 0;
  s_cd_armed = 0;
  s_cd_last_tick = kNoTick;
}

const char* np_diag_ice_nat(const char* path) {
  if (!g_np.ice && !g_np.ice_hub) return "lan";
  // A path not yet known and a pending one give the same answer. The "srflx" and "prflx"
  // candidates are both addresses seen from outside a NAT, hence the shared "stun" below.
  if (!path || !path[0] || !std::strcmp(path, "pending")) return "pending";
  if (!std::strcmp(path, "failed")) return "failed";
  if (!std::strcmp(path, "relay")) return "turn";
  if (!std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "stun";
  if (!std::strcmp(path, "host")) return "host";
  return "unknown";
}

void psx_netplay_link_diag(char* text, size_t size) {
  if (!text || !size) return;
  if (!psx_netplay_is_running()) {
    std::snprintf(text, size, "%s", "inactive");
    return;
  }
  vask_session_stats st{};
  vask_session_get_stats(g_np.session, &st);
  // The number is range-checked before the name lookup, and a null name is caught in the print
  // below.
  const char* state = st.ice_state > 5 ? "?" : vask_ice_state_name(int(st.ice_state));
  uint64_t age = st.ms_since_rx;
  std::snprintf(text, size, "ice=%s path=%s local=%s remote=%s rx=%u recv_drops=%u rx_age_ms=%llu",
                state ? state : "?", st.path[0] ? st.path : "-", st.path_local[0] ? st.path_local : "-",
                st.path_remote[0] ? st.path_remote : "-", st.rx_count, st.ice_drops, (unsigned long long)age);
}

// ---- pad diagnostics ------------------------------------------------------------

int np_pad_diag_enabled() {
  // Has to be taken before the cached calls fill the slots. Testing both slots matters because the
  // trace switch may already have been read by start_verdict or psx_netplay_pad_trace_dev, and the
  // banners would then be missed.
  const bool first = s_pad_log < 0 || s_pad_trace < 0;
  const int log = cached(&s_pad_log, "PSX_RB_PAD_LOG", true);
  const int trace = cached(&s_pad_trace, "PSX_RB_PAD_TRACE", true);
  if (first) {
    announce(log, "tolvane: rb pad-log ON (PSX_RB_PAD_LOG=1 — local edges + SIO apply; Start = bit3 → buttons=fff7)\n");
    announce(trace,
             "tolvane: rb pad-trace ON (PSX_RB_PAD_TRACE=1 — dev/stage/tip/sio + VERDICT tags for Start doubles)\n");
  }
  return log || trace;
}

int np_delay_sync_diag_enabled() {
  if (s_delay_diag < 0) {
    const char* a = std::getenv("PSX_NET_DELAY_SYNC_DIAG");
    const char* b = std::getenv("PSX_NET_STARVATION_DIAG");
    // A non-empty PSX_NET_DELAY_SYNC_DIAG decides alone, so "0" there turns the output off even
    // when PSX_NET_STARVATION_DIAG is set.
    s_delay_diag = a && a[0] ? (a[0] != '0') : on_rule(b) ? 1 : 0;
  }
  return s_delay_diag;
}

void np_diag_pad_edge(const char* source, int slot, uint32_t tick, uint16_t buttons) {
  if (!np_pad_diag_enabled() || slot != g_np.local_slot || !source) return;
  // Each source keeps its own previous buttons, since the same press reaches them at different
  // moments. A name other than "local" or "stage" uses the third entry.
  const int idx = !std::strcmp(source, "local") ? 0 : !std::strcmp(source, "stage") ? 1 : 2;
  const uint16_t prev = s_edge_prev[idx];
  if (prev == buttons) return;
  s_edge_prev[idx] = buttons;
  // Active low: a bit going 1 -> 0 is a press.
  const uint16_t press = prev & ~buttons, release = ~prev & buttons;
  std::fprintf(stderr, "tolvane: rb pad-edge %s slot=%d sim=%u buttons=%04x→%04x press=%04x release=%04x%s%s\n",
               source, slot, tick, prev, buttons, press, release, press & kStartBit ? " START↓" : "",
               release & kStartBit ? " START↑" : "");
  std::fflush(stderr);
  // The third source is left out of the verdict, so a press applied there neither consumes nor
  // replaces the stored release.
  if (idx < 2) start_verdict(source, tick, press & kStartBit, release & kStartBit);
}

void psx_netplay_pad_trace_dev(int card, int fallback, int host_start, uint16_t buttons) {
  if (!cached(&s_pad_trace, "PSX_RB_PAD_TRACE", true) || !psx_netplay_is_running()) return;
  // The first sample is printed even if no button is down; after that only changes are.
  if (s_dev_seen && buttons == s_dev_prev) return;
  // The first sample is compared with an idle pad, so Start already held at that moment counts as
  // a press.
  const uint16_t prev = s_dev_seen ? s_dev_prev : 0xFFFF;
  s_dev_prev = buttons;
  s_dev_seen = 1;
  const uint32_t tick = psx_netplay_sim_tick();
  const uint16_t press = prev & ~buttons, release = ~prev & buttons;
  std::fprintf(stderr,
               "tolvane: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d "
               "buttons=%04x→%04x%s%s tip_hold=%d resim=%d episode=%d D=%d\n",
               tick, unsigned(psx_host_mono_ms()), card, fallback, host_start ? 1 : 0, buttons & kStartBit ? 0 : 1,
               prev, buttons, press & kStartBit ? " START↓" : "", release & kStartBit ? " START↑" : "",
               psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating(),
               g_np.rollback ? psx_netplay_rb_active() : 0, psx_netplay_input_delay());
  std::fflush(stderr);
  start_verdict("dev", tick, press & kStartBit, release & kStartBit);
}

// ---- Start bisect and consumer ---------------------------------------------------

int psx_start_bisect_enabled() {
  // True only on the first call, so the banner appears once. The switches below follow the same
  // order: look at the slot, read it, announce.
  const bool first = s_bisect < 0;
  const int on = cached(&s_bisect, "PSX_START_BISECT", true);
  if (first)
    announce(on,
             "tolvane: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold Start 1s "
             "offline + online; compare streams)\n");
  return on;
}
int psx_start_bisect_no_gc_update_in_admit() {
  const bool first = s_no_gc < 0;
  const int on = cached(&s_no_gc, "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", true);
  if (first) announce(on, "tolvane: start-bisect NO GameControllerUpdate in admit spin\n");
  return on;
}
int psx_start_bisect_no_tiphold_capture() {
  const bool first = s_no_tiphold < 0;
  const int on = cached(&s_no_tiphold, "PSX_START_BISECT_NO_TIPHOLD_CAPTURE", true);
  if (first) announce(on, "tolvane: start-bisect NO TipHold capture refresh\n");
  return on;
}
int psx_start_bisect_no_catchup() {
  const bool first = s_no_catchup < 0;
  const int on = cached(&s_no_catchup, "PSX_START_BISECT_NO_CATCHUP", true);
  if (first) announce(on, "tolvane: start-bisect NO catch-up budget\n");
  return on;
}
int psx_start_bisect_no_replay_produce() {
  const bool first = s_no_replay < 0;
  const int on = cached(&s_no_replay, "PSX_START_BISECT_NO_REPLAY_PRODUCE", true);
  if (first) announce(on, "tolvane: start-bisect NO Replay tip produce\n");
  return on;
}
int psx_start_bisect_spin_log() { return cached(&s_spin, "PSX_START_BISECT_SPIN", true); }

namespace {
// A negative sample means the caller had no value for that stage and prints as "na", which keeps
// it apart from a released button.
const char* sample_text(int64_t v) { return v < 0 ? "na" : v ? "1" : "0"; }
}  // namespace

void psx_start_bisect_log(const char* source, int64_t tick, int64_t host, int64_t capture, int64_t debounce,
                          int64_t serial, int64_t latch, int64_t tip_hold, int64_t resim) {
  if (!psx_start_bisect_enabled()) return;
  std::fprintf(stderr,
               "tolvane: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
               "tip_hold=%d resim=%d\n",
               ++s_bisect_n, psx_netplay_is_running() ? "online" : "offline", source ? source : "?",
               unsigned(psx_host_mono_ms()), unsigned(tick), sample_text(host), sample_text(capture),
               sample_text(debounce), sample_text(serial), int(latch), int(tip_hold), int(resim));
  std::fflush(stderr);
}

int psx_start_consumer_enabled() {
  const bool first = s_consumer < 0;
  const int on = cached(&s_consumer, "PSX_START_CONSUMER", true);
  if (first)
    announce(on,
             "tolvane: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold Start offline + "
             "online; compare game-visible timelines)\n");
  return on;
}

uint32_t psx_start_consumer_offline_frame(uint64_t) {
  if (!psx_start_consumer_enabled()) return 0;
  // Counts calls and ignores its argument, so offline samples get a rising number that starts at 1
  // once the switch is on.
  return ++s_offline_frame;
}

void psx_start_consumer_note(int slot, uint64_t tick, uint16_t buttons) {
  if (!psx_start_consumer_enabled() || slot < 0 || slot > 4) return;
  const int start = buttons & kStartBit ? 0 : 1;
  const int prev = s_consumer_start[slot];
  // Only an exact repeat is dropped. Start held for three ticks gives three lines, and a tick that
  // runs again with a different Start state is logged again.
  if (prev == start && s_consumer_tick[slot] == tick) return;
  s_consumer_start[slot] = start;
  s_consumer_tick[slot] = tick;
  // The first sample of a slot has nothing to compare with, so it prints "-" like an unchanged
  // one.
  const char* edge = prev < 0 || prev == start ? "-" : start ? "↓" : "↑";
  std::fprintf(stderr,
               "tolvane: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u resim=%d\n",
               ++s_consumer_n, psx_netplay_is_running() ? "online" : "offline", unsigned(tick), slot, start, edge,
               buttons, unsigned(psx_host_mono_ms()), psx_netplay_is_resimulating());
  std::fflush(stderr);
}

// ---- CD bisect ---------------------------------------------------------------------

void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span) {
  cd_init();
  if (!s_cd_on) return;
  if (!span) span = s_cd_arm_span ? s_cd_arm_span : 48;
  // Stops at the largest tick instead of wrapping. A wrapped limit would be a small number, and
  // the armed window would end before it began.
  s_cd_arm_limit = tick > 0xFFFFFFFFu - span ? 0xFFFFFFFFu : tick + span;
  s_cd_armed = 1;
  std::fprintf(stderr, "tolvane: rb CD bisect arm sim=%u..%u (media flush_resume)\n", tick, s_cd_arm_limit);
  std::fflush(stderr);
}

int psx_netplay_cd_bisect_active() {
  cd_init();
  if (!s_cd_on) return 0;
  if (psx_netplay_is_running()) {
    const uint32_t t = psx_netplay_sim_tick();
    // Both ends of the configured window are inside it, whereas the armed limit is not: armed at
    // tick 300 with span 48, the last active tick is 347.
    if (t >= s_cd_low && t <= s_cd_high) return 1;
    return s_cd_armed && t < s_cd_arm_limit ? 1 : 0;
  }
  // Offline there is no match tick to compare with the limit, so once armed the bisect stays
  // active until np_diag_cold_reset disarms it.
  return s_cd_low == 0 || s_cd_armed ? 1 : 0;
}

// ---- digest-fork recovery -------------------------------------------------------------

void psx_netplay_hc_fork_recovery_restart() {
  const uint32_t t = g_np.session ? vask_session_sim_tick(g_np.session) : 0;
  // Both ends start at the current tick, or at 0 without a session, so the recovery span begins
  // empty. s_fork_tick keeps its value; psx_netplay_hc_fork_recovery_clear resets all three.
  s_fork_first = s_fork_last = t;
  std::fprintf(stderr, "tolvane: rb hc-fork recovery restart (sim=%u — fresh persist)\n", t);
  std::fflush(stderr);
}

// -1 can stand for "none" because the fields are signed 64-bit and hold any 32-bit tick as a
// non-negative number.
void psx_netplay_hc_fork_recovery_clear() { s_fork_first = s_fork_last = s_fork_tick = -1; }
