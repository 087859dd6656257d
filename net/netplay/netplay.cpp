// The session's sampling callback, the simulation tick, the re-run query
// and the core hooks. The frame gate is netplay_frame.cpp.
#include "net/netplay/netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_frame.h"
#include "net/netplay/netplay_internal.h"
#include "runtime/sio/pad_record.h"
#include "net/rollback/netplay_rb.h"
#include "net/vask/vask_session.h"
#include "runtime/core/core_hooks.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"


namespace {
int s_resim_for_test;
}  // namespace
int psx_netplay_is_resimulating() {
  return s_resim_for_test || (g_np.rollback && psx_netplay_rb_is_resimulating()) ? 1 : 0;
}
void psx_netplay_set_resimulating_for_test(int on) {
  s_resim_for_test = on ? 1 : 0;
  psx_netplay_sim_mode_sync();
}
void psx_netplay_sim_mode_sync() {
  const bool rerun = psx_netplay_is_resimulating() != 0;
  const PsxSimMode to = rerun ? kSimRerun : psx_netplay_active() ? kSimLocked : kSimLive;
  // A re-run belongs to a match: step through the match (only a test
  // re-runs without one).
  if (to == kSimRerun && psx_sim_mode() == kSimLive) psx_sim_mode_enter(kSimLocked);
  psx_sim_mode_enter(to);
}
uint32_t psx_netplay_sim_tick() {
  if (!g_np.active || !g_np.session) return 0;
  // While past ticks run again the frame gate is at the re-run tick; the
  // session stays at the tip.
  uint32_t replay = 0;
  if (g_np.rollback && psx_netplay_rb_replay_tick(&replay)) return replay;
  return vask_session_sim_tick(g_np.session);
}

void host_sample_local(uint32_t tick, vask_input_entry* out, void*) {
  if (!out) return;
  PsxNetPad pad;
  if (g_np.sampled) {
    pad = g_np.sampled_pad;
  } else {
    pad.type = kPadAnalog;
  }
  pad.valid = 1;
  psx_netplay_normalize_pad(&pad);
  std::memset(out, 0, sizeof *out);
  out->tick = tick;
  out->length = 8;
  out->payload[0] = uint8_t(pad.buttons);
  out->payload[1] = uint8_t(pad.buttons >> 8);
  out->payload[2] = pad.lx;
  out->payload[3] = pad.ly;
  out->payload[4] = pad.rx;
  out->payload[5] = pad.ry;
  out->payload[6] = pad.type;
  out->payload[7] = 1;
  out->valid = 1;
}

// The match: its shape, the tick, how far digests agree, why admission
// waits, and the first input-row disagreement. The texts are the
// controller's own tags (letters, digits, '_', '+', '/').
int psx_netplay_status_json(char* out, size_t cap) {
  const auto flag = [](int v) { return v ? "true" : "false"; };
  char arch[24] = "", stall[96] = "";
  int max_players = 0, players = 0;
  psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
  uint32_t tick = 0;
  int32_t lead = 0;
  psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
  uint32_t desync_tick = 0, local_hash = 0, remote_hash = 0;
  const int desync = psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash);
  PsxNetplayDrops drops;
  psx_netplay_drops(&drops);
  return std::snprintf(
      out, cap,
      "\"active\":%s,\"host\":%s,\"rollback\":%s,\"architecture\":\"%s\","
      "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
      "\"remote_lead\":%d,\"desync\":%s,\"desync_tick\":%u,\"local_hash\":\"0x%08X\","
      "\"remote_hash\":\"0x%08X\",\"keyed\":%s,\"dropped\":{\"unauthenticated\":%u,\"replayed\":%u,"
      "\"stranger\":%u,\"unasked_state\":%u}",
      flag(psx_netplay_active()), flag(psx_netplay_is_host()), flag(psx_netplay_rollback_mode()), arch, max_players,
      players, tick, psx_netplay_resolved_through(), stall, lead, flag(desync), desync_tick, local_hash, remote_hash,
      flag(drops.keyed), drops.unauthenticated, drops.replayed, drops.stranger, drops.unasked_state);
}

// The machine core, the devices and the services below reach netplay only
// through the hooks the core owns.
static const bool s_core_hooks_installed = [] {
  PsxNetplayHooks h{};
  h.pump = psx_netplay_pump;
  h.recover_null_pc = psx_netplay_rb_recover_null_pc;
  h.is_host = psx_netplay_is_host;
  h.request_save = psx_netplay_request_save;
  h.request_load = psx_netplay_request_load;
  h.sim_tick = psx_netplay_sim_tick;
  h.snapshot_resume_pc = psx_netplay_rb_sticky_bb_pc;
  h.local_view_drawn = psx_netplay_local_view_clear;
  h.cd_bisect_active = psx_netplay_cd_bisect_active;
  h.status_json = psx_netplay_status_json;
  h.start_bisect_enabled = psx_start_bisect_enabled;
  h.start_bisect_log = psx_start_bisect_log;
  h.start_consumer_enabled = psx_start_consumer_enabled;
  h.start_consumer_offline_frame = psx_start_consumer_offline_frame;
  h.start_consumer_note = psx_start_consumer_note;
  g_psx_netplay_hooks = h;
  psx_safe_point_register(kSafePointNetplay, psx_netplay_poll_snap);
  return true;
}();
