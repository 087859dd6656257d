// The session's sampling callback, the simulation tick, the re-run query
// and the core hooks. The frame gate is netplay_frame.cpp.
#include "net/netplay/netplay.h"

#include <cstdlib>

#include <cstring>

#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_internal.h"
#include "net/netplay/netplay_pad.h"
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
void psx_netplay_set_resimulating_for_test(int on) { s_resim_for_test = on ? 1 : 0; }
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

// The machine core reaches netplay only through the hooks it owns.
static const bool s_core_hooks_installed = [] {
  g_psx_netplay_hooks =
      PsxNetplayHooks{psx_netplay_active, psx_netplay_pump, psx_netplay_rb_recover_null_pc, psx_netplay_is_resimulating};
  psx_safe_point_register(kSafePointNetplay, psx_netplay_poll_snap);
  return true;
}();
